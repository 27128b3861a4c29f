// The one HTTP client of the hub (over libcurl), with the error texts the hub relies on.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nucleo/resultado.h"

namespace vantrel::red {

struct Peticion {
  std::string metodo = "GET";  // anything but "POST" is sent as GET, without a body
  std::string url;
  std::vector<std::string> cabeceras;  // "name: value"
  std::optional<std::string> cuerpo;   // POST body
  long espera_conexion_ms = 30'000;    // connect phase only
  long limite_total_ms = 0;            // whole exchange; 0 = no limit
  long max_redirecciones = 10;
};

struct Respuesta {
  long estado = 0;
  std::string cuerpo;
  std::string url;          // after any redirects
  std::string url_inicial;  // as asked
  bool redirigida = false;
  std::optional<std::uint64_t> longitud;  // Content-Length, when announced
  std::vector<std::pair<std::string, std::string>> cabeceras;  // of the final answer

  bool es_error() const { return estado >= 400; }
};

// "{url}: status code {n}", plus " (redirected from {first url})" after a redirect.
std::string texto_de_estado(const Respuesta& r);

// Blocking request with the whole body in memory. Fails only when no answer came (name
// resolution, connection, TLS, time-out, cut body), with the client's description.
Resultado<Respuesta> enviar(const Peticion& p);

// Streaming form: the body goes block by block to `al_recibir` (never kept in Respuesta).
struct Receptor {
  // Once, before the first block (or at the end for an empty body): status and announced size.
  // Answer false to stop the transfer.
  std::function<bool(long estado, std::optional<std::uint64_t> longitud)> al_empezar;
  // Each received block; answer false to stop the transfer.
  std::function<bool(std::string_view bloque)> al_recibir;
};
Resultado<Respuesta> recibir(const Peticion& p, const Receptor& receptor);

// Percent-encodes `texto` as one URL path segment: only unreserved characters stay as they are.
std::string segmento(std::string_view texto);

}  // namespace vantrel::red
