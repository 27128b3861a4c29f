/*
 * Dispatches the page's calls. It finds the command by name, checks the JSON arguments against the
 * declared keys and types, and then runs the handler. A window command runs inline. A task command
 * runs on a detached thread, and its result is posted back to the window thread. Every rejection
 * becomes a Fallo whose text imitates a typed JSON reader's message.
 */
#include "nucleo/puente.h"

#include <thread>

namespace vantrel {
namespace {

// The reader's description of a mismatch, in the words of a typed JSON reader.
std::string descripcion(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return "boolean `" + v.dump() + "`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "integer `" + v.dump() + "`";
    case Json::value_t::number_float:
      return "floating point `" + v.dump() + "`";
    case Json::value_t::string:
      return "string " + v.dump();
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

// Returns nothing when v fits tipo, and the message otherwise. For U64, -3 gives "invalid value:
// integer `-3`, expected u64", while 2.5 gives "invalid type: floating point `2.5`, expected u64".
std::optional<std::string> desajuste(const Json& v, Tipo tipo) {
  if (tipo == Tipo::Texto) {
    if (v.is_string()) return std::nullopt;
    return "invalid type: " + descripcion(v) + ", expected a string";
  }
  if (v.is_number_unsigned()) return std::nullopt;
  // Accepts non-negative values that are held as signed integers.
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return std::nullopt;
  if (v.is_number_integer()) return "invalid value: " + descripcion(v) + ", expected u64";
  return "invalid type: " + descripcion(v) + ", expected u64";
}

}  // namespace

// at() throws for a key the command did not declare; only declared keys are ever stored.
std::string Argumentos::texto(std::string_view clave) const {
  return objeto_.at(std::string(clave)).get<std::string>();
}

std::uint64_t Argumentos::u64(std::string_view clave) const {
  return objeto_.at(std::string(clave)).get<std::uint64_t>();
}

Resultado<Argumentos> leer_argumentos(const Comando& comando, const Json& args) {
  const std::string nombre(comando.nombre);
  Json leidos = Json::object();
  for (const Argumento& a : comando.argumentos) {
    const std::string clave(a.clave);
    // An args value that is not an object counts as missing every key, so the first declared key
    // fails. A command with no declared arguments accepts any args value.
    auto it = args.is_object() ? args.find(clave) : args.end();
    if (it == args.end()) {
      return Fallo{"command " + nombre + " missing required key " + clave};
    }
    if (auto problema = desajuste(*it, a.tipo)) {
      return Fallo{"invalid args `" + clave + "` for command `" + nombre + "`: " + *problema};
    }
    // Only declared keys are copied, so any extra keys from the page are dropped.
    leidos[clave] = *it;
  }
  return Argumentos(std::move(leidos));
}

Puente::Puente(Contexto& contexto, AlHiloDeVentana al_hilo_de_ventana,
               const std::vector<Comando>& tabla)
    : contexto_(contexto), al_hilo_de_ventana_(std::move(al_hilo_de_ventana)), tabla_(tabla) {}

void Puente::llamar(std::string_view nombre, const Json& args, Responder responder) {
  const Comando* comando = nullptr;
  for (const Comando& c : tabla_) {
    // The loop has no break, so the last entry with a matching name wins.
    if (c.nombre == nombre) comando = &c;
  }
  if (!comando) {
    responder(Fallo{"command " + std::string(nombre) + " not found"});
    return;
  }
  auto leidos = leer_argumentos(*comando, args);
  if (!leidos) {
    responder(Fallo{leidos.fallo()});
    return;
  }
  if (comando->hilo == Hilo::Ventana) {
    responder(comando->manejador(contexto_, *leidos));
    return;
  }
  // A task is never awaited: when the window closes the process ends and the thread with it.
  std::thread([this, comando, args = std::move(*leidos), responder = std::move(responder)] {
    auto resultado = comando->manejador(contexto_, args);
    // The result moves into the posted closure, so responder always runs on the window thread even
    // though the handler ran here.
    al_hilo_de_ventana_([responder, resultado = std::move(resultado)] { responder(resultado); });
  }).detach();
}

}  // namespace vantrel
