#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <pthread.h>

#include <cerrno>
#include <vector>
#include <system_error>

#include "plataforma/plataforma.h"

extern char** environ;

namespace vantrel::plataforma {
namespace {

std::string texto_de_error(int codigo) {
  return std::error_code(codigo, std::system_category()).message();
}

// Writes the whole script to the shell's standard input. A shell that quits early must not
// take the hub down with SIGPIPE: the signal is held back in this thread and dropped.
void escribir_todo(int fd, const std::string& texto) {
  sigset_t pipe_set, anterior;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_set, &anterior);
  bool roto = false;
  for (size_t hecho = 0; hecho < texto.size();) {
    ssize_t n = ::write(fd, texto.data() + hecho, texto.size() - hecho);
    if (n < 0) {
      if (errno == EINTR) continue;
      roto = errno == EPIPE;
      break;
    }
    hecho += static_cast<size_t>(n);
  }
  if (roto) {
    timespec cero{0, 0};
    while (sigtimedwait(&pipe_set, nullptr, &cero) == SIGPIPE) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &anterior, nullptr);
}

}  // namespace

Resultado<std::optional<int>> ejecutar_guion(const std::string& guion, Elevacion elevacion) {
  // The script travels on standard input, never through a file a user could change meanwhile.
  int tubo[2];
  if (::pipe2(tubo, O_CLOEXEC) != 0) return Fallo{texto_de_error(errno)};

  posix_spawn_file_actions_t acciones;
  posix_spawn_file_actions_init(&acciones);
  posix_spawn_file_actions_adddup2(&acciones, tubo[0], STDIN_FILENO);
  // The script's own output is not used (the exit code says it all) and must not end up in
  // the hub's terminal.
  posix_spawn_file_actions_addopen(&acciones, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&acciones, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

  std::string pkexec = "pkexec", sh = "/bin/sh", s = "-s";
  std::vector<char*> argv;
  if (elevacion == Elevacion::Pkexec) argv.push_back(pkexec.data());
  argv.push_back(sh.data());
  argv.push_back(s.data());
  argv.push_back(nullptr);

  pid_t pid = -1;
  int r = elevacion == Elevacion::Pkexec
              ? posix_spawnp(&pid, argv[0], &acciones, nullptr, argv.data(), environ)
              : posix_spawn(&pid, argv[0], &acciones, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&acciones);
  ::close(tubo[0]);
  if (r != 0) {
    ::close(tubo[1]);
    return Fallo{texto_de_error(r)};
  }
  escribir_todo(tubo[1], guion);
  ::close(tubo[1]);

  int estado = 0;
  while (::waitpid(pid, &estado, 0) < 0) {
    if (errno != EINTR) return std::optional<int>{};
  }
  if (WIFEXITED(estado)) return std::optional<int>{WEXITSTATUS(estado)};
  return std::optional<int>{};
}

}  // namespace vantrel::plataforma
