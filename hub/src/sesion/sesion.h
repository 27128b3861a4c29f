// The stored session, its one-time refresh, and the authorised API request.
#pragma once
#include <filesystem>
#include <optional>
#include <string_view>

#include "nucleo/ajustes.h"
#include "nucleo/estado.h"
#include "nucleo/json.h"
#include "nucleo/resultado.h"

namespace vantrel {

std::optional<std::filesystem::path> ruta_sesion();
std::optional<Sesion> leer_sesion();
void guardar_sesion(const Sesion& sesion);

bool hay_sesion();
void salir(Estado& estado);

// Every authorised request goes through here: bearer header, one refresh on a 401.
Resultado<Json> llamar_api(Estado& estado, const Ajustes& ajustes, std::string_view metodo,
                           std::string_view ruta, const Json& cuerpo);
Resultado<Json> llamar_api(Estado& estado, const Ajustes& ajustes, std::string_view metodo,
                           std::string_view ruta);

}  // namespace vantrel
