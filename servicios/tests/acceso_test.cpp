// Sign-in and tokens: the account page, the one-time code, the poll, refresh and expiry.
#include <gtest/gtest.h>

#include <regex>

#include "apoyo.h"

namespace prueba {
namespace {

// RFC 7636, Appendix B.
const std::string kVerificador = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
const std::string kReto = "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM";
// Another well-formed verifier, whose challenge is not kReto.
const std::string kOtroVerificador = "Zm9vYmFyYmF6cXV4cXV1eGNvcmdlZ3JhdWx0Z2FycGx5";

// Each test gets a fresh server. `s` is declared before `c`, so members initialize in that order
// and `s` is fully built before cliente() is called on it.
class Acceso : public ::testing::Test {
 protected:
  Servicios s;
  httplib::Client c = s.cliente();

  // Approves a challenge for an account through the control API, skipping the browser form, and
  // returns the one-time code.
  std::string autorizar(const std::string& reto, const std::string& cuenta = "lucia@vantrel.test") {
    auto r = post_json(c, "/control/autorizar", {{"reto", reto}, {"cuenta", cuenta}});
    EXPECT_EQ(r->status, 200) << r->body;
    return cuerpo_json(r)["codigo"];
  }
  httplib::Result sondear(const std::string& verificador) {
    return post_json(c, "/auth/app/sondear", {{"verificador", verificador}});
  }
  httplib::Result canjear(const std::string& codigo, const std::string& verificador) {
    return post_json(c, "/auth/app/canjear", {{"codigo", codigo}, {"verificador", verificador}});
  }
  int estado_me(const std::string& acceso) { return c.Get("/me", portador(acceso))->status; }
};

TEST_F(Acceso, ElSondeoEsperaHastaLaAutorizacionYEntregaLasCredencialesUnaVez) {
  // Polling before any approval answers 202, meaning still pending, not an error.
  EXPECT_EQ(sondear(kVerificador)->status, 202);
  autorizar(kReto, "sam@vantrel.test");
  // A verifier whose S256 challenge is another one is still waiting.
  EXPECT_EQ(sondear(kOtroVerificador)->status, 202);

  // Unlike the browser path in the next test, a control approval can be polled right away. The
  // 43-character access token is the base64url length of 32 random bytes.
  auto r = sondear(kVerificador);
  ASSERT_EQ(r->status, 200) << r->body;
  auto par = cuerpo_json(r);
  ASSERT_TRUE(par["acceso"].is_string());
  ASSERT_TRUE(par["renueva"].is_string());
  EXPECT_EQ(par["acceso"].get<std::string>().size(), 43u);
  EXPECT_EQ(cuerpo_json(c.Get("/me", portador(par["acceso"])))["usuario"]["correo"],
            "sam@vantrel.test");

  EXPECT_EQ(sondear(kVerificador)->status, 400);  // tokens go out once
}

TEST_F(Acceso, LaPaginaDeCuentaAutorizaYDevuelveElNavegadorAlPuertoDelHub) {
  // sondeo=1 marks a hub that also polls. The page must echo each request value as a hidden form
  // field.
  auto pagina =
      c.Get(("/es/account/?app=1&reto=" + kReto + "&estado=st4do&puerto=4321&sondeo=1").c_str());
  ASSERT_EQ(pagina->status, 200);
  for (const char* trozo :
       {"action=\"/account/autorizar\"", "name=\"reto\" value=\"E9Melhoa",
        "name=\"estado\" value=\"st4do\"", "name=\"puerto\" value=\"4321\"",
        "value=\"lucia@vantrel.test\"", "value=\"sam@vantrel.test\"", ">Autorizar</button>"})
    EXPECT_NE(pagina->body.find(trozo), std::string::npos) << trozo;
  // The English path without sondeo is accepted as well.
  EXPECT_EQ(c.Get(("/account/?app=1&reto=" + kReto + "&estado=e&puerto=1").c_str())->status, 200);

  httplib::Params campos = {{"app", "1"},       {"reto", kReto}, {"estado", "st4do"},
                            {"puerto", "4321"}, {"sondeo", "1"}, {"cuenta", "lucia@vantrel.test"}};
  auto r = c.Post("/account/autorizar", campos);
  // The form answers with a 303 redirect to the hub's loopback port. The redirect carries back the
  // state and a 43-character code.
  ASSERT_EQ(r->status, 303);
  std::smatch m;
  std::string destino = r->get_header_value("Location");
  ASSERT_TRUE(std::regex_match(
      destino, m,
      std::regex(R"(http://127\.0\.0\.1:4321/\?estado=st4do&codigo=([A-Za-z0-9_-]{43}))")))
      << destino;
  // The browser's return to the hub comes first: the poll waits a moment after the button.
  EXPECT_EQ(sondear(kVerificador)->status, 202);

  // Exchanging the redirect's code with the verifier works even while polling is still in its
  // waiting window.
  auto t = canjear(m[1], kVerificador);
  ASSERT_EQ(t->status, 200) << t->body;
  EXPECT_EQ(estado_me(cuerpo_json(t)["acceso"]), 200);
  // The sign-in is over: the poll does not hand out a second pair.
  EXPECT_EQ(sondear(kVerificador)->status, 400);
}

TEST_F(Acceso, UnCodigoSoloSeCanjeaUnaVezYConSuVerificador) {
  std::string codigo = autorizar(kReto);
  // The cases run in order against one code. The two bad verifiers must not use it up, since the
  // right pair still succeeds after them, and only that success makes the later reuse fail.
  struct Caso {
    const char* que;
    std::string codigo, verificador;
    int estado;
  } casos[] = {
      {"wrong verifier", codigo, kOtroVerificador, 400},
      {"malformed verifier", codigo, "corto", 400},
      {"unknown code", "no-existe", kVerificador, 400},
      {"right pair", codigo, kVerificador, 200},
      {"reused code", codigo, kVerificador, 400},
  };
  for (auto& k : casos) EXPECT_EQ(canjear(k.codigo, k.verificador)->status, k.estado) << k.que;
  // After the exchange the poll does not deliver either.
  EXPECT_EQ(sondear(kVerificador)->status, 400);
}

// A second authorization for the same challenge replaces the first code, so only the newer one can
// be exchanged.
TEST_F(Acceso, UnaNuevaAutorizacionAnulaElCodigoAnterior) {
  std::string viejo = autorizar(kReto);
  std::string nuevo = autorizar(kReto);
  EXPECT_EQ(canjear(viejo, kVerificador)->status, 400);
  EXPECT_EQ(canjear(nuevo, kVerificador)->status, 200);
}

TEST_F(Acceso, PeticionesMalFormadasSon400) {
  struct Caso {
    const char* ruta;
    std::string cuerpo;
  } casos[] = {
      {"/auth/app/sondear", "{}"},
      {"/auth/app/sondear", "no es json"},
      {"/auth/app/sondear", R"({"verificador":42})"},
      {"/auth/app/canjear", R"({"codigo":"x"})"},
      {"/auth/refresh", "[]"},
  };
  // Covers a missing field, a non-JSON body, a wrong value type, a missing verifier and an array
  // in place of an object. Each must answer 400 with a JSON body that has an "error" key.
  for (auto& k : casos) {
    auto r = c.Post(k.ruta, k.cuerpo, "application/json");
    EXPECT_EQ(r->status, 400) << k.ruta << " " << k.cuerpo;
    EXPECT_TRUE(cuerpo_json(r).contains("error"));
  }
}

// A refresh rotates both tokens. The old access token stops working at once, the old refresh token
// cannot be used again, and an unknown refresh token also gets 401.
TEST_F(Acceso, RenovarRotaElParYElAnteriorDejaDeValer) {
  auto par = sesion(c);
  auto r = post_json(c, "/auth/refresh", {{"renueva", par["renueva"]}});
  ASSERT_EQ(r->status, 200);
  auto nuevo = cuerpo_json(r);
  EXPECT_NE(nuevo["acceso"], par["acceso"]);
  EXPECT_NE(nuevo["renueva"], par["renueva"]);
  EXPECT_EQ(estado_me(nuevo["acceso"]), 200);
  EXPECT_EQ(estado_me(par["acceso"]), 401);
  EXPECT_EQ(post_json(c, "/auth/refresh", {{"renueva", par["renueva"]}})->status, 401);
  EXPECT_EQ(post_json(c, "/auth/refresh", {{"renueva", "desconocido"}})->status, 401);
}

// /control/caducar ends every access token. The 401 names the Bearer scheme in WWW-Authenticate,
// and the refresh token still yields a working pair.
TEST_F(Acceso, CaducarInvalidaLosAccesosPeroNoLasRenovaciones) {
  auto par = sesion(c);
  ASSERT_EQ(c.Post("/control/caducar")->status, 200);
  auto r = c.Get("/me", portador(par["acceso"]));
  EXPECT_EQ(r->status, 401);
  EXPECT_NE(r->get_header_value("WWW-Authenticate").find("Bearer"), std::string::npos);
  auto renovado = post_json(c, "/auth/refresh", {{"renueva", par["renueva"]}});
  ASSERT_EQ(renovado->status, 200);
  EXPECT_EQ(estado_me(cuerpo_json(renovado)["acceso"]), 200);
}

TEST(AccesoCaducidad, ElAccesoCaducaTrasLosSegundosIndicados) {
  // Long enough that a loaded machine does not expire it before the first look.
  Servicios s({"--caducidad-acceso", "3"});
  auto c = s.cliente();
  auto par = sesion(c);
  EXPECT_EQ(c.Get("/me", portador(par["acceso"]))->status, 200);
  // Waiting 3.2 s outlasts the 3-second lifetime, so the same token now gets 401 while a refresh
  // still issues a working one.
  std::this_thread::sleep_for(std::chrono::milliseconds(3200));
  EXPECT_EQ(c.Get("/me", portador(par["acceso"]))->status, 401);
  auto r = post_json(c, "/auth/refresh", {{"renueva", par["renueva"]}});
  ASSERT_EQ(r->status, 200);
  EXPECT_EQ(c.Get("/me", portador(cuerpo_json(r)["acceso"]))->status, 200);
}

TEST_F(Acceso, LaPaginaDeCuentaRechazaValoresMalosConUna400Escapada) {
  // `bien` has no app field and ends with estado=e. The escaped suffix appended below therefore
  // lands inside the state value.
  std::string bien = "reto=" + kReto + "&puerto=4321&estado=e";
  // Each query breaks one rule: no challenge, a short challenge, no state, a port out of range, a
  // non-numeric port, no port, app other than 1, a bad percent escape, or a challenge holding
  // markup. Each must get an HTML 400 that echoes no raw markup.
  const char* consultas[] = {
      "app=1&estado=e&puerto=4321",                                          // no challenge
      "app=1&reto=abc&estado=e&puerto=4321",                                 // short challenge
      "app=1&reto=E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM&puerto=4321",  // no state
      "app=1&reto=E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM&estado=e&puerto=70000",
      "app=1&reto=E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM&estado=e&puerto=x1",
      "app=1&reto=E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM&estado=e",
      "app=2&reto=E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM&estado=e&puerto=1",
      "app=1&reto=E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM&estado=%zz&puerto=1",
      "app=1&reto=%3Cscript%3E&estado=e&puerto=1",
  };
  for (const char* q : consultas) {
    auto r = c.Get((std::string("/es/account/?") + q).c_str());
    EXPECT_EQ(r->status, 400) << q;
    EXPECT_NE(r->get_header_value("Content-Type").find("text/html"), std::string::npos);
    EXPECT_EQ(r->body.find("<script>"), std::string::npos) << q;
  }
  // What the page echoes back is escaped.
  auto r =
      c.Get(("/es/account/?app=1&" + bien + "%22%3E%3Cscript%3Ealert(1)%3C/script%3E").c_str());
  ASSERT_EQ(r->status, 200);
  EXPECT_EQ(r->body.find("<script>"), std::string::npos);
  EXPECT_NE(r->body.find("e&quot;&gt;&lt;script&gt;"), std::string::npos);

  // The form's own target checks the same, and the account.
  httplib::Params sin_cuenta = {
      {"reto", kReto}, {"estado", "e"}, {"puerto", "1"}, {"cuenta", "nadie@x"}};
  // The form's POST also checks that the account is in the catalog and that the port is in range,
  // and 0 is rejected.
  EXPECT_EQ(c.Post("/account/autorizar", sin_cuenta)->status, 400);
  httplib::Params puerto_malo = {
      {"reto", kReto}, {"estado", "e"}, {"puerto", "0"}, {"cuenta", "sam@vantrel.test"}};
  EXPECT_EQ(c.Post("/account/autorizar", puerto_malo)->status, 400);
}

TEST(AccesoSalida, LaSalidaNoMuestraTokensCodigosNiVerificadores) {
  std::vector<std::string> secretos;
  {
    Servicios s;
    auto c = s.cliente();
    auto codigo = cuerpo_json(post_json(
        c, "/control/autorizar", {{"reto", kReto}, {"cuenta", "lucia@vantrel.test"}}))["codigo"];
    auto par = cuerpo_json(
        post_json(c, "/auth/app/canjear", {{"codigo", codigo}, {"verificador", kVerificador}}));
    c.Get("/me", portador(par["acceso"]));
    c.Get(("/es/account/?app=1&reto=" + kReto + "&estado=estadosecreto&puerto=4321").c_str());
    // Each value that passed through a request, the state included, must be absent from every
    // output line.
    secretos = {codigo, par["acceso"], par["renueva"], kVerificador, kReto, "estadosecreto"};
    EXPECT_EQ(s.terminar(), 0);  // SIGTERM stops it cleanly
    auto lineas = s.lineas();
    ASSERT_FALSE(lineas.empty());
    // The last logged line holds only the method, path and status; the query with the challenge
    // and state is left out.
    EXPECT_EQ(lineas.back(), "GET /es/account/ 200\n");
    for (auto& l : lineas)
      for (auto& x : secretos) EXPECT_EQ(l.find(x), std::string::npos) << l;
  }
}

}  // namespace
}  // namespace prueba
