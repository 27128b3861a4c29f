// Failures cross module boundaries as values: a result holds either a value or the exact
// failure text the page will see.
#pragma once
#include <string>
#include <utility>
#include <variant>

namespace vantrel {

struct Fallo {
  std::string texto;
};

struct Vacio {};

template <class T>
class Resultado {
 public:
  Resultado(T valor) : v_(std::in_place_index<0>, std::move(valor)) {}
  Resultado(Fallo fallo) : v_(std::in_place_index<1>, std::move(fallo)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& valor() { return std::get<0>(v_); }
  const T& valor() const { return std::get<0>(v_); }
  const std::string& fallo() const { return std::get<1>(v_).texto; }
  T* operator->() { return &valor(); }
  const T* operator->() const { return &valor(); }
  T& operator*() { return valor(); }
  const T& operator*() const { return valor(); }

 private:
  std::variant<T, Fallo> v_;
};

}  // namespace vantrel
