#include "instalar/instalar.h"

namespace vantrel {

Json instalados(const Ajustes&, const std::string&) { return Json::array(); }

Resultado<Json> instalar(const Ajustes&, const Emisor&, const std::string&, const std::string&,
                         std::uint64_t) {
  return Fallo{"instalar todavía no está disponible en esta versión"};
}

Resultado<Json> desinstalar(const Ajustes&, const std::string&) {
  return Fallo{"desinstalar todavía no está disponible en esta versión"};
}

}  // namespace vantrel
