/*
 * Posts a closure to GLib's default main context so that it runs on the window thread. The closure
 * is boxed on the heap, runs once and is freed right after.
 */
#include <glib.h>

#include <memory>

#include "plataforma/plataforma.h"

namespace vantrel::plataforma {

void al_hilo_de_ventana(std::function<void()> trabajo) {
  auto* caja = new std::function<void()>(std::move(trabajo));
  g_main_context_invoke(
      nullptr,
      [](gpointer datos) -> gboolean {
        std::unique_ptr<std::function<void()>> t(static_cast<std::function<void()>*>(datos));
        (*t)();
        return G_SOURCE_REMOVE;
      },
      caja);
}

}  // namespace vantrel::plataforma
