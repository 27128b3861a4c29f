// The control interface: update offers and their signed installer, fault knobs, request log,
// reset.
#include <sys/wait.h>

#include <cstdlib>
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "apoyo.h"

namespace prueba {
namespace {

// Reads the whole file as bytes; a missing file yields an empty string.
std::string leer(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

void escribir(const fs::path& p, const std::string& datos) {
  std::ofstream(p, std::ios::binary) << datos;
}

// Runs a shell command line; answers its exit code and puts its output in `salida`.
int ejecutar(const std::string& orden, std::string& salida) {
  salida.clear();
  // Standard error is merged into the captured output.
  FILE* f = popen((orden + " 2>&1").c_str(), "r");
  char buf[512];
  while (std::size_t n = fread(buf, 1, sizeof buf, f)) salida.append(buf, n);
  int rc = pclose(f);
  // Exit by a signal is reported as -1.
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// Wraps a path in single quotes for sh; each embedded quote becomes '\'' (close, escaped quote,
// reopen), so it's becomes 'it'\''s'.
std::string citar(const fs::path& p) {
  std::string out = "'";
  for (char c : p.string()) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// One raw HTTP/1.1 GET, read until the server closes: shows exactly what went over the wire.
std::string get_crudo(const std::string& base, const std::string& ruta) {
  // The port is whatever follows the last colon of the base: a base ending in :41234 gives 41234.
  int puerto = std::stoi(base.substr(base.rfind(':') + 1));
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(puerto));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A 10-second receive timeout, so a server that stops sending cannot hang the test.
  timeval espera{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &espera, sizeof espera);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return "";
  // Connection: close makes the server end the connection after one response, which is what stops
  // the read loop.
  std::string pet = "GET " + ruta + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  // MSG_NOSIGNAL avoids a SIGPIPE if the server has already closed the socket.
  send(fd, pet.data(), pet.size(), MSG_NOSIGNAL);
  std::string todo;
  char buf[65536];
  ssize_t n;
  while ((n = recv(fd, buf, sizeof buf, 0)) > 0) todo.append(buf, static_cast<std::size_t>(n));
  close(fd);
  return todo;
}

class Control : public ::testing::Test {
 protected:
  CarpetaTemporal tmp;
  // The marker path holds an apostrophe and spaces and lies in a folder that does not exist yet,
  // so shell quoting and folder creation are both exercised.
  fs::path marca = tmp.ruta() / "it's a marker" / "instalado.txt";
  Servicios s{{"--marca-instalador", marca.string()}};
  httplib::Client c = s.cliente();
  const std::string pub = std::string(VANTREL_CLAVES_DIR) + "/actualizacion.pub";

  // The feed as a Windows x86_64 hub at 0.1.0 would ask for it: 200 when an offer exists, 204 when
  // none.
  int feed() { return c.Get("/hub/actualizacion/windows/x86_64/0.1.0")->status; }
};

TEST_F(Control, SinOfertaElFeedResponde204) {
  for (const char* ruta :
       {"/hub/actualizacion/windows/x86_64/0.1.0", "/hub/actualizacion/linux/x86_64/0.1.0"}) {
    auto r = c.Get(ruta);
    EXPECT_EQ(r->status, 204) << ruta;
    EXPECT_TRUE(r->body.empty());
  }
}

TEST_F(Control, UnaOfertaPublicaUnInstaladorFirmadoQueMinisignAceptaYQueSeEjecuta) {
  auto o = post_json(c, "/control/actualizacion", {{"version", "0.2.0"}, {"notas", "Arreglos"}});
  ASSERT_EQ(o->status, 200) << o->body;
  auto f = cuerpo_json(c.Get("/hub/actualizacion/windows/x86_64/0.1.0"));
  EXPECT_EQ(f["version"], "0.2.0");
  EXPECT_EQ(f["notes"], "Arreglos");
  // pub_date must be a UTC timestamp to the second with a Z suffix.
  EXPECT_TRUE(std::regex_match(f["pub_date"].get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")))
      << f["pub_date"];
  ASSERT_TRUE(f["platforms"].contains("linux-x86_64"));
  ASSERT_TRUE(f["platforms"].contains("windows-x86_64"));

  auto entrada = f["platforms"]["linux-x86_64"];
  std::string url = entrada["url"], firma = entrada["signature"];
  ASSERT_EQ(url.rfind(s.base() + "/", 0), 0u);
  auto r = c.Get(url.substr(s.base().size()).c_str());
  ASSERT_EQ(r->status, 200);
  EXPECT_EQ(r->get_header_value("Content-Length"), std::to_string(r->body.size()));
  // The linux installer is a shell script.
  EXPECT_EQ(r->body.rfind("#!/bin/sh\n", 0), 0u);

  // The signature is minisign's file as written: four lines, prehashed, version in the
  // trusted comment.
  std::vector<std::string> lineas;
  std::istringstream in(firma);
  for (std::string l; std::getline(in, l);) lineas.push_back(l);
  ASSERT_EQ(lineas.size(), 4u) << firma;
  EXPECT_EQ(lineas[0].rfind("untrusted comment: ", 0), 0u);
  EXPECT_EQ(lineas[1].rfind("RU", 0), 0u);
  EXPECT_EQ(lineas[2], "trusted comment: version:0.2.0");

  escribir(tmp.ruta() / "instalador.sh", r->body);
  escribir(tmp.ruta() / "instalador.sh.minisig", firma);
  std::string salida;
  std::string verificar = "minisign -V -p " + citar(pub) + " -m " +
                          citar(tmp.ruta() / "instalador.sh") + " -x " +
                          citar(tmp.ruta() / "instalador.sh.minisig");
  // minisign -V checks the file given with -m against the signature file given with -x and the
  // public key given with -p; exit code 0 means accepted.
  ASSERT_EQ(ejecutar(verificar, salida), 0) << salida;
  EXPECT_NE(salida.find("Trusted comment: version:0.2.0"), std::string::npos) << salida;

  // Run it: it leaves its line in the marker file (whose path needs quoting).
  fs::create_directories(marca.parent_path());
  ASSERT_EQ(ejecutar("sh " + citar(tmp.ruta() / "instalador.sh"), salida), 0) << salida;
  // The marker content must be exactly this line, with the offered version.
  EXPECT_EQ(leer(marca), "instalado 0.2.0\n");

  // One changed byte and minisign refuses it.
  escribir(tmp.ruta() / "instalador.sh", r->body + " ");
  // The same verification command is rerun against the altered file.
  EXPECT_NE(ejecutar(verificar, salida), 0) << salida;

  // Withdrawing the offer empties the feed and also stops serving its installer.
  ASSERT_EQ(c.Delete("/control/actualizacion")->status, 200);
  EXPECT_EQ(feed(), 204);
  EXPECT_EQ(c.Get(url.substr(s.base().size()).c_str())->status, 404);
}

TEST_F(Control, LaFirmaPuedeNombrarOtraVersionYLaUltimaOfertaManda) {
  ASSERT_EQ(post_json(c, "/control/actualizacion", {{"version", "0.2.0"}})->status, 200);
  // A later offer replaces the earlier one. version_firmada changes only the version named in the
  // signature's trusted comment, not the offered version.
  auto o =
      post_json(c, "/control/actualizacion", {{"version", "0.3.0"}, {"version_firmada", "0.2.9"}});
  ASSERT_EQ(o->status, 200);
  auto f = cuerpo_json(c.Get("/hub/actualizacion/windows/x86_64/0.1.0"));
  EXPECT_EQ(f["version"], "0.3.0");
  // Notes are left out of the feed when the offer gave none.
  EXPECT_FALSE(f.contains("notes"));
  std::string firma = f["platforms"]["windows-x86_64"]["signature"];
  EXPECT_NE(firma.find("\ntrusted comment: version:0.2.9\n"), std::string::npos) << firma;
  // The replaced offer's installer is no longer served.
  EXPECT_EQ(c.Get("/hub/instaladores/vantrel-hub-0.2.0.sh")->status, 404);
}

TEST_F(Control, OfertasMalFormadasSeRechazan) {
  // Offers refused here: no version, a two-part version, shell metacharacters, a number,
  // non-string notes, and a signed version that is not a version.
  std::vector<Json> malas = {Json::object(),
                             {{"version", "0.2"}},
                             {{"version", "0.2.0'; touch /tmp/x; '"}},
                             {{"version", 2}},
                             {{"version", "0.2.0"}, {"notas", 5}},
                             {{"version", "0.2.0"}, {"version_firmada", "x"}}};
  for (auto& j : malas) EXPECT_EQ(post_json(c, "/control/actualizacion", j)->status, 400) << j;
  // None of the refused offers was published.
  EXPECT_EQ(feed(), 204);
}

TEST(ControlSinClave, SinClaveLaOfertaFallaConClaridadYNoSePublica) {
  // A key path that does not exist: the offer fails with 500, the error names the path, and the
  // feed stays empty.
  Servicios s({"--clave-secreta", "/no/existe/clave.key"});
  auto c = s.cliente();
  auto r = post_json(c, "/control/actualizacion", {{"version", "0.2.0"}});
  EXPECT_EQ(r->status, 500);
  EXPECT_NE(cuerpo_json(r)["error"].get<std::string>().find("/no/existe/clave.key"),
            std::string::npos);
  EXPECT_EQ(c.Get("/hub/actualizacion/windows/x86_64/0.1.0")->status, 204);
}

// Each fault kind is armed on /me for two requests. The third must answer normally again, showing
// that the count was used up.
TEST_F(Control, CadaFalloAfectaALasPeticionesIndicadasDeSuRutaYLuegoCesa) {
  auto acceso = sesion(c)["acceso"].get<std::string>();
  struct Caso {
    const char* que;
    Json fallo;
    std::function<void(const httplib::Result&)> comprobar;
  } casos[] = {
      {"estado",
       {{"estado", 503}},
       [](const httplib::Result& r) {
         ASSERT_TRUE(r);
         EXPECT_EQ(r->status, 503);
       }},
      {"soltar", {{"soltar", true}}, [](const httplib::Result& r) { EXPECT_FALSE(r); }},
      {"cortar", {{"cortar", true}}, [](const httplib::Result& r) { EXPECT_FALSE(r); }},
  };
  for (auto& k : casos) {
    // The fault kind comes from the case; the path and count are the same for every case.
    Json f = k.fallo;
    f["ruta"] = "/me";
    f["veces"] = 2;
    ASSERT_EQ(post_json(c, "/control/fallo", f)->status, 200) << k.que;
    // The query does not count; other paths are untouched.
    EXPECT_EQ(c.Get("/productos/eco/lanzamientos", portador(acceso))->status, 200) << k.que;
    for (int i = 0; i < 2; ++i) {
      SCOPED_TRACE(k.que);
      // Each faulty request goes through its own client, leaving `c` out of it.
      httplib::Client otro = s.cliente();
      k.comprobar(otro.Get("/me?x=1", portador(acceso)));
    }
    EXPECT_EQ(c.Get("/me", portador(acceso))->status, 200) << k.que;
  }
}

// httplib gives no result for a cut body, so the raw socket reader is used to see the headers and
// the partial body.
TEST_F(Control, CortarAnunciaLaLongitudEnteraYEnviaSoloParte) {
  auto billete = cuerpo_json(c.Post("/lanzamientos/eco-1.3.0-linux/descarga",
                                    portador(sesion(c)["acceso"]), "{}", "application/json"));
  ASSERT_EQ(post_json(c, "/control/fallo",
                      {{"ruta", "/paquetes/eco-1.3.0-linux.zip"}, {"veces", 1}, {"cortar", true}})
                ->status,
            200);
  std::string crudo = get_crudo(s.base(), "/paquetes/eco-1.3.0-linux.zip");
  auto fin = crudo.find("\r\n\r\n");
  ASSERT_NE(fin, std::string::npos) << crudo.substr(0, 200);
  std::string cabeceras = crudo.substr(0, fin);
  EXPECT_EQ(cabeceras.rfind("HTTP/1.1 200", 0), 0u);
  std::size_t total = billete["bytes"];
  EXPECT_NE(cabeceras.find("Content-Length: " + std::to_string(total)), std::string::npos)
      << cabeceras;
  // Everything after the blank line ending the headers is body, so this is the number of body
  // bytes that arrived.
  std::size_t llegado = crudo.size() - fin - 4;
  EXPECT_GT(llegado, 0u);
  EXPECT_LT(llegado, total);

  // The fault was armed for one request, so this second fetch must arrive whole.
  std::string entero = get_crudo(s.base(), "/paquetes/eco-1.3.0-linux.zip");
  EXPECT_EQ(entero.size() - entero.find("\r\n\r\n") - 4, total);
}

TEST_F(Control, EsperarRetrasaLaRespuestaNormal) {
  ASSERT_EQ(
      post_json(c, "/control/fallo", {{"ruta", "/es/"}, {"veces", 1}, {"espera_ms", 400}})->status,
      200);
  auto antes = std::chrono::steady_clock::now();
  auto r = c.Get("/es/");
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                  antes);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  // The response is still the normal one; only its arrival is delayed by at least the wait.
  EXPECT_GE(ms.count(), 400);

  // Combined with a status: the status comes after the wait.
  ASSERT_EQ(post_json(c, "/control/fallo",
                      {{"ruta", "/es/"}, {"veces", 1}, {"espera_ms", 200}, {"estado", 429}})
                ->status,
            200);
  antes = std::chrono::steady_clock::now();
  EXPECT_EQ(c.Get("/es/")->status, 429);
  EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                  antes)
                .count(),
            200);
}

TEST_F(Control, FallosMalFormadosSeRechazan) {
  std::vector<Json> malos = {
      Json::object(),
      {{"ruta", "/me"}},                                      // no fault at all
      {{"ruta", "me"}, {"estado", 503}},                      // not a path
      {{"ruta", "/me"}, {"veces", 0}, {"estado", 503}},       // never
      {{"ruta", "/me"}, {"veces", "2"}, {"estado", 503}},     // not a number
      {{"ruta", "/me"}, {"estado", 1000}},                    // not a status
      {{"ruta", "/me"}, {"espera_ms", -5}},                   // negative wait
      {{"ruta", "/me"}, {"cortar", true}, {"soltar", true}},  // two answers at once
      {{"ruta", "/me"}, {"soltar", "sí"}},                    // not a boolean
  };
  for (auto& j : malos) EXPECT_EQ(post_json(c, "/control/fallo", j)->status, 400) << j;
  // A body that is not JSON at all is also refused with 400.
  EXPECT_EQ(c.Post("/control/fallo", "no es json", "application/json")->status, 400);
}

TEST_F(Control, ElRegistroGuardaCadaPeticionYReiniciarLoBorraTodo) {
  // The log entries below must come out in request order, with the query string kept in the path.
  auto par = sesion(c);
  c.Get("/productos/eco/lanzamientos?x=1", portador(par["acceso"]));
  c.Post("/me/licencia", portador(par["acceso"]), R"({"idioma":"es"})", "application/json");
  auto reg = cuerpo_json(c.Get("/control/registro"));
  ASSERT_EQ(reg.size(), 2u) << reg;  // the control interface's own requests are not logged
  // A GET with no content type is logged with tipo null and an empty body string; the
  // authorisation is logged verbatim.
  EXPECT_EQ(reg[0], (Json{{"metodo", "GET"},
                          {"ruta", "/productos/eco/lanzamientos?x=1"},
                          {"autorizacion", "Bearer " + par["acceso"].get<std::string>()},
                          {"tipo", nullptr},
                          {"cuerpo", ""}}));
  EXPECT_EQ(reg[1]["metodo"], "POST");
  EXPECT_EQ(reg[1]["tipo"], "application/json");
  EXPECT_EQ(reg[1]["cuerpo"], R"({"idioma":"es"})");

  ASSERT_EQ(post_json(c, "/control/actualizacion", {{"version", "0.2.0"}})->status, 200);
  ASSERT_EQ(post_json(c, "/control/fallo", {{"ruta", "/es/"}, {"estado", 500}})->status, 200);
  // A reset clears the log, sessions, the update offer and the armed faults together.
  ASSERT_EQ(c.Post("/control/reiniciar")->status, 200);
  EXPECT_TRUE(cuerpo_json(c.Get("/control/registro")).empty());
  EXPECT_EQ(c.Get("/me", portador(par["acceso"]))->status, 401);
  // Both the access token and the refresh token stop working after a reset.
  EXPECT_EQ(post_json(c, "/auth/refresh", {{"renueva", par["renueva"]}})->status, 401);
  EXPECT_EQ(feed(), 204);
  EXPECT_EQ(c.Get("/es/")->status, 200);
}

TEST_F(Control, SesionYAutorizarRechazanCuentasYRetosMalos) {
  // A session needs an account from the catalogue and refuses an unknown or missing one;
  // authorisation refuses a short challenge and an unknown account.
  EXPECT_EQ(post_json(c, "/control/sesion", {{"cuenta", "nadie@vantrel.test"}})->status, 400);
  EXPECT_EQ(post_json(c, "/control/sesion", Json::object())->status, 400);
  EXPECT_EQ(
      post_json(c, "/control/autorizar", {{"reto", "corto"}, {"cuenta", "lucia@vantrel.test"}})
          ->status,
      400);
  EXPECT_EQ(post_json(c, "/control/autorizar",
                      {{"reto", "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"}, {"cuenta", "x"}})
                ->status,
            400);
}

// A second instance on a busy port must refuse to start instead of sharing the connections.
TEST(Puerto, UnPuertoOcupadoNoSeComparte) {
  // The first instance holds a port; a second started on that same port must exit with code 1.
  Servicios primero;
  std::string puerto = primero.base().substr(primero.base().rfind(':') + 1);
  std::string orden = std::string(VANTREL_SERVICIOS_BIN) + " --puerto " + puerto + " >/dev/null 2>&1";
  int estado = std::system(orden.c_str());
  ASSERT_TRUE(WIFEXITED(estado));
  EXPECT_EQ(WEXITSTATUS(estado), 1);
}

}  // namespace
}  // namespace prueba
