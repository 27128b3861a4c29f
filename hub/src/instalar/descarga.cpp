/*
 * Downloads a package body into one anonymous memory mapping while feeding each block to SHA-256.
 * Memoria owns the mapping and is move-only. descargar fills a Paquete through the receiver
 * callbacks. al_empezar records the status and sizes the buffer once from the announced length,
 * and al_recibir copies and hashes each block, growing the buffer through crecer when needed. The
 * digest is finished only after a non-error answer.
 */
#include "instalar/descarga.h"

#include <openssl/evp.h>
#include <sys/mman.h>

#include <cstring>
#include <memory>
#include <utility>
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

Memoria::Memoria(size_t bytes) {
  // A zero size maps nothing and leaves the object empty, as does a failed mmap; callers test
  // datos() for null.
  if (bytes == 0) return;
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return;
  madvise(p, bytes, MADV_HUGEPAGE);  // a hint: without it the buffer simply uses small pages
  datos_ = static_cast<unsigned char*>(p);
  capacidad_ = bytes;
}

Memoria::~Memoria() {
  if (datos_) munmap(datos_, capacidad_);
}

Memoria::Memoria(Memoria&& otra) noexcept
    : datos_(std::exchange(otra.datos_, nullptr)), capacidad_(std::exchange(otra.capacidad_, 0)) {}

Memoria& Memoria::operator=(Memoria&& otra) noexcept {
  // The self check keeps a self-move from unmapping the buffer it is about to keep.
  if (this != &otra) {
    if (datos_) munmap(datos_, capacidad_);
    datos_ = std::exchange(otra.datos_, nullptr);
    capacidad_ = std::exchange(otra.capacidad_, 0);
  }
  return *this;
}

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

  // Grows only when the size was not announced (or was wrong).
  auto crecer = [&](size_t minimo) {
    const size_t actual = p.memoria_.capacidad();
    // Doubles the capacity, starting from 8 MiB, but never below what is needed: with 8 MiB full,
    // a 1 MiB block gives 16 MiB; with no buffer yet, 8 MiB.
    Memoria otra(std::max<size_t>(minimo, actual < (8u << 20) ? (8u << 20) : actual * 2));
    if (!otra.datos()) return false;
    if (p.largo_) std::memcpy(otra.datos(), p.memoria_.datos(), p.largo_);
    p.memoria_ = std::move(otra);
    return true;
  };

  red::Receptor receptor;
  receptor.al_empezar = [&](long codigo, std::optional<std::uint64_t> longitud) {
    empezada = true;
    estado = codigo;
    // Error statuses allocate nothing, and an unknown or zero length leaves all sizing to crecer.
    if (codigo >= 400 || !longitud || *longitud == 0) return true;
    p.memoria_ = Memoria(*longitud);
    if (!p.memoria_.datos()) {
      sin_memoria = "no se pudo descargar: no hay memoria para un paquete de " +
                    std::to_string(*longitud) + " bytes";
      return false;
    }
    return true;
  };
  receptor.al_recibir = [&](std::string_view bloque) {
    if (estado >= 400) return true;  // an error page: read and dropped
    if (p.largo_ + bloque.size() > p.memoria_.capacidad() && !crecer(p.largo_ + bloque.size())) {
      sin_memoria = "se cortó la descarga: no hay memoria para el paquete";
      return false;
    }
    std::memcpy(p.memoria_.datos() + p.largo_, bloque.data(), bloque.size());
    p.largo_ += bloque.size();
    return EVP_DigestUpdate(sha.get(), bloque.data(), bloque.size()) == 1;
  };

  red::Peticion peticion;
  peticion.url = url;
  auto respuesta = red::recibir(peticion, receptor);
  // Checked before the transfer result, so that a memory reason recorded by a callback is the one
  // reported.
  if (sin_memoria) return Fallo{*sin_memoria};
  if (!respuesta) {
    // A failure after a non-error status has arrived means a broken body; a failure before any
    // status means the request itself failed.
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
