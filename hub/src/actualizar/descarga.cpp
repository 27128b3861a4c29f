#include "actualizar/descarga.h"

#include <algorithm>

#include "red/http.h"

namespace vantrel::autoactualizacion {

Resultado<std::string> descargar(const std::string& url, long limite_ms, const Progreso& progreso) {
  // The address comes from the feed: never let it reach local files or other protocols.
  if (!url.starts_with("https://") && !url.starts_with("http://")) {
    return Fallo{"la dirección de la actualización no es http(s): " + url};
  }
  red::Peticion p;
  p.url = url;
  p.cabeceras = {"Accept: application/octet-stream"};
  p.espera_conexion_ms = limite_ms;
  p.limite_total_ms = limite_ms;

  std::string datos;
  bool correcto = false;
  std::optional<std::uint64_t> tamano;
  std::uint64_t total = 0;
  red::Receptor receptor;
  receptor.al_empezar = [&](long estado, std::optional<std::uint64_t> longitud) {
    correcto = estado >= 200 && estado < 300;
    tamano = longitud;
    // Size the buffer once, but never trust a huge announcement with memory up front.
    constexpr std::uint64_t kReservaMaxima = 256ull << 20;
    if (correcto && longitud) datos.reserve(std::min(*longitud, kReservaMaxima));
    return true;  // an error answer is read to its end so that its status can be reported
  };
  receptor.al_recibir = [&](std::string_view bloque) {
    if (!correcto) return true;
    datos.append(bloque);
    total += bloque.size();
    if (progreso) progreso(total, tamano);
    return true;
  };
  auto r = red::recibir(p, receptor);
  if (!r) return Fallo{"no se pudo descargar la actualización: " + r.fallo()};
  if (r->estado < 200 || r->estado >= 300) {
    return Fallo{"la descarga de la actualización falló: " + red::texto_de_estado(*r)};
  }
  return datos;
}

}  // namespace vantrel::autoactualizacion
