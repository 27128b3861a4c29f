// What every command handler may use besides its arguments.
#pragma once
#include <filesystem>
#include <functional>
#include <string>

#include "nucleo/ajustes.h"
#include "nucleo/estado.h"
#include "nucleo/json.h"

namespace vantrel {

// Sends a named event to every listener of the page. Callable from any thread.
using Emisor = std::function<void(const std::string& evento, const Json& carga)>;

struct Contexto {
  Estado& estado;
  const Ajustes& ajustes;
  Emisor emitir;
  std::filesystem::path carpeta_recursos;  // where sonidos/ ships (the executable's folder)
};

}  // namespace vantrel
