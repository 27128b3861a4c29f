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
  for (auto& item : items_presentes(ajustes, producto)) {
    claves.push_back(std::string(item.formato));
    rutas.push_back(std::move(item.ruta));
  }
  if (rutas.empty()) return claves;
  auto hecho = ejecutar_elevado(ajustes, guion_borrado_sh(rutas), kRechazoDesinstalar);
  if (!hecho) return Fallo{hecho.fallo()};
  return claves;
}

}  // namespace vantrel
