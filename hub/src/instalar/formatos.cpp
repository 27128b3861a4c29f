/*
 * Maps the plug-in format keys to their system folders, builds an item's file name from a product
 * id, and scans those folders for a product's installed items and their versions. nombre_de_plugin
 * gives each key's item name, items_presentes joins it to the folder that carpeta_de_formato
 * returns for each key of kFormatos, and instalados turns every item found into JSON with
 * leer_version's result and a display path from texto_de_ruta. The small UTF-8 helpers keep
 * version text and path text well-formed before they reach JSON.
 */
#include "instalar/formatos.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <fstream>
#include <iterator>
#include <system_error>

#include "instalar/instalar.h"

namespace vantrel {
namespace fs = std::filesystem;

namespace {

// Appends the UTF-8 form of a code point.
void poner(std::string& fuera, UChar32 c) {
  char bytes[U8_MAX_LENGTH];
  int32_t n = 0;
  UBool error = false;
  // A code point that U8_APPEND cannot encode sets error; it is then dropped and nothing is
  // appended.
  U8_APPEND(bytes, n, U8_MAX_LENGTH, c, error);
  if (!error) fuera.append(bytes, static_cast<size_t>(n));
}

bool utf8_valido(std::string_view texto) {
  const auto* s = reinterpret_cast<const uint8_t*>(texto.data());
  const auto largo = static_cast<int32_t>(texto.size());
  for (int32_t i = 0; i < largo;) {
    UChar32 c;
    U8_NEXT(s, i, largo, c);
    // U8_NEXT yields a negative code point for an ill-formed sequence, so one bad sequence rejects
    // the whole text.
    if (c < 0) return false;
  }
  return true;
}

// Trims Unicode white space at both ends of valid UTF-8 text.
std::string recortar(std::string_view texto) {
  const auto* s = reinterpret_cast<const uint8_t*>(texto.data());
  const auto largo = static_cast<int32_t>(texto.size());
  int32_t inicio = 0;
  while (inicio < largo) {
    int32_t i = inicio;
    UChar32 c;
    U8_NEXT(s, i, largo, c);
    // Stops at the first ill-formed or non-white-space character, so "  1.2 " keeps its start at
    // the '1'.
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    inicio = i;
  }
  int32_t fin = largo;
  while (fin > inicio) {
    int32_t i = fin;
    UChar32 c;
    // U8_PREV steps i back to the start of the previous code point, which becomes the new end when
    // it is white space.
    U8_PREV(s, 0, i, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    fin = i;
  }
  // When the text is all white space, fin stops at inicio and the result is empty.
  return std::string(texto.substr(static_cast<size_t>(inicio), static_cast<size_t>(fin - inicio)));
}

}  // namespace

std::optional<fs::path> carpeta_de_formato(const Ajustes& ajustes, std::string_view clave) {
  if (clave == "vst3") return ajustes.carpeta_vst3;
  if (clave == "clap") return ajustes.carpeta_clap;
  return std::nullopt;
}

std::string nombre_de_plugin(std::string_view producto, std::string_view clave) {
  std::string nombre;
  const auto* s = reinterpret_cast<const uint8_t*>(producto.data());
  const auto largo = static_cast<int32_t>(producto.size());
  int32_t i = 0;
  UChar32 c = 0;
  // Only the first code point is decoded; i ends at its byte length, which is where the unchanged
  // rest begins.
  if (largo > 0) U8_NEXT(s, i, largo, c);
  if (largo > 0 && c >= 0) {
    UChar origen[2];
    int32_t n = 0;
    // A single code point needs at most two UTF-16 units.
    U16_APPEND_UNSAFE(origen, n, c);
    UChar mayus[8];
    UErrorCode estado = U_ZERO_ERROR;
    // Root locale: the full mapping (ß -> SS), without Turkish or Lithuanian special cases.
    int32_t m = u_strToUpper(mayus, 8, origen, n, "", &estado);
    // The upper case of one code point can be longer than the code point itself: "ßeco" gives m =
    // 2 ("SS") and then "SSeco.vst3". A failed or overflowing mapping keeps the id unchanged.
    if (U_SUCCESS(estado) && m <= 8) {
      for (int32_t j = 0; j < m;) {
        UChar32 d;
        U16_NEXT(mayus, j, m, d);
        poner(nombre, d);
      }
      nombre.append(producto.substr(static_cast<size_t>(i)));
    } else {
      nombre.append(producto);
    }
  } else {
    // An empty id or an ill-formed first byte keeps the id as it is, so "" with "clap" gives
    // ".clap".
    nombre.append(producto);
  }
  nombre += '.';
  nombre.append(clave);
  return nombre;
}

bool producto_valido(std::string_view producto) {
  if (producto.empty() || producto == "." || producto == "..") return false;
  // The explicit length 4 puts NUL in the set; a plain literal would stop at the NUL.
  return producto.find_first_of(std::string_view("/\\:\0", 4)) == std::string_view::npos;
}

std::optional<std::string> leer_version(const fs::path& item) {
  std::error_code ec;
  // With the error_code overload, a missing path reads as not a directory, so plain files and
  // missing items give none without throwing.
  if (!fs::is_directory(fs::status(item, ec))) return std::nullopt;
  std::ifstream archivo(item / "Contents" / "Resources" / "moduleinfo.json", std::ios::binary);
  if (!archivo) return std::nullopt;
  std::string texto((std::istreambuf_iterator<char>(archivo)), std::istreambuf_iterator<char>());
  if (archivo.bad() || !utf8_valido(texto)) return std::nullopt;
  constexpr std::string_view clave = "\"Version\"";
  // This is a text search, not a JSON parse: it takes the first quoted string after the first
  // "Version" key, so {"Version": " 1.4.2 "} gives "1.4.2".
  auto pos = texto.find(clave);
  if (pos == std::string::npos) return std::nullopt;
  auto abre = texto.find('"', pos + clave.size());
  if (abre == std::string::npos) return std::nullopt;
  auto cierra = texto.find('"', abre + 1);
  if (cierra == std::string::npos) return std::nullopt;
  std::string version = recortar(std::string_view(texto).substr(abre + 1, cierra - abre - 1));
  if (version.empty()) return std::nullopt;
  return version;
}

std::string texto_de_ruta(const fs::path& ruta) {
  const std::string& bruto = ruta.native();
  const auto* s = reinterpret_cast<const uint8_t*>(bruto.data());
  const auto largo = static_cast<int32_t>(bruto.size());
  std::string fuera;
  fuera.reserve(bruto.size());
  for (int32_t i = 0; i < largo;) {
    int32_t inicio = i;
    UChar32 c;
    U8_NEXT(s, i, largo, c);
    if (c < 0) {
      // Each ill-formed sequence becomes one U+FFFD; well-formed bytes are copied unchanged.
      poner(fuera, 0xFFFD);
    } else {
      fuera.append(bruto, static_cast<size_t>(inicio), static_cast<size_t>(i - inicio));
    }
  }
  return fuera;
}

std::vector<ItemPresente> items_presentes(const Ajustes& ajustes, std::string_view producto) {
  std::vector<ItemPresente> items;
  for (auto clave : kFormatos) {
    auto carpeta = carpeta_de_formato(ajustes, clave);
    if (!carpeta) continue;
    fs::path ruta = *carpeta / nombre_de_plugin(producto, clave);
    std::error_code ec;
    // A path whose status cannot be read counts as absent.
    if (fs::exists(fs::status(ruta, ec))) items.push_back({clave, std::move(ruta)});
  }
  return items;
}

Json instalados(const Ajustes& ajustes, const std::string& producto) {
  Json lista = Json::array();
  // An invalid id gives an empty list rather than a failure.
  if (!producto_valido(producto)) return lista;
  for (const auto& item : items_presentes(ajustes, producto)) {
    auto version = leer_version(item.ruta);
    lista.push_back(Json{{"formato", std::string(item.formato)},
                         {"ruta", texto_de_ruta(item.ruta)},
                         {"version", version ? Json(*version) : Json(nullptr)}});
  }
  return lista;
}

}  // namespace vantrel
