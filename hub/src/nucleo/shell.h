// The small shell commands: intro sound, web links, interface language, platform name.
#pragma once
#include <filesystem>
#include <string>

#include "nucleo/ajustes.h"
#include "nucleo/json.h"
#include "nucleo/resultado.h"

namespace vantrel {

Resultado<Json> sonar_intro(const std::filesystem::path& carpeta_recursos);
Resultado<Json> abrir_web(const Ajustes& ajustes, const std::string& ruta);
Json fijar_idioma(const std::string& idioma);
Json plataforma();

}  // namespace vantrel
