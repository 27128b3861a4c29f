// Whether the hub runs from its installed place, and the command that would move it there.
#pragma once
#include "nucleo/json.h"

namespace vantrel {

// Lugar {en_su_sitio}. A Linux or Windows hub is always in its place.
Json donde_estoy();
// Nothing to move on Linux or Windows.
Json instalar_en_aplicaciones();

}  // namespace vantrel
