// `instalar` and `desinstalar` end to end: a real HTTP server on 127.0.0.1 serves the package,
// the sh script runs directly against plug-in folders under a temporary folder.
#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/sha.h>

#include <thread>

#include "fixtures/instalar/apoyo.h"
#include "instalar/instalar.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using pruebas::escribir;
using pruebas::leer;

// Hex-encodes the digest in lowercase, two characters per byte, 64 in all. The 3-byte buffer holds
// two digits and the terminator.
std::string sha256_hex(const std::vector<unsigned char>& datos) {
  unsigned char h[SHA256_DIGEST_LENGTH];
  SHA256(datos.data(), datos.size(), h);
  char hex[3];
  std::string texto;
  for (unsigned char b : h) {
    snprintf(hex, sizeof hex, "%02x", b);
    texto += hex;
  }
  return texto;
}

// Serves one package four ways from a loopback server on its own thread: whole, chunked, refused,
// and cut off.
class Instalar : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(t.raiz() / "tmp");
    // Extraction goes into the test folder, so the tests can check that nothing is left behind in
    // tmp.
    setenv("TMPDIR", (t.raiz() / "tmp").c_str(), 1);
    ajustes = pruebas::ajustes_en(t.raiz());
    // Version 1.0.0 installed; the package brings 2.0.1.
    escribir(ajustes.carpeta_vst3 / "Eco.vst3" / "Contents" / "Resources" / "moduleinfo.json",
             "{\"Version\": \"1.0.0\"}");
    escribir(ajustes.carpeta_clap / "Eco.clap", "vieja");
    // One VST3 bundle, one CLAP item, and a text file that is not a plug-in, which is expected to
    // be reported as omitted.
    paquete = pruebas::zip_con({
        {"Eco.vst3/Contents/Resources/moduleinfo.json", "{\"Version\": \"2.0.1\"}"},
        {"Eco.vst3/Contents/x86_64-linux/Eco.so", std::string(100000, 'v')},
        {"Eco.clap", "nueva"},
        {"LEEME.txt", "Lee esto."},
    });
    huella = sha256_hex(paquete);

    auto servir = [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(reinterpret_cast<const char*>(paquete.data()), paquete.size(), "application/zip");
    };
    servidor.Get("/paquete.zip", servir);
    servidor.Get("/troceado", [this](const httplib::Request&, httplib::Response& res) {
      // Sends at most 7000 bytes per call. desde advances by what was written, and done() is
      // signalled with the piece that reaches the end, so there is no Content-Length.
      res.set_chunked_content_provider("application/zip", [this](size_t desde, httplib::DataSink& sink) {
        size_t n = std::min<size_t>(7000, paquete.size() - desde);
        sink.write(reinterpret_cast<const char*>(paquete.data()) + desde, n);
        if (desde + n == paquete.size()) sink.done();
        return true;
      });
    });
    servidor.Get("/caducado", [](const httplib::Request&, httplib::Response& res) {
      res.status = 403;
      res.set_content("{\"error\":\"caducado\"}", "application/json");
    });
    // Announces the full size but writes only half, then returns false, which drops the
    // connection.
    servidor.Get("/corto", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(paquete.size(), "application/zip",
                               [this](size_t, size_t, httplib::DataSink& sink) {
                                 sink.write(reinterpret_cast<const char*>(paquete.data()), paquete.size() / 2);
                                 return false;  // the connection drops half-way
                               });
    });
    // Binds a free loopback port, then waits until the listener runs, so the first request cannot
    // race it.
    puerto = servidor.bind_to_any_port("127.0.0.1");
    hilo = std::thread([this] { servidor.listen_after_bind(); });
    while (!servidor.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    base = "http://127.0.0.1:" + std::to_string(puerto);
  }
  // FallosDeLaDescarga swaps in an empty thread after its own join, so this join still has a
  // joinable thread.
  void TearDown() override {
    servidor.stop();
    hilo.join();
  }

  Resultado<Json> instalar_de(const std::string& ruta, const std::string& sha) {
    return instalar(ajustes, emisor, base + ruta, sha, 1);  // `bytes` wrong on purpose: unused
  }
  // The old installation untouched, no extraction folder left.
  void sin_cambios() {
    // The full tree listing must show only tmp and the old installation, so any extraction or
    // staging folder left behind fails it.
    EXPECT_EQ(pruebas::contenido(t.raiz()),
              (std::set<std::string>{"tmp/", "vst3/", "vst3/Eco.vst3/", "vst3/Eco.vst3/Contents/",
                                     "vst3/Eco.vst3/Contents/Resources/",
                                     "vst3/Eco.vst3/Contents/Resources/moduleinfo.json", "clap/",
                                     "clap/Eco.clap"}));
    EXPECT_EQ(leer(ajustes.carpeta_clap / "Eco.clap"), "vieja");
    EXPECT_TRUE(avisos.empty());
  }

  pruebas::Temporal t;
  Ajustes ajustes;
  std::vector<unsigned char> paquete;
  std::string huella;
  httplib::Server servidor;
  int puerto = 0;
  std::thread hilo;
  std::string base;
  std::vector<std::string> avisos;
  // Records only the event names.
  Emisor emisor = [this](const std::string& e, const Json&) { avisos.push_back(e); };
};

// The digest must match exactly. Upper case, a trailing space, a trailing newline and an empty
// text are all refused. The message shows the expected digest as given and the obtained one in
// lowercase.
TEST_F(Instalar, HuellaDistintaNoInstalaNada) {
  std::string mayusculas = huella;
  for (auto& c : mayusculas) c = static_cast<char>(toupper(c));
  for (const std::string& esperada : {mayusculas, huella + " ", huella + "\n", std::string()}) {
    auto r = instalar_de("/paquete.zip", esperada);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.fallo(), "el archivo descargado no coincide con su huella.\nesperada: " + esperada +
                             "\nobtenida: " + huella);
  }
  sin_cambios();
}

TEST_F(Instalar, FallosDeLaDescarga) {
  auto r = instalar_de("/caducado", huella);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.fallo(), "no se pudo descargar: " + base + "/caducado: status code 403");

  r = instalar_de("/corto", huella);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.fallo().starts_with("se cortó la descarga: ")) << r.fallo();
  EXPECT_GT(r.fallo().size(), std::string("se cortó la descarga: ").size());

  // With the server stopped, the connection itself fails.
  servidor.stop();
  hilo.join();
  hilo = std::thread([] {});
  r = instalar_de("/paquete.zip", huella);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.fallo().starts_with("no se pudo descargar: ")) << r.fallo();
  sin_cambios();
}

TEST_F(Instalar, InstalaEscaneaYDesinstala) {
  // Both delivery paths must give the same result. The second run installs over the first, and tmp
  // must be empty after each.
  for (const char* ruta : {"/paquete.zip", "/troceado"}) {  // with and without Content-Length
    avisos.clear();
    auto r = instalar_de(ruta, huella);
    ASSERT_TRUE(r.ok()) << r.fallo();
    EXPECT_EQ(r->dump(), R"({"instalados":["Eco.vst3","Eco.clap"],"omitidos":["LEEME.txt"]})");
    EXPECT_EQ(avisos, std::vector<std::string>{"pidiendo-permisos"});
    EXPECT_EQ(instalados(ajustes, "eco").dump(),
              Json::parse(R"([{"formato": "vst3", "ruta": ")" + (ajustes.carpeta_vst3 / "Eco.vst3").string() +
                          R"(", "version": "2.0.1"}, {"formato": "clap", "ruta": ")" +
                          (ajustes.carpeta_clap / "Eco.clap").string() + R"(", "version": null}])")
                  .dump());
    EXPECT_EQ(leer(ajustes.carpeta_clap / "Eco.clap"), "nueva");
    EXPECT_EQ(leer(ajustes.carpeta_vst3 / "Eco.vst3" / "Contents" / "x86_64-linux" / "Eco.so"),
              std::string(100000, 'v'));
    EXPECT_TRUE(fs::is_empty(t.raiz() / "tmp"));
  }

  // A user preset sits outside the plug-in folders. "../presets" is refused as a product, and
  // removing "eco" must leave the preset and the empty format folders.
  escribir(t.raiz() / "presets" / "Eco" / "mio.preset", "del usuario");
  auto r = desinstalar(ajustes, "../presets");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.fallo(), "producto no válido");

  r = desinstalar(ajustes, "eco");
  ASSERT_TRUE(r.ok()) << r.fallo();
  // Lists the formats whose items were removed, in table order.
  EXPECT_EQ(r->dump(), R"(["vst3","clap"])");
  EXPECT_EQ(pruebas::contenido(t.raiz()),
            (std::set<std::string>{"tmp/", "vst3/", "clap/", "presets/", "presets/Eco/", "presets/Eco/mio.preset"}));
  EXPECT_EQ(instalados(ajustes, "eco"), Json::array());

  // Nothing left: no script runs at all, even one that could not start.
  ajustes.elevacion = Elevacion::Pkexec;
  const std::string path = getenv("PATH");
  setenv("PATH", "/nonexistent", 1);
  r = desinstalar(ajustes, "eco");
  setenv("PATH", path.c_str(), 1);
  ASSERT_TRUE(r.ok()) << r.fallo();
  EXPECT_EQ(*r, Json::array());
}

}  // namespace
}  // namespace vantrel

namespace vantrel {
namespace {

// Skipped when chattr +i cannot be set. With the CLAP item immutable, removal is expected to fail
// with the in-use text, after the VST3 bundle has already gone.
TEST_F(Instalar, DesinstalarConUnItemQueNoSePuedeBorrar) {
  if (pruebas::ejecutar("chattr +i '" + (ajustes.carpeta_clap / "Eco.clap").string() + "' 2>/dev/null") != 0) {
    GTEST_SKIP() << "chattr +i is not available on this file system";
  }
  auto r = desinstalar(ajustes, "eco");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.fallo(),
            "Windows no dejó reemplazar el plugin porque está en uso. Cierra el programa de audio que lo "
            "tenga abierto y vuelve a intentarlo.");
  EXPECT_FALSE(std::filesystem::exists(ajustes.carpeta_vst3 / "Eco.vst3"));
  EXPECT_EQ(leer(ajustes.carpeta_clap / "Eco.clap"), "vieja");
}

}  // namespace
}  // namespace vantrel
