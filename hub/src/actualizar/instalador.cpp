#include "actualizar/instalador.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace vantrel::autoactualizacion {
namespace {

std::string error_del_sistema(int codigo) { return std::strerror(codigo); }

bool escribir_todo(int fd, std::string_view datos) {
  while (!datos.empty()) {
    ssize_t n = ::write(fd, datos.data(), datos.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    datos.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Only async-signal-safe calls between fork and exec: the hub has other threads.
[[noreturn]] void hijo_que_ejecuta(const char* programa, char* const argv[], int aviso) {
  int nulo = ::open("/dev/null", O_RDWR);
  if (nulo < 0 || ::dup2(nulo, 0) < 0 || ::dup2(nulo, 1) < 0 || ::dup2(nulo, 2) < 0) {
    int e = errno;
    (void)!::write(aviso, &e, sizeof e);
    ::_exit(127);
  }
  ::execv(programa, argv);
  int e = errno;
  (void)!::write(aviso, &e, sizeof e);
  ::_exit(127);
}

}  // namespace

Resultado<std::filesystem::path> escribir_instalador(std::string_view datos,
                                                     const std::filesystem::path& carpeta) {
  std::string plantilla = (carpeta / "vantrel-hub-instalador-XXXXXX").string();
  // O_CLOEXEC: a descriptor left open in a forked child would make exec fail with ETXTBSY.
  int fd = ::mkostemp(plantilla.data(), O_CLOEXEC);
  if (fd < 0) {
    return Fallo{"no se pudo crear el archivo del instalador en " + carpeta.string() + ": " +
                 error_del_sistema(errno)};
  }
  bool ok = ::fchmod(fd, 0700) == 0 && escribir_todo(fd, datos) && ::fsync(fd) == 0;
  int e = errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    e = errno;
  }
  if (!ok) {
    ::unlink(plantilla.c_str());
    return Fallo{"no se pudo escribir el instalador en " + plantilla + ": " + error_del_sistema(e)};
  }
  return std::filesystem::path(plantilla);
}

Resultado<Vacio> lanzar_separado(const std::filesystem::path& programa) {
  std::string ruta = programa.string();
  std::vector<char*> argv = {ruta.data(), nullptr};
  int tubo[2];
  if (::pipe2(tubo, O_CLOEXEC) != 0) {
    return Fallo{"no se pudo iniciar el instalador: " + error_del_sistema(errno)};
  }
  // Fork twice so that the installer belongs to no one here and leaves no zombie behind; the
  // pipe carries exec's error back and closes by itself on a successful exec.
  pid_t intermedio = ::fork();
  if (intermedio < 0) {
    int e = errno;
    ::close(tubo[0]);
    ::close(tubo[1]);
    return Fallo{"no se pudo iniciar el instalador: " + error_del_sistema(e)};
  }
  if (intermedio == 0) {
    ::close(tubo[0]);
    if (::setsid() < 0) {
      int e = errno;
      (void)!::write(tubo[1], &e, sizeof e);
      ::_exit(127);
    }
    pid_t nieto = ::_Fork();  // async-signal-safe, unlike fork()
    if (nieto < 0) {
      int e = errno;
      (void)!::write(tubo[1], &e, sizeof e);
      ::_exit(127);
    }
    if (nieto == 0) hijo_que_ejecuta(ruta.c_str(), argv.data(), tubo[1]);
    ::_exit(0);
  }
  ::close(tubo[1]);
  int estado = 0;
  while (::waitpid(intermedio, &estado, 0) < 0 && errno == EINTR) {
  }
  int e = 0;
  ssize_t n;
  do {
    n = ::read(tubo[0], &e, sizeof e);
  } while (n < 0 && errno == EINTR);
  ::close(tubo[0]);
  if (n == static_cast<ssize_t>(sizeof e)) {
    return Fallo{"no se pudo iniciar el instalador: " + error_del_sistema(e)};
  }
  return Vacio{};
}

}  // namespace vantrel::autoactualizacion
