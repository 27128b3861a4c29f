// Update signatures made by Debian's minisign, checked by our verifier.
#include <gtest/gtest.h>

#include <functional>

#include "actualizar/firma.h"
#include "fixtures/actualizar/minisign.h"

namespace vantrel::autoactualizacion {
namespace {

using pruebas::Minisign;

const std::string kInstalador = "#!/bin/sh\necho instalador 0.2.0\n";

std::string con_crlf(const std::string& texto) {
  std::string fuera;
  for (char c : texto) {
    if (c == '\n') fuera += '\r';
    fuera += c;
  }
  return fuera;
}

// Replaces only the first occurrence of de; de must be present, because std::string::replace
// throws std::out_of_range when find returns npos.
std::string reemplazar(std::string texto, const std::string& de, const std::string& a) {
  texto.replace(texto.find(de), de.size(), a);
  return texto;
}

// One table row. The defaults describe a good signature over kInstalador for version 0.2.0, so an
// accepted row only needs a name and a signer.
struct Caso {
  const char* nombre;
  // Makes the .minisig text with the trusted key (or another one).
  std::function<std::string(Minisign& clave, Minisign& otra)> firma;
  std::string datos = kInstalador;
  std::string version = "0.2.0";
  const char* fallo = nullptr;  // part of the expected failure text; null when accepted
};

// Every row must parse, so the failure text checked below comes from verificar and not from
// leer_firma. Each row then verifies against the trusted key, using the row's data and feed
// version.
TEST(FirmaMinisign, ComprobadaContraFirmasReales) {
  Minisign clave, otra;
  auto leida = leer_clave_publica(clave.clave_publica());
  ASSERT_TRUE(leida) << leida.fallo();

  const std::vector<Caso> casos = {
      {"buena", [](Minisign& c, Minisign&) { return c.firmar(kInstalador, "version:0.2.0"); }},
      {"archivo alterado",
       [](Minisign& c, Minisign&) { return c.firmar(kInstalador, "version:0.2.0"); },
       kInstalador + "rm -rf ~\n", "0.2.0", "no corresponde al archivo"},
      {"comentario alterado",
       [](Minisign& c, Minisign&) {
         // Edits the trusted comment after signing. The signature over the file still matches, so
         // only the check over the comment can catch it, and the expected failure contains
         // "alterado".
         return reemplazar(c.firmar(kInstalador, "version:0.2.0"), "version:0.2.0",
                           "version:0.3.0");
       },
       kInstalador, "0.3.0", "alterado"},
      {"otra clave", [](Minisign&, Minisign& o) { return o.firmar(kInstalador, "version:0.2.0"); },
       kInstalador, "0.2.0", "otra clave"},
      {"heredada Ed",
       [](Minisign& c, Minisign&) { return c.firmar(kInstalador, "version:0.2.0", true); }},
      {"heredada Ed, archivo alterado",
       [](Minisign& c, Minisign&) { return c.firmar(kInstalador, "version:0.2.0", true); },
       kInstalador + "\n", "0.2.0", "no corresponde al archivo"},
      {"fin de línea CR LF",
       [](Minisign& c, Minisign&) { return con_crlf(c.firmar(kInstalador, "version:0.2.0")); }},
      {"campos separados por tabuladores",
       [](Minisign& c, Minisign&) {
         // The version is picked out from among other key:value fields separated by tabs.
         return c.firmar(kInstalador, "timestamp:1765000000\tversion:0.2.0\tfile:hub.sh");
       }},
      {"espacio al final del comentario",
       [](Minisign& c, Minisign&) { return c.firmar(kInstalador, "version:0.2.0 "); }, kInstalador,
       "0.2.0", "no es válida"},
      {"otra versión que la del feed",
       [](Minisign& c, Minisign&) { return c.firmar(kInstalador, "version:0.2.0"); }, kInstalador,
       "0.2.1", "es de la versión 0.2.0"},
      {"sin versión",
       [](Minisign& c, Minisign&) { return c.firmar(kInstalador, "timestamp:1\tfile:hub.sh"); },
       kInstalador, "0.2.0", "no nombra ninguna versión"},
      {"dos versiones",
       [](Minisign& c, Minisign&) { return c.firmar(kInstalador, "version:0.2.0\tversion:0.3.0"); },
       kInstalador, "0.2.0", "más de una versión"},
      {"campo sin clave:valor (comentario por omisión de minisign)",
       [](Minisign& c, Minisign&) {
         // A bare field with no colon makes the whole comment fail, even though a valid version
         // follows it.
         return c.firmar(kInstalador, "timestamp:1\tfile:hub.sh\thashed\tversion:0.2.0");
       },
       kInstalador, "0.2.0", "clave:valor"},
      {"versión que no es semántica",
       [](Minisign& c, Minisign&) { return c.firmar(kInstalador, "version:v0.2.0"); }, kInstalador,
       "v0.2.0", "no es válida"},
  };

  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    // Both keys go to every row, and only the "otra clave" row signs with the second one.
    auto firma = leer_firma(caso.firma(clave, otra));
    ASSERT_TRUE(firma) << firma.fallo();
    auto r = verificar(*leida, *firma, caso.datos, caso.version);
    if (caso.fallo) {
      ASSERT_FALSE(r);
      // The expected fragment is matched as a substring, so the wording around it can change
      // without breaking the test.
      EXPECT_NE(r.fallo().find(caso.fallo), std::string::npos) << r.fallo();
    } else {
      EXPECT_TRUE(r) << r.fallo();
    }
  }
}

// These texts must all be refused while parsing, before any verification.
TEST(FirmaMinisign, TextosQueNoSonFirmasNiClaves) {
  Minisign clave;
  const std::string buena = clave.firmar(kInstalador, "version:0.2.0");
  // Splits the good signature into its lines. getline drops each newline, so ls[3] is appended
  // below with no trailing newline. The rows index up to ls[3] and rely on the text having at
  // least four lines.
  auto ls = [&] {
    std::vector<std::string> v;
    std::stringstream s(buena);
    for (std::string l; std::getline(s, l);) v.push_back(l);
    return v;
  }();
  const std::vector<std::pair<const char*, std::string>> firmas = {
      {"vacía", ""},
      {"solo tres líneas", ls[0] + "\n" + ls[1] + "\n" + ls[2] + "\n"},
      {"línea de más", buena + "otra\n"},
      {"firma en Base64 roto", ls[0] + "\n" + ls[1].substr(1) + "\n" + ls[2] + "\n" + ls[3]},
      {"sin comentario fiable", ls[0] + "\n" + ls[1] + "\n" + ls[2].substr(1) + "\n" + ls[3]},
      {"firma global corta", ls[0] + "\n" + ls[1] + "\n" + ls[2] + "\n" + ls[3].substr(4)},
  };
  for (const auto& [nombre, texto] : firmas) {
    EXPECT_FALSE(leer_firma(texto)) << nombre;
  }

  EXPECT_FALSE(leer_clave_publica(""));
  // Base64 text that does not decode to a key file is refused.
  EXPECT_FALSE(leer_clave_publica(pruebas::a_base64("PLACEHOLDER")));
  // The key line alone is not the two-line file the settings hold.
  auto archivo = clave.archivo_publico();
  // Everything after the first newline of the public key file is only the key line. Without the
  // leading comment line it is not accepted.
  EXPECT_FALSE(leer_clave_publica(pruebas::a_base64(archivo.substr(archivo.find('\n') + 1))));
  // A trailing newline after the accepted key text is tolerated.
  EXPECT_TRUE(leer_clave_publica(clave.clave_publica() + "\n"));
}

}  // namespace
}  // namespace vantrel::autoactualizacion
