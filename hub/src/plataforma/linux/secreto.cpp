// Session protection at rest. The desktop keyring (Secret Service) holds one random 256-bit
// key of ours; the file holds AES-256-GCM of the text under a fixed prefix. Without a
// reachable keyring nothing is protected, and the caller keeps the session in memory only.
#include <libsecret/secret.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <memory>
#include <mutex>

#include "plataforma/plataforma.h"

namespace vantrel::plataforma {
namespace {

// Plain JSON never starts with these bytes, so old plain files are told apart at once.
constexpr std::string_view kPrefijo{"\x00VTRLS1\x00", 8};
// Blob layout: prefix (8) | nonce (12) | ciphertext | tag (16). The ciphertext is as long as the
// text, so a 100-byte text gives 136 bytes.
constexpr size_t kNonce = 12;
// The GCM tag comes last in the blob.
constexpr size_t kEtiqueta = 16;
using Clave = std::array<unsigned char, 32>;

// The keyring item is found by this schema name together with uso=sesion, which is the same pair
// used when it is stored.
const SecretSchema* esquema() {
  static const SecretSchema s = [] {
    SecretSchema e{};
    e.name = "audio.vantrel.hub.Sesion";
    e.flags = SECRET_SCHEMA_NONE;
    e.attributes[0].name = "uso";
    e.attributes[0].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
    return e;
  }();
  return &s;
}

// Takes ownership of error and frees it. The fallback text covers a failure that came with no
// GError.
std::string texto_de(GError* error) {
  std::string t = error && error->message ? error->message : "el llavero no respondió";
  if (error) g_error_free(error);
  return t;
}

// Lowercase hex, two characters per byte: 32 bytes become 64 characters, and 0xA5 becomes "a5".
std::string a_hex(const Clave& clave) {
  static const char* hex = "0123456789abcdef";
  std::string t;
  for (unsigned char b : clave) {
    t += hex[b >> 4];
    t += hex[b & 15];
  }
  return t;
}

// Accepts exactly 64 lowercase hex digits. Uppercase digits or any other length make the stored
// item count as having no key.
std::optional<Clave> de_hex(std::string_view t) {
  if (t.size() != 64) return std::nullopt;
  auto digito = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  Clave clave{};
  for (size_t i = 0; i < clave.size(); ++i) {
    int alto = digito(t[2 * i]), bajo = digito(t[2 * i + 1]);
    if (alto < 0 || bajo < 0) return std::nullopt;
    clave[i] = static_cast<unsigned char>(alto * 16 + bajo);
  }
  return clave;
}

// The key is looked up once per process; later calls reuse it.
std::mutex clave_mutex;
// Once this is set, nothing in this file resets it, so a key replaced in the keyring later is not
// seen by this process.
std::optional<Clave> clave_conocida;

// Both fields empty means the keyring answered but held no usable key.
struct Busqueda {
  std::optional<Clave> clave;
  std::optional<std::string> fallo;  // the keyring could not be asked
};

Busqueda buscar_clave() {
  GError* error = nullptr;
  // The item is looked up by the attribute pair uso=sesion.
  gchar* guardada = secret_password_lookup_sync(esquema(), nullptr, &error, "uso", "sesion", nullptr);
  if (error) return {std::nullopt, texto_de(error)};
  // No stored item returns both fields empty. An item that does not decode as hex also ends with
  // both empty, via de_hex.
  if (!guardada) return {};
  auto clave = de_hex(guardada);
  secret_password_free(guardada);
  return {clave, std::nullopt};
}

// Key for encrypting. It uses the cached key first, then the keyring's key, and only then creates
// and stores a new one. A keyring error fails at once instead of creating a key that could not be
// stored. A malformed stored item counts as no key.
Resultado<Clave> clave_para_proteger() {
  std::lock_guard bloqueo(clave_mutex);
  if (clave_conocida) return *clave_conocida;
  auto busqueda = buscar_clave();
  if (busqueda.fallo) return Fallo{*busqueda.fallo};
  if (busqueda.clave) {
    clave_conocida = busqueda.clave;
    return *clave_conocida;
  }
  Clave nueva{};
  if (RAND_bytes(nueva.data(), static_cast<int>(nueva.size())) != 1) {
    return Fallo{"no se pudo generar una clave aleatoria"};
  }
  std::string hex = a_hex(nueva);
  GError* error = nullptr;
  gboolean guardada = secret_password_store_sync(esquema(), SECRET_COLLECTION_DEFAULT,
                                                 "Vantrel Hub: clave de la sesión", hex.c_str(),
                                                 nullptr, &error, "uso", "sesion", nullptr);
  // The hex copy is wiped whether or not the store succeeded.
  OPENSSL_cleanse(hex.data(), hex.size());
  if (!guardada) return Fallo{texto_de(error)};
  // The new key is cached only after a successful store, so proteger never encrypts with a key
  // that is missing from the keyring.
  clave_conocida = nueva;
  return nueva;
}

// Key for decrypting. It never creates a key. A keyring error and a missing key both give nullopt.
// An absence is not cached, so a later call asks the keyring again.
std::optional<Clave> clave_para_abrir() {
  std::lock_guard bloqueo(clave_mutex);
  if (clave_conocida) return clave_conocida;
  auto busqueda = buscar_clave();
  if (busqueda.clave) clave_conocida = busqueda.clave;
  return busqueda.clave;
}

using Cifrador = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

}  // namespace

// Returns the prefix, nonce, ciphertext and tag in one string, or the failure text of the key
// step.
Resultado<std::string> proteger(std::string_view claro) {
  auto clave = clave_para_proteger();
  if (!clave) return Fallo{clave.fallo()};
  std::array<unsigned char, kNonce> nonce{};
  if (RAND_bytes(nonce.data(), static_cast<int>(nonce.size())) != 1) {
    return Fallo{"no se pudo generar un valor aleatorio"};
  }
  Cifrador ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  std::string salida(kPrefijo);
  salida.append(reinterpret_cast<const char*>(nonce.data()), nonce.size());
  size_t inicio = salida.size();
  // GCM output is as long as its input, so the buffer is sized up front: 8 + 12 + text + 16 bytes.
  salida.resize(inicio + claro.size() + kEtiqueta);
  auto* destino = reinterpret_cast<unsigned char*>(salida.data() + inicio);
  int n = 0, fin = 0;
  // OpenSSL's default GCM IV length is 12, which matches kNonce.
  bool ok = ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, clave->data(),
                                      nonce.data()) == 1;
  // The prefix is authenticated too, so a blob cannot be relabelled.
  ok = ok && EVP_EncryptUpdate(ctx.get(), nullptr, &n,
                               reinterpret_cast<const unsigned char*>(kPrefijo.data()),
                               static_cast<int>(kPrefijo.size())) == 1;
  ok = ok && EVP_EncryptUpdate(ctx.get(), destino, &n,
                               reinterpret_cast<const unsigned char*>(claro.data()),
                               static_cast<int>(claro.size())) == 1;
  // For GCM, Final adds no bytes (fin stays 0), but it must run before the tag can be read.
  ok = ok && EVP_EncryptFinal_ex(ctx.get(), destino + n, &fin) == 1;
  ok = ok && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kEtiqueta,
                                 destino + claro.size()) == 1;
  if (!ok) return Fallo{"no se pudo cifrar la sesión"};
  return salida;
}

std::optional<std::string> desproteger(std::string_view protegido) {
  // 36 bytes is the minimum length. A 35-byte input is rejected, and a 36-byte input decrypts to
  // an empty text.
  if (!esta_protegido(protegido) || protegido.size() < kPrefijo.size() + kNonce + kEtiqueta) {
    return std::nullopt;
  }
  auto clave = clave_para_abrir();
  if (!clave) return std::nullopt;
  auto nonce = reinterpret_cast<const unsigned char*>(protegido.data() + kPrefijo.size());
  // The ciphertext is everything between the nonce and the trailing tag.
  std::string_view cifrado =
      protegido.substr(kPrefijo.size() + kNonce, protegido.size() - kPrefijo.size() - kNonce - kEtiqueta);
  std::string etiqueta(protegido.substr(protegido.size() - kEtiqueta));
  std::string claro(cifrado.size(), '\0');
  Cifrador ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  int n = 0, fin = 0;
  auto* destino = reinterpret_cast<unsigned char*>(claro.data());
  bool ok = ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, clave->data(), nonce) == 1;
  ok = ok && EVP_DecryptUpdate(ctx.get(), nullptr, &n,
                               reinterpret_cast<const unsigned char*>(kPrefijo.data()),
                               static_cast<int>(kPrefijo.size())) == 1;
  ok = ok && EVP_DecryptUpdate(ctx.get(), destino, &n,
                               reinterpret_cast<const unsigned char*>(cifrado.data()),
                               static_cast<int>(cifrado.size())) == 1;
  // The expected tag must be set before Final, which checks it. A wrong key, a changed prefix or
  // any altered byte makes Final fail, and the partly written plaintext is thrown away.
  ok = ok && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kEtiqueta, etiqueta.data()) == 1;
  ok = ok && EVP_DecryptFinal_ex(ctx.get(), destino + n, &fin) == 1;
  if (!ok) return std::nullopt;
  return claro;
}

// Only checks the prefix; it says nothing about whether the blob will open.
bool esta_protegido(std::string_view bytes) { return bytes.starts_with(kPrefijo); }

}  // namespace vantrel::plataforma
