/*
 * Reads semantic version text into VersionSemantica and orders two versions by precedence.
 * leer_version strips the build metadata first, then the pre-release identifiers, and then checks
 * the three core numbers. comparar and es_mas_nueva compare the digit strings that leer_version
 * keeps, so they rely on its rule that numbers carry no leading zeros.
 */
#include "actualizar/semver.h"

namespace vantrel::autoactualizacion {
namespace {

bool es_digito(char c) { return c >= '0' && c <= '9'; }

bool es_numerico(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!es_digito(c)) return false;
  }
  return true;
}

// "0" and "7" pass; "07" and "" do not.
bool numero_valido(std::string_view s) { return es_numerico(s) && (s.size() == 1 || s[0] != '0'); }

bool identificador_valido(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    bool ok = es_digito(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
    if (!ok) return false;
  }
  return true;
}

// Empty parts are kept, e.g. "1..2" gives "1", "" and "2", so callers reject empty identifiers
// instead of silently skipping them.
std::vector<std::string_view> partir(std::string_view s, char sep) {
  std::vector<std::string_view> partes;
  while (true) {
    auto pos = s.find(sep);
    partes.push_back(s.substr(0, pos));
    if (pos == std::string_view::npos) break;
    s.remove_prefix(pos + 1);
  }
  return partes;
}

// Digit strings without leading zeros compare by length first.
int comparar_numeros(std::string_view a, std::string_view b) {
  // Correct only without leading zeros: "10" beats "9" by length, and equal lengths fall back to
  // character order.
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

int comparar_identificadores(std::string_view a, std::string_view b) {
  bool na = es_numerico(a), nb = es_numerico(b);
  if (na && nb) return comparar_numeros(a, b);
  if (na != nb) return na ? -1 : 1;  // numeric identifiers rank below alphanumeric ones
  int c = a.compare(b);              // ASCII order
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

}  // namespace

std::optional<VersionSemantica> leer_version(std::string_view texto) {
  VersionSemantica v;
  // Build metadata is cut first, at the first '+', so a '-' inside it, as in "1.0.0+a-b", is not
  // taken for a pre-release.
  if (auto mas = texto.find('+'); mas != std::string_view::npos) {
    auto compilacion = texto.substr(mas + 1);
    for (auto id : partir(compilacion, '.')) {
      if (!identificador_valido(id)) return std::nullopt;  // leading zeros are fine here
    }
    v.compilacion = std::string(compilacion);
    texto = texto.substr(0, mas);
  }
  // The first remaining '-' starts the pre-release; later hyphens belong to its identifiers, as in
  // "1.0.0-x-y".
  if (auto guion = texto.find('-'); guion != std::string_view::npos) {
    for (auto id : partir(texto.substr(guion + 1), '.')) {
      if (!identificador_valido(id)) return std::nullopt;
      if (es_numerico(id) && !numero_valido(id)) return std::nullopt;
      v.previa.emplace_back(id);
    }
    texto = texto.substr(0, guion);
  }
  auto nucleo = partir(texto, '.');
  if (nucleo.size() != 3) return std::nullopt;
  for (auto n : nucleo) {
    if (!numero_valido(n)) return std::nullopt;
  }
  v.mayor = std::string(nucleo[0]);
  v.menor = std::string(nucleo[1]);
  v.parche = std::string(nucleo[2]);
  return v;
}

int comparar(const VersionSemantica& a, const VersionSemantica& b) {
  if (int c = comparar_numeros(a.mayor, b.mayor)) return c;
  if (int c = comparar_numeros(a.menor, b.menor)) return c;
  if (int c = comparar_numeros(a.parche, b.parche)) return c;
  // A pre-release ranks below the release it precedes.
  if (a.previa.empty() != b.previa.empty()) return a.previa.empty() ? 1 : -1;
  // Identifiers compare pairwise; when all shared ones tie, the longer list ranks higher, so
  // 1.0.0-alpha < 1.0.0-alpha.1 < 1.0.0-beta < 1.0.0.
  for (size_t i = 0; i < a.previa.size() && i < b.previa.size(); ++i) {
    if (int c = comparar_identificadores(a.previa[i], b.previa[i])) return c;
  }
  if (a.previa.size() != b.previa.size()) return a.previa.size() < b.previa.size() ? -1 : 1;
  return 0;
}

bool es_mas_nueva(const VersionSemantica& nueva, const VersionSemantica& actual) {
  return comparar(nueva, actual) > 0;
}

}  // namespace vantrel::autoactualizacion
