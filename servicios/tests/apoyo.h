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

namespace prueba {

using Json = nlohmann::json;
namespace fs = std::filesystem;

class Servicios {
 public:
  explicit Servicios(std::vector<std::string> extra = {}) {
    int tubo[2];
    if (pipe(tubo) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
      dup2(tubo[1], STDOUT_FILENO);
      close(tubo[0]);
      close(tubo[1]);
      std::vector<std::string> args = {VANTREL_SERVICIOS_BIN, "--puerto", "0"};
      args.insert(args.end(), extra.begin(), extra.end());
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(tubo[1]);
    salida_ = fdopen(tubo[0], "r");
    char linea[4096];
    if (!fgets(linea, sizeof linea, salida_)) throw std::runtime_error("no start-up line");
    primera_ = linea;
    const std::string prefijo = "escuchando en ";
    if (primera_.rfind(prefijo, 0) != 0) throw std::runtime_error("unexpected: " + primera_);
    base_ = primera_.substr(prefijo.size());
    while (!base_.empty() && (base_.back() == '\n' || base_.back() == '\r')) base_.pop_back();
    // Keep reading its log so that it never blocks on a full pipe, and keep it for the tests.
    lector_ = std::thread([this] {
      char l[4096];
      while (fgets(l, sizeof l, salida_)) {
        std::lock_guard g(m_);
        lineas_.push_back(l);
      }
    });
  }
  ~Servicios() { terminar(); }
  Servicios(const Servicios&) = delete;
  Servicios& operator=(const Servicios&) = delete;

  // SIGTERM, then the exit status (as waitpid reports it).
  int terminar() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, &estado_, 0);
      pid_ = -1;
      lector_.join();
      fclose(salida_);
    }
    return estado_;
  }

  const std::string& base() const { return base_; }
  const std::string& primera_linea() const { return primera_; }
  std::vector<std::string> lineas() {
    std::lock_guard g(m_);
    return lineas_;
  }
  httplib::Client cliente() const {
    httplib::Client c(base_);
    c.set_read_timeout(30, 0);
    return c;
  }

 private:
  pid_t pid_ = -1;
  int estado_ = -1;
  FILE* salida_ = nullptr;
  std::string base_, primera_;
  std::thread lector_;
  std::mutex m_;
  std::vector<std::string> lineas_;
};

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
