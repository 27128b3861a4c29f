/*
 * Serves embedded page files. It strips any query or fragment from the path, finds the exact path
 * in the table, and Brotli-decompresses the file into a buffer of its recorded size.
 */
#include "plataforma/pagina.h"

#include <brotli/decode.h>

namespace vantrel {

std::optional<ArchivoServido> leer_archivo_embebido(std::string_view ruta) {
  ruta = ruta.substr(0, ruta.find_first_of("?#"));
  for (const ArchivoEmbebido& a : archivos_embebidos()) {
    if (a.ruta != ruta) continue;
    ArchivoServido servido{std::string(a.mime), std::string(a.tam, '\0')};
    size_t tam = a.tam;
    auto r = BrotliDecoderDecompress(a.tam_comprimido, a.comprimido, &tam,
                                     reinterpret_cast<uint8_t*>(servido.datos.data()));
    // A file whose decoded size differs from the recorded tam is not served.
    if (r != BROTLI_DECODER_RESULT_SUCCESS || tam != a.tam) return std::nullopt;
    return servido;
  }
  return std::nullopt;
}

}  // namespace vantrel
