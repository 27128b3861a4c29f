// The hub's tests start the real vantrel-servicios with the same helper as the services' own
// contract tests (`pruebas::Servicios s; s.base()`).
#pragma once
#include "proceso_servicios.h"

namespace vantrel::pruebas {
using Servicios = ::prueba::Servicios;
}  // namespace vantrel::pruebas
