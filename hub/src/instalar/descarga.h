// Download of a package into memory, hashed as it arrives.
#pragma once
#include <cstddef>
#include <span>
#include <string>

#include "nucleo/resultado.h"

namespace vantrel {

// A block of memory mapped once and backed by huge pages where the system allows: on this
// kind of machine the page faults of a fresh 256 MiB buffer cost more than hashing it.
class Memoria {
 public:
  Memoria() = default;
  explicit Memoria(size_t bytes);  // empty when the system has no room
  ~Memoria();
  Memoria(Memoria&& otra) noexcept;
  Memoria& operator=(Memoria&& otra) noexcept;
  Memoria(const Memoria&) = delete;
  Memoria& operator=(const Memoria&) = delete;

  unsigned char* datos() const { return datos_; }
  size_t capacidad() const { return capacidad_; }

 private:
  unsigned char* datos_ = nullptr;
  size_t capacidad_ = 0;
};

// The whole package body in one buffer, sized once from Content-Length when it is announced.
class Paquete {
 public:
  std::span<const unsigned char> datos() const { return {memoria_.datos(), largo_}; }
  // SHA-256 of the body: 64 lower-case hexadecimal digits.
  const std::string& huella() const { return huella_; }

 private:
  friend Resultado<Paquete> descargar(const std::string& url);
  Memoria memoria_;
  size_t largo_ = 0;
  std::string huella_;
};

// One GET of `url`. Failures: "no se pudo descargar: …" (no answer, or an error status) and
// "se cortó la descarga: …" (the body broke off).
Resultado<Paquete> descargar(const std::string& url);

// The three-line failure of a digest that differs from the ticket's.
std::string texto_de_huella_distinta(const std::string& esperada, const std::string& obtenida);

}  // namespace vantrel
