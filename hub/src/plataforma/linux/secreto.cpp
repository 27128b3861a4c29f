#include "plataforma/plataforma.h"

namespace vantrel::plataforma {

Resultado<std::string> proteger(std::string_view) {
  return Fallo{"no hay llavero disponible"};
}
std::optional<std::string> desproteger(std::string_view) { return std::nullopt; }
bool esta_protegido(std::string_view) { return false; }

}  // namespace vantrel::plataforma
