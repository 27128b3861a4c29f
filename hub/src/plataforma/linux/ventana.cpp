#include "plataforma/ventana.h"

namespace vantrel {
int run(int, char**) { return 0; }
}  // namespace vantrel
