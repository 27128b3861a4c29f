// A real vantrel-servicios as a child process on a free loopback port, for one test: its first
// line gives the address, the rest of its output is kept for inspection. Used by the services'
// contract tests and by the hub's tests alike.
#pragma once
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace prueba {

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

}  // namespace prueba
