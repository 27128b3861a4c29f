// The one shared native state, and the process-wide interface language slot.
#pragma once
#include <mutex>
#include <optional>
#include <string>

namespace vantrel {

// The signed-in session: the access token and the refresh token. Never sent to the page.
struct Sesion {
  std::string acceso;
  std::string renueva;
  bool operator==(const Sesion&) const = default;
};

// The lock is held only to copy, replace or empty the session, never across a request
// or a file operation.
class Estado {
 public:
  std::optional<Sesion> sesion() const {
    std::lock_guard bloqueo(mutex_);
    return sesion_;
  }
  void poner_sesion(Sesion s) {
    std::lock_guard bloqueo(mutex_);
    sesion_ = std::move(s);
  }
  void vaciar_sesion() {
    std::lock_guard bloqueo(mutex_);
    sesion_.reset();
  }

 private:
  mutable std::mutex mutex_;
  std::optional<Sesion> sesion_;
};

// IDIOMA: the interface language, written by fijar_idioma; empty at start-up.
void poner_idioma(std::string idioma);
std::string idioma();

}  // namespace vantrel
