// Hands over to the new installer: a private temporary file, started detached.
#pragma once
#include <filesystem>
#include <string_view>

#include "nucleo/resultado.h"

namespace vantrel::autoactualizacion {

// Writes `datos` to a fresh file (mode 0700) in `carpeta` and answers its path.
Resultado<std::filesystem::path> escribir_instalador(std::string_view datos,
                                                     const std::filesystem::path& carpeta);

// Starts `programa` in a new session with standard input and output on /dev/null, without
// waiting for it. Fails with the system's reason when it cannot be started.
Resultado<Vacio> lanzar_separado(const std::filesystem::path& programa);

}  // namespace vantrel::autoactualizacion
