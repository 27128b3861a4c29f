#include "sesion/sesion.h"

namespace vantrel {

std::optional<std::filesystem::path> ruta_sesion() { return std::nullopt; }
std::optional<Sesion> leer_sesion() { return std::nullopt; }
void guardar_sesion(const Sesion&) {}
bool hay_sesion() { return false; }
void salir(Estado& estado) { estado.vaciar_sesion(); }

Resultado<Json> llamar_api(Estado&, const Ajustes&, std::string_view, std::string_view,
                           const Json&) {
  return Fallo{"sin sesión"};
}

Resultado<Json> llamar_api(Estado& estado, const Ajustes& ajustes, std::string_view metodo,
                           std::string_view ruta) {
  return llamar_api(estado, ajustes, metodo, ruta, Json::object());
}

}  // namespace vantrel
