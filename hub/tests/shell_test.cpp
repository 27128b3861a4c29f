// The shell commands. Web links go through the desktop's real default-handler launch, pointed
// at a handler of a test scheme that writes down what it was asked to open.
#include "nucleo/shell.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "nucleo/estado.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;

// A private desktop: only our handler for "vantrel-prueba:" exists. Set up before GIO first
// reads the application database.
class Escritorio {
 public:
  // The function-local static is built on the first call, so the XDG variables are set before the
  // first abrir_web in any test that calls this first. It is destroyed at exit, which removes the
  // folder.
  static Escritorio& uno() {
    static Escritorio e;
    return e;
  }
  // Gives an empty string until the handler has created the file.
  std::string abiertas() const {
    std::ifstream f(raiz_ / "abiertas");
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
  }
  // Waits (bounded) until the handler has written `n` lines.
  std::string esperar_lineas(size_t n) const {
    // At most 100 tries 50 ms apart, about five seconds. After that it returns whatever is there,
    // so the caller's checks report any shortfall.
    for (int i = 0; i < 100; ++i) {
      auto t = abiertas();
      if (static_cast<size_t>(std::count(t.begin(), t.end(), '\n')) >= n) return t;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return abiertas();
  }

 private:
  ~Escritorio() {
    std::error_code ec;
    fs::remove_all(raiz_, ec);
  }
  // Builds a shell script that appends its first argument as one line to "abiertas", a .desktop
  // entry running it with %u for the test scheme, and a mimeapps.list making that entry the
  // default. Both the user and system XDG variables point only here, so no other handler on the
  // machine can be found.
  Escritorio() {
    std::string plantilla = (fs::temp_directory_path() / "vantrel-escritorio-XXXXXX").string();
    raiz_ = ::mkdtemp(plantilla.data());
    fs::create_directories(raiz_ / "share" / "applications");
    fs::create_directories(raiz_ / "config");
    auto anotar = raiz_ / "anotar";
    // printf '%s\n' writes the URL exactly as given, one per line, even if it contains % signs.
    std::ofstream(anotar) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << (raiz_ / "abiertas").string()
                          << "'\n";
    // owner_all (0700) makes the script executable, which its launch through Exec needs.
    fs::permissions(anotar, fs::perms::owner_all);
    std::ofstream(raiz_ / "share" / "applications" / "vantrel-prueba.desktop")
        << "[Desktop Entry]\nType=Application\nName=Vantrel prueba\nExec=" << anotar.string()
        << " %u\nMimeType=x-scheme-handler/vantrel-prueba;\nNoDisplay=true\n";
    std::ofstream(raiz_ / "config" / "mimeapps.list")
        << "[Default Applications]\nx-scheme-handler/vantrel-prueba=vantrel-prueba.desktop\n";
    ::setenv("XDG_DATA_HOME", (raiz_ / "share").c_str(), 1);
    ::setenv("XDG_DATA_DIRS", (raiz_ / "share").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (raiz_ / "config").c_str(), 1);
    ::setenv("XDG_CONFIG_DIRS", (raiz_ / "config").c_str(), 1);
  }
  fs::path raiz_;
};

// Rejected paths fail with "ruta no válida": empty, no leading slash, a double slash anywhere, or
// a full URL. Accepted ones give JSON null and are appended to web_base.
TEST(AbrirWeb, SoloRutasDelSitioLleganAlManejador) {
  auto& escritorio = Escritorio::uno();
  Ajustes ajustes;
  ajustes.web_base = "vantrel-prueba://sitio";
  for (const char* mala : {"", "es/", "//otro.example/x", "/es//account/", "/a/b//", "https://x/"}) {
    auto r = abrir_web(ajustes, mala);
    ASSERT_FALSE(r) << mala;
    EXPECT_EQ(r.fallo(), "ruta no válida") << mala;
  }
  for (const char* buena : {"/", "/es/account/", "/terms/", "/download/"}) {
    auto r = abrir_web(ajustes, buena);
    ASSERT_TRUE(r) << buena << ": " << r.fallo();
    EXPECT_TRUE(r->is_null());
  }
  // Each launch runs on its own, so only the set is certain, not the order.
  auto abiertas = escritorio.esperar_lineas(4);
  for (const char* esperada : {"vantrel-prueba://sitio/\n", "vantrel-prueba://sitio/es/account/\n",
                               "vantrel-prueba://sitio/terms/\n", "vantrel-prueba://sitio/download/\n"}) {
    EXPECT_NE(abiertas.find(esperada), std::string::npos) << esperada << " in " << abiertas;
  }
  // Exactly four lines also shows that none of the rejected paths reached the handler.
  EXPECT_EQ(std::count(abiertas.begin(), abiertas.end(), '\n'), 4) << abiertas;
}

// For a scheme with no handler, the failure is the fixed prefix followed by a non-empty system
// text.
TEST(AbrirWeb, SinManejadorDaElTextoDelSistema) {
  Escritorio::uno();
  Ajustes ajustes;
  ajustes.web_base = "vantrel-sin-manejador://sitio";
  auto r = abrir_web(ajustes, "/es/");
  ASSERT_FALSE(r);
  const std::string prefijo = "no se pudo abrir el navegador: ";
  EXPECT_EQ(r.fallo().rfind(prefijo, 0), 0u) << r.fallo();
  EXPECT_GT(r.fallo().size(), prefijo.size());
}

// The folder exists but holds no sound file, and sonar_intro must fail with this exact message.
TEST(SonarIntro, SinElArchivoNoSuenaNadaEnSuLugar) {
  auto vacia = fs::temp_directory_path() / "vantrel-sin-sonidos";
  fs::create_directories(vacia);
  auto r = sonar_intro(vacia);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.fallo(), "Windows no pudo reproducir el canto");
}

// The empty language is set and read back like any other.
TEST(Pequenas, IdiomaYPlataforma) {
  for (const char* idioma_nuevo : {"en", "", "es"}) {
    EXPECT_TRUE(fijar_idioma(idioma_nuevo).is_null());
    EXPECT_EQ(idioma(), idioma_nuevo);
  }
  EXPECT_EQ(plataforma(), "linux");
}

}  // namespace
}  // namespace vantrel
