// The shell commands declared in nucleo/shell.h. This file cannot include that header (see
// plataforma() there), so each definition below must keep the header's signature exactly.
#include <filesystem>
#include <string>
#include <string_view>

#include "nucleo/ajustes.h"
#include "nucleo/estado.h"
#include "nucleo/json.h"
#include "nucleo/resultado.h"
#include "plataforma/plataforma.h"

namespace vantrel {

Resultado<Json> sonar_intro(const std::filesystem::path& carpeta_recursos) {
  if (!plataforma::reproducir_sonido(carpeta_recursos / "sonidos" / "vencejo.wav")) {
    return Fallo{"Windows no pudo reproducir el canto"};
  }
  return Json(nullptr);
}

bool ruta_web_valida(std::string_view ruta) {
  // Byte-wise on purpose: nothing is decoded, so what is checked is what gets opened.
  return ruta.starts_with('/') && ruta.find("//") == std::string_view::npos;
}

Resultado<Json> abrir_web(const Ajustes& ajustes, const std::string& ruta) {
  if (!ruta_web_valida(ruta)) return Fallo{"ruta no válida"};
  auto abierta = plataforma::abrir_url(ajustes.web_base + ruta);
  if (!abierta) return Fallo{"no se pudo abrir el navegador: " + abierta.fallo()};
  return Json(nullptr);
}

Json fijar_idioma(const std::string& idioma) {
  poner_idioma(idioma);
  return nullptr;
}

}  // namespace vantrel
