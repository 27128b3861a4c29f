// Build-time tool: compresses the page's files with Brotli into a C++ table, so that the
// program carries its page and serves it from memory.
// Usage: empaquetar_pagina OUT.cpp /path=FILE ...
#include <brotli/encode.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Only the suffix of the path before '=' picks the type, and the match is case-sensitive, so
// "/INDEX.HTML" gets "application/octet-stream".
std::string tipo_mime(const std::string& ruta) {
  auto termina = [&](const char* s) { return ruta.ends_with(s); };
  if (termina(".html")) return "text/html";
  if (termina(".js")) return "text/javascript";
  if (termina(".css")) return "text/css";
  if (termina(".webp")) return "image/webp";
  if (termina(".png")) return "image/png";
  if (termina(".woff2")) return "font/woff2";
  if (termina(".svg")) return "image/svg+xml";
  return "application/octet-stream";
}

}  // namespace

// Exits with 2 for usage or argument errors and 1 for read or compression failures; any error
// returns before anything is written to OUT.cpp.
int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: empaquetar_pagina OUT.cpp /path=FILE ...\n";
    return 2;
  }
  std::ostringstream out;
  out << "// Generated at build time: the page's files, Brotli-compressed.\n"
         "#include \"plataforma/pagina.h\"\n\nnamespace vantrel {\nnamespace {\n";
  std::vector<std::string> entradas;
  for (int i = 2; i < argc; ++i) {
    std::string arg = argv[i];
    // Splits at the first '=', so "/a=b=c" gives path "/a" and file "b=c".
    auto igual = arg.find('=');
    if (igual == std::string::npos) {
      std::cerr << "bad argument: " << arg << "\n";
      return 2;
    }
    std::string ruta = arg.substr(0, igual), archivo = arg.substr(igual + 1);
    std::ifstream in(archivo, std::ios::binary);
    if (!in) {
      std::cerr << "cannot read " << archivo << "\n";
      return 1;
    }
    std::string datos((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The buffer is the encoder's worst-case size plus slack; tam goes in as that capacity and
    // comes back as the real compressed length.
    std::vector<uint8_t> comprimido(BrotliEncoderMaxCompressedSize(datos.size()) + 16);
    size_t tam = comprimido.size();
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                               datos.size(), reinterpret_cast<const uint8_t*>(datos.data()), &tam,
                               comprimido.data())) {
      std::cerr << "brotli failed on " << archivo << "\n";
      return 1;
    }
    out << "const unsigned char d" << entradas.size() << "[] = {";
    // Starts a new line before bytes 0, 24, 48 and so on.
    for (size_t j = 0; j < tam; ++j) out << (j % 24 ? "" : "\n") << int(comprimido[j]) << ",";
    // The extra 0 follows the last comma and keeps the array non-empty for empty input; tam does
    // not count it.
    out << "0};\n";
    // The row is path, type, array, compressed size and original size; entradas.size() is read
    // before the push, so it matches the dN name written above.
    entradas.push_back("{\"" + ruta + "\", \"" + tipo_mime(ruta) + "\", d" +
                       std::to_string(entradas.size()) + ", " + std::to_string(tam) + ", " +
                       std::to_string(datos.size()) + "}");
  }
  out << "}  // namespace\n\nconst std::vector<ArchivoEmbebido>& archivos_embebidos() {\n"
         "  static const std::vector<ArchivoEmbebido> tabla = {\n";
  for (const auto& e : entradas) out << "      " << e << ",\n";
  out << "  };\n  return tabla;\n}\n\n}  // namespace vantrel\n";

  std::string nuevo = out.str();
  // A missing file reads as empty; OUT.cpp is rewritten only when its content differs, so its
  // modification time is left alone otherwise.
  std::ifstream viejo_in(argv[1], std::ios::binary);
  std::string viejo((std::istreambuf_iterator<char>(viejo_in)), std::istreambuf_iterator<char>());
  if (viejo != nuevo) std::ofstream(argv[1], std::ios::binary) << nuevo;
  return 0;
}
