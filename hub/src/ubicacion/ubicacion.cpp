/*
 * Always reports the hub as in its place and offers no move (null).
 */
#include "ubicacion/ubicacion.h"

namespace vantrel {

Json donde_estoy() { return Json{{"en_su_sitio", true}}; }

Json instalar_en_aplicaciones() { return nullptr; }

}  // namespace vantrel
