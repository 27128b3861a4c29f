// The update feed: the updater's settings, the request and what the answer offers.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "actualizar/firma.h"
#include "actualizar/semver.h"
#include "nucleo/ajustes.h"
#include "nucleo/json.h"
#include "nucleo/resultado.h"

namespace vantrel::autoactualizacion {

// One limit for the feed request and for the whole installer download.
constexpr long kLimiteMs = 10'000;

struct Configuracion {
  std::string endpoint;  // placeholders already replaced
  ClavePublica clave;
  VersionSemantica actual;
  std::string objetivo = "linux";
  std::string arquitectura = "x86_64";
  std::string tipo_paquete;  // the running hub's package kind; empty when unknown
  long limite_ms = kLimiteMs;
};

struct Oferta {
  std::string version;
  std::optional<std::string> notas;
  std::string url;
  std::string firma;  // the .minisig text as the feed gave it
};

// Replaces {{target}}, {{arch}}, {{current_version}} and {{bundle_type}}, plain or
// percent-encoded.
std::string rellenar_endpoint(std::string plantilla, const Configuracion& c);

Resultado<Configuracion> configurar(const Ajustes& ajustes);

// Whether `texto` is an RFC 3339 date-time with valid fields.
bool es_fecha_rfc3339(std::string_view texto);

// Reads a feed answer (status 2xx other than 204). none when it is not newer than the running
// version.
Resultado<std::optional<Oferta>> leer_feed(const Json& feed, const Configuracion& c);

// Fetches and reads the feed; none when there is no update.
Resultado<std::optional<Oferta>> consultar(const Configuracion& c);

}  // namespace vantrel::autoactualizacion
