#include "plataforma/plataforma.h"

namespace vantrel::plataforma {

Resultado<int> ejecutar_guion(const std::string&, Elevacion) { return Fallo{"not implemented"}; }

}  // namespace vantrel::plataforma
