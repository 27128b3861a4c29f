// The installer download: streamed, one progress report per received block.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "nucleo/resultado.h"

namespace vantrel::autoactualizacion {

// total received so far, and the announced size (none when not announced).
using Progreso = std::function<void(std::uint64_t total, std::optional<std::uint64_t> tamano)>;

// GET `url` (http or https only) within `limite_ms` for the whole request; the body in memory.
Resultado<std::string> descargar(const std::string& url, long limite_ms, const Progreso& progreso);

}  // namespace vantrel::autoactualizacion
