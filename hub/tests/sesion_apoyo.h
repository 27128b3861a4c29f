// Helpers of the account-access tests: a private config folder, a scripted loopback API and
// whether the desktop keyring is there.
#pragma once
#include <httplib.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "plataforma/plataforma.h"

namespace vantrel::pruebas {

// Points XDG_CONFIG_HOME at a fresh folder, so the user's own session is never touched.
class CarpetaDatos {
 public:
  CarpetaDatos() {
    std::string plantilla = (std::filesystem::temp_directory_path() / "vantrel-datos-XXXXXX").string();
    raiz_ = ::mkdtemp(plantilla.data());
    ::setenv("XDG_CONFIG_HOME", raiz_.c_str(), 1);
  }
  ~CarpetaDatos() {
    std::error_code ec;
    std::filesystem::remove_all(raiz_, ec);
  }
  std::filesystem::path archivo() const { return raiz_ / "Vantrel" / "sesion.json"; }
  void escribir(const std::string& bytes) const {
    std::filesystem::create_directories(archivo().parent_path());
    std::ofstream(archivo(), std::ios::binary) << bytes;
  }
  std::string leer() const {
    std::ifstream f(archivo(), std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
  }
  const std::filesystem::path& raiz() const { return raiz_; }

 private:
  std::filesystem::path raiz_;
};

struct Recibida {
  std::string metodo, objetivo, autorizacion, tipo, cuerpo;
  bool con_autorizacion = false;
};

// A loopback HTTP server whose every request goes to `atender`, and is logged.
class ApiDePrueba {
 public:
  using Manejador = std::function<void(const httplib::Request&, httplib::Response&)>;
  explicit ApiDePrueba(Manejador atender) : atender_(std::move(atender)) {
    auto h = [this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard l(m_);
        registro_.push_back({req.method, req.target, req.get_header_value("Authorization"),
                             req.get_header_value("Content-Type"), req.body,
                             req.has_header("Authorization")});
      }
      atender_(req, res);
    };
    servidor_.Get(".*", h);
    servidor_.Post(".*", h);
    puerto_ = servidor_.bind_to_any_port("127.0.0.1");
    hilo_ = std::thread([this] { servidor_.listen_after_bind(); });
    while (!servidor_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~ApiDePrueba() {
    servidor_.stop();
    hilo_.join();
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(puerto_); }
  int puerto() const { return puerto_; }
  std::vector<Recibida> registro() {
    std::lock_guard l(m_);
    return registro_;
  }

 private:
  Manejador atender_;
  httplib::Server servidor_;
  std::thread hilo_;
  int puerto_ = 0;
  std::mutex m_;
  std::vector<Recibida> registro_;
};

// Under the test runner (tools/probar.sh) the keyring must be there; elsewhere it may not be.
inline bool hay_llavero() {
  static const bool hay = plataforma::proteger("{}").ok();
  return hay;
}
inline bool bajo_el_ejecutor() { return std::getenv("VANTREL_EN_SESION") != nullptr; }

}  // namespace vantrel::pruebas
