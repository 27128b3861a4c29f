// The account and catalogue requests; answers go to the page unchanged.
#pragma once
#include <string>

#include "nucleo/ajustes.h"
#include "nucleo/estado.h"
#include "nucleo/json.h"
#include "nucleo/resultado.h"

namespace vantrel {

Resultado<Json> mi_cuenta(Estado& estado, const Ajustes& ajustes);
Resultado<Json> versiones(Estado& estado, const Ajustes& ajustes, const std::string& producto);
Resultado<Json> pedir_descarga(Estado& estado, const Ajustes& ajustes,
                               const std::string& lanzamiento);
Resultado<Json> aceptar_licencia(Estado& estado, const Ajustes& ajustes,
                                 const std::string& idioma);

}  // namespace vantrel
