// The stored session, its one-time refresh, and the authorised API request.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "nucleo/ajustes.h"
#include "nucleo/estado.h"
#include "nucleo/json.h"
#include "nucleo/resultado.h"

namespace vantrel {

std::optional<std::filesystem::path> ruta_sesion();
std::optional<Sesion> leer_sesion();
// File first (protected, mode 0600; never in the clear), failures ignored.
void guardar_sesion(const Sesion& sesion);

bool hay_sesion();
void salir(Estado& estado);

// Every authorised request goes through here: bearer header, one refresh on a 401.
Resultado<Json> llamar_api(Estado& estado, const Ajustes& ajustes, std::string_view metodo,
                           std::string_view ruta, const Json& cuerpo);
Resultado<Json> llamar_api(Estado& estado, const Ajustes& ajustes, std::string_view metodo,
                           std::string_view ruta);

// Shared with the sign-in.
// The whole body as JSON; the failure is the reader's own description.
Resultado<Json> leer_json(const std::string& texto);
// `acceso` and `renueva` of a token answer; a key missing or not a string gives "".
Sesion sesion_de_respuesta(const Json& respuesta);
// The session as stored: compact JSON, `acceso` then `renueva`.
std::string texto_de_sesion(const Sesion& sesion);

}  // namespace vantrel
