// Unpacking a verified package into the extraction folder, and the placement plan.
#pragma once
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "nucleo/ajustes.h"
#include "nucleo/resultado.h"

namespace vantrel {

// Where an archive entry may go: its path components below the archive's top (".." resolved,
// "." dropped) and the item it belongs to. None when the name is refused (NUL, root, drive,
// climbing above the top) or leads nowhere.
struct NombreSeguro {
  std::vector<std::string> componentes;
  std::string item;
};
std::optional<NombreSeguro> nombre_seguro(std::string_view crudo);

struct Desempaquetado {
  std::vector<std::pair<std::string, std::string>> items;  // (item name, format key), archive order
  std::vector<std::string> omitidos;                       // items of formats without a folder
};

struct Colocacion {
  std::filesystem::path origen;   // the extracted item
  std::filesystem::path carpeta;  // the format's system folder
  std::filesystem::path destino;  // carpeta / item name
};

// "vantrel-<pid>" in the user's temporary folder.
std::filesystem::path carpeta_de_extraccion();

// Removes and recreates `carpeta` as a fresh private folder of ours.
// Failure: "no se pudo preparar una carpeta temporal: …".
Resultado<Vacio> preparar_carpeta(const std::filesystem::path& carpeta);

// Opens the ZIP archive in `paquete` and extracts, into `carpeta`, the entries of every item
// whose format has a folder. Every entry is opened before its name is looked at.
Resultado<Desempaquetado> desempaquetar(const Ajustes& ajustes,
                                        std::span<const unsigned char> paquete,
                                        const std::filesystem::path& carpeta);

std::vector<Colocacion> plan_de_colocacion(const Ajustes& ajustes, const Desempaquetado& d,
                                           const std::filesystem::path& carpeta);

}  // namespace vantrel
