#include "instalar/instalar.h"

#include <functional>
#include <system_error>

#include "instalar/descarga.h"
#include "instalar/desempaquetar.h"
#include "instalar/guiones.h"

namespace vantrel {
namespace fs = std::filesystem;

namespace {

Json resultado(const std::vector<std::string>& puestos, const std::vector<std::string>& omitidos) {
  return Json{{"instalados", puestos}, {"omitidos", omitidos}};
}

// Unpacks and places one verified package; `soltar` frees the package as soon as it is
// unpacked, since the administrator prompt may stay open for a long time.
Resultado<Json> colocar(const Ajustes& ajustes, const Emisor& emitir,
                        std::span<const unsigned char> paquete, const std::function<void()>& soltar) {
  const fs::path carpeta = carpeta_de_extraccion();
  auto preparada = preparar_carpeta(carpeta);
  if (!preparada) return Fallo{preparada.fallo()};
  // Removed on every way out, failures included: a half-unpacked package may be hundreds of
  // MiB in the user's temporary folder.
  auto limpiar = [&] {
    std::error_code ec;
    fs::remove_all(carpeta, ec);
  };

  auto d = desempaquetar(ajustes, paquete, carpeta);
  soltar();
  if (!d) {
    limpiar();
    return Fallo{d.fallo()};
  }
  auto plan = plan_de_colocacion(ajustes, *d, carpeta);
  std::vector<std::string> puestos;
  for (const auto& [item, clave] : d->items) puestos.push_back(item);
  if (plan.empty()) {
    limpiar();
    return resultado({}, d->omitidos);
  }

  if (emitir) emitir("pidiendo-permisos", nullptr);
  auto hecho = ejecutar_elevado(ajustes, guion_colocacion_sh(plan), kRechazoInstalar);
  limpiar();
  if (!hecho) return Fallo{hecho.fallo()};
  return resultado(puestos, d->omitidos);
}

}  // namespace

Resultado<Json> instalar(const Ajustes& ajustes, const Emisor& emitir, const std::string& url,
                         const std::string& sha256, std::uint64_t) {
  // The ticket's announced size is not used: the digest alone decides.
  auto paquete = descargar(url);
  if (!paquete) return Fallo{paquete.fallo()};
  if (paquete->huella() != sha256) {
    return Fallo{texto_de_huella_distinta(sha256, paquete->huella())};
  }
  return colocar(ajustes, emitir, paquete->datos(), [&] { *paquete = Paquete{}; });
}

Resultado<Json> instalar_paquete(const Ajustes& ajustes, const Emisor& emitir,
                                 std::span<const unsigned char> paquete) {
  return colocar(ajustes, emitir, paquete, [] {});
}

}  // namespace vantrel
