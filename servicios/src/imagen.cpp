/*
 * Draws product artwork as an RGB PNG built entirely in memory. dibujar_producto computes each
 * pixel from three parts: a dark vertical gradient, a faint left-to-right wash of the product
 * colour, and that colour scaled by luz, the motif's light at the point. The raw rows are deflated
 * with zlib. trozo then wraps the header, the image data and the end marker as PNG chunks, each
 * with a big-endian length and a CRC.
 */
#include "imagen.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

namespace servicios {

namespace {

// Appends v as four bytes, most significant first. For example, 800 gives 00 00 03 20.
void be32(std::string& s, std::uint32_t v) {
  s += static_cast<char>(v >> 24);
  s += static_cast<char>(v >> 16);
  s += static_cast<char>(v >> 8);
  s += static_cast<char>(v);
}

// A chunk is its data length (type excluded), then the 4-byte type and data, then a CRC over the
// type and data only. An empty IEND is therefore 12 bytes.
void trozo(std::string& png, const char* tipo, const std::string& datos) {
  be32(png, static_cast<std::uint32_t>(datos.size()));
  std::string cuerpo = std::string(tipo, 4) + datos;
  png += cuerpo;
  be32(png, static_cast<std::uint32_t>(
                crc32(0, reinterpret_cast<const Bytef*>(cuerpo.data()), cuerpo.size())));
}

// Light of the motif at (x, y), from 0 (none) up to about 1.
double luz(const std::string& dibujo, double x, double y) {
  // A sum of four Gaussian blobs, so overlapping clouds add up.
  if (dibujo == "niebla") {
    struct Nube {
      double x, y, r, peso;
    };
    static const Nube nubes[] = {
        {520, 170, 150, 0.38}, {640, 230, 110, 0.3}, {430, 250, 120, 0.24}, {700, 110, 90, 0.2}};
    double v = 0;
    for (auto& n : nubes) {
      double d2 = (x - n.x) * (x - n.x) + (y - n.y) * (y - n.y);
      v += n.peso * std::exp(-d2 / (2 * n.r * n.r));
    }
    return v;
  }
  if (dibujo == "haz") {
    const double ox = 150, oy = 300;
    // The y difference is negated because image rows grow downward. The beam is a Gaussian in
    // angle around 0.32 rad, fading with distance from its origin, plus a small bright spot at the
    // origin.
    double ang = std::atan2(oy - y, x - ox);
    double dist = std::hypot(x - ox, y - oy);
    double haz = std::exp(-std::pow((ang - 0.32) / 0.09, 2)) * std::exp(-dist / 700);
    double lampara = std::exp(-(dist * dist) / (2 * 14 * 14));
    return std::min(1.0, 0.9 * haz + lampara);
  }
  const double cx = 560, cy = 180;
  double d = std::hypot(x - cx, y - cy);
  double v = 0;
  for (int k = 0; k < 7; ++k) {
    double r = 26 + 38 * k;
    // Seven thin rings with radii 26 + 38k, from 26 to 254, each dimmer by 0.12 per step. Taking
    // the max instead of a sum keeps overlapping ring tails from stacking.
    v = std::max(v, std::exp(-std::pow((d - r) / 2.6, 2)) * (1.0 - k * 0.12));
  }
  return v * std::exp(-d / 420);
}

}  // namespace

std::string dibujar_producto(const std::array<int, 3>& color, const std::string& dibujo) {
  const int w = kAnchoImagen, h = kAltoImagen;
  std::string filas;
  // Each row is one filter byte plus 3 bytes per pixel: 360 × 2401 = 864360 bytes.
  filas.reserve(static_cast<std::size_t>(h) * (1 + w * 3));
  for (int y = 0; y < h; ++y) {
    filas += '\0';  // filter: none
    for (int x = 0; x < w; ++x) {
      // Worked values: 24 on row 0, about 10.04 on the last row.
      double fondo = 10 + 14.0 * (h - y) / h;  // near-black, lighter at the top
      double l = luz(dibujo, x, y);
      for (int c = 0; c < 3; ++c) {
        // For a channel of 200 at x = 0, y = 0 with no light: 24 + 20 = 44. The motif adds the
        // full channel value times l, and the sum is clamped to 255.
        double v = fondo + color[c] * 0.10 * (1.0 - static_cast<double>(x) / w) + color[c] * l;
        filas += static_cast<char>(std::clamp(static_cast<int>(std::lround(v)), 0, 255));
      }
    }
  }
  // compressBound is the worst-case size. n comes back as the real length, and the string is
  // trimmed to it below.
  uLongf n = compressBound(filas.size());
  std::string comprimido(n, '\0');
  if (compress2(reinterpret_cast<Bytef*>(comprimido.data()), &n,
                reinterpret_cast<const Bytef*>(filas.data()), filas.size(), 6) != Z_OK)
    throw std::runtime_error("zlib could not compress the artwork");
  comprimido.resize(n);

  std::string png = "\x89PNG\r\n\x1a\n";
  std::string ihdr;
  be32(ihdr, w);
  be32(ihdr, h);
  ihdr += std::string("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB, deflate, no interlace
  trozo(png, "IHDR", ihdr);
  // PNG requires this order: IHDR first, then the data, then IEND last.
  trozo(png, "IDAT", comprimido);
  trozo(png, "IEND", "");
  return png;
}

}  // namespace servicios
