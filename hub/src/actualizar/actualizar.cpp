#include "actualizar/actualizar.h"

namespace vantrel {

Resultado<Json> buscar_actualizacion(const Ajustes&) {
  return Fallo{"buscar_actualizacion todavía no está disponible en esta versión"};
}

Resultado<Json> actualizar(const Ajustes&, const Emisor&) {
  return Fallo{"actualizar todavía no está disponible en esta versión"};
}

}  // namespace vantrel
