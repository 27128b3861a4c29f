/*
 * Keeps the interface language behind a mutex; any thread may replace it or read a copy.
 */
#include "nucleo/estado.h"

namespace vantrel {
namespace {
std::mutex idioma_mutex;
std::string IDIOMA;
}  // namespace

void poner_idioma(std::string nuevo) {
  std::lock_guard bloqueo(idioma_mutex);
  IDIOMA = std::move(nuevo);
}

std::string idioma() {
  std::lock_guard bloqueo(idioma_mutex);
  return IDIOMA;
}

}  // namespace vantrel
