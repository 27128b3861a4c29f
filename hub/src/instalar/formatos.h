// The plug-in formats, their system folders, item names and the installed-items scan.
#pragma once
#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nucleo/ajustes.h"
#include "nucleo/json.h"

namespace vantrel {

// Format keys in table order; each is also the extension of that format's items.
inline constexpr std::array<std::string_view, 3> kFormatos = {"component", "vst3", "clap"};

// System folder of a format key (exact, case-sensitive); none for `component` and any other text.
std::optional<std::filesystem::path> carpeta_de_formato(const Ajustes& ajustes,
                                                        std::string_view clave);

// "eco" + "vst3" -> "Eco.vst3": the first character gets its full Unicode upper-case mapping.
std::string nombre_de_plugin(std::string_view producto, std::string_view clave);

// A product id names files, so it must be one plain name component.
bool producto_valido(std::string_view producto);

// Bundle: the quoted "Version" value of Contents/Resources/moduleinfo.json, trimmed.
// A plain file has no version that Linux can read: none.
std::optional<std::string> leer_version(const std::filesystem::path& item);

// The items of a valid product id that exist in the system folders, in table order.
struct ItemPresente {
  std::string_view formato;
  std::filesystem::path ruta;
};
std::vector<ItemPresente> items_presentes(const Ajustes& ajustes, std::string_view producto);

// UTF-8 text of a path with ill-formed sequences replaced by U+FFFD.
std::string texto_de_ruta(const std::filesystem::path& ruta);

}  // namespace vantrel
