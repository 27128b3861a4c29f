/*
 * Loads the services' catalogue from catalogo.json, checks it, and builds each release's ZIP
 * archive in memory together with its SHA-256. cargar_catalogo reads the terms version first, then
 * each product with its releases, then the accounts, whose product lists must name products
 * already loaded. For each release, construir_paquete fills a Zip, a libzip archive written into a
 * memory buffer, with a VST3 bundle, a CLAP file, an AU component and a text file. The binaries
 * are filled with relleno bytes seeded from product, version and platform, and every entry gets a
 * fixed time and mode. Any inconsistency throws.
 */
#include "catalogo.h"

#include <zip.h>

#include <cctype>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <stdexcept>

#include "util.h"

namespace servicios {

namespace {

using nlohmann::json;

// Fixed time stamp for every entry, so that a release's archive (and its digest) is the same
// from one start to the next.
constexpr time_t kFechaEntradas = 1767225600;  // 2026-01-01T00:00:00Z

// Deterministic filler standing in for compiled plug-in code: incompressible like the real
// thing, and the same bytes for the same starting text.
std::string relleno(const std::string& semilla, std::size_t n) {
  // Each seed byte is mixed into the 64-bit state by xor then multiply. Every output byte then
  // takes one xorshift step (shifts 13, 7, 17) and keeps bits 24 to 31 of the state. The same seed
  // and n always give the same bytes, and n = 0 gives an empty string.
  std::uint64_t x = 0x9E3779B97F4A7C15ull;
  for (unsigned char c : semilla) x = (x ^ c) * 0x100000001B3ull;
  std::string out(n, '\0');
  for (std::size_t i = 0; i < n; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    out[i] = static_cast<char>(x >> 24);
  }
  return out;
}

class Zip {
 public:
  Zip() {
    zip_error_t err;
    zip_error_init(&err);
    // A null, zero-length buffer opened with ZIP_TRUNCATE starts an empty archive.
    fuente_ = zip_source_buffer_create(nullptr, 0, 0, &err);
    if (!fuente_) throw std::runtime_error("libzip: no buffer");
    // The extra reference keeps the buffer source alive after zip_close, so cerrar can read the
    // written bytes back. The destructor drops that reference.
    zip_source_keep(fuente_);
    zip_ = zip_open_from_source(fuente_, ZIP_TRUNCATE, &err);
    if (!zip_) {
      zip_source_free(fuente_);
      throw std::runtime_error(std::string("libzip: ") + zip_error_strerror(&err));
    }
  }
  ~Zip() {
    if (zip_) zip_discard(zip_);
    if (fuente_) zip_source_free(fuente_);
  }
  Zip(const Zip&) = delete;
  Zip& operator=(const Zip&) = delete;

  void carpeta(const std::string& nombre) {
    // Names are marked UTF-8. A negative index means libzip refused the entry.
    zip_int64_t i = zip_dir_add(zip_, nombre.c_str(), ZIP_FL_ENC_UTF_8);
    if (i < 0) fallo();
    fijar(i, 040755);
  }

  void archivo(const std::string& nombre, std::string contenido, unsigned modo = 0100644,
               bool comprimir = true) {
    // zip_source_buffer with freep 0 does not copy, and libzip reads the bytes only when the
    // archive is closed. Each content therefore lives on the heap until the Zip is gone, and
    // unique_ptr keeps its address fixed when the vector grows.
    datos_.push_back(std::make_unique<std::string>(std::move(contenido)));
    const std::string& d = *datos_.back();
    zip_source_t* s = zip_source_buffer(zip_, d.data(), d.size(), 0);
    if (!s) fallo();
    zip_int64_t i = zip_file_add(zip_, nombre.c_str(), s, ZIP_FL_ENC_UTF_8);
    if (i < 0) {
      // The add failed, so the source was not taken by the archive and is freed here.
      zip_source_free(s);
      fallo();
    }
    fijar(i, modo);
    // The filler bytes don't compress, so those entries are stored as they are.
    if (!comprimir) zip_set_file_compression(zip_, static_cast<zip_uint64_t>(i), ZIP_CM_STORE, 0);
  }

  // Call once, after all entries: zip_close writes the archive into the buffer source, and zip_ is
  // then nulled so the destructor does not discard it. The source is reopened and read in 64 KiB
  // chunks; a read of -1 also ends the loop.
  std::string cerrar() {
    if (zip_close(zip_) != 0) fallo();
    zip_ = nullptr;
    if (zip_source_open(fuente_) != 0) throw std::runtime_error("libzip: cannot reopen");
    std::string out;
    char buf[65536];
    zip_int64_t n;
    while ((n = zip_source_read(fuente_, buf, sizeof buf)) > 0) out.append(buf, n);
    zip_source_close(fuente_);
    return out;
  }

 private:
  void fijar(zip_int64_t i, unsigned modo) {
    auto idx = static_cast<zip_uint64_t>(i);
    zip_file_set_mtime(zip_, idx, kFechaEntradas, 0);
    // Standard ZIP practice for Unix: the st_mode goes in the upper 16 bits of the external
    // attributes. Examples are 040755 for a folder with rwxr-xr-x and 0100755 for an executable
    // file.
    zip_file_set_external_attributes(zip_, idx, 0, ZIP_OPSYS_UNIX,
                                     static_cast<zip_uint32_t>(modo) << 16);
  }
  [[noreturn]] void fallo() {
    throw std::runtime_error(std::string("libzip: ") + zip_strerror(zip_));
  }

  zip_source_t* fuente_ = nullptr;
  zip_t* zip_ = nullptr;
  std::vector<std::unique_ptr<std::string>> datos_;
};

// The key must be present, a string and non-empty. On a non-object, contains is false, so it
// throws too.
std::string texto_de(const json& j, const char* clave, const std::string& donde) {
  if (!j.contains(clave) || !j[clave].is_string() || j[clave].get<std::string>().empty())
    throw std::runtime_error(donde + ": \"" + clave + "\" must be a non-empty text");
  return j[clave].get<std::string>();
}

// 1 to 40 characters from a-z, 0-9 and '-', starting with a letter: "eco-2" passes, "2eco" and
// "Eco" don't.
bool id_valido(const std::string& id) {
  if (id.empty() || id.size() > 40) return false;
  for (char c : id)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  return id[0] >= 'a' && id[0] <= 'z';
}

}  // namespace

// Only the first byte is upper-cased; an empty id stays empty.
std::string nombre_de_item(const std::string& producto_id) {
  std::string n = producto_id;
  if (!n.empty()) n[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(n[0])));
  return n;
}

std::string construir_paquete(const Producto& p, const std::string& version,
                              const std::string& plataforma) {
  const std::string n = nombre_de_item(p.id);
  // For example "eco-1.2.0-linux", with "/vst3", "/clap" or "/au" added, so every binary of every
  // release gets its own bytes.
  const std::string semilla = p.id + "-" + version + "-" + plataforma;
  std::string binario_vst3;
  // Any platform other than "windows" or "macos" gets the Linux layout.
  if (plataforma == "windows")
    binario_vst3 = "x86_64-win/" + n + ".vst3";
  else if (plataforma == "macos")
    binario_vst3 = "MacOS/" + n;
  else
    binario_vst3 = "x86_64-linux/" + n + ".so";

  json info = {
      {"Name", n},
      {"Version", version},
      {"Factory Info", {{"Vendor", "Vantrel Audio"}, {"URL", "https://www.vantrel.audio"}}},
      {"Compatibility", json::array()}};

  Zip z;
  z.carpeta(n + ".vst3/");
  z.carpeta(n + ".vst3/Contents/");
  z.carpeta(n + ".vst3/Contents/Resources/");
  z.archivo(n + ".vst3/Contents/Resources/moduleinfo.json", info.dump(2) + "\n");
  // Every layout has a '/'. For "x86_64-linux/Eco.so", the folder "x86_64-linux/" is added before
  // its file.
  auto barra = binario_vst3.find('/');
  z.carpeta(n + ".vst3/Contents/" + binario_vst3.substr(0, barra + 1));
  z.archivo(n + ".vst3/Contents/" + binario_vst3, relleno(semilla + "/vst3", 192 * 1024), 0100755,
            false);
  // The binaries are 192 KiB for VST3, 128 KiB for CLAP and 16 KiB for AU.
  z.archivo(n + ".clap", relleno(semilla + "/clap", 128 * 1024), 0100755, false);
  z.carpeta(n + ".component/");
  z.carpeta(n + ".component/Contents/");
  z.archivo(n + ".component/Contents/Info.plist",
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
            "<key>CFBundleName</key><string>" +
                n +
                "</string>"
                "<key>CFBundleShortVersionString</key><string>" +
                version +
                "</string>"
                "</dict></plist>\n");
  z.carpeta(n + ".component/Contents/MacOS/");
  z.archivo(n + ".component/Contents/MacOS/" + n, relleno(semilla + "/au", 16 * 1024), 0100755,
            false);
  z.archivo("LEEME.txt", p.nombre + " " + version + " (" + plataforma + ")\n\n" + "Copia " + n +
                             ".vst3 y " + n +
                             ".clap en las carpetas de plugins del sistema, o deja que el Hub "
                             "lo haga por ti.\n");
  return z.cerrar();
}

// Linear search that returns the first match, or nullptr.
const Producto* Catalogo::producto(const std::string& id) const {
  for (auto& p : productos)
    if (p.id == id) return &p;
  return nullptr;
}

const Lanzamiento* Catalogo::lanzamiento(const std::string& id) const {
  auto it = lanzamientos.find(id);
  return it == lanzamientos.end() ? nullptr : &it->second;
}

const Cuenta* Catalogo::cuenta(const std::string& correo) const {
  for (auto& c : cuentas)
    if (c.correo == correo) return &c;
  return nullptr;
}

// Products are read before accounts, so an account's products can be checked against them. Repeats
// are found through the same lookups while loading.
Catalogo cargar_catalogo(const std::string& carpeta) {
  const std::string ruta = carpeta + "/catalogo.json";
  std::ifstream f(ruta, std::ios::binary);
  if (!f) throw std::runtime_error("cannot read " + ruta);
  std::stringstream ss;
  ss << f.rdbuf();
  json j;
  try {
    j = json::parse(ss.str());
  } catch (const json::exception& e) {
    throw std::runtime_error(ruta + ": " + e.what());
  }
  if (!j.is_object()) throw std::runtime_error(ruta + ": not a JSON object");

  Catalogo c;
  // A missing "terminos" becomes an empty object, and texto_de then throws, so the terms version
  // is required.
  c.version_terminos = texto_de(j.value("terminos", json::object()), "version", "terminos");
  for (auto& jp : j.value("productos", json::array())) {
    Producto p;
    p.id = texto_de(jp, "id", "producto");
    if (!id_valido(p.id)) throw std::runtime_error("producto \"" + p.id + "\": invalid id");
    if (c.producto(p.id)) throw std::runtime_error("producto \"" + p.id + "\" listed twice");
    p.nombre = texto_de(jp, "nombre", "producto " + p.id);
    p.dibujo = jp.value("dibujo", "ondas");
    // Defaults to 200, 200, 200. at(i) needs at least three entries; any extra ones are ignored.
    auto col = jp.value("color", json::array({200, 200, 200}));
    for (int i = 0; i < 3; ++i) p.color[i] = col.at(i).get<int>();
    for (auto& jl : jp.value("lanzamientos", json::array())) {
      Lanzamiento l;
      l.producto_id = p.id;
      l.version = texto_de(jl, "version", "lanzamiento of " + p.id);
      l.plataforma = texto_de(jl, "plataforma", "lanzamiento of " + p.id);
      if (!version_semantica_valida(l.version))
        throw std::runtime_error(p.id + ": \"" + l.version + "\" is not a semantic version");
      // Same text as the package seed, for example "eco-1.2.0-linux".
      l.id = p.id + "-" + l.version + "-" + l.plataforma;
      // A repeated id is found before its package is built.
      if (c.lanzamientos.count(l.id)) throw std::runtime_error(l.id + " listed twice");
      l.paquete = construir_paquete(p, l.version, l.plataforma);
      l.sha256 = hex(sha256(l.paquete));
      // The product keeps the file's order of its releases, while the map is keyed by id.
      p.lanzamientos.push_back(l.id);
      c.lanzamientos.emplace(l.id, std::move(l));
    }
    c.productos.push_back(std::move(p));
  }
  for (auto& jc : j.value("cuentas", json::array())) {
    Cuenta cu;
    cu.correo = texto_de(jc, "correo", "cuenta");
    cu.idioma = texto_de(jc, "idioma", "cuenta " + cu.correo);
    for (auto& id : jc.value("productos", json::array())) {
      auto s = id.get<std::string>();
      if (!c.producto(s)) throw std::runtime_error(cu.correo + ": unknown product " + s);
      cu.productos.push_back(s);
    }
    if (c.cuenta(cu.correo)) throw std::runtime_error(cu.correo + " listed twice");
    c.cuentas.push_back(std::move(cu));
  }
  // Products may be absent, but at least one account is required.
  if (c.cuentas.empty()) throw std::runtime_error(ruta + ": no accounts");
  return c;
}

}  // namespace servicios
