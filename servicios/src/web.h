// The maker's web site pages: plain HTML, every outside value escaped.
#pragma once
#include <string>
#include <vector>

#include "catalogo.h"

namespace servicios {

// `seccion`: "", "manual", "account", "support", "terms" or "download"; `es`: Spanish or English.
std::string pagina_del_sitio(const std::string& seccion, bool es, const Catalogo& c,
                             const std::string& version_terminos);

struct PeticionDeAcceso {
  std::string reto, estado, puerto, sondeo;
};

// The sign-in page the hub opens: pick an account, press "Autorizar".
std::string pagina_autorizar(bool es, const PeticionDeAcceso& p, const Catalogo& c);

std::string pagina_error(bool es, int estado, const std::vector<std::string>& problemas);

}  // namespace servicios
