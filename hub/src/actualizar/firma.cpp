/*
 * Parses minisign public keys and signature files, and checks a file against them with OpenSSL's
 * Ed25519 and BLAKE2b-512. leer_clave_publica and leer_firma turn text into ClavePublica and Firma
 * through the strict base64 decoder and the line splitter. verificar then takes both, together
 * with the file bytes and the expected version. It checks the key id, the file signature and the
 * global signature over the trusted comment, and last the version that comment names.
 */
#include "actualizar/firma.h"

#include <openssl/evp.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "actualizar/semver.h"

namespace vantrel::autoactualizacion {
namespace {

using Ctx = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;
using Pkey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

// Matched with starts_with, so any text may follow on its line; the trusted prefix ends in a space
// because leer_firma strips exactly this many characters from the comment.
constexpr std::string_view kComentarioNoFiable = "untrusted comment:";
constexpr std::string_view kComentarioFiable = "trusted comment: ";

// Index in the standard Base64 alphabet, e.g. 'a' gives 26 and '9' gives 61; -1 for anything else,
// '=' included, which callers refuse.
int valor_base64(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Splits on LF, dropping one CR before each LF; a final line end is optional.
std::vector<std::string_view> lineas(std::string_view texto) {
  std::vector<std::string_view> fuera;
  // Empty text gives no lines, and a final LF adds no empty line: "a\r\nb\n" gives "a" and "b",
  // while "a\n\n" gives "a" and "".
  while (!texto.empty()) {
    auto fin = texto.find('\n');
    auto linea = texto.substr(0, fin);
    // Only a CR directly before an LF is dropped; a last line without an LF keeps its CR.
    if (fin != std::string_view::npos && !linea.empty() && linea.back() == '\r') {
      linea.remove_suffix(1);
    }
    fuera.push_back(linea);
    if (fin == std::string_view::npos) break;
    texto.remove_prefix(fin + 1);
  }
  return fuera;
}

bool ed25519_valida(const std::array<std::uint8_t, 32>& clave, const std::uint8_t* firma,
                    std::string_view mensaje) {
  // Ed25519 takes no separate digest, hence the null digest arguments and the one-shot
  // EVP_DigestVerify; `firma` must point at 64 readable bytes.
  Pkey pkey(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, clave.data(), clave.size()),
            EVP_PKEY_free);
  if (!pkey) return false;
  Ctx ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) {
    return false;
  }
  return EVP_DigestVerify(ctx.get(), firma, 64,
                          reinterpret_cast<const unsigned char*>(mensaje.data()),
                          mensaje.size()) == 1;
}

std::optional<std::string> blake2b_512(std::string_view datos) {
  Ctx ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  unsigned char resumen[EVP_MAX_MD_SIZE];
  unsigned int largo = 0;
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_blake2b512(), nullptr) != 1 ||
      EVP_DigestUpdate(ctx.get(), datos.data(), datos.size()) != 1 ||
      EVP_DigestFinal_ex(ctx.get(), resumen, &largo) != 1 || largo != 64) {
    return std::nullopt;
  }
  return std::string(reinterpret_cast<char*>(resumen), largo);
}

}  // namespace

std::optional<std::string> base64(std::string_view texto) {
  if (texto.size() % 4 != 0) return std::nullopt;
  std::string fuera;
  fuera.reserve(texto.size() / 4 * 3);
  for (size_t i = 0; i < texto.size(); i += 4) {
    bool ultimo = i + 4 == texto.size();
    int v[4];
    int relleno = 0;
    for (int j = 0; j < 4; ++j) {
      char c = texto[i + j];
      // '=' counts as padding only in the third or fourth place of the last group; any character
      // after a '=' is refused, as is a '=' anywhere else.
      if (c == '=' && ultimo && j >= 2) {
        v[j] = 0;
        ++relleno;
      } else {
        if (relleno > 0) return std::nullopt;  // data after padding
        v[j] = valor_base64(c);
        if (v[j] < 0) return std::nullopt;
      }
    }
    std::uint32_t n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
    fuera += static_cast<char>((n >> 16) & 0xff);
    if (relleno < 2) fuera += static_cast<char>((n >> 8) & 0xff);
    if (relleno < 1) fuera += static_cast<char>(n & 0xff);
    // Padding must leave no stray bits: one canonical text per byte string.
    if ((relleno == 1 && (n & 0xff) != 0) || (relleno == 2 && (n & 0xffff) != 0)) {
      // "TWE=" decodes to "Ma" with a zero low byte; "TWF=" gives the same two bytes but leaves 64
      // in that byte, so it is refused.
      return std::nullopt;
    }
  }
  return fuera;
}

std::string texto_de_id(const std::array<std::uint8_t, 8>& id) {
  static const char* hex = "0123456789ABCDEF";
  std::string fuera;
  for (auto it = id.rbegin(); it != id.rend(); ++it) {  // minisign shows it little-endian
    fuera += hex[*it >> 4];
    fuera += hex[*it & 15];
  }
  return fuera;
}

Resultado<ClavePublica> leer_clave_publica(std::string_view base64_del_archivo) {
  const std::string_view espacios = " \t\r\n";
  auto ini = base64_del_archivo.find_first_not_of(espacios);
  auto fin = base64_del_archivo.find_last_not_of(espacios);
  // Empty or all-whitespace input becomes empty text, which decodes to nothing and then fails the
  // two-line check.
  std::string_view recortado = ini == std::string_view::npos
                                   ? std::string_view()
                                   : base64_del_archivo.substr(ini, fin - ini + 1);
  auto archivo = base64(recortado);
  if (!archivo) return Fallo{"la clave pública no es Base64 válido"};
  auto ls = lineas(*archivo);
  while (!ls.empty() && ls.back().empty()) ls.pop_back();
  if (ls.size() != 2 || !ls[0].starts_with(kComentarioNoFiable)) {
    return Fallo{"la clave pública no tiene la forma de un archivo de clave de minisign"};
  }
  auto bytes = base64(ls[1]);
  // The key line decodes to 42 bytes: the tag "Ed", the 8-byte key id at offset 2 and the 32-byte
  // key at offset 10.
  if (!bytes || bytes->size() != 42 || bytes->substr(0, 2) != "Ed") {
    return Fallo{"la clave pública no es una clave Ed25519 de minisign"};
  }
  ClavePublica clave;
  std::copy_n(bytes->begin() + 2, 8, clave.id.begin());
  std::copy_n(bytes->begin() + 10, 32, clave.bytes.begin());
  return clave;
}

Resultado<Firma> leer_firma(std::string_view texto) {
  auto ls = lineas(texto);
  if (!ls.empty() && ls.back().empty()) ls.pop_back();  // the file's final line end
  if (ls.size() != 4) return Fallo{"la firma no tiene las cuatro líneas de un archivo de minisign"};
  if (!ls[0].starts_with(kComentarioNoFiable)) {
    return Fallo{"la firma no empieza por su comentario no fiable"};
  }
  if (!ls[2].starts_with(kComentarioFiable)) {
    return Fallo{"la firma no tiene comentario fiable"};
  }
  auto firma = base64(ls[1]);
  // 74 bytes: a two-byte algorithm tag, the 8-byte key id at offset 2 and the 64-byte signature at
  // offset 10.
  if (!firma || firma->size() != 74) return Fallo{"la línea de la firma no se puede leer"};
  Firma f;
  auto algoritmo = firma->substr(0, 2);
  if (algoritmo == "ED") {
    f.prehash = true;
  } else if (algoritmo == "Ed") {
    f.prehash = false;
  } else {
    return Fallo{"la firma usa un algoritmo desconocido"};
  }
  std::copy_n(firma->begin() + 2, 8, f.id.begin());
  std::copy_n(firma->begin() + 10, 64, f.firma.begin());
  // Kept exactly as signed, without trimming, because verificar appends it to the signature bytes
  // to check the global signature.
  f.comentario = std::string(ls[2].substr(kComentarioFiable.size()));
  auto global = base64(ls[3]);
  if (!global || global->size() != 64) return Fallo{"la firma global no se puede leer"};
  std::copy_n(global->begin(), 64, f.firma_global.begin());
  return f;
}

Resultado<std::string> version_firmada(std::string_view comentario) {
  constexpr std::string_view kClave = "version:";
  std::optional<std::string_view> version;
  size_t inicio = 0;
  // Each pass takes one tab-separated field, and every field must have a colon after at least one
  // character. "timestamp:1\tversion:1.2.0" gives "1.2.0"; an empty comment or a trailing tab
  // yields an empty field and fails.
  while (true) {
    auto fin = comentario.find('\t', inicio);
    auto campo = comentario.substr(inicio, fin == std::string_view::npos ? fin : fin - inicio);
    auto dos_puntos = campo.find(':');
    if (dos_puntos == 0 || dos_puntos == std::string_view::npos) {
      return Fallo{"el comentario firmado no está hecho de campos clave:valor"};
    }
    // The colon in the prefix limits the match to the key "version"; a second such field is
    // refused rather than one being chosen.
    if (campo.starts_with(kClave)) {
      if (version) return Fallo{"el comentario firmado nombra más de una versión"};
      version = campo.substr(kClave.size());
    }
    if (fin == std::string_view::npos) break;
    inicio = fin + 1;
  }
  if (!version) return Fallo{"el comentario firmado no nombra ninguna versión"};
  // Parsed only as a check; the original text is returned, build metadata included.
  if (!leer_version(*version)) {
    return Fallo{"la versión del comentario firmado no es válida: \"" + std::string(*version) +
                 "\""};
  }
  return std::string(*version);
}

Resultado<Vacio> verificar(const ClavePublica& clave, const Firma& firma, std::string_view datos,
                           std::string_view version) {
  if (firma.id != clave.id) {
    return Fallo{"la firma es de otra clave (" + texto_de_id(firma.id) + ", se esperaba " +
                 texto_de_id(clave.id) + ")"};
  }
  std::optional<std::string> resumen;
  if (firma.prehash) {
    resumen = blake2b_512(datos);
    if (!resumen) return Fallo{"no se pudo calcular el resumen BLAKE2b del archivo"};
  }
  if (!ed25519_valida(clave.bytes, firma.firma.data(), resumen ? *resumen : datos)) {
    return Fallo{"la firma no corresponde al archivo"};
  }
  // The global signature covers the 64 file-signature bytes followed by the trusted comment, so
  // the version below is read only from a comment bound to this signature.
  std::string global(reinterpret_cast<const char*>(firma.firma.data()), firma.firma.size());
  global += firma.comentario;
  if (!ed25519_valida(clave.bytes, firma.firma_global.data(), global)) {
    return Fallo{"el comentario firmado fue alterado"};
  }
  auto firmada = version_firmada(firma.comentario);
  if (!firmada) return Fallo{firmada.fallo()};
  // Compared as text, not by precedence: "1.2.0+b" does not match "1.2.0".
  if (*firmada != version) {
    return Fallo{"la firma es de la versión " + *firmada + ", no de la " + std::string(version)};
  }
  return Vacio{};
}

}  // namespace vantrel::autoactualizacion
