// Browser sign-in: proof key, loopback listener, polling, code exchange.
#pragma once
#include "nucleo/ajustes.h"
#include "nucleo/estado.h"
#include "nucleo/json.h"
#include "nucleo/resultado.h"

namespace vantrel {

// Answers the text "dentro" once the session is stored.
Resultado<Json> entrar(Estado& estado, const Ajustes& ajustes);

}  // namespace vantrel
