// The session file, hay_sesion / salir, and llamar_api with its one refresh, against a real
// loopback API.
#include "sesion/sesion.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "sesion_apoyo.h"

namespace vantrel {
namespace {

using pruebas::ApiDePrueba;
using pruebas::CarpetaDatos;

// Skips the test where no keyring answers, but under the runner (VANTREL_EN_SESION set) a missing
// keyring is a failure instead. FAIL() and GTEST_SKIP() both return from the test body, so the
// skip is never reached after a failure. The do/while(0) lets the macro be used as one statement
// followed by a semicolon.
#define NECESITA_LLAVERO()                                                                   \
  do {                                                                                       \
    if (!pruebas::hay_llavero()) {                                                           \
      if (pruebas::bajo_el_ejecutor()) FAIL() << "the test runner must provide a keyring";   \
      GTEST_SKIP() << "no Secret Service here (run under tools/probar.sh)";                  \
    }                                                                                        \
  } while (0)

// Saving encrypts, so this test needs the keyring. It checks that the raw bytes are protected and
// hold neither token text, that they decrypt to the exact pair in the order acceso then renueva,
// and that the file's mode is 0600.
TEST(ArchivoDeSesion, SeGuardaCifradoConModo0600YSeVuelveALeer) {
  NECESITA_LLAVERO();
  CarpetaDatos datos;
  // ruta_sesion must follow the XDG_CONFIG_HOME that CarpetaDatos has just set; otherwise the test
  // would write over the user's real file.
  ASSERT_EQ(ruta_sesion(), datos.archivo());
  // The "ñ" checks that non-ASCII text survives the whole round trip.
  Sesion s{"acceso-ñ-1", "renueva-2"};
  guardar_sesion(s);

  std::string bytes = datos.leer();
  EXPECT_TRUE(plataforma::esta_protegido(bytes));
  EXPECT_EQ(bytes.find("acceso-"), std::string::npos) << "tokens must never be stored in the clear";
  EXPECT_EQ(bytes.find("renueva"), std::string::npos);
  EXPECT_EQ(plataforma::desproteger(bytes), R"({"acceso":"acceso-ñ-1","renueva":"renueva-2"})");
  // Masking with 0777 keeps only the permission bits, so 0600 means read and write for the owner
  // and nothing for group or others.
  struct stat st {};
  ASSERT_EQ(::stat(datos.archivo().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(leer_sesion(), s);
  EXPECT_TRUE(hay_sesion());

  // One flipped byte anywhere in the blob: no session, not garbage.
  bytes[bytes.size() - 20] ^= 1;
  // The damaged bytes replace the file, so the next read sees them.
  datos.escribir(bytes);
  EXPECT_EQ(leer_sesion(), std::nullopt);
}

// No keyring is needed here, because the file holds plain JSON, which leer_sesion also reads. The
// cases give the rules. Both keys must be strings (empty ones count), while extra keys, key order
// and surrounding whitespace don't matter. Anything after the object, a non-object, a missing or
// non-string key, or empty content gives no session.
TEST(ArchivoDeSesion, QueCuentaComoSesion) {
  CarpetaDatos datos;
  struct Caso {
    const char* contenido;
    std::optional<Sesion> esperada;
  };
  const Caso casos[] = {
      {R"({"acceso":"a","renueva":"r"})", Sesion{"a", "r"}},
      {R"({"renueva":"r","acceso":"a","usuario":"x"})", Sesion{"a", "r"}},
      {R"({"acceso":"","renueva":""})", Sesion{"", ""}},
      {" {\"acceso\":\"a\",\"renueva\":\"r\"}\n", Sesion{"a", "r"}},
      {R"({"acceso":"a"})", std::nullopt},
      {R"({"acceso":7,"renueva":"r"})", std::nullopt},
      {R"({"acceso":"a","renueva":null})", std::nullopt},
      {R"(["a","r"])", std::nullopt},
      {R"({"acceso":"a","renueva":"r"}x)", std::nullopt},
      {R"({"acceso":"a","renueva":"r"}{})", std::nullopt},
      {"basura", std::nullopt},
      {"", std::nullopt},
  };
  // Each case overwrites the same file, and hay_sesion must agree with leer_sesion in every case.
  for (const auto& c : casos) {
    datos.escribir(c.contenido);
    EXPECT_EQ(leer_sesion(), c.esperada) << c.contenido;
    EXPECT_EQ(hay_sesion(), c.esperada.has_value()) << c.contenido;
  }
  // A missing file is checked apart from an empty one.
  std::filesystem::remove(datos.archivo());
  EXPECT_FALSE(hay_sesion());
}

// salir must remove both copies. The second call runs with the file already gone, and afterwards
// the test only requires that no session is seen.
TEST(ArchivoDeSesion, SalirBorraElArchivoVaciaLaMemoriaYPuedeRepetirse) {
  CarpetaDatos datos;
  datos.escribir(R"({"acceso":"a","renueva":"r"})");
  Estado estado;
  estado.poner_sesion({"a", "r"});
  salir(estado);
  EXPECT_FALSE(std::filesystem::exists(datos.archivo()));
  EXPECT_EQ(estado.sesion(), std::nullopt);
  salir(estado);
  EXPECT_FALSE(hay_sesion());
}

// The API of these tests: /me answers what `respuestas_me` says in turn, /auth/refresh what
// `renovar` says.
struct Guion {
  // With {401, 200}, the first /me is answered 401 and the second and any later one 200.
  std::vector<int> estados_me;  // one per request to /me; the last one repeats
  int estado_renovar = 200;
  // The default pair a2/r2 is what the refresh tests expect to find afterwards.
  std::string cuerpo_renovar = R"({"acceso":"a2","renueva":"r2"})";
  // Nested object and array, with keys not in alphabetical order, so comparing dump() to this text
  // also requires that shape and key order come back unchanged.
  std::string cuerpo_me = R"({"usuario":{"correo":"lucia@vantrel.test"},"extra":[1,2]})";
};

// datos_ is declared first, so XDG_CONFIG_HOME points at the private folder before anything else
// runs. api_ is declared last, so it is destroyed first: its server stops before guion_ and
// vistas_, which its handler reads through this, go away.
class LlamarApi : public ::testing::Test {
 protected:
  // Each call starts a fresh server on a new port, and vistas_ restarts from zero so the status
  // list is read from its start.
  void preparar(Guion g) {
    guion_ = std::move(g);
    vistas_ = 0;
    api_.reset();
    api_ = std::make_unique<ApiDePrueba>([this](const httplib::Request& req, httplib::Response& res) {
      if (req.path == "/auth/refresh") {
        res.status = guion_.estado_renovar;
        res.set_content(guion_.cuerpo_renovar, "application/json");
        return;
      }
      // Only non-refresh requests advance vistas_. With {401, 200}, requests one, two and three
      // use indices 0, 1 and 1.
      size_t i = std::min(vistas_++, guion_.estados_me.size() - 1);
      res.status = guion_.estados_me[i];
      // A status of 400 or above is sent with an error body instead of cuerpo_me.
      res.set_content(res.status < 400 ? guion_.cuerpo_me : R"({"error":"no"})", "application/json");
    });
    ajustes_.api_base = api_->base();
  }
  std::vector<pruebas::Recibida> registro() { return api_->registro(); }

  CarpetaDatos datos_;
  Estado estado_;
  Ajustes ajustes_;
  Guion guion_;
  size_t vistas_ = 0;
  std::unique_ptr<ApiDePrueba> api_;
};

// With no session in memory or in the file, llamar_api fails before sending any request.
TEST_F(LlamarApi, SinSesionNoSeEnviaNada) {
  preparar({{200}});
  auto r = llamar_api(estado_, ajustes_, "GET", "/me");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.fallo(), "sin sesión");
  EXPECT_TRUE(registro().empty());
}

// With the session only in the file, the bearer comes from the file and a GET carries an empty
// body.
TEST_F(LlamarApi, RespuestaDevueltaTalCualConElPortadorDelArchivo) {
  preparar({{200}});
  datos_.escribir(R"({"acceso":"del-archivo","renueva":"r"})");
  auto r = llamar_api(estado_, ajustes_, "GET", "/me");
  ASSERT_TRUE(r) << r.fallo();
  EXPECT_EQ(r->dump(), guion_.cuerpo_me);
  auto reg = registro();
  ASSERT_EQ(reg.size(), 1u);
  EXPECT_EQ(reg[0].metodo, "GET");
  EXPECT_EQ(reg[0].autorizacion, "Bearer del-archivo");
  EXPECT_TRUE(reg[0].cuerpo.empty());
  EXPECT_EQ(estado_.sesion(), std::nullopt) << "reading the file must not fill the memory";
}

// 403 is not treated as an expired session: there is one request and no refresh, and the failure
// is the URL plus the status.
TEST_F(LlamarApi, La403NoRenueva) {
  preparar({{403}});
  estado_.poner_sesion({"a1", "r1"});
  auto r = llamar_api(estado_, ajustes_, "GET", "/me");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.fallo(), ajustes_.api_base + "/me: status code 403");
  EXPECT_EQ(registro().size(), 1u);
}

// The expected sequence is /me refused with a1, then /auth/refresh sent without Authorization and
// with a JSON body holding only the refresh token, then the retry with a2 and the same body. The
// new pair is saved to the file, hence the keyring.
TEST_F(LlamarApi, La401RenuevaUnaVezYRepiteConElParNuevo) {
  NECESITA_LLAVERO();
  preparar({{401, 200}});
  estado_.poner_sesion({"a1", "r1"});
  auto r = llamar_api(estado_, ajustes_, "POST", "/me/licencia", Json{{"idioma", "es"}});
  ASSERT_TRUE(r) << r.fallo();
  auto reg = registro();
  ASSERT_EQ(reg.size(), 3u);
  EXPECT_EQ(reg[0].autorizacion, "Bearer a1");
  EXPECT_EQ(reg[1].objetivo, "/auth/refresh");
  EXPECT_FALSE(reg[1].con_autorizacion);
  EXPECT_EQ(reg[1].cuerpo, R"({"renueva":"r1"})");
  EXPECT_EQ(reg[1].tipo, "application/json");
  EXPECT_EQ(reg[2].autorizacion, "Bearer a2");
  EXPECT_EQ(reg[2].cuerpo, R"({"idioma":"es"})");
  EXPECT_EQ(estado_.sesion(), (Sesion{"a2", "r2"}));
  EXPECT_EQ(leer_sesion(), (Sesion{"a2", "r2"}));
}

// A second 401 after a good refresh ends the call: three requests, not five. The renewed pair
// still lands in memory, even though the session was read from the file.
TEST_F(LlamarApi, UnSegundo401EsFinalPeroAmbasCopiasQuedanRenovadas) {
  NECESITA_LLAVERO();
  preparar({{401, 401, 200}});
  datos_.escribir(R"({"acceso":"a1","renueva":"r1"})");
  auto r = llamar_api(estado_, ajustes_, "GET", "/me");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.fallo(), ajustes_.api_base + "/me: status code 401");
  EXPECT_EQ(registro().size(), 3u);
  EXPECT_EQ(estado_.sesion(), (Sesion{"a2", "r2"}));
  EXPECT_EQ(leer_sesion(), (Sesion{"a2", "r2"}));
}

// Run with the refresh answered 401 and then 500. In both cases the call gives "la sesión caducó",
// the file keeps its exact bytes and memory stays empty.
TEST_F(LlamarApi, RenovacionRechazadaDejaTodoComoEstaba) {
  for (int estado_renovar : {401, 500}) {
    Guion g{{401}};
    g.estado_renovar = estado_renovar;
    preparar(g);
    const std::string antes = R"({"acceso":"a1","renueva":"r1"})";
    datos_.escribir(antes);
    auto r = llamar_api(estado_, ajustes_, "GET", "/me");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.fallo(), "la sesión caducó");
    EXPECT_EQ(datos_.leer(), antes);
    EXPECT_TRUE(hay_sesion());
    EXPECT_EQ(estado_.sesion(), std::nullopt);
  }
}

// An "acceso" that is not a string still leads to a retry, with an empty bearer, and renueva r2 is
// kept.
TEST_F(LlamarApi, RenovacionSinAccesoRepiteConPortadorVacio) {
  Guion g{{401, 200}};
  g.cuerpo_renovar = R"({"renueva":"r2","acceso":5})";
  preparar(g);
  estado_.poner_sesion({"a1", "r1"});
  auto r = llamar_api(estado_, ajustes_, "GET", "/me");
  ASSERT_TRUE(r) << r.fallo();
  auto reg = registro();
  ASSERT_EQ(reg.size(), 3u);
  EXPECT_TRUE(reg[2].con_autorizacion);
  // The server trims the trailing blank of "Bearer ".
  EXPECT_EQ(reg[2].autorizacion.substr(0, 6), "Bearer");
  // This accepts either "Bearer" or "Bearer ", which are at most 7 characters.
  EXPECT_LE(reg[2].autorizacion.size(), 7u);
  EXPECT_EQ(estado_.sesion(), (Sesion{"", "r2"}));
}

// Both non-JSON bodies fail with the JSON reader's text. The second part reuses estado_ from the
// first and checks that the failed refresh left a1/r1 in place.
TEST_F(LlamarApi, CuerposQueNoSonJsonDanElTextoDelLector) {
  Guion g{{200}};
  g.cuerpo_me = "<html>";
  preparar(g);
  estado_.poner_sesion({"a1", "r1"});
  auto r = llamar_api(estado_, ajustes_, "GET", "/me");
  ASSERT_FALSE(r);
  EXPECT_NE(r.fallo().find("parse error"), std::string::npos) << r.fallo();

  Guion h{{401}};
  h.cuerpo_renovar = "no es json";
  preparar(h);
  r = llamar_api(estado_, ajustes_, "GET", "/me");
  ASSERT_FALSE(r);
  EXPECT_NE(r.fallo().find("parse error"), std::string::npos) << r.fallo();
  EXPECT_EQ(estado_.sesion(), (Sesion{"a1", "r1"}));
}

// The server is destroyed at the end of the inner block, so its port is known but nothing listens
// there.
TEST(LlamarApiTransporte, SinRespuestaDaElTextoDelCliente) {
  CarpetaDatos datos;
  Estado estado;
  estado.poner_sesion({"a", "r"});
  Ajustes ajustes;
  {
    ApiDePrueba cerrada([](auto&, auto&) {});
    ajustes.api_base = cerrada.base();
  }  // closed: nothing listens on that port now
  auto r = llamar_api(estado, ajustes, "GET", "/me");
  ASSERT_FALSE(r);
  // rfind with position 0 matches only at the start, so this is a prefix check.
  EXPECT_EQ(r.fallo().rfind("error sending request for url (" + ajustes.api_base + "/me)", 0), 0u)
      << r.fallo();
}

// The origin answers 302 to the same path on the other server. The call succeeds, so the redirect
// is followed, but the bearer only goes to the origin.
TEST(LlamarApiTransporte, ElPortadorNoSigueUnaRedireccionAOtroPuerto) {
  CarpetaDatos datos;
  ApiDePrueba destino([](auto&, httplib::Response& res) { res.set_content("{}", "application/json"); });
  ApiDePrueba origen([&](const httplib::Request& req, httplib::Response& res) {
    res.status = 302;
    res.set_header("Location", destino.base() + req.path);
  });
  Estado estado;
  estado.poner_sesion({"secreto", "r"});
  Ajustes ajustes;
  ajustes.api_base = origen.base();
  auto r = llamar_api(estado, ajustes, "GET", "/me");
  ASSERT_TRUE(r) << r.fallo();
  EXPECT_EQ(origen.registro().at(0).autorizacion, "Bearer secreto");
  ASSERT_EQ(destino.registro().size(), 1u);
  EXPECT_FALSE(destino.registro()[0].con_autorizacion);
}

}  // namespace
}  // namespace vantrel
