// The desktop: default URL handler (GIO) and the event-sound player (libcanberra).
#include <canberra.h>
#include <gio/gio.h>

#include <mutex>

#include "plataforma/plataforma.h"

namespace vantrel::plataforma {
namespace {

// One id for every intro sound, so that a new call cancels the one still playing.
constexpr uint32_t kIdSonido = 1;

std::mutex sonido_mutex;
ca_context* contexto_sonido = nullptr;  // lives as long as the process: the sound plays on

}  // namespace

Resultado<Vacio> abrir_url(const std::string& url) {
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
    std::string texto = error && error->message ? error->message : "error desconocido";
    if (error) g_error_free(error);
    return Fallo{texto};
  }
  return Vacio{};
}

bool reproducir_sonido(const std::filesystem::path& archivo) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(archivo, ec)) return false;
  std::lock_guard bloqueo(sonido_mutex);
  if (!contexto_sonido) {
    if (ca_context_create(&contexto_sonido) != CA_SUCCESS) {
      contexto_sonido = nullptr;
      return false;
    }
    ca_context_change_props(contexto_sonido, CA_PROP_APPLICATION_NAME, "Vantrel Hub",
                            CA_PROP_APPLICATION_ID, "audio.vantrel.hub", nullptr);
  }
  ca_context_cancel(contexto_sonido, kIdSonido);
  // Only the file is named (no event id), so the player never falls back to a theme sound.
  return ca_context_play(contexto_sonido, kIdSonido, CA_PROP_MEDIA_FILENAME, archivo.c_str(),
                         nullptr) == CA_SUCCESS;
}

}  // namespace vantrel::plataforma
