#include <algorithm>
#include <system_error>

#include "instalar/formatos.h"
#include "instalar/guiones.h"
#include "instalar/instalar.h"

namespace vantrel {
namespace fs = std::filesystem;

Resultado<Json> desinstalar(const Ajustes& ajustes, const std::string& producto) {
  // The id becomes a file name below the system folders: anything but one plain name could
  // reach outside them.
  if (!producto_valido(producto)) return Fallo{"producto no válido"};
  std::vector<fs::path> rutas;
  Json claves = Json::array();
  for (auto clave : kFormatos) {
    auto carpeta = carpeta_de_formato(ajustes, clave);
    if (!carpeta) continue;
    fs::path ruta = *carpeta / nombre_de_plugin(producto, clave);
    std::error_code ec;
    if (!fs::exists(fs::status(ruta, ec))) continue;
    rutas.push_back(ruta);
    if (std::find(claves.begin(), claves.end(), Json(std::string(clave))) == claves.end()) {
      claves.push_back(std::string(clave));
    }
  }
  if (rutas.empty()) return claves;
  auto hecho = ejecutar_elevado(ajustes, guion_borrado_sh(rutas), kRechazoDesinstalar);
  if (!hecho) return Fallo{hecho.fallo()};
  return claves;
}

}  // namespace vantrel
