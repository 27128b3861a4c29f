// The account and catalogue commands: what each sends, that answers pass through unchanged,
// that identifiers stay inside their path segment; then the same against vantrel-servicios.
#include "cuenta/cuenta.h"

#include <gtest/gtest.h>

#include "apoyo/servicios.h"
#include "sesion/sesion.h"
#include "sesion_apoyo.h"

namespace vantrel {
namespace {

using pruebas::ApiDePrueba;
using pruebas::CarpetaDatos;

// The stub API answers every request with estado_http_ and respuesta_, which are read at request
// time, so a test can change them between calls. api_ is declared last, so it is constructed after
// the fields its handler reads and destroyed before them.
class Cuenta : public ::testing::Test {
 protected:
  Cuenta()
      : api_([this](const httplib::Request&, httplib::Response& res) {
          res.status = estado_http_;
          res.set_content(respuesta_, "application/json");
        }) {
    ajustes_.api_base = api_.base();
  }
  CarpetaDatos datos_;
  Estado estado_;
  Ajustes ajustes_;
  int estado_http_ = 200;
  // Keys are out of order and one value is null, so the dump comparison below holds only if
  // results keep the order and the null as they came.
  std::string respuesta_ = R"([3,{"b":1,"a":2,"c":null}])";
  ApiDePrueba api_;
};

// Each command must make exactly one request, with its own method, target and body, and with the
// session's access token as a Bearer credential. Each POST must be sent as JSON.
TEST_F(Cuenta, CadaOrdenPideLoSuyoYDevuelveLaRespuestaTalCual) {
  estado_.poner_sesion({"tok", "ren"});
  struct Caso {
    std::function<Resultado<Json>()> orden;
    const char* metodo;
    const char* objetivo;
    const char* cuerpo;
  };
  const Caso casos[] = {
      {[&] { return mi_cuenta(estado_, ajustes_); }, "GET", "/me", ""},
      {[&] { return versiones(estado_, ajustes_, "reverb-1_b.2"); }, "GET",
       "/productos/reverb-1_b.2/lanzamientos", ""},
      {[&] { return pedir_descarga(estado_, ajustes_, "lan-7"); }, "POST",
       "/lanzamientos/lan-7/descarga", "{}"},
      {[&] { return aceptar_licencia(estado_, ajustes_, "en"); }, "POST", "/me/licencia",
       R"({"idioma":"en"})"},
  };
  for (const auto& c : casos) {
    // The count is taken before each call, so exactly one new request per command can be checked.
    size_t antes = api_.registro().size();
    auto r = c.orden();
    ASSERT_TRUE(r) << c.objetivo << ": " << r.fallo();
    EXPECT_EQ(r->dump(), respuesta_) << c.objetivo;
    auto reg = api_.registro();
    ASSERT_EQ(reg.size(), antes + 1);
    const auto& p = reg.back();
    EXPECT_EQ(p.metodo, c.metodo);
    EXPECT_EQ(p.objetivo, c.objetivo);
    EXPECT_EQ(p.cuerpo, c.cuerpo);
    EXPECT_EQ(p.autorizacion, "Bearer tok");
    if (std::string(c.metodo) == "POST") {
      EXPECT_EQ(p.tipo, "application/json") << c.objetivo;
    }
  }
}

// An identifier must stay one percent-encoded path segment. '/', '?', '#', '%', spaces and UTF-8
// bytes are escaped (ñ becomes %C3%B1). A lone "." or ".." becomes %2E so it is not a dot segment,
// while dots inside a longer id stay ("../../me" becomes "..%2F..%2Fme").
TEST_F(Cuenta, LosIdentificadoresNoSalenDeSuSegmento) {
  estado_.poner_sesion({"tok", "ren"});
  struct Caso {
    const char* id;
    const char* segmento;
  };
  const Caso casos[] = {
      {"a/b", "a%2Fb"},
      {"x?y=1#z", "x%3Fy%3D1%23z"},
      {"50%", "50%25"},
      {"..", "%2E%2E"},
      {".", "%2E"},
      {"../../me", "..%2F..%2Fme"},
      {"sin espacio ñ", "sin%20espacio%20%C3%B1"},
      {"Plain-id_9.x", "Plain-id_9.x"},
  };
  for (const auto& c : casos) {
    ASSERT_TRUE(versiones(estado_, ajustes_, c.id)) << c.id;
    EXPECT_EQ(api_.registro().back().objetivo, std::string("/productos/") + c.segmento + "/lanzamientos");
    ASSERT_TRUE(pedir_descarga(estado_, ajustes_, c.id)) << c.id;
    EXPECT_EQ(api_.registro().back().objetivo, std::string("/lanzamientos/") + c.segmento + "/descarga");
  }
}

// The initializer list runs all four calls before the loop. Each must fail with "sin sesión", and
// the stub must record no request.
TEST_F(Cuenta, FallosDeLaPeticion) {
  // Without a session nothing leaves the machine.
  for (auto r : {mi_cuenta(estado_, ajustes_), versiones(estado_, ajustes_, "p"),
                 pedir_descarga(estado_, ajustes_, "l"), aceptar_licencia(estado_, ajustes_, "es")}) {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.fallo(), "sin sesión");
  }
  EXPECT_TRUE(api_.registro().empty());

  estado_.poner_sesion({"tok", "ren"});
  estado_http_ = 404;
  auto r = pedir_descarga(estado_, ajustes_, "l-1");
  ASSERT_FALSE(r);
  // The failure text is the full URL followed by the status code.
  EXPECT_EQ(r.fallo(), api_.base() + "/lanzamientos/l-1/descarga: status code 404");
}

// Against the real services: a session made through the control interface.
class ContraServicios : public ::testing::Test {
 protected:
  // control_ is built from the port of servicios_, which is declared before it and so is already
  // constructed.
  ContraServicios() : control_("127.0.0.1", puerto_de(servicios_.base())) {
    ajustes_.api_base = servicios_.base();
    ajustes_.web_base = servicios_.base();
  }
  static int puerto_de(const std::string& base) { return std::stoi(base.substr(base.rfind(':') + 1)); }
  // Throws on a transport failure or a non-200 answer, so a setup step that fails ends the test.
  Json controlar(const char* ruta, const Json& cuerpo) {
    auto r = control_.Post(ruta, cuerpo.dump(), "application/json");
    if (!r || r->status != 200) throw std::runtime_error(std::string("control ") + ruta);
    return Json::parse(r->body);
  }
  Json registro() { return Json::parse(control_.Get("/control/registro")->body); }
  // Has the services create a session for the account, then stores it in estado_.
  void entrar_como(const char* cuenta) {
    auto par = controlar("/control/sesion", {{"cuenta", cuenta}});
    estado_.poner_sesion(sesion_de_respuesta(par));
  }

  CarpetaDatos datos_;
  pruebas::Servicios servicios_;
  httplib::Client control_;
  Estado estado_;
  Ajustes ajustes_;
};

TEST_F(ContraServicios, BibliotecaDescargaYLicencia) {
  entrar_como("lucia@vantrel.test");
  auto cuenta = mi_cuenta(estado_, ajustes_);
  ASSERT_TRUE(cuenta) << cuenta.fallo();
  EXPECT_EQ((*cuenta)["usuario"]["correo"], "lucia@vantrel.test");
  ASSERT_FALSE((*cuenta)["licencias"].empty());
  std::string producto = (*cuenta)["licencias"][0]["producto_id"];

  auto lista = versiones(estado_, ajustes_, producto);
  ASSERT_TRUE(lista) << lista.fallo();
  ASSERT_FALSE((*lista)["lanzamientos"].empty());
  std::string lanzamiento = (*lista)["lanzamientos"][0]["id"];

  auto ticket = pedir_descarga(estado_, ajustes_, lanzamiento);
  ASSERT_TRUE(ticket) << ticket.fallo();
  // The ticket's digest must be 64 characters long, as a SHA-256 in hex is.
  EXPECT_EQ((*ticket)["sha256"].get<std::string>().size(), 64u);
  EXPECT_TRUE((*ticket)["bytes"].is_number());

  auto acepto = aceptar_licencia(estado_, ajustes_, "en");
  ASSERT_TRUE(acepto) << acepto.fallo();
  EXPECT_EQ((*mi_cuenta(estado_, ajustes_))["consentimientos"]["licencia"], true);

  // A traversal in an identifier reaches no other resource.
  auto raro = versiones(estado_, ajustes_, "../../me");
  ASSERT_FALSE(raro);
  EXPECT_TRUE(raro.fallo().ends_with(": status code 404")) << raro.fallo();
  // The services log the identifier still encoded as one segment, and they answered 404 instead of
  // serving /me.
  EXPECT_EQ(registro().back()["ruta"], "/productos/..%2F..%2Fme/lanzamientos");
}

TEST_F(ContraServicios, AccesoCaducadoSeRenuevaUnaVez) {
  entrar_como("sam@vantrel.test");
  auto antes = *estado_.sesion();
  // After expiry, mi_cuenta is expected to refresh once and retry, which leaves a different access
  // token.
  controlar("/control/caducar", Json::object());
  auto cuenta = mi_cuenta(estado_, ajustes_);
  ASSERT_TRUE(cuenta) << cuenta.fallo();
  EXPECT_EQ((*cuenta)["usuario"]["correo"], "sam@vantrel.test");
  EXPECT_TRUE((*cuenta)["licencias"].empty());
  EXPECT_NE(estado_.sesion()->acceso, antes.acceso);

  // The old refresh token is spent: with the old pair, the refresh is refused.
  Estado viejo;
  viejo.poner_sesion(antes);
  // Expires the session again, so the old pair must try a refresh with a refresh token that was
  // already used.
  controlar("/control/caducar", Json::object());
  auto r = mi_cuenta(viejo, ajustes_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.fallo(), "la sesión caducó");
}

}  // namespace
}  // namespace vantrel
