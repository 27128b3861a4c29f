#include "cuenta/cuenta.h"

namespace vantrel {
namespace {
Fallo pendiente(const char* comando) {
  return Fallo{std::string(comando) + " todavía no está disponible en esta versión"};
}
}  // namespace

Resultado<Json> mi_cuenta(Estado&, const Ajustes&) { return pendiente("mi_cuenta"); }
Resultado<Json> versiones(Estado&, const Ajustes&, const std::string&) {
  return pendiente("versiones");
}
Resultado<Json> pedir_descarga(Estado&, const Ajustes&, const std::string&) {
  return pendiente("pedir_descarga");
}
Resultado<Json> aceptar_licencia(Estado&, const Ajustes&, const std::string&) {
  return pendiente("aceptar_licencia");
}

}  // namespace vantrel
