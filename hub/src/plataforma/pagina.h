// The page's files, embedded in the program at build time.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel {

struct ArchivoEmbebido {
  std::string_view ruta;  // "/index.html"
  std::string_view mime;
  const unsigned char* comprimido;  // Brotli
  std::size_t tam_comprimido;
  std::size_t tam;
};

const std::vector<ArchivoEmbebido>& archivos_embebidos();

struct ArchivoServido {
  std::string mime;
  std::string datos;
};

// The file at `ruta` (query and fragment ignored), decompressed; none when not embedded.
std::optional<ArchivoServido> leer_archivo_embebido(std::string_view ruta);

}  // namespace vantrel
