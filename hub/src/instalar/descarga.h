// Download of a package into memory, hashed as it arrives.
#pragma once
#include <cstddef>
#include <memory>
#include <span>
#include <string>

#include "nucleo/resultado.h"

namespace vantrel {

// The whole package body in one buffer, sized once from Content-Length when it is announced.
class Paquete {
 public:
  std::span<const unsigned char> datos() const { return {datos_.get(), largo_}; }
  // SHA-256 of the body: 64 lower-case hexadecimal digits.
  const std::string& huella() const { return huella_; }

 private:
  friend Resultado<Paquete> descargar(const std::string& url);
  std::unique_ptr<unsigned char[]> datos_;
  size_t largo_ = 0;
  size_t capacidad_ = 0;
  std::string huella_;
};

// One GET of `url`. Failures: "no se pudo descargar: …" (no answer, or an error status) and
// "se cortó la descarga: …" (the body broke off).
Resultado<Paquete> descargar(const std::string& url);

// The three-line failure of a digest that differs from the ticket's.
std::string texto_de_huella_distinta(const std::string& esperada, const std::string& obtenida);

}  // namespace vantrel
