// Verification of minisign signatures (Ed25519) with OpenSSL.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "nucleo/resultado.h"

namespace vantrel::autoactualizacion {

struct ClavePublica {
  std::array<std::uint8_t, 8> id{};
  std::array<std::uint8_t, 32> bytes{};
};

struct Firma {
  bool prehash = true;  // "ED": the file's BLAKE2b-512 is signed; legacy "Ed": the file itself
  std::array<std::uint8_t, 8> id{};
  std::array<std::uint8_t, 64> firma{};
  std::string comentario;  // the trusted comment, without its "trusted comment: " prefix
  std::array<std::uint8_t, 64> firma_global{};
};

// Strict standard Base64 with padding; none on any other character or a bad length.
std::optional<std::string> base64(std::string_view texto);

// The settings' key: Base64 of minisign's two-line public-key file.
Resultado<ClavePublica> leer_clave_publica(std::string_view base64_del_archivo);

// The text of a .minisig file: untrusted comment, signature, trusted comment, global signature.
// LF or CR LF line ends.
Resultado<Firma> leer_firma(std::string_view texto);

// The version a trusted comment was signed for: either exactly "version:<v>", or tab-separated
// key:value fields with exactly one "version" field. <v> must be a semantic version; nothing
// else (spaces included) is accepted around or inside the fields.
Resultado<std::string> version_firmada(std::string_view comentario);

// Key id, file signature, global signature over the trusted comment, and the signed version
// equal (as text) to `version`.
Resultado<Vacio> verificar(const ClavePublica& clave, const Firma& firma, std::string_view datos,
                           std::string_view version);

// The key id as minisign prints it.
std::string texto_de_id(const std::array<std::uint8_t, 8>& id);

}  // namespace vantrel::autoactualizacion
