#include "plataforma/plataforma.h"

namespace vantrel::plataforma {

Resultado<Vacio> abrir_url(const std::string&) { return Fallo{"not implemented"}; }
bool reproducir_sonido(const std::filesystem::path&) { return false; }

}  // namespace vantrel::plataforma
