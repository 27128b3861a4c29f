// Browser sign-in: proof key, loopback listener, polling, code exchange.
#pragma once
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "nucleo/ajustes.h"
#include "nucleo/estado.h"
#include "nucleo/json.h"
#include "nucleo/resultado.h"

namespace vantrel {

// Answers the text "dentro" once the session is stored.
Resultado<Json> entrar(Estado& estado, const Ajustes& ajustes);

struct OpcionesEntrar {
  // Opens the sign-in address; the failure is the system's own text. Default: the desktop's
  // default handler.
  std::function<Resultado<Vacio>(const std::string& direccion)> abrir_navegador;
  std::chrono::milliseconds plazo{600'000};
};
Resultado<Json> entrar(Estado& estado, const Ajustes& ajustes, const OpcionesEntrar& opciones);

// The pieces of the proof key (RFC 7636, S256).
std::string base64url(std::string_view bytes);
std::string reto_de(std::string_view verificador);

// A parameter of a callback's request target, found by plain text search: what follows the
// first "nombre=", up to the next "&", the next "nombre=" or the end. Nothing is decoded. An
// empty value counts as absent.
std::optional<std::string> parametro_de(std::string_view objetivo, std::string_view nombre);

std::string direccion_de_entrada(const Ajustes& ajustes, std::string_view reto,
                                 std::string_view estado, int puerto);

// The two pages the listener answers with.
extern const char* const kPaginaListo;
extern const char* const kPaginaFallo;

}  // namespace vantrel
