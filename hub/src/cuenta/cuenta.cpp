#include "cuenta/cuenta.h"

#include "red/http.h"
#include "sesion/sesion.h"

namespace vantrel {

// Identifiers come from the page: each is one encoded path segment, so "/", "?", "#", "%" or
// ".." inside one cannot point the request at another resource.

Resultado<Json> mi_cuenta(Estado& estado, const Ajustes& ajustes) {
  return llamar_api(estado, ajustes, "GET", "/me");
}

Resultado<Json> versiones(Estado& estado, const Ajustes& ajustes, const std::string& producto) {
  return llamar_api(estado, ajustes, "GET", "/productos/" + red::segmento(producto) + "/lanzamientos");
}

Resultado<Json> pedir_descarga(Estado& estado, const Ajustes& ajustes,
                               const std::string& lanzamiento) {
  return llamar_api(estado, ajustes, "POST",
                    "/lanzamientos/" + red::segmento(lanzamiento) + "/descarga", Json::object());
}

Resultado<Json> aceptar_licencia(Estado& estado, const Ajustes& ajustes,
                                 const std::string& idioma) {
  Json cuerpo = Json::object();
  cuerpo["idioma"] = idioma;
  return llamar_api(estado, ajustes, "POST", "/me/licencia", cuerpo);
}

}  // namespace vantrel
