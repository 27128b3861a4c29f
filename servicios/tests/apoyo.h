// Shared pieces of the services' contract tests: a real vantrel-servicios child process on a
// free port (its output kept for inspection), an HTTP client for it, and small helpers.
#pragma once
#include <httplib.h>
#include <openssl/sha.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "proceso_servicios.h"

namespace prueba {

using Json = nlohmann::json;
namespace fs = std::filesystem;

inline Json cuerpo_json(const httplib::Result& r) { return Json::parse(r->body); }

inline httplib::Result post_json(httplib::Client& c, const std::string& ruta, const Json& j,
                                 const httplib::Headers& cabeceras = {}) {
  return c.Post(ruta.c_str(), cabeceras, j.dump(), "application/json");
}

inline httplib::Headers portador(const std::string& acceso) {
  return {{"Authorization", "Bearer " + acceso}};
}

// A session issued directly by the control interface: {"acceso", "renueva"}.
inline Json sesion(httplib::Client& c, const std::string& cuenta = "lucia@vantrel.test") {
  auto r = post_json(c, "/control/sesion", {{"cuenta", cuenta}});
  if (!r || r->status != 200) throw std::runtime_error("no session");
  return Json::parse(r->body);
}

inline std::string sha256_hex(const std::string& datos) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(datos.data()), datos.size(), d);
  std::string out;
  char b[3];
  for (unsigned char x : d) {
    std::snprintf(b, sizeof b, "%02x", x);
    out += b;
  }
  return out;
}

// A fresh, empty folder under the system's temporary folder, removed with the object.
class CarpetaTemporal {
 public:
  CarpetaTemporal() {
    std::string plantilla =
        (fs::temp_directory_path() / "vantrel-servicios-prueba-XXXXXX").string();
    if (!mkdtemp(plantilla.data())) throw std::runtime_error("mkdtemp");
    ruta_ = plantilla;
  }
  ~CarpetaTemporal() {
    std::error_code ec;
    fs::remove_all(ruta_, ec);
  }
  const fs::path& ruta() const { return ruta_; }

 private:
  fs::path ruta_;
};

}  // namespace prueba
