#include "nucleo/shell.h"

#include "nucleo/estado.h"

namespace vantrel {

Resultado<Json> sonar_intro(const std::filesystem::path&) {
  return Fallo{"sonar_intro todavía no está disponible en esta versión"};
}

Resultado<Json> abrir_web(const Ajustes&, const std::string&) {
  return Fallo{"abrir_web todavía no está disponible en esta versión"};
}

Json fijar_idioma(const std::string& idioma) {
  poner_idioma(idioma);
  return nullptr;
}

Json plataforma() { return "linux"; }

}  // namespace vantrel
