// Browser sign-in against a real listener and a real loopback API; the browser is stood in by
// an HTTP client that visits the listener the way the account page sends a browser back.
#include "acceso/entrar.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>

#include "sesion/sesion.h"
#include "sesion_apoyo.h"

namespace vantrel {
namespace {

using pruebas::ApiDePrueba;
using pruebas::CarpetaDatos;

// The fixed 32 bytes must encode to the expected verifier, and reto_de must turn that verifier
// into the expected challenge; 32 bytes give 43 characters because 256 bits fill 42 six-bit groups
// plus a partial one, with no padding.
TEST(ClaveDePrueba, VectorDelApendiceB) {
  const unsigned char octetos[32] = {116, 24,  223, 180, 151, 153, 224, 37,  79,  250, 96,
                                     125, 216, 173, 187, 186, 22,  212, 37,  77,  105, 214,
                                     191, 240, 91,  88,  5,   88,  83,  132, 141, 121};
  std::string verificador = base64url(std::string_view(reinterpret_cast<const char*>(octetos), 32));
  EXPECT_EQ(verificador, "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk");
  EXPECT_EQ(reto_de(verificador), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  // Two bytes whose six-bit groups are 62, 63 and 60 (the last filled out with zero bits) check
  // that the alphabet uses '-' and '_' and that no '=' is appended.
  EXPECT_EQ(base64url("\xfb\xff"), "-_8");
}

// The cases fix the rules of parametro_de: it finds the name followed by '=' anywhere in the text,
// without splitting off path, query or fragment, returns the raw bytes up to the next '&' or the
// name's next occurrence, and treats an empty first value as absent even when a later one has a
// value.
TEST(ParametroDeLaVuelta, BusquedaDeTextoPlano) {
  struct Caso {
    const char* objetivo;
    const char* nombre;
    std::optional<std::string> valor;
  };
  const Caso casos[] = {
      {"/?estado=E&codigo=C", "estado", "E"},
      {"/?estado=E&codigo=C", "codigo", "C"},
      {"/?codigo=C&estado=E", "estado", "E"},  // order does not matter
      {"/?estado=E1&estado=E2", "estado", "E1"},  // the first occurrence wins
      {"/?estado=E1estado=E2", "estado", "E1"},  // stops at the name's next occurrence
      {"/?codigo=&codigo=C", "codigo", std::nullopt},  // empty counts as absent
      {"/?codigo=", "codigo", std::nullopt},
      {"/?estado=E", "codigo", std::nullopt},
      {"/?estado=a%2Fb%3D&codigo=x+y", "estado", "a%2Fb%3D"},  // kept as received
      {"/?estado=a%2Fb%3D&codigo=x+y", "codigo", "x+y"},
      {"/callback/estado=E?codigo=C#f", "estado", "E?codigo=C#f"},
      {"/favicon.ico", "estado", std::nullopt},
  };
  for (const auto& c : casos) {
    EXPECT_EQ(parametro_de(c.objetivo, c.nombre), c.valor) << c.objetivo << " " << c.nombre;
  }
}

// One GET with the request target sent byte for byte, as a browser sends what it was
// redirected to (an HTTP client library would re-encode it). Answers the content type and body.
std::pair<std::string, std::string> visitar(int puerto, const std::string& objetivo) {
  // A raw socket keeps percent and plus signs in the target untouched; if connect fails, leido
  // stays empty and the check below turns that into the "sin respuesta" body.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in dir{};
  dir.sin_family = AF_INET;
  dir.sin_port = htons(static_cast<uint16_t>(puerto));
  dir.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string leido;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&dir), sizeof dir) == 0) {
    // Connection: close makes the listener close after its answer, which is what ends the read
    // loop.
    std::string pedido = "GET " + objetivo + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(puerto) +
                         "\r\nConnection: close\r\n\r\n";
    (void)!::write(fd, pedido.data(), pedido.size());
    char bloque[4096];
    ssize_t n;
    while ((n = ::read(fd, bloque, sizeof bloque)) > 0) leido.append(bloque, static_cast<size_t>(n));
  }
  ::close(fd);
  // Headers end at the first blank line; with no such line nothing usable arrived.
  auto fin = leido.find("\r\n\r\n");
  if (fin == std::string::npos) return {"", "sin respuesta"};
  std::string cabeceras = leido.substr(0, fin), tipo;
  if (auto p = cabeceras.find("Content-Type: "); p != std::string::npos) {
    // 14 is the length of "Content-Type: "; the value runs to the end of that header line.
    tipo = cabeceras.substr(p + 14, cabeceras.find("\r\n", p) - p - 14);
  }
  // The body is everything after the four bytes of the blank line.
  return {tipo, leido.substr(fin + 4)};
}

// The stand-in browser: when the sign-in opens the address, it visits the listener once for
// every target, in order ("{estado}" becomes the state of the address).
class Navegador {
 public:
  // Targets are kept by value and visited in the given order.
  explicit Navegador(std::vector<std::string> objetivos) : objetivos_(std::move(objetivos)) {}
  // Joining here keeps a test that never reads the pages from destroying a running thread, which
  // would call std::terminate.
  ~Navegador() {
    if (hilo_.joinable()) hilo_.join();
  }
  // The visits run on a separate thread so the opener can hand control back to entrar while its
  // listener is being visited.
  std::function<Resultado<Vacio>(const std::string&)> abridor() {
    return [this](const std::string& direccion) -> Resultado<Vacio> {
      direccion_ = direccion;
      auto estado = *parametro_de(direccion, "estado");
      int puerto = std::stoi(*parametro_de(direccion, "puerto"));
      hilo_ = std::thread([this, estado, puerto] {
        for (auto objetivo : objetivos_) {
          if (auto pos = objetivo.find("{estado}"); pos != std::string::npos) {
            // 8 is the length of "{estado}"; only its first occurrence in a target is replaced.
            objetivo.replace(pos, 8, estado);
          }
          auto [tipo, cuerpo] = visitar(puerto, objetivo);
          // Results are appended under m_ because paginas and tipos read them from the test
          // thread.
          std::lock_guard l(m_);
          paginas_.push_back(cuerpo);
          tipos_.push_back(tipo);
        }
      });
      return Vacio{};
    };
  }
  std::vector<std::string> paginas() {
    // Joining first means every target has been visited before the pages are read; later calls
    // find the thread no longer joinable.
    if (hilo_.joinable()) hilo_.join();
    std::lock_guard l(m_);
    return paginas_;
  }
  std::vector<std::string> tipos() {
    // Called only for its join.
    paginas();
    std::lock_guard l(m_);
    return tipos_;
  }
  const std::string& direccion() const { return direccion_; }

 private:
  std::vector<std::string> objetivos_;
  std::thread hilo_;
  std::mutex m_;
  std::vector<std::string> paginas_, tipos_;
  // The last address handed to the opener, kept for checks of its parameters.
  std::string direccion_;
};

// The API side: sondear answers `sondeos` in turn (the last repeats), canjear answers `canje`.
struct Respuesta {
  int estado = 0;
  // An empty cuerpo sends the status with no body, as for a 204 poll answer.
  std::string cuerpo;
};

class Entrar : public ::testing::Test {
 protected:
  // Each call starts a new API server and points api_base at it, so the port changes between
  // calls; vistos_ is not reset here.
  void api(std::vector<Respuesta> sondeos, Respuesta canje = {200, R"({"acceso":"a","renueva":"r"})"}) {
    sondeos_ = std::move(sondeos);
    canje_ = std::move(canje);
    api_ = std::make_unique<ApiDePrueba>([this](const httplib::Request& req, httplib::Response& res) {
      // Exchanges always get canje_; every other path takes the next poll answer, and past the end
      // the last repeats, e.g. with three answers the fourth and later polls all get the third.
      const Respuesta& r = req.path == "/auth/app/canjear"
                               ? canje_
                               : sondeos_[std::min(vistos_++, sondeos_.size() - 1)];
      res.status = r.estado;
      if (!r.cuerpo.empty()) res.set_content(r.cuerpo, "application/json");
    });
    ajustes_.api_base = api_->base();
    // The web base only builds the address handed to the opener and is never fetched, so an
    // unresolvable host is enough.
    ajustes_.web_base = "http://sitio.invalid";
  }
  Resultado<Json> entrar_con(std::function<Resultado<Vacio>(const std::string&)> abrir,
                             std::chrono::milliseconds plazo = std::chrono::seconds(20)) {
    OpcionesEntrar o;
    o.abrir_navegador = std::move(abrir);
    o.plazo = plazo;
    return entrar(estado_, ajustes_, o);
  }
  // Recorded requests whose target equals ruta, in arrival order.
  std::vector<pruebas::Recibida> a(const std::string& ruta) {
    std::vector<pruebas::Recibida> r;
    for (auto& x : api_->registro())
      if (x.objetivo == ruta) r.push_back(x);
    return r;
  }

  CarpetaDatos datos_;
  Estado estado_;
  Ajustes ajustes_;
  std::vector<Respuesta> sondeos_;
  Respuesta canje_;
  // Atomic because the handler counts polls on the server's threads.
  std::atomic<size_t> vistos_ = 0;
  std::unique_ptr<ApiDePrueba> api_;
};

// A lone 202 repeats for every poll, so this sign-in can only end through the listener.
TEST_F(Entrar, LaVueltaConEstadoYCodigoSeCanjeaUnaVez) {
  api({{202, R"({"estado":"pendiente"})"}});
  // The first three visits lack a state, lack a code, or carry a foreign state; each must get the
  // failure page without ending the sign-in, and only the fourth, with the real state, is
  // exchanged.
  Navegador nav({"/favicon.ico", "/?estado={estado}", "/?estado=otro&codigo=robado",
                 "/?codigo=c%2Fd+e&estado={estado}"});
  auto r = entrar_con(nav.abridor());
  ASSERT_TRUE(r) << r.fallo();
  EXPECT_EQ(*r, "dentro");
  // The session is the acceso and renueva of the default exchange answer.
  EXPECT_EQ(estado_.sesion(), (Sesion{"a", "r"}));

  auto paginas = nav.paginas();
  ASSERT_EQ(paginas.size(), 4u);
  for (int i : {0, 1, 2}) EXPECT_EQ(paginas[i], kPaginaFallo) << i;
  EXPECT_EQ(paginas[3], kPaginaListo);
  for (auto& t : nav.tipos()) EXPECT_EQ(t, "text/html; charset=utf-8");

  // The address: Spanish account page, a 43-character challenge and state, our port, polling.
  const std::string& d = nav.direccion();
  // rfind at position 0 checks a prefix; 43 characters is the unpadded base64url length of 32
  // bytes.
  EXPECT_EQ(d.rfind("http://sitio.invalid/es/account/?app=1&reto=", 0), 0u) << d;
  EXPECT_TRUE(d.ends_with("&sondeo=1")) << d;
  auto reto = *parametro_de(d, "reto");
  EXPECT_EQ(reto.size(), 43u);
  EXPECT_EQ(parametro_de(d, "estado")->size(), 43u);

  auto canjes = a("/auth/app/canjear");
  ASSERT_EQ(canjes.size(), 1u);
  auto cuerpo = Json::parse(canjes[0].cuerpo);
  EXPECT_EQ(cuerpo["codigo"], "c%2Fd+e");  // sent exactly as received
  auto verificador = cuerpo["verificador"].get<std::string>();
  // The verifier sent in the exchange must hash to the challenge in the address.
  EXPECT_EQ(reto_de(verificador), reto);
  EXPECT_EQ(canjes[0].tipo, "application/json");
  // The exchange is expected without an Authorization header, since no session exists yet.
  EXPECT_FALSE(canjes[0].con_autorizacion);
  // Every poll, however many ran, carries the same verifier as the exchange in exactly this JSON
  // shape.
  for (auto& s : a("/auth/app/sondear")) EXPECT_EQ(s.cuerpo, R"({"verificador":")" + verificador + "\"}");

  // The listener is gone once the sign-in is over.
  httplib::Client tarde("127.0.0.1", std::stoi(*parametro_de(d, "puerto")));
  // A client whose connection fails yields an empty result, so a falsy Get means the port no
  // longer answers.
  EXPECT_FALSE(tarde.Get("/?estado=x&codigo=y"));
}

// 202, 204, 429, 503 and 201 all keep the poll going; only the sixth answer, a 200 with a
// non-empty acceso, ends it, so exactly six polls run and, with no browser visit, no exchange.
TEST_F(Entrar, ElSondeoEsperaConLosEstadosPasajerosYTerminaCon200) {
  api({{202, "{}"}, {204, ""}, {429, "{}"}, {503, "{}"}, {201, "{}"}, {200, R"({"acceso":"p","renueva":""})"}});
  auto r = entrar_con([](const std::string&) -> Resultado<Vacio> { return Vacio{}; });
  ASSERT_TRUE(r) << r.fallo();
  EXPECT_EQ(estado_.sesion(), (Sesion{"p", ""}));  // an empty refresh token is kept as it is
  EXPECT_EQ(a("/auth/app/sondear").size(), 6u);
  EXPECT_TRUE(a("/auth/app/canjear").empty());
}

TEST_F(Entrar, FinalesQueFallan) {
  struct Caso {
    std::vector<Respuesta> sondeos;
    Respuesta canje;
    std::vector<std::string> vuelta;
    std::string fallo;  // "{api}" is the API base
  };
  const Caso casos[] = {
      {{{404, "{}"}}, {}, {}, "no se pudo entrar (código 404)"},
      {{{400, "{}"}}, {}, {}, "no se pudo entrar (código 400)"},
      {{{200, R"({"acceso":"","renueva":"r"})"}}, {}, {}, "la API no devolvió credenciales"},
      {{{200, R"(["acceso"])"}}, {}, {}, "la API no devolvió credenciales"},
      {{{202, "{}"}}, {400, R"({"error":"x"})"}, {"/?estado={estado}&codigo=c"},
       "no se pudo canjear el código: {api}/auth/app/canjear: status code 400"},
      {{{202, "{}"}}, {200, R"({"renueva":"r"})"}, {"/?estado={estado}&codigo=c"},
       "la API no devolvió credenciales"},
  };
  for (const auto& c : casos) {
    api(c.sondeos, c.canje);
    // api() leaves the poll counter as it was, so each case resets it to start at its first
    // answer.
    vistos_ = 0;
    Navegador nav(c.vuelta);
    auto r = entrar_con(nav.abridor());
    ASSERT_FALSE(r);
    std::string esperado = c.fallo;
    // Each api() call starts a new server, so the base is substituted after it.
    if (auto pos = esperado.find("{api}"); pos != std::string::npos) esperado.replace(pos, 5, ajustes_.api_base);
    EXPECT_EQ(r.fallo(), esperado);
    EXPECT_EQ(estado_.sesion(), std::nullopt);
    // A failed sign-in must leave no data file behind.
    EXPECT_FALSE(std::filesystem::exists(datos_.archivo()));
  }

  // A 200 whose body is not JSON: the reader's own text.
  api({{200, "<html>"}});
  auto r = entrar_con([](const std::string&) -> Resultado<Vacio> { return Vacio{}; });
  ASSERT_FALSE(r);
  EXPECT_NE(r.fallo().find("parse error"), std::string::npos) << r.fallo();
}

TEST_F(Entrar, ElNavegadorQueNoAbreYElPlazo) {
  api({{202, "{}"}});
  // A failing opener is reported with a prefix and stops the sign-in before any poll.
  auto r = entrar_con([](const std::string&) -> Resultado<Vacio> { return Fallo{"sin manejador"}; });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.fallo(), "no se pudo abrir el navegador: sin manejador");
  EXPECT_TRUE(api_->registro().empty());

  // A deadline already gone: not a single poll.
  r = entrar_con([](const std::string&) -> Resultado<Vacio> { return Vacio{}; },
                 std::chrono::milliseconds(0));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.fallo(), "Se agotó el tiempo. Vuelve a pulsar Entrar.");
  EXPECT_TRUE(api_->registro().empty());

  // An API that never answers keeps the sign-in waiting until the deadline.
  {
    // The server is destroyed when the block ends, before the sign-in starts; the sign-in still
    // ends with the timeout text, not a connection error, once the 1.5 s deadline passes.
    ApiDePrueba cerrada([](auto&, auto&) {});
    ajustes_.api_base = cerrada.base();
  }
  r = entrar_con([](const std::string&) -> Resultado<Vacio> { return Vacio{}; },
                 std::chrono::milliseconds(1500));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.fallo(), "Se agotó el tiempo. Vuelve a pulsar Entrar.");
}

// Both pages must be Spanish, UTF-8, carry their own title, heading and line, and share the
// background colour.
TEST(PaginasDeLaVuelta, TextosYEstilo) {
  for (auto [pagina, titulo, encabezado, linea] :
       {std::tuple{kPaginaListo, "Listo", "Ya puedes volver al Hub", "Puedes cerrar esta pestaña."},
        std::tuple{kPaginaFallo, "Algo falló", "No llegó el código",
                   "Vuelve al Hub e inténtalo otra vez."}}) {
    std::string p = pagina;
    EXPECT_NE(p.find("<html lang=\"es\">"), std::string::npos);
    EXPECT_NE(p.find("<meta charset=\"utf-8\">"), std::string::npos);
    EXPECT_NE(p.find(std::string("<title>") + titulo + "</title>"), std::string::npos);
    EXPECT_NE(p.find(std::string("<h1>") + encabezado + "</h1>"), std::string::npos);
    EXPECT_NE(p.find(std::string("<p>") + linea + "</p>"), std::string::npos);
    EXPECT_NE(p.find("background:#08090a"), std::string::npos);
  }
}

}  // namespace
}  // namespace vantrel
