// The small shell commands: intro sound, web links, interface language, platform name.
#pragma once
#include <filesystem>
#include <string>
#include <string_view>

#include "nucleo/ajustes.h"
#include "nucleo/json.h"
#include "nucleo/resultado.h"

namespace vantrel {

Resultado<Json> sonar_intro(const std::filesystem::path& carpeta_recursos);
Resultado<Json> abrir_web(const Ajustes& ajustes, const std::string& ruta);
// A site path: starts with "/" and never holds "//", so it cannot name another host.
bool ruta_web_valida(std::string_view ruta);
Json fijar_idioma(const std::string& idioma);

// Defined here, not in shell.cpp: that file must see the namespace vantrel::plataforma, and a
// function of the same name cannot share a translation unit with it.
inline Json plataforma() {
#ifdef _WIN32
  return "windows";
#else
  return "linux";
#endif
}

}  // namespace vantrel
