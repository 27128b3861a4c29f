// The scripts that change the system plug-in folders, and the runner that gives them
// administrator rights. Both systems' script builders live here so that each is tested
// everywhere: PowerShell (byte for byte) and POSIX sh (run for real).
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "instalar/desempaquetar.h"
#include "nucleo/ajustes.h"
#include "nucleo/resultado.h"

namespace vantrel {

inline constexpr const char* kRechazoInstalar =
    "Hace falta permiso de administrador para instalar en Program Files. No se ha instalado nada.";
inline constexpr const char* kRechazoDesinstalar =
    "Hace falta permiso de administrador para desinstalar. No se ha borrado nada.";
inline constexpr const char* kEnUso =
    "Windows no dejó reemplazar el plugin porque está en uso. Cierra el programa de audio que lo "
    "tenga abierto y vuelve a intentarlo.";

// 'path' with inner single quotes doubled.
std::string citar_ps(const std::filesystem::path& ruta);
// 'path' with each inner single quote written as '\''.
std::string citar_sh(const std::filesystem::path& ruta);
// The staging name beside a destination: "<destino>.vantrel-nuevo".
std::filesystem::path ruta_provisional(const std::filesystem::path& destino);

// Where the sh placement moves an installed item while its replacement takes its place:
// "<destino>.vantrel-viejo".
std::filesystem::path ruta_apartada(const std::filesystem::path& destino);

// PowerShell scripts: byte order mark, CR LF line ends.
std::string guion_colocacion_ps(const std::vector<Colocacion>& plan);
std::string guion_borrado_ps(const std::vector<std::filesystem::path>& rutas);

// The same two-phase placement and the removal as POSIX sh: exit 3 when an installed item
// cannot be taken away, 2 on any other failure; staging copies are deleted on failure.
std::string guion_colocacion_sh(const std::vector<Colocacion>& plan);
std::string guion_borrado_sh(const std::vector<std::filesystem::path>& rutas);

// What the script's exit code means to the user. `codigo` is none when the script ended
// without one (killed by a signal).
Resultado<Vacio> traducir_salida(std::optional<int> codigo, Elevacion elevacion,
                                 const std::string& rechazo);

// Runs a sh script with administrator rights as the settings say, and translates its outcome.
Resultado<Vacio> ejecutar_elevado(const Ajustes& ajustes, const std::string& guion,
                                  const std::string& rechazo);

}  // namespace vantrel
