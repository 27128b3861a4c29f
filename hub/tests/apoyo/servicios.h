// Starts a real vantrel-servicios on a free loopback port for one test, and stops it after.
#pragma once
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

namespace vantrel::pruebas {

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
    char linea[512];
    const std::string prefijo = "escuchando en ";
    while (fgets(linea, sizeof linea, salida_)) {
      std::string l(linea);
      if (auto pos = l.find(prefijo); pos != std::string::npos) {
        base_ = l.substr(pos + prefijo.size());
        while (!base_.empty() && (base_.back() == '\n' || base_.back() == '\r')) base_.pop_back();
        break;
      }
    }
    if (base_.empty()) throw std::runtime_error("vantrel-servicios did not start");
    // Keep draining its request log so that it never blocks on a full pipe.
    lector_ = fork();
    if (lector_ == 0) {
      while (fgets(linea, sizeof linea, salida_)) {
      }
      _exit(0);
    }
  }
  ~Servicios() {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    kill(lector_, SIGTERM);
    waitpid(lector_, nullptr, 0);
    fclose(salida_);
  }
  Servicios(const Servicios&) = delete;
  Servicios& operator=(const Servicios&) = delete;

  // "http://127.0.0.1:PORT"
  const std::string& base() const { return base_; }

 private:
  pid_t pid_ = -1, lector_ = -1;
  FILE* salida_ = nullptr;
  std::string base_;
};

}  // namespace vantrel::pruebas
