// The command bridge: the page calls a command by name with one JSON object of arguments and
// gets one JSON value or one failure text back.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "nucleo/contexto.h"
#include "nucleo/json.h"
#include "nucleo/resultado.h"

namespace vantrel {

enum class Hilo {
  Ventana,  // runs to completion on the window thread, in arrival order
  Tarea,    // runs on a worker thread; the answer comes back on the window thread
};

enum class Tipo { Texto, U64 };

struct Argumento {
  std::string_view clave;
  Tipo tipo;
};

// The arguments of one call, already checked against the command's declaration.
class Argumentos {
 public:
  explicit Argumentos(Json objeto) : objeto_(std::move(objeto)) {}
  std::string texto(std::string_view clave) const;
  std::uint64_t u64(std::string_view clave) const;

 private:
  Json objeto_;
};

using Manejador = std::function<Resultado<Json>(Contexto&, const Argumentos&)>;

struct Comando {
  std::string_view nombre;
  Hilo hilo;
  std::vector<Argumento> argumentos;
  Manejador manejador;
};

// The whole contract with the page, one line per command (comandos.cpp).
const std::vector<Comando>& tabla_de_comandos();

// Checks `args` against the declaration; the failure is the bridge's own text.
Resultado<Argumentos> leer_argumentos(const Comando& comando, const Json& args);

// Called on the window thread with each answer.
using Responder = std::function<void(Resultado<Json>)>;
// Runs a closure on the window thread, after what is already queued there.
using AlHiloDeVentana = std::function<void(std::function<void()>)>;

class Puente {
 public:
  Puente(Contexto& contexto, AlHiloDeVentana al_hilo_de_ventana,
         const std::vector<Comando>& tabla = tabla_de_comandos());

  // Call on the window thread. Window commands answer before this returns; task commands
  // answer later through `al_hilo_de_ventana`.
  void llamar(std::string_view nombre, const Json& args, Responder responder);

 private:
  Contexto& contexto_;
  AlHiloDeVentana al_hilo_de_ventana_;
  const std::vector<Comando>& tabla_;
};

}  // namespace vantrel
