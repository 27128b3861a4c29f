// The catalogue the services answer from: accounts, products, releases and the terms version,
// read from a JSON file, with each release's package built in memory at start-up.
#pragma once
#include <array>
#include <map>
#include <string>
#include <vector>

namespace servicios {

struct Lanzamiento {
  std::string id;  // "<product>-<version>-<platform>"
  std::string producto_id;
  std::string version;
  std::string plataforma;
  std::string paquete;  // the ZIP archive's bytes
  std::string sha256;   // of `paquete`, 64 lower-case hex digits
};

struct Producto {
  std::string id;
  std::string nombre;
  std::array<int, 3> color{};
  std::string dibujo;
  std::vector<std::string> lanzamientos;  // ids, newest first as the catalogue lists them
};

struct Cuenta {
  std::string correo;
  std::string idioma;
  std::vector<std::string> productos;
};

struct Catalogo {
  std::string version_terminos;
  std::vector<Producto> productos;
  std::map<std::string, Lanzamiento> lanzamientos;
  std::vector<Cuenta> cuentas;

  const Producto* producto(const std::string& id) const;
  const Lanzamiento* lanzamiento(const std::string& id) const;
  const Cuenta* cuenta(const std::string& correo) const;
};

// Reads DIR/catalogo.json and builds every package. Throws std::runtime_error with a
// readable message when the file is missing or inconsistent.
Catalogo cargar_catalogo(const std::string& carpeta);

// The item name a product's file has in a plug-in folder without its extension: the id with its
// first letter in upper case ("eco" -> "Eco").
std::string nombre_de_item(const std::string& producto_id);

// The ZIP archive of one release (exposed for the tests of the packages' layout).
std::string construir_paquete(const Producto& p, const std::string& version,
                              const std::string& plataforma);

}  // namespace servicios
