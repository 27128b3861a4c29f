// The command table: every command the page may call, its arguments, where it runs and what
// handles it. Reading this file shows the whole contract between the page and the native side.
#include "acceso/entrar.h"
#include "actualizar/actualizar.h"
#include "cuenta/cuenta.h"
#include "instalar/instalar.h"
#include "nucleo/puente.h"
#include "nucleo/shell.h"
#include "sesion/sesion.h"
#include "ubicacion/ubicacion.h"

namespace vantrel {
namespace {

using A = const Argumentos&;
using C = Contexto&;

// Wraps a plain Json as a successful Resultado so that every lambda returns the same type.
// valor(nullptr) gives JSON null, and valor(hay_sesion()) gives a JSON boolean.
Resultado<Json> valor(Json j) { return j; }

}  // namespace

// The table is built once on the first call and lives for the whole process, so Puente can keep a
// reference to it and a detached task can keep a pointer into it. Puente finds a command by its
// name; if two entries share a name, the later one is used.
const std::vector<Comando>& tabla_de_comandos() {
  // The fields of each entry are name, thread, declared arguments and handler. A handler may read
  // only the keys declared in its own entry, because Argumentos holds just those keys and reads
  // them with at().
  static const std::vector<Comando> tabla = {
      // Account access.
      {"entrar", Hilo::Tarea, {}, [](C c, A) { return entrar(c.estado, c.ajustes); }},
      {"salir", Hilo::Ventana, {}, [](C c, A) { salir(c.estado); return valor(nullptr); }},
      {"hay_sesion", Hilo::Ventana, {}, [](C, A) { return valor(hay_sesion()); }},
      {"mi_cuenta", Hilo::Ventana, {}, [](C c, A) { return mi_cuenta(c.estado, c.ajustes); }},
      {"versiones", Hilo::Ventana, {{"producto", Tipo::Texto}},
       [](C c, A a) { return versiones(c.estado, c.ajustes, a.texto("producto")); }},
      {"pedir_descarga", Hilo::Ventana, {{"lanzamiento", Tipo::Texto}},
       [](C c, A a) { return pedir_descarga(c.estado, c.ajustes, a.texto("lanzamiento")); }},
      {"aceptar_licencia", Hilo::Ventana, {{"idioma", Tipo::Texto}},
       [](C c, A a) { return aceptar_licencia(c.estado, c.ajustes, a.texto("idioma")); }},

      // Shell.
      {"plataforma", Hilo::Ventana, {}, [](C, A) { return valor(plataforma()); }},
      {"sonar_intro", Hilo::Ventana, {}, [](C c, A) { return sonar_intro(c.carpeta_recursos); }},
      {"abrir_web", Hilo::Ventana, {{"ruta", Tipo::Texto}},
       [](C c, A a) { return abrir_web(c.ajustes, a.texto("ruta")); }},
      {"fijar_idioma", Hilo::Ventana, {{"idioma", Tipo::Texto}},
       [](C, A a) { return valor(fijar_idioma(a.texto("idioma"))); }},

      // Plug-in installation.
      {"instalar", Hilo::Tarea,
       {{"url", Tipo::Texto}, {"sha256", Tipo::Texto}, {"bytes", Tipo::U64}},
       [](C c, A a) {
         // leer_argumentos has already turned away negative numbers, fractions and non-numbers for
         // "bytes", so a.u64 reads a value that is known to fit.
         return instalar(c.ajustes, c.emitir, a.texto("url"), a.texto("sha256"), a.u64("bytes"));
       }},
      {"instalados", Hilo::Ventana, {{"producto", Tipo::Texto}},
       [](C c, A a) { return valor(instalados(c.ajustes, a.texto("producto"))); }},
      {"desinstalar", Hilo::Ventana, {{"producto", Tipo::Texto}},
       [](C c, A a) { return desinstalar(c.ajustes, a.texto("producto")); }},

      // Self-update.
      {"buscar_actualizacion", Hilo::Tarea, {},
       [](C c, A) { return buscar_actualizacion(c.ajustes); }},
      {"actualizar", Hilo::Tarea, {}, [](C c, A) { return actualizar(c.ajustes, c.emitir); }},

      // Install location.
      {"donde_estoy", Hilo::Ventana, {}, [](C, A) { return valor(donde_estoy()); }},
      {"instalar_en_aplicaciones", Hilo::Tarea, {},
       [](C, A) { return valor(instalar_en_aplicaciones()); }},
  };
  return tabla;
}

}  // namespace vantrel
