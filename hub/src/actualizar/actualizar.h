// The hub's own mandatory, signed self-update.
#pragma once
#include <functional>

#include "nucleo/ajustes.h"
#include "nucleo/contexto.h"
#include "nucleo/json.h"
#include "nucleo/resultado.h"

namespace vantrel {

// Disponible {version, notas}, or null when there is no newer version.
Resultado<Json> buscar_actualizacion(const Ajustes& ajustes);
// false when there is nothing to install; otherwise starts the installer and ends the process.
Resultado<Json> actualizar(const Ajustes& ajustes, const Emisor& emitir);

// Ends the process once the installer runs: flushes the standard streams, then _Exit(0).
[[noreturn]] void terminar_para_actualizar();

// As above, with the end of the process given. Should `terminar` return (tests), the answer is
// true: the installer was started.
Resultado<Json> actualizar(const Ajustes& ajustes, const Emisor& emitir,
                           const std::function<void()>& terminar);

}  // namespace vantrel
