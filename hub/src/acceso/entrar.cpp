#include "acceso/entrar.h"

namespace vantrel {

Resultado<Json> entrar(Estado&, const Ajustes&) {
  return Fallo{"entrar todavía no está disponible en esta versión"};
}

}  // namespace vantrel
