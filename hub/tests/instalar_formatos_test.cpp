// Format table, item names, version reading and the installed-items scan.
#include <gtest/gtest.h>

#include "fixtures/instalar/apoyo.h"
#include "instalar/formatos.h"
#include "instalar/instalar.h"

namespace vantrel {
namespace {

using pruebas::escribir;
using pruebas::Temporal;

// Only the exact lowercase keys have folders. "component" appears in kFormatos but has no folder
// in these settings.
TEST(Formatos, CarpetaSoloParaClavesExactas) {
  Ajustes a;
  a.carpeta_vst3 = "/sistema/vst3";
  a.carpeta_clap = "/sistema/clap";
  EXPECT_EQ(carpeta_de_formato(a, "vst3"), std::filesystem::path("/sistema/vst3"));
  EXPECT_EQ(carpeta_de_formato(a, "clap"), std::filesystem::path("/sistema/clap"));
  for (const char* otra : {"component", "VST3", "Clap", "", "vst", "dll"}) {
    EXPECT_FALSE(carpeta_de_formato(a, otra)) << otra;
  }
  EXPECT_EQ(std::vector<std::string_view>(kFormatos.begin(), kFormatos.end()),
            (std::vector<std::string_view>{"component", "vst3", "clap"}));
}

TEST(Formatos, NombreDePlugin) {
  struct Caso {
    const char* producto;
    const char* clave;
    const char* nombre;
  } casos[] = {
      {"eco", "vst3", "Eco.vst3"},
      {"Eco", "clap", "Eco.clap"},
      {"ßeta", "vst3", "SSeta.vst3"},   // full mapping: more than one character
      {"élan", "clap", "Élan.clap"},
      {"ǆungla", "vst3", "Ǆungla.vst3"},  // upper case, not title case
      {"ilíada", "vst3", "Ilíada.vst3"},  // no locale special case (dotted İ)
      {"1eco", "vst3", "1eco.vst3"},
      {"", "vst3", ".vst3"},
      {"eco", "component", "Eco.component"},
  };
  for (const auto& c : casos) {
    EXPECT_EQ(nombre_de_plugin(c.producto, c.clave), c.nombre) << c.producto;
  }
}

// Refused: empty, "." and "..", either separator, a drive-style colon, and an embedded NUL.
// Spaces, inner or leading dots such as "..eco", and non-ASCII are allowed.
TEST(Formatos, ProductoDebeSerUnNombreSimple) {
  for (const char* bueno : {"eco", "Eco 2", "eco.pro", "..eco", "é"}) {
    EXPECT_TRUE(producto_valido(bueno)) << bueno;
  }
  // Built with an explicit length so the NUL stays in the string; a const char* would stop at it.
  for (const std::string& malo : std::vector<std::string>{"", ".", "..", "../eco", "a/b", "a\\b", "C:eco", std::string("e\0o", 3)}) {
    EXPECT_FALSE(producto_valido(malo)) << malo;
  }
}

// Expects the first "Version" string anywhere in the text, with a case-sensitive key and no JSON
// unescaping. Surrounding spaces are trimmed, Unicode ones included. There is no version when the
// value is blank, not a string, unterminated or not valid UTF-8.
TEST(Formatos, LeerVersion) {
  Temporal t;
  auto bundle = [&](const std::string& nombre, const std::string& info) {
    auto raiz = t.raiz() / nombre;
    std::filesystem::create_directories(raiz / "Contents" / "Resources");
    escribir(raiz / "Contents" / "Resources" / "moduleinfo.json", info);
    return raiz;
  };
  struct Caso {
    const char* nombre;
    std::string info;
    std::optional<std::string> version;
  } casos[] = {
      {"espacios", "{\"Name\": \"Eco\", \"Version\": \"  1.4.2 \t\"}", "1.4.2"},
      {"sin_analizar_json", "{\"Version\": \"1.0\\n\"}", "1.0\\n"},  // the text, not JSON
      {"primera", "{\"Version\":\"1.0\", \"Version\": \"2.0\"}", "1.0"},
      {"en_otra_clave", "{\"Sub\": {\"Version\" : \"3.1\"}}", "3.1"},
      {"sin_clave", "{\"Name\": \"Eco\"}", std::nullopt},
      {"minusculas", "{\"version\": \"1.0\"}", std::nullopt},
      {"vacia", "{\"Version\": \"   \"}", std::nullopt},
      {"sin_comillas", "{\"Version\": 1}", std::nullopt},
      {"sin_cierre", "{\"Version\": \"1.0", std::nullopt},
      {"no_utf8", "{\"Version\": \"1.0\xff\"}", std::nullopt},
      {"unicode", "{\"Version\": \"\u00a01.0-β\u2003\"}", "1.0-β"},
  };
  for (const auto& c : casos) {
    EXPECT_EQ(leer_version(bundle(c.nombre, c.info)), c.version) << c.nombre;
  }
  std::filesystem::create_directories(t.raiz() / "sin_archivo.vst3" / "Contents");
  EXPECT_EQ(leer_version(t.raiz() / "sin_archivo.vst3"), std::nullopt);
  escribir(t.raiz() / "Eco.clap", "{\"Version\": \"1.0\"}");
  EXPECT_EQ(leer_version(t.raiz() / "Eco.clap"), std::nullopt);  // a plain file has none here
  EXPECT_EQ(leer_version(t.raiz() / "no_existe"), std::nullopt);
}

// "eco" and "Eco" both map to Eco.vst3 and Eco.clap. Otro.vst3 is ignored, and the CLAP item,
// having no moduleinfo.json, reports a null version.
TEST(Instalados, RecorreLaTablaEnOrden) {
  Temporal t;
  Ajustes a = pruebas::ajustes_en(t.raiz());
  EXPECT_EQ(instalados(a, "eco"), Json::array());

  escribir(a.carpeta_clap / "Eco.clap", "binario");
  escribir(a.carpeta_vst3 / "Eco.vst3" / "Contents" / "Resources" / "moduleinfo.json",
           "{\"Version\": \" 1.4.2 \"}");
  escribir(a.carpeta_vst3 / "Otro.vst3", "de otro producto");
  escribir(t.raiz() / "eco.component", "");  // no folder for this format

  Json esperado = Json::parse(R"([
    {"formato": "vst3", "ruta": ")" + (a.carpeta_vst3 / "Eco.vst3").string() + R"(", "version": "1.4.2"},
    {"formato": "clap", "ruta": ")" + (a.carpeta_clap / "Eco.clap").string() + R"(", "version": null}
  ])");
  EXPECT_EQ(instalados(a, "eco").dump(), esperado.dump());
  EXPECT_EQ(instalados(a, "Eco").dump(), esperado.dump());

  // An id that is not one plain name is never turned into a path.
  escribir(t.raiz() / "x.vst3", "");
  // If "../x" were used, it would name x.vst3 in the parent of the VST3 folder, which is the file
  // just written; the empty result shows it was not.
  EXPECT_EQ(instalados(a, "../x"), Json::array());
  EXPECT_EQ(instalados(a, ""), Json::array());
}

}  // namespace
}  // namespace vantrel
