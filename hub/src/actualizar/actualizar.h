// The hub's own mandatory, signed self-update.
#pragma once
#include "nucleo/ajustes.h"
#include "nucleo/contexto.h"
#include "nucleo/json.h"
#include "nucleo/resultado.h"

namespace vantrel {

// Disponible {version, notas}, or null when there is no newer version.
Resultado<Json> buscar_actualizacion(const Ajustes& ajustes);
// false when there is nothing to install; otherwise starts the installer and ends the process.
Resultado<Json> actualizar(const Ajustes& ajustes, const Emisor& emitir);

}  // namespace vantrel
