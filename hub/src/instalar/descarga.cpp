#include "instalar/descarga.h"

#include <openssl/evp.h>

#include <cstring>
#include <new>
#include <optional>

#include "red/http.h"

namespace vantrel {
namespace {

std::string hexadecimal(const unsigned char* bytes, unsigned n) {
  static const char* cifras = "0123456789abcdef";
  std::string texto;
  texto.reserve(n * 2);
  for (unsigned i = 0; i < n; ++i) {
    texto += cifras[bytes[i] >> 4];
    texto += cifras[bytes[i] & 15];
  }
  return texto;
}

}  // namespace

std::string texto_de_huella_distinta(const std::string& esperada, const std::string& obtenida) {
  return "el archivo descargado no coincide con su huella.\nesperada: " + esperada +
         "\nobtenida: " + obtenida;
}

Resultado<Paquete> descargar(const std::string& url) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> sha(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!sha || EVP_DigestInit_ex(sha.get(), EVP_sha256(), nullptr) != 1) {
    return Fallo{"no se pudo descargar: SHA-256 is not available"};
  }

  Paquete p;
  bool empezada = false;
  long estado = 0;
  std::optional<std::string> sin_memoria;

  // Grows only when the size was not announced (or was wrong); never zero-fills.
  auto crecer = [&](size_t minimo) {
    size_t nueva = std::max<size_t>(minimo, p.capacidad_ < (1u << 20) ? (1u << 20) : p.capacidad_ * 2);
    std::unique_ptr<unsigned char[]> otro(new (std::nothrow) unsigned char[nueva]);
    if (!otro) return false;
    if (p.largo_) std::memcpy(otro.get(), p.datos_.get(), p.largo_);
    p.datos_ = std::move(otro);
    p.capacidad_ = nueva;
    return true;
  };

  red::Receptor receptor;
  receptor.al_empezar = [&](long codigo, std::optional<std::uint64_t> longitud) {
    empezada = true;
    estado = codigo;
    if (codigo >= 400 || !longitud || *longitud == 0) return true;
    p.datos_.reset(new (std::nothrow) unsigned char[*longitud]);
    if (!p.datos_) {
      sin_memoria = "no se pudo descargar: no hay memoria para un paquete de " +
                    std::to_string(*longitud) + " bytes";
      return false;
    }
    p.capacidad_ = *longitud;
    return true;
  };
  receptor.al_recibir = [&](std::string_view bloque) {
    if (estado >= 400) return true;  // an error page: read and dropped
    if (p.largo_ + bloque.size() > p.capacidad_ && !crecer(p.largo_ + bloque.size())) {
      sin_memoria = "se cortó la descarga: no hay memoria para el paquete";
      return false;
    }
    std::memcpy(p.datos_.get() + p.largo_, bloque.data(), bloque.size());
    p.largo_ += bloque.size();
    return EVP_DigestUpdate(sha.get(), bloque.data(), bloque.size()) == 1;
  };

  red::Peticion peticion;
  peticion.url = url;
  auto respuesta = red::recibir(peticion, receptor);
  if (sin_memoria) return Fallo{*sin_memoria};
  if (!respuesta) {
    bool cortada = empezada && estado < 400;
    return Fallo{(cortada ? "se cortó la descarga: " : "no se pudo descargar: ") + respuesta.fallo()};
  }
  if (respuesta->es_error()) return Fallo{"no se pudo descargar: " + red::texto_de_estado(*respuesta)};

  unsigned char resumen[EVP_MAX_MD_SIZE];
  unsigned n = 0;
  if (EVP_DigestFinal_ex(sha.get(), resumen, &n) != 1) {
    return Fallo{"se cortó la descarga: SHA-256 failed"};
  }
  p.huella_ = hexadecimal(resumen, n);
  return p;
}

}  // namespace vantrel
