// Semantic-version precedence as semver.org orders it.
#include <gtest/gtest.h>

#include "actualizar/semver.h"

namespace vantrel::autoactualizacion {
namespace {

// ADD_FAILURE already fails the test when a side does not parse; 99 only gives the call something
// to return.
int cmp(const char* a, const char* b) {
  auto va = leer_version(a), vb = leer_version(b);
  if (!va || !vb) ADD_FAILURE() << "unreadable: " << a << " / " << b;
  return va && vb ? comparar(*va, *vb) : 99;
}

// The chain must rise strictly, and each adjacent pair is checked both ways. The last major number
// is about 1e20, above the 64-bit maximum of about 1.8e19, so comparison cannot rely on
// fixed-width integers.
TEST(VersionSemantica, Precedencia) {
  // Each is lower than the next.
  const char* cadena[] = {"0.1.0",         "0.1.1",
                          "0.2.0",         "1.0.0-alpha",
                          "1.0.0-alpha.1", "1.0.0-alpha.beta",
                          "1.0.0-beta",    "1.0.0-beta.2",
                          "1.0.0-beta.11", "1.0.0-rc.1",
                          "1.0.0",         "2.0.0",
                          "2.1.0",         "2.1.1",
                          "10.0.0",        "99999999999999999999.0.0"};
  for (size_t i = 0; i + 1 < std::size(cadena); ++i) {
    SCOPED_TRACE(std::string(cadena[i]) + " < " + cadena[i + 1]);
    EXPECT_LT(cmp(cadena[i], cadena[i + 1]), 0);
    EXPECT_GT(cmp(cadena[i + 1], cadena[i]), 0);
  }

  const std::tuple<const char*, const char*, int> pares[] = {
      {"0.1.0", "0.1.0", 0},
      {"1.0.0+build.5", "1.0.0", 0},  // build metadata has no precedence
      {"1.0.0-rc.1+a", "1.0.0-rc.1+b", 0},
      {"0.0.9", "0.1.0", -1},
      {"0.1.0-rc.1", "0.1.0", -1},  // a pre-release of the running version is older
  };
  for (auto [a, b, esperado] : pares) {
    SCOPED_TRACE(std::string(a) + " vs " + b);
    EXPECT_EQ(cmp(a, b), esperado);
  }

  // es_mas_nueva is true only for a strictly higher precedence. Build metadata that differs
  // ("0.1.0+otra") does not count as newer.
  auto actual = *leer_version("0.1.0");
  EXPECT_TRUE(es_mas_nueva(*leer_version("0.2.0"), actual));
  EXPECT_FALSE(es_mas_nueva(*leer_version("0.1.0"), actual));
  EXPECT_FALSE(es_mas_nueva(*leer_version("0.1.0+otra"), actual));
  EXPECT_FALSE(es_mas_nueva(*leer_version("0.0.1"), actual));
}

// Refused here: leading zeros in numeric parts, empty identifiers, surrounding spaces, a "v"
// prefix, and characters outside [0-9A-Za-z-]. The accepted list shows that a leading zero is
// allowed in an alphanumeric pre-release ("0a") and in build metadata ("001").
TEST(VersionSemantica, TextosQueNoSonVersiones) {
  for (const char* texto :
       {"", "1", "1.0", "1.0.0.0", "v1.0.0", "01.0.0", "1.00.0", "1.0.0-", "1.0.0-01",
        "1.0.0-al..pha", "1.0.0+", "1.0.0 ", " 1.0.0", "1.0.0-a_b", "-1.0.0", "1.0.x"}) {
    EXPECT_FALSE(leer_version(texto)) << '"' << texto << '"';
  }
  for (const char* texto : {"0.0.0", "1.0.0-0a", "1.0.0-x-y.7", "1.0.0+001", "1.0.0-rc.1+b.2"}) {
    EXPECT_TRUE(leer_version(texto)) << texto;
  }
}

}  // namespace
}  // namespace vantrel::autoactualizacion
