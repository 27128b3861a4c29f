/*
 * Signs a byte string with the minisign command-line tool. The content is written into a new
 * private temporary directory, and minisign is run on it with the given secret key and trusted
 * comment. The signature file it writes is then read back as text. ejecutar runs the tool with its
 * standard output and error captured through one pipe. When signing fails, the exit status and
 * that captured text become the exception message. The temporary directory is removed when the
 * function returns or throws.
 */
#include "firma.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

extern char** environ;

namespace servicios {

namespace fs = std::filesystem;

namespace {

// Reads the whole file as raw bytes. A file that cannot be opened yields an empty string, which
// the caller treats as a failure.
std::string leer(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Runs `args` (args[0] looked up in PATH) with standard input from /dev/null and an empty
// signal mask; answers the exit status and what it wrote on standard output and error.
int ejecutar(const std::vector<std::string>& args, std::string& salida) {
  int tubo[2];
  // O_CLOEXEC keeps both pipe ends out of the child, except where dup2 installs the write end as
  // its standard output and error.
  if (pipe2(tubo, O_CLOEXEC) != 0) throw std::runtime_error(std::strerror(errno));
  posix_spawn_file_actions_t acciones;
  posix_spawn_file_actions_init(&acciones);
  posix_spawn_file_actions_addopen(&acciones, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&acciones, tubo[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&acciones, tubo[1], STDERR_FILENO);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t vacio;
  sigemptyset(&vacio);
  posix_spawnattr_setsigmask(&attr, &vacio);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);

  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid;
  int rc = posix_spawnp(&pid, argv[0], &acciones, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&acciones);
  posix_spawnattr_destroy(&attr);
  // The parent must drop its copy of the write end, or read below would never see end-of-file
  // after the child exits.
  close(tubo[1]);
  if (rc != 0) {
    close(tubo[0]);
    throw std::runtime_error("cannot run " + args[0] + ": " + std::strerror(rc));
  }
  char buf[4096];
  ssize_t n;
  // All output is drained before waitpid, so a chatty child cannot block on a full pipe. A read
  // interrupted by a signal is retried.
  while ((n = read(tubo[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
    if (n > 0) salida.append(buf, static_cast<std::size_t>(n));
  close(tubo[0]);
  int estado = 0;
  while (waitpid(pid, &estado, 0) < 0 && errno == EINTR) {
  }
  // A child killed by a signal maps above 128. For example, signal 9 gives 137.
  return WIFEXITED(estado) ? WEXITSTATUS(estado) : 128 + WTERMSIG(estado);
}

}  // namespace

std::string firmar_con_minisign(const std::string& clave, const std::string& contenido,
                                const std::string& comentario) {
  if (!fs::is_regular_file(clave))
    throw std::runtime_error("no signing key at " + clave + " (see --clave-secreta)");
  // mkdtemp replaces the X's in place and creates the directory readable only by its owner.
  char plantilla[] = "/tmp/vantrel-firma-XXXXXX";
  if (!mkdtemp(plantilla)) throw std::runtime_error(std::strerror(errno));
  const fs::path carpeta = plantilla;
  struct Limpieza {
    fs::path p;
    // Uses the error_code overload so cleanup never throws from a destructor, even during
    // unwinding.
    ~Limpieza() {
      std::error_code ec;
      fs::remove_all(p, ec);
    }
  } limpieza{carpeta};

  const fs::path archivo = carpeta / "instalador";
  const fs::path firma = carpeta / "instalador.minisig";
  {
    // The inner scope closes the stream, so every byte is flushed before minisign opens the file.
    std::ofstream f(archivo, std::ios::binary);
    f << contenido;
    if (!f) throw std::runtime_error("cannot write " + archivo.string());
  }
  std::string salida;
  int rc = ejecutar({"minisign", "-S", "-s", clave, "-m", archivo.string(), "-x", firma.string(),
                     "-t", comentario},
                    salida);
  if (rc != 0) throw std::runtime_error("minisign failed (" + std::to_string(rc) + "): " + salida);
  std::string texto = leer(firma);
  // An empty read means the signature file is missing or empty, even though minisign exited with
  // 0.
  if (texto.empty()) throw std::runtime_error("minisign wrote no signature");
  return texto;
}

}  // namespace servicios
