/*
 * Builds the build-time settings once from the macros in ajustes_compilados.h and returns that
 * same instance on every call.
 */
#include "nucleo/ajustes.h"

#include "ajustes_compilados.h"

namespace vantrel {

const Ajustes& ajustes_de_compilacion() {
  // A static initialised by a lambda runs once, even when the first calls come from several
  // threads.
  static const Ajustes ajustes = [] {
    Ajustes a;
    a.web_base = VANTREL_WEB_BASE;
    a.api_base = VANTREL_API_BASE;
    a.clave_publica = VANTREL_CLAVE_PUBLICA;
    a.carpeta_vst3 = VANTREL_CARPETA_VST3;
    a.carpeta_clap = VANTREL_CARPETA_CLAP;
    // Any value other than exactly "directo" selects Pkexec.
    a.elevacion = std::string_view(VANTREL_ELEVACION) == "directo" ? Elevacion::Directo
                                                                   : Elevacion::Pkexec;
    a.automatizacion = VANTREL_AUTOMATIZACION;
    return a;
  }();
  return ajustes;
}

}  // namespace vantrel
