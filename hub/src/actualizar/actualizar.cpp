/*
 * Runs the hub's self-update in two calls. buscar_actualizacion only asks the feed and reports the
 * version and notes, or null. actualizar asks again, reads the signature, downloads the installer
 * while sending progress events, checks the signature against the data and the version, writes the
 * installer to the temporary folder, starts it detached and then calls `terminar`. The installer
 * file is removed if it cannot be started.
 */
#include "actualizar/actualizar.h"

#include <cstdio>
#include <cstdlib>

#include "actualizar/descarga.h"
#include "actualizar/feed.h"
#include "actualizar/firma.h"
#include "actualizar/instalador.h"
#include "plataforma/plataforma.h"

namespace vantrel {

using namespace autoactualizacion;

Resultado<Json> buscar_actualizacion(const Ajustes& ajustes) {
  auto config = configurar(ajustes);
  if (!config) return Fallo{config.fallo()};
  auto oferta = consultar(*config);
  if (!oferta) return Fallo{oferta.fallo()};
  if (!oferta->has_value()) return Json(nullptr);
  const Oferta& o = **oferta;
  Json disponible = Json::object();
  disponible["version"] = o.version;
  // Missing notes are sent as null rather than left out.
  disponible["notas"] = o.notas ? Json(*o.notas) : Json(nullptr);
  return disponible;
}

void terminar_para_actualizar() {
  std::fflush(nullptr);
  // _Exit runs no destructors or atexit handlers, which is why the C streams are flushed first.
  std::_Exit(0);
}

Resultado<Json> actualizar(const Ajustes& ajustes, const Emisor& emitir) {
  return actualizar(ajustes, emitir, [] { terminar_para_actualizar(); });
}

Resultado<Json> actualizar(const Ajustes& ajustes, const Emisor& emitir,
                           const std::function<void()>& terminar) {
  // The feed may have changed since the offer was shown: ask again.
  auto config = configurar(ajustes);
  if (!config) return Fallo{config.fallo()};
  auto oferta = consultar(*config);
  if (!oferta) return Fallo{oferta.fallo()};
  if (!oferta->has_value()) return Json(false);
  const Oferta& o = **oferta;

  // A signature that cannot even be read fails before anything is downloaded.
  auto firma = leer_firma(o.firma);
  if (!firma) return Fallo{"la firma de la actualización no es válida: " + firma.fallo()};

  auto datos = descargar(o.url, config->limite_ms,
                         [&](std::uint64_t total, std::optional<std::uint64_t> tamano) {
                           // Progress events are optional; each one carries [bytes so far,
                           // announced size or null].
                           if (!emitir) return;
                           emitir("actualizacion-progreso",
                                  Json::array({total, tamano ? Json(*tamano) : Json(nullptr)}));
                         });
  if (!datos) return Fallo{datos.fallo()};

  // The signature is checked against both the downloaded bytes and the offered version before
  // anything is written to disk.
  auto valida = verificar(config->clave, *firma, *datos, o.version);
  if (!valida) return Fallo{"la firma de la actualización no es válida: " + valida.fallo()};

  auto instalador = escribir_instalador(*datos, plataforma::carpeta_temporal());
  if (!instalador) return Fallo{instalador.fallo()};
  auto lanzado = lanzar_separado(*instalador);
  if (!lanzado) {
    std::error_code ec;
    std::filesystem::remove(*instalador, ec);
    return Fallo{lanzado.fallo()};
  }
  // Reached only after the installer has started; the default `terminar` never returns.
  terminar();
  return Json(true);
}

}  // namespace vantrel
