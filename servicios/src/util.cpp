/*
 * Implements the shared helpers on top of OpenSSL and the standard library. base64 and base64url
 * share one encoder that differs only in alphabet and padding. SHA-256 digests come back as raw
 * bytes for hex or base64url to render. Random tokens and PKCE challenges both start as 32 raw
 * bytes in base64url, so both are 43 characters long. Percent-decoding and form reading fail as a
 * whole, as an empty optional, on one bad escape, and the integer and version checks limit input
 * length before they parse.
 */
#include "util.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <ctime>
#include <regex>
#include <stdexcept>

namespace servicios {

namespace {

// Turns each full 3-byte group into four 6-bit indexes into `alfabeto`, then handles a 1- or
// 2-byte tail. The reserve is the padded length, so 4 bytes reserve 8.
std::string base64_con(std::string_view bytes, const char* alfabeto, bool relleno) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  for (; i + 2 < bytes.size(); i += 3) {
    unsigned v = b(i) << 16 | b(i + 1) << 8 | b(i + 2);
    out += alfabeto[v >> 18 & 63];
    out += alfabeto[v >> 12 & 63];
    out += alfabeto[v >> 6 & 63];
    out += alfabeto[v & 63];
  }
  // A 1-byte tail gives 2 characters and a 2-byte tail gives 3. With `relleno` they are padded to
  // 4 with "==" or "=", so 4 input bytes give 6 characters unpadded or 8 padded.
  if (std::size_t resto = bytes.size() - i; resto > 0) {
    unsigned v = b(i) << 16 | (resto == 2 ? b(i + 1) << 8 : 0);
    out += alfabeto[v >> 18 & 63];
    out += alfabeto[v >> 12 & 63];
    if (resto == 2) out += alfabeto[v >> 6 & 63];
    if (relleno) out.append(resto == 2 ? 1 : 2, '=');
  }
  return out;
}

// This is the RFC 3986 unreserved set, used both to choose what percent-encoding keeps and to
// check verifiers.
bool no_reservado(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

// -1 marks a non-hex character so the decoder can reject the whole escape.
int valor_hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string base64url(std::string_view bytes) {
  return base64_con(bytes, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_",
                    false);
}

std::string base64(std::string_view bytes) {
  return base64_con(bytes, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/",
                    true);
}

std::string sha256(std::string_view datos) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(datos.data()), datos.size(), d);
  return std::string(reinterpret_cast<char*>(d), sizeof d);
}

std::string hex(std::string_view bytes) {
  static const char* digitos = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out += digitos[c >> 4];
    out += digitos[c & 15];
  }
  return out;
}

// The default 32 bytes give 43 unpadded characters: ten full groups make 40 and the 2-byte tail
// makes 3. If the generator fails, the function throws instead of returning the zero-filled
// buffer.
std::string token_aleatorio(std::size_t n) {
  std::string bytes(n, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(n)) != 1)
    throw std::runtime_error("the random generator failed");
  return base64url(bytes);
}

// SHA-256 always yields 32 bytes, so every challenge made here has exactly the 43 characters that
// reto_valido demands.
std::string reto_de(std::string_view verificador) { return base64url(sha256(verificador)); }

bool verificador_valido(std::string_view v) {
  if (v.size() < 43 || v.size() > 128) return false;
  for (char c : v)
    if (!no_reservado(c)) return false;
  return true;
}

bool reto_valido(std::string_view r) {
  if (r.size() != 43) return false;
  for (char c : r)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
          c == '_'))
      return false;
  return true;
}

// Both quote kinds are escaped as well as &, < and >, so an escaped value cannot close a single-
// or double-quoted attribute. Every other byte, UTF-8 included, passes through unchanged.
std::string escapar_html(std::string_view texto) {
  std::string out;
  out.reserve(texto.size());
  for (char c : texto) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Bytes are read as unsigned, so each byte above 127 also becomes two uppercase hex digits. For
// example, a space becomes %20 and "@" becomes %40.
std::string codificar_url(std::string_view texto) {
  static const char* digitos = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : texto) {
    if (no_reservado(static_cast<char>(c))) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += digitos[c >> 4];
      out += digitos[c & 15];
    }
  }
  return out;
}

// A '%' must be followed by two hex digits, or the whole decode fails; both "%zz" and a trailing
// "%4" give an empty optional. '+' turns into a space only when `mas_es_espacio` is set.
std::optional<std::string> decodificar_url(std::string_view texto, bool mas_es_espacio) {
  std::string out;
  for (std::size_t i = 0; i < texto.size(); ++i) {
    char c = texto[i];
    if (c == '%') {
      if (i + 2 >= texto.size()) return std::nullopt;
      int a = valor_hex(texto[i + 1]), b = valor_hex(texto[i + 2]);
      if (a < 0 || b < 0) return std::nullopt;
      out += static_cast<char>(a * 16 + b);
      i += 2;
    } else if (c == '+' && mas_es_espacio) {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

// Splits on '&' and skips empty pairs, as in "a=1&&b=2". A key with no '=' gets an empty value.
// emplace leaves an existing key alone, so the first value is kept. One bad escape anywhere
// rejects the whole text.
std::optional<std::map<std::string, std::string>> leer_formulario(std::string_view texto) {
  std::map<std::string, std::string> campos;
  while (!texto.empty()) {
    auto fin = texto.find('&');
    auto par = texto.substr(0, fin);
    texto = fin == std::string_view::npos ? std::string_view{} : texto.substr(fin + 1);
    if (par.empty()) continue;
    auto igual = par.find('=');
    auto clave = decodificar_url(par.substr(0, igual), true);
    auto valor =
        decodificar_url(igual == std::string_view::npos ? "" : par.substr(igual + 1), true);
    if (!clave || !valor) return std::nullopt;
    campos.emplace(*clave, *valor);
  }
  return campos;
}

// Accepts plain decimal digits only, with no sign or spaces. The 12-character cap bounds the
// accumulated value before the range check; with a maximum of 65535, "70000" is rejected.
std::optional<long> leer_entero(std::string_view texto, long minimo, long maximo) {
  if (texto.empty() || texto.size() > 12) return std::nullopt;
  long v = 0;
  for (char c : texto) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  if (v < minimo || v > maximo) return std::nullopt;
  return v;
}

// Requires three dot-separated numbers without leading zeros, plus optional "-" prerelease and "+"
// build parts made of dot-separated [0-9A-Za-z-] identifiers. "1.2.3-beta.1+b5" matches and
// "01.2.3" does not. The length test runs first, so the regex never sees more than 64 characters.
bool version_semantica_valida(std::string_view v) {
  static const std::regex patron(
      R"(^(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)(-[0-9A-Za-z-]+(\.[0-9A-Za-z-]+)*)?(\+[0-9A-Za-z-]+(\.[0-9A-Za-z-]+)*)?$)");
  return v.size() <= 64 && std::regex_match(v.begin(), v.end(), patron);
}

// gmtime_r gives UTC, and the 20-character result fits the 32-byte buffer.
std::string fecha_rfc3339_utc() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

}  // namespace servicios
