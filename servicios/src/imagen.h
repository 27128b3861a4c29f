// Product artwork drawn in code: an 800 x 360 PNG per product, from its colour and motif.
#pragma once
#include <array>
#include <string>

namespace servicios {

constexpr int kAnchoImagen = 800;
constexpr int kAltoImagen = 360;

// `dibujo`: "ondas" (rings), "niebla" (soft clouds), "haz" (a light beam); anything else: rings.
std::string dibujar_producto(const std::array<int, 3>& color, const std::string& dibujo);

}  // namespace servicios
