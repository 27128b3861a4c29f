// Semantic versions (semver.org 2.0.0): strict reading and precedence.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::autoactualizacion {

struct VersionSemantica {
  // Numeric parts kept as digit strings: a feed may announce numbers larger than any integer.
  std::string mayor, menor, parche;
  std::vector<std::string> previa;  // pre-release identifiers; empty for a release
  std::string compilacion;          // build metadata: ignored by precedence
};

// none unless `texto` is exactly a semantic version (no "v" prefix, no spaces, no leading zeros).
std::optional<VersionSemantica> leer_version(std::string_view texto);

// <0, 0, >0 by precedence; build metadata does not count.
int comparar(const VersionSemantica& a, const VersionSemantica& b);

// Whether `nueva` is an update over `actual`: strictly greater, so never a downgrade.
bool es_mas_nueva(const VersionSemantica& nueva, const VersionSemantica& actual);

}  // namespace vantrel::autoactualizacion
