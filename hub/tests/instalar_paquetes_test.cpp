// Unpacking and placement of real packages: archives made by Debian's zip, 7z and libzip, each
// installed (with the sh script run directly) into plug-in folders under a temporary folder.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "fixtures/instalar/apoyo.h"
#include "instalar/desempaquetar.h"
#include "instalar/instalar.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using pruebas::escribir;
using pruebas::leer;

// Shared by Eco.so and Echo.so, and compared byte for byte against the placed file afterwards, so
// it proves the deflated entry was inflated back intact.
const std::string kSo(4096, 'v');  // compressible: the tools deflate it
const std::string kClap = "clap " + std::string(3000, 'c');

// The files a product's build leaves behind, below `dir`.
void arbol(const fs::path& dir) {
  // The tree holds three format items, a text file and a second bundle, Echo.vst3. Each case packs
  // only the names on its command line, so the expected installed and omitted lists follow from
  // that choice.
  escribir(dir / "Eco.vst3" / "Contents" / "x86_64-linux" / "Eco.so", kSo);
  escribir(dir / "Eco.vst3" / "Contents" / "Resources" / "moduleinfo.json", "{\"Version\": \"1.4.2\"}");
  escribir(dir / "Eco.clap", kClap);
  escribir(dir / "Eco.component" / "Contents" / "Info.plist", "<plist/>");
  escribir(dir / "LEEME.txt", std::string(2000, 'l'));
  escribir(dir / "Echo.vst3" / "Contents" / "x86_64-linux" / "Echo.so", kSo);
}

// Runs a packing tool in `taller`/arbol, holding a fresh tree (below `dentro`), and answers the
// bytes of the archive it wrote to `taller`/p.zip.
std::vector<unsigned char> herramienta(const fs::path& taller, const std::string& orden,
                                       const fs::path& dentro = {}) {
  // The tree goes below arbol/dentro, while the command always runs in arbol.
  arbol(taller / "arbol" / dentro);
  // Because the shell first changes into arbol, the relative names on the command line become the
  // archive's entry names. Standard output is discarded, and a nonzero exit fails the test,
  // printing the command.
  EXPECT_EQ(pruebas::ejecutar("cd '" + (taller / "arbol").string() + "' && " + orden + " >/dev/null"), 0)
      << orden;
  return pruebas::bytes_de(taller / "p.zip");
}

// Changes one entry's fields in its local and central headers alike.
void parchear(std::vector<unsigned char>& zip, const std::string& nombre,
              const std::function<void(unsigned char* cabecera, bool central)>& cambio) {
  // A std::string copy lets find and compare scan raw bytes, including NULs. Edits go through
  // zip.data() so they land in the caller's vector.
  std::string bytes(zip.begin(), zip.end());
  // Each occurrence of the name is visited. In ZIP the name follows a fixed 30-byte local header
  // or a 46-byte central header, so stepping back that far and checking the signature finds the
  // header start. Occurrences inside file data fail both checks.
  for (size_t p = bytes.find(nombre); p != std::string::npos; p = bytes.find(nombre, p + 1)) {
    if (p >= 30 && bytes.compare(p - 30, 4, "PK\x03\x04") == 0) cambio(zip.data() + p - 30, false);
    if (p >= 46 && bytes.compare(p - 46, 4, "PK\x01\x02") == 0) cambio(zip.data() + p - 46, true);
  }
}

// ZIP fields are little-endian, so 10 is written as 0A 00 00 00.
void poner32(unsigned char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// Entries ending in '/' are folders, as the disk listings below use them. This is what placing
// Eco.vst3 alone leaves, counting the vst3 plug-in folder itself.
const std::set<std::string> kBundle = {
    "vst3/", "vst3/Eco.vst3/", "vst3/Eco.vst3/Contents/", "vst3/Eco.vst3/Contents/x86_64-linux/",
    "vst3/Eco.vst3/Contents/x86_64-linux/Eco.so", "vst3/Eco.vst3/Contents/Resources/",
    "vst3/Eco.vst3/Contents/Resources/moduleinfo.json"};

// `a` is taken by value, so the union is built on a copy and neither argument changes.
std::set<std::string> con(std::set<std::string> a, const std::set<std::string>& b) {
  a.insert(b.begin(), b.end());
  return a;
}

// One row of the table: how the package bytes are made, and the result, disk and scan it must
// produce.
struct Caso {
  const char* nombre;
  std::function<std::vector<unsigned char>(const fs::path& taller)> paquete;
  std::string respuesta;          // the answer's JSON, or the failure text
  std::set<std::string> disco;    // everything below the test's folder afterwards
  std::vector<std::string> escaneo;  // formats that instalados("eco") then reports
};

// gtest prints a failing parameter by its case name instead of dumping the struct's bytes.
void PrintTo(const Caso& c, std::ostream* os) { *os << c.nombre; }

class Paquetes : public ::testing::TestWithParam<Caso> {};

TEST_P(Paquetes, InstalaYDejaElDiscoComoSeEspera) {
  const Caso& c = GetParam();
  // `t` is the install target whose whole contents are compared. `taller` keeps the packing tools'
  // files out of that listing.
  pruebas::Temporal t;
  pruebas::Temporal taller;
  const auto tmp = t.raiz() / "tmp";
  fs::create_directories(tmp);
  // TMPDIR points inside the checked tree, so the extraction folder would show up in the listing
  // if it were left behind.
  setenv("TMPDIR", tmp.c_str(), 1);
  Ajustes a = pruebas::ajustes_en(t.raiz());

  auto bytes = c.paquete(taller.raiz());
  std::vector<std::string> avisos;
  // Events are collected by name. In every case here they must come with a null payload.
  auto r = instalar_paquete(a, [&](const std::string& e, const Json& carga) {
    EXPECT_TRUE(carga.is_null());
    avisos.push_back(e);
  }, bytes);

  // One string covers both outcomes: the JSON dump on success, the failure text otherwise.
  EXPECT_EQ(r.ok() ? r->dump() : r.fallo(), c.respuesta);
  // "pidiendo-permisos" must appear exactly once when something was placed, and not at all when
  // nothing was, including on failures.
  bool coloco = r.ok() && !(*r)["instalados"].empty();
  EXPECT_EQ(avisos, coloco ? std::vector<std::string>{"pidiendo-permisos"} : std::vector<std::string>{});
  // The extraction folder is gone, whatever happened.
  EXPECT_EQ(pruebas::contenido(t.raiz()), con(c.disco, {"tmp/"}));
  std::vector<std::string> escaneo;
  // The scan's formats are kept in the order it reports them, so the order is part of the
  // expectation.
  for (const auto& i : instalados(a, "eco")) escaneo.push_back(i["formato"]);
  EXPECT_EQ(escaneo, c.escaneo);
  // The content check runs only for cases whose listing includes the file, since `leer` needs it
  // to exist.
  if (c.disco.count("vst3/Eco.vst3/Contents/x86_64-linux/Eco.so")) {
    EXPECT_EQ(leer(a.carpeta_vst3 / "Eco.vst3" / "Contents" / "x86_64-linux" / "Eco.so"), kSo);
  }
  if (c.disco.count("clap/Eco.clap")) {
    EXPECT_EQ(leer(a.carpeta_clap / "Eco.clap"), kClap);
  }
}

// The last argument turns each case's nombre into the test's name suffix.
INSTANTIATE_TEST_SUITE_P(
    Tabla, Paquetes,
    ::testing::Values(
        Caso{"BundleYArchivo_zip",
             [](const fs::path& d) { return herramienta(d, "zip -q -r -X ../p.zip Eco.vst3 Eco.clap"); },
             R"({"instalados":["Eco.vst3","Eco.clap"],"omitidos":[]})",
             con(kBundle, {"clap/", "clap/Eco.clap"}), {"vst3", "clap"}},
        Caso{"AudioUnitYLeeme_zip",
             [](const fs::path& d) {
               // Eco.component and LEEME.txt have no Linux format, so they are reported as
               // omitted, and only the VST3 bundle is placed.
               arbol(d / "arbol");
               EXPECT_EQ(pruebas::ejecutar("cd '" + (d / "arbol").string() +
                                           "' && zip -q -r -X ../p.zip Eco.component Eco.vst3 LEEME.txt"),
                         0);
               return pruebas::bytes_de(d / "p.zip");
             },
             R"({"instalados":["Eco.vst3"],"omitidos":["Eco.component","LEEME.txt"]})", kBundle, {"vst3"}},
        Caso{"CarpetaEnvolvente_zip",
             [](const fs::path& d) {
               // Wrapping the whole tree in Eco leaves "Eco" as the only top-level item. It has no
               // format, so nothing is placed and no event fires.
               arbol(d / "arbol" / "Eco");
               EXPECT_EQ(pruebas::ejecutar("cd '" + (d / "arbol").string() + "' && zip -q -r -X ../p.zip Eco"), 0);
               return pruebas::bytes_de(d / "p.zip");
             },
             R"({"instalados":[],"omitidos":["Eco"]})", {}, {}},
        Caso{"ExtensionEnMayusculas_7z",
             [](const fs::path& d) {
               // The bundle with an uppercase extension is placed under its own spelling, yet the
               // scan for eco then reports no format.
               escribir(d / "arbol" / "Eco.VST3" / "Contents" / "x86_64-linux" / "Eco.so", kSo);
               EXPECT_EQ(pruebas::ejecutar("cd '" + (d / "arbol").string() +
                                           "' && 7z a -tzip -bd ../p.zip Eco.VST3 >/dev/null"),
                         0);
               return pruebas::bytes_de(d / "p.zip");
             },
             R"({"instalados":["Eco.VST3"],"omitidos":[]})",
             {"vst3/", "vst3/Eco.VST3/", "vst3/Eco.VST3/Contents/", "vst3/Eco.VST3/Contents/x86_64-linux/",
              "vst3/Eco.VST3/Contents/x86_64-linux/Eco.so"},
             {}},
        Caso{"NombresPeligrosos_libzip",
             [](const fs::path&) {
               // Names with parent steps, drive letters, absolute or UNC-style roots, or "c:" are
               // dropped without appearing in omitidos. Only the plain Eco.clap is placed.
               return pruebas::zip_con({{"../evil.dll", "mal"},
                                        {"C:\\x.dll", "mal"},
                                        {"/abs.clap", "mal"},
                                        {"\\\\servidor\\x.clap", "mal"},
                                        {"Eco.vst3/../../evil.clap", "mal"},
                                        {"Eco.clap", kClap},
                                        {"c:x.vst3", "mal"}});
             },
             R"({"instalados":["Eco.clap"],"omitidos":[]})", {"clap/", "clap/Eco.clap"}, {"clap"}},
        Caso{"PuntosYBarrasInversas_libzip",
             [](const fs::path&) {
               // Backslashes act as separators, and "." and "tmp/.." collapse, so the first two
               // entries rebuild exactly the kBundle layout.
               return pruebas::zip_con({{"Eco.vst3\\Contents\\.\\x86_64-linux\\\\Eco.so", kSo},
                                        {"Eco.vst3/Contents/tmp/../Resources/moduleinfo.json",
                                         "{\"Version\": \"1.4.2\"}"},
                                        {"./Eco.clap", kClap}});
             },
             // A leading "." is an item of its own, without a format.
             R"({"instalados":["Eco.vst3"],"omitidos":["."]})", kBundle, {"vst3"}},
        Caso{"ArchivoVacio",
             [](const fs::path&) {
               // A lone end-of-central-directory record is the 4-byte signature plus 18 zero
               // bytes, 22 in all, which declares zero entries. It opens as an empty archive and
               // places nothing.
               std::string eocd("PK\x05\x06", 4);
               eocd.append(18, '\0');
               return std::vector<unsigned char>(eocd.begin(), eocd.end());
             },
             R"({"instalados":[],"omitidos":[]})", {}, {}},
        Caso{"CeroBytes", [](const fs::path&) { return std::vector<unsigned char>(); },
             "el paquete no se pudo abrir: Not a zip archive", {}, {}},
        Caso{"NoEsZip", [](const fs::path&) { return std::vector<unsigned char>{'h', 'o', 'l', 'a'}; },
             "el paquete no se pudo abrir: Not a zip archive", {}, {}},
        Caso{"OtroNombreQueElProducto_zip",
             [](const fs::path& d) {
               // Only Echo.vst3 is packed. It is placed by its own name, whatever the product is
               // called.
               arbol(d / "arbol");
               EXPECT_EQ(pruebas::ejecutar("cd '" + (d / "arbol").string() + "' && zip -q -r -X ../p.zip Echo.vst3"), 0);
               return pruebas::bytes_de(d / "p.zip");
             },
             R"({"instalados":["Echo.vst3"],"omitidos":[]})",
             {"vst3/", "vst3/Echo.vst3/", "vst3/Echo.vst3/Contents/", "vst3/Echo.vst3/Contents/x86_64-linux/",
              "vst3/Echo.vst3/Contents/x86_64-linux/Echo.so"},
             {}},  // installed, but not where the scan of product eco looks
        Caso{"EnlaceSimbolico_zip",
             [](const fs::path& d) {
               escribir(d / "arbol" / "Eco.clap", kClap);
               fs::create_directories(d / "arbol" / "Eco.vst3");
               // `-y` makes zip store the symlink as a link instead of the file it points to. The
               // expected listing shows enlace as a non-folder entry inside the placed bundle.
               fs::create_symlink("/etc/passwd", d / "arbol" / "Eco.vst3" / "enlace");
               EXPECT_EQ(pruebas::ejecutar("cd '" + (d / "arbol").string() + "' && zip -q -r -y -X ../p.zip Eco.vst3 Eco.clap"), 0);
               return pruebas::bytes_de(d / "p.zip");
             },
             R"({"instalados":["Eco.vst3","Eco.clap"],"omitidos":[]})",
             {"vst3/", "vst3/Eco.vst3/", "vst3/Eco.vst3/enlace", "clap/", "clap/Eco.clap"}, {"vst3", "clap"}},
        Caso{"NombreConNul_libzip",
             [](const fs::path&) {
               auto zip = pruebas::zip_con({{"Eco@.clap", "mal"}, {"Eco.clap", kClap}});
               // '@' is the name's fourth byte (index 3), so writing 0 at header start plus header
               // size plus 3 puts a NUL inside that name in both headers. That entry is dropped
               // while the real Eco.clap installs.
               parchear(zip, "Eco@.clap", [](unsigned char* h, bool central) { h[(central ? 46 : 30) + 3] = 0; });
               return zip;
             },
             R"({"instalados":["Eco.clap"],"omitidos":[]})", {"clap/", "clap/Eco.clap"}, {"clap"}},
        Caso{"Cifrado_zip",
             [](const fs::path& d) { return herramienta(d, "zip -q -r -X -P secreto ../p.zip Eco.clap"); },
             "No password provided", {}, {}},
        Caso{"MetodoPPMdEnUnItemOmitido_7z",
             [](const fs::path& d) {
               arbol(d / "arbol");
               // Only LEEME.txt is stored, with PPMd. Although that item would be omitted, the
               // whole install still fails with this text and nothing is placed.
               EXPECT_EQ(pruebas::ejecutar("cd '" + (d / "arbol").string() +
                                           "' && 7z a -tzip -mm=PPMd -bd ../p.zip LEEME.txt >/dev/null"),
                         0);
               return pruebas::bytes_de(d / "p.zip");
             },
             "Compression method not supported", {}, {}},
        Caso{"MetodoBZip2_7z",
             [](const fs::path& d) {
               arbol(d / "arbol");
               // BZip2 on the one item to be placed fails the same way.
               EXPECT_EQ(pruebas::ejecutar("cd '" + (d / "arbol").string() +
                                           "' && 7z a -tzip -mm=BZip2 -bd ../p.zip Eco.clap >/dev/null"),
                         0);
               return pruebas::bytes_de(d / "p.zip");
             },
             "Compression method not supported", {}, {}},
        Caso{"CrcCorrupto_libzip",
             [](const fs::path&) {
               auto zip = pruebas::zip_con({{"Eco.clap", kClap}});
               // The CRC-32 field sits at offset 14 in the local header and 16 in the central one.
               // Flipping its low byte in both keeps the headers agreeing with each other but not
               // with the data.
               parchear(zip, "Eco.clap", [](unsigned char* h, bool central) { h[central ? 16 : 14] ^= 0xFF; });
               return zip;
             },
             "CRC error", {}, {}},
        Caso{"TamanoDeclaradoFalso_libzip",
             [](const fs::path&) {
               // One MiB of zeros deflates to very little, so a declared size of 10 is far below
               // what inflating yields.
               auto zip = pruebas::zip_con({{"Eco.clap", std::string(1 << 20, '\0')}});
               // The uncompressed-size field is at offset 22 locally and 24 centrally. The failure
               // names the entry whose output exceeds it.
               parchear(zip, "Eco.clap", [](unsigned char* h, bool central) { poner32(h + (central ? 24 : 22), 10); });
               return zip;
             },
             "Zip archive inconsistent: Eco.clap is larger than declared", {}, {}},
        Caso{"Truncado_zip",
             [](const fs::path& d) {
               auto zip = herramienta(d, "zip -q -r -X ../p.zip Eco.vst3 Eco.clap");
               // Halving the file cuts off the central directory at its end, so it fails like a
               // file that is not a zip at all.
               zip.resize(zip.size() / 2);
               return zip;
             },
             "el paquete no se pudo abrir: Not a zip archive", {}, {}}),
    [](const auto& info) { return std::string(info.param.nombre); });

// `item` is the first component left after normalisation, and `ruta` joins the kept components
// with '/'. So "./Eco.vst3/x" keeps "." as the item but drops it from the path. A drive-letter
// form is refused, while a colon later in a name, as in "Eco:x.clap", is kept.
TEST(NombreSeguro, Tabla) {
  struct C {
    std::string crudo;
    std::optional<std::string> item;  // none: refused
    std::string ruta;
  } casos[] = {
      {"Eco.vst3/Contents/x", "Eco.vst3", "Eco.vst3/Contents/x"},
      {"Eco.vst3\\Contents\\x", "Eco.vst3", "Eco.vst3/Contents/x"},
      {"Eco.vst3//./Contents/", "Eco.vst3", "Eco.vst3/Contents"},
      {"a/../Eco.clap", "Eco.clap", "Eco.clap"},
      {"./Eco.vst3/x", ".", "Eco.vst3/x"},
      {"../x", std::nullopt, ""},
      {"a/../../x", std::nullopt, ""},
      {"a/..", std::nullopt, ""},
      {"/etc/x", std::nullopt, ""},
      {"\\x", std::nullopt, ""},
      {"C:\\x.dll", std::nullopt, ""},
      {"C:x.dll", std::nullopt, ""},
      {"", std::nullopt, ""},
      {std::string("a\0b", 3), std::nullopt, ""},
      {"Eco:x.clap", "Eco:x.clap", "Eco:x.clap"},
  };
  for (const auto& c : casos) {
    auto s = nombre_seguro(c.crudo);
    // ASSERT stops at the first mismatch in acceptance, because the lines after it dereference
    // `item`.
    ASSERT_EQ(s.has_value(), c.item.has_value()) << c.crudo;
    if (!s) continue;
    EXPECT_EQ(s->item, *c.item) << c.crudo;
    std::string ruta;
    for (const auto& p : s->componentes) ruta += (ruta.empty() ? "" : "/") + p;
    EXPECT_EQ(ruta, c.ruta) << c.crudo;
  }
}

TEST(CarpetaDeExtraccion, PrivadaYRecreada) {
  pruebas::Temporal t;
  setenv("TMPDIR", t.raiz().c_str(), 1);
  auto carpeta = carpeta_de_extraccion();
  // The folder's name carries the process id, below whatever TMPDIR says.
  EXPECT_EQ(carpeta, t.raiz() / ("vantrel-" + std::to_string(getpid())));
  // A leftover file in a subfolder must be cleared by the next preparation.
  escribir(carpeta / "resto" / "de antes", "x");
  ASSERT_TRUE(preparar_carpeta(carpeta).ok());
  EXPECT_TRUE(fs::is_empty(carpeta));
  // owner_all means read, write and search for the owner only, with nothing for group or others.
  EXPECT_EQ(fs::status(carpeta).permissions(), fs::perms::owner_all);

  // Something in its place that cannot be removed is never taken over.
  fs::remove(carpeta);
  // A regular file now stands where the folder goes. `chattr +i` makes it immutable, and the
  // ASSERT requires that step to succeed.
  escribir(carpeta, "");
  ASSERT_EQ(pruebas::ejecutar("chattr +i '" + carpeta.string() + "' 2>/dev/null"), 0);
  auto r = preparar_carpeta(carpeta);
  ASSERT_FALSE(r.ok());
  // The text ends with the system's message for the path that already exists.
  EXPECT_EQ(r.fallo(), "no se pudo preparar una carpeta temporal: File exists");
}

}  // namespace
}  // namespace vantrel
