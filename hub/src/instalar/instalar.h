// Plug-in installation: scan, download and digest, unpacking, elevated placement, uninstall.
#pragma once
#include <cstdint>
#include <span>
#include <string>

#include "nucleo/ajustes.h"
#include "nucleo/contexto.h"
#include "nucleo/json.h"
#include "nucleo/resultado.h"

namespace vantrel {

// Array of Instalado: {formato, ruta, version (text or null)}.
Json instalados(const Ajustes& ajustes, const std::string& producto);
// Resultado: {instalados: [...], omitidos: [...]}. Sends "pidiendo-permisos" before the prompt.
Resultado<Json> instalar(const Ajustes& ajustes, const Emisor& emitir, const std::string& url,
                         const std::string& sha256, std::uint64_t bytes);
// The part of `instalar` after the digest check: unpacks a package held in memory and places
// its items.
Resultado<Json> instalar_paquete(const Ajustes& ajustes, const Emisor& emitir,
                                 std::span<const unsigned char> paquete);
// Array of the format keys removed.
Resultado<Json> desinstalar(const Ajustes& ajustes, const std::string& producto);

}  // namespace vantrel
