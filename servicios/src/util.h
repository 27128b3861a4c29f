// Small helpers shared by the services: encodings, digests, random tokens, HTML escaping.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace servicios {

std::string base64url(std::string_view bytes);
std::string base64(std::string_view bytes);
std::string sha256(std::string_view datos);  // raw 32 bytes
std::string hex(std::string_view bytes);     // lower case
// A fresh random token: `n` bytes from OpenSSL's generator, base64url without padding.
std::string token_aleatorio(std::size_t n = 32);
// PKCE S256: base64url(SHA-256(verifier)).
std::string reto_de(std::string_view verificador);
// RFC 7636: 43 to 128 characters of [A-Za-z0-9-._~].
bool verificador_valido(std::string_view v);
// A challenge as S256 makes it: exactly 43 base64url characters.
bool reto_valido(std::string_view r);

std::string escapar_html(std::string_view texto);
// Percent-encodes everything but RFC 3986's unreserved characters.
std::string codificar_url(std::string_view texto);
std::optional<std::string> decodificar_url(std::string_view texto, bool mas_es_espacio);
// application/x-www-form-urlencoded body or query text; the first value of each key wins.
// Empty optional when an escape is malformed.
std::optional<std::map<std::string, std::string>> leer_formulario(std::string_view texto);

std::optional<long> leer_entero(std::string_view texto, long minimo, long maximo);
bool version_semantica_valida(std::string_view v);
std::string fecha_rfc3339_utc();  // now, "YYYY-MM-DDTHH:MM:SSZ"

}  // namespace servicios
