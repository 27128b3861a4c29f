// vantrel-servicios: the maker's web site and JSON API on 127.0.0.1, for development and tests.
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <thread>

#include "catalogo.h"
#include "servicio.h"
#include "util.h"

namespace {

// Every option except help takes the next argument as its value.
const char* kUso =
    "usage: vantrel-servicios [--puerto N] [--datos DIR] [--caducidad-acceso SECONDS]\n"
    "                         [--clave-secreta PATH] [--marca-instalador PATH]\n";

}  // namespace

// Usage errors exit with 2, and runtime failures exit with 1. Defaults for the data directory and
// secret key come from compile-time macros.
int main(int argc, char** argv) {
  servicios::Opciones op;
  op.datos = VANTREL_DATOS_DIR;
  op.clave_secreta = VANTREL_CLAVE_SECRETA;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--ayuda" || a == "--help" || a == "-h") {
      std::fputs(kUso, stdout);
      return 0;
    }
    if (i + 1 >= argc) {
      std::fprintf(stderr, "vantrel-servicios: %s needs a value\n%s", a.c_str(), kUso);
      return 2;
    }
    std::string v = argv[++i];
    if (a == "--puerto") {
      auto n = servicios::leer_entero(v, 0, 65535);
      if (!n) {
        std::fprintf(stderr, "vantrel-servicios: --puerto wants 0 to 65535\n");
        return 2;
      }
      op.puerto = static_cast<int>(*n);
    } else if (a == "--caducidad-acceso") {
      // The upper bound is ten years in seconds: 315360000.
      auto n = servicios::leer_entero(v, 0, 10L * 365 * 24 * 3600);
      if (!n) {
        std::fprintf(stderr, "vantrel-servicios: --caducidad-acceso wants whole seconds\n");
        return 2;
      }
      op.caducidad_acceso = *n;
    } else if (a == "--datos") {
      op.datos = v;
    } else if (a == "--clave-secreta") {
      op.clave_secreta = v;
    } else if (a == "--marca-instalador") {
      op.marca_instalador = v;
    } else {
      std::fprintf(stderr, "vantrel-servicios: unknown option %s\n%s", a.c_str(), kUso);
      return 2;
    }
  }

  // A client that goes away mid-answer must not end the process.
  signal(SIGPIPE, SIG_IGN);
  // SIGINT/SIGTERM are taken by one thread with sigwait; every other thread inherits the mask.
  sigset_t senales;
  sigemptyset(&senales);
  sigaddset(&senales, SIGINT);
  sigaddset(&senales, SIGTERM);
  // The mask must be set before any thread is created, so every thread inherits it. That leaves
  // sigwait in the watcher as the only receiver.
  pthread_sigmask(SIG_BLOCK, &senales, nullptr);

  try {
    // Catalogue loading or construction may throw. That case ends in the catch below with exit
    // status 1.
    servicios::Servicio servicio(servicios::cargar_catalogo(op.datos), op);
    std::thread vigia([&] {
      int s = 0;
      sigwait(&senales, &s);
      servicio.parar();
    });
    // Blocks until parar is called or binding fails.
    bool ok = servicio.servir();
    if (!ok) {
      std::fprintf(stderr, "vantrel-servicios: cannot listen on 127.0.0.1:%d: %s\n", op.puerto,
                   std::strerror(errno));
    }
    pthread_kill(vigia.native_handle(), SIGTERM);  // wakes the watcher if no signal came
    // Joining before the return keeps the watcher from outliving servicio, which it references.
    vigia.join();
    return ok ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vantrel-servicios: %s\n", e.what());
    return 1;
  }
}
