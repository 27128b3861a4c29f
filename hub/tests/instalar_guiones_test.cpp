// The placement and removal scripts: PowerShell byte for byte, sh run for real, and the
// meaning of their exit codes.
#include <gtest/gtest.h>

#include "fixtures/instalar/apoyo.h"
#include "instalar/guiones.h"
#include "plataforma/plataforma.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using pruebas::escribir;
using pruebas::leer;

// Prepends the UTF-8 byte-order mark and ends every line, the last one too, with CRLF.
std::string lineas_crlf(const std::vector<std::string>& lineas) {
  std::string t = "\xEF\xBB\xBF";
  for (const auto& l : lineas) t += l + "\r\n";
  return t;
}

// Wraps the text in single quotes and doubles any quote inside. The invalid byte 0xFF becomes
// U+FFFD (EF BF BD). The staging path appends ".vantrel-nuevo" to the full name, whether the path
// uses Windows or POSIX separators.
TEST(GuionesPowerShell, CitarYRutaProvisional) {
  EXPECT_EQ(citar_ps("C:\\Users\\O'Neil\\x"), "'C:\\Users\\O''Neil\\x'");
  EXPECT_EQ(citar_ps("a''b"), "'a''''b'");
  EXPECT_EQ(citar_ps(std::string("bad\xff")), "'bad\xEF\xBF\xBD'");  // replaced, not passed raw
  EXPECT_EQ(ruta_provisional("C:\\Program Files\\Common Files\\VST3\\Eco.vst3").string(),
            "C:\\Program Files\\Common Files\\VST3\\Eco.vst3.vantrel-nuevo");
  EXPECT_EQ(ruta_provisional("/usr/lib/vst3/Eco.vst3").string(), "/usr/lib/vst3/Eco.vst3.vantrel-nuevo");
}

// Expects every item to be copied to its staging path before any installed item is touched; only
// then is each old item removed (a failure there throws EN_USO) and the staged copy moved in. The
// catch block deletes all staged copies and exits 3 for EN_USO, 2 otherwise.
TEST(GuionesPowerShell, ColocacionByteAByte) {
  const std::string tmp = "C:\\Users\\O'Neil\\AppData\\Local\\Temp\\vantrel-4812\\";
  std::vector<Colocacion> plan = {
      {tmp + "Eco.vst3", "C:\\Program Files\\Common Files\\VST3",
       "C:\\Program Files\\Common Files\\VST3\\Eco.vst3"},
      {tmp + "D'Eco.clap", "C:\\Program Files\\Common Files\\CLAP",
       "C:\\Program Files\\Common Files\\CLAP\\D'Eco.clap"},
  };
  // o is the quoted temporary prefix left open; each expected line closes it with the item name
  // and a quote.
  const std::string o = "'C:\\Users\\O''Neil\\AppData\\Local\\Temp\\vantrel-4812\\";
  const std::string v = "'C:\\Program Files\\Common Files\\VST3'";
  const std::string c = "'C:\\Program Files\\Common Files\\CLAP'";
  const std::string dv = "'C:\\Program Files\\Common Files\\VST3\\Eco.vst3'";
  const std::string dc = "'C:\\Program Files\\Common Files\\CLAP\\D''Eco.clap'";
  const std::string pv = "'C:\\Program Files\\Common Files\\VST3\\Eco.vst3.vantrel-nuevo'";
  const std::string pc = "'C:\\Program Files\\Common Files\\CLAP\\D''Eco.clap.vantrel-nuevo'";
  EXPECT_EQ(guion_colocacion_ps(plan),
            lineas_crlf({
                "$ErrorActionPreference = 'Stop'",
                "$nuevos = @(" + pv + ", " + pc + ")",
                "try {",
                "  New-Item -ItemType Directory -Force -Path " + v + " | Out-Null",
                "if (Test-Path -LiteralPath " + pv + ") { Remove-Item -LiteralPath " + pv + " -Recurse -Force }",
                "Copy-Item -LiteralPath " + o + "Eco.vst3' -Destination " + pv + " -Recurse -Force",
                "  New-Item -ItemType Directory -Force -Path " + c + " | Out-Null",
                "if (Test-Path -LiteralPath " + pc + ") { Remove-Item -LiteralPath " + pc + " -Recurse -Force }",
                "Copy-Item -LiteralPath " + o + "D''Eco.clap' -Destination " + pc + " -Recurse -Force",
                "  if (Test-Path -LiteralPath " + dv + ") {",
                "try { Remove-Item -LiteralPath " + dv + " -Recurse -Force } catch { throw 'EN_USO' }",
                "  }",
                "Move-Item -LiteralPath " + pv + " -Destination " + dv,
                "  if (Test-Path -LiteralPath " + dc + ") {",
                "try { Remove-Item -LiteralPath " + dc + " -Recurse -Force } catch { throw 'EN_USO' }",
                "  }",
                "Move-Item -LiteralPath " + pc + " -Destination " + dc,
                "  exit 0",
                "} catch {",
                "foreach ($n in $nuevos) { Remove-Item -LiteralPath $n -Recurse -Force -ErrorAction SilentlyContinue }",
                "if ($_.Exception.Message -eq 'EN_USO') { exit 3 }",
                "  exit 2",
                "}",
            }));
}

// Expects every item to be removed in order, and any failure to exit 3.
TEST(GuionesPowerShell, BorradoByteAByte) {
  EXPECT_EQ(guion_borrado_ps({"C:\\Program Files\\Common Files\\VST3\\Eco.vst3",
                              "C:\\Program Files\\Common Files\\CLAP\\O'Eco.clap"}),
            lineas_crlf({
                "$ErrorActionPreference = 'Stop'",
                "try {",
                "  Remove-Item -LiteralPath 'C:\\Program Files\\Common Files\\VST3\\Eco.vst3' -Recurse -Force",
                "  Remove-Item -LiteralPath 'C:\\Program Files\\Common Files\\CLAP\\O''Eco.clap' -Recurse -Force",
                "  exit 0",
                "} catch { exit 3 }",
            }));
}

TEST(GuionesSh, CitarSobreviveAlShell) {
  pruebas::Temporal t;
  const auto salida = t.raiz() / "salida";
  // Each path goes through the shell and back via printf '%s'. The set covers quotes, $,
  // backticks, a newline, ";", and "-n", which stays an argument and is not read as an option.
  for (std::string ruta : {"/tmp/O'Neil", "/tmp/a b$HOME`id`\"x\"", "/tmp/''", "/tmp/\\n\n;rm -rf /", "-n"}) {
    auto r = plataforma::ejecutar_guion("printf '%s' " + citar_sh(ruta) + " > " + citar_sh(salida),
                                        Elevacion::Directo);
    ASSERT_TRUE(r.ok()) << r.fallo();
    EXPECT_EQ(*r, 0) << ruta;
    EXPECT_EQ(leer(salida), ruta);
  }
  // An embedded quote closes the quoted text, adds an escaped quote, and reopens: ' becomes '\''.
  EXPECT_EQ(citar_sh("/a/O'Neil"), "'/a/O'\\''Neil'");
}

// Two items under a folder whose name needs quoting: the old versions installed, the new ones
// extracted.
class Colocar : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder name holds a quote, a space and "$dir", so every path in the script has to be
    // quoted.
    raiz = t.raiz() / "O'Neil $dir";
    vst3 = raiz / "sistema" / "vst3";
    clap = raiz / "sistema" / "clap";
    escribir(raiz / "extraido" / "Eco.vst3" / "Contents" / "version", "nueva");
    escribir(raiz / "extraido" / "Eco.clap", "nueva");
    plan = {{raiz / "extraido" / "Eco.vst3", vst3, vst3 / "Eco.vst3"},
            {raiz / "extraido" / "Eco.clap", clap, clap / "Eco.clap"}};
  }
  // The old bundle has a "sobra" file that the new one lacks, so a merge instead of a replacement
  // would show.
  void instalar_viejas() {
    escribir(vst3 / "Eco.vst3" / "Contents" / "version", "vieja");
    escribir(vst3 / "Eco.vst3" / "Contents" / "sobra", "vieja");
    escribir(clap / "Eco.clap", "vieja");
  }
  // Gives the script's exit code, or -1 when it could not run; it is empty when the shell ended
  // with no exit code.
  std::optional<int> correr() {
    auto r = plataforma::ejecutar_guion(guion_colocacion_sh(plan), Elevacion::Directo);
    EXPECT_TRUE(r.ok()) << r.fallo();
    return r.ok() ? *r : std::optional<int>(-1);
  }
  std::set<std::string> sistema() { return pruebas::contenido(raiz / "sistema"); }

  pruebas::Temporal t;
  fs::path raiz, vst3, clap;
  std::vector<Colocacion> plan;
};

// Staging and aside folders left by an earlier run must be gone afterwards. "sobra" must be gone
// as well, and the missing CLAP folder created.
TEST_F(Colocar, ReemplazaAmbosYCreaLaCarpetaQueFalta) {
  escribir(vst3 / "Eco.vst3" / "Contents" / "version", "vieja");
  escribir(vst3 / "Eco.vst3" / "Contents" / "sobra", "vieja");
  escribir(vst3 / "Eco.vst3.vantrel-nuevo" / "resto", "de un intento anterior");
  escribir(vst3 / "Eco.vst3.vantrel-viejo" / "Contents" / "resto", "de un intento anterior");
  // No clap folder yet.
  EXPECT_EQ(correr(), 0);
  EXPECT_EQ(sistema(), (std::set<std::string>{"vst3/", "vst3/Eco.vst3/", "vst3/Eco.vst3/Contents/",
                                               "vst3/Eco.vst3/Contents/version", "clap/", "clap/Eco.clap"}));
  EXPECT_EQ(leer(vst3 / "Eco.vst3" / "Contents" / "version"), "nueva");
  EXPECT_EQ(leer(clap / "Eco.clap"), "nueva");
  EXPECT_TRUE(fs::exists(raiz / "extraido" / "Eco.clap"));  // copied, not moved away
}

// Skipped when chattr is unavailable. The VST3 item is replaced before the CLAP removal fails, and
// the script exits 3.
TEST_F(Colocar, DestinoQueNoSePuedeBorrarSale3) {
  instalar_viejas();
  if (pruebas::ejecutar("chattr +i " + citar_sh(clap / "Eco.clap") + " 2>/dev/null") != 0) {
    GTEST_SKIP() << "chattr +i is not available on this file system";
  }
  EXPECT_EQ(correr(), 3);
  // The VST3 item was replaced before the failure and stays new; the CLAP item stays old; no
  // staging copy is left.
  EXPECT_EQ(sistema(), (std::set<std::string>{"vst3/", "vst3/Eco.vst3/", "vst3/Eco.vst3/Contents/",
                                               "vst3/Eco.vst3/Contents/version", "clap/", "clap/Eco.clap"}));
  EXPECT_EQ(leer(vst3 / "Eco.vst3" / "Contents" / "version"), "nueva");
  EXPECT_EQ(leer(clap / "Eco.clap"), "vieja");
}

TEST_F(Colocar, UnBundleQueNoSeBorraEnteroNoQuedaAMedias) {
  instalar_viejas();
  if (pruebas::ejecutar("chattr +i " + citar_sh(vst3 / "Eco.vst3" / "Contents" / "sobra") + " 2>/dev/null") != 0) {
    GTEST_SKIP() << "chattr +i is not available on this file system";
  }
  // The old bundle is moved aside whole, so the new one takes its place; only what could not
  // be deleted of the old one stays, under a name no host loads.
  EXPECT_EQ(correr(), 0);
  EXPECT_EQ(sistema(), (std::set<std::string>{"vst3/", "vst3/Eco.vst3/", "vst3/Eco.vst3/Contents/",
                                               "vst3/Eco.vst3/Contents/version", "vst3/Eco.vst3.vantrel-viejo/",
                                               "vst3/Eco.vst3.vantrel-viejo/Contents/",
                                               "vst3/Eco.vst3.vantrel-viejo/Contents/sobra", "clap/",
                                               "clap/Eco.clap"}));
  EXPECT_EQ(leer(vst3 / "Eco.vst3" / "Contents" / "version"), "nueva");
  EXPECT_EQ(leer(clap / "Eco.clap"), "nueva");
}

// All copies come before any replacement, so a copy that fails exits 2 with both old items
// untouched.
TEST_F(Colocar, FalloAlCopiarNoTocaLoInstalado) {
  instalar_viejas();
  fs::remove(raiz / "extraido" / "Eco.clap");  // the second copy fails, after the first exists
  EXPECT_EQ(correr(), 2);
  EXPECT_EQ(sistema(), (std::set<std::string>{"vst3/", "vst3/Eco.vst3/", "vst3/Eco.vst3/Contents/",
                                               "vst3/Eco.vst3/Contents/version", "vst3/Eco.vst3/Contents/sobra",
                                               "clap/", "clap/Eco.clap"}));
  EXPECT_EQ(leer(vst3 / "Eco.vst3" / "Contents" / "version"), "vieja");
  EXPECT_EQ(leer(clap / "Eco.clap"), "vieja");
}

// Removes only the listed items, leaving their folders and the user's presets.
TEST(GuionesSh, Borrado) {
  pruebas::Temporal t;
  auto a = t.raiz() / "vst3" / "O'Eco.vst3";
  auto b = t.raiz() / "clap" / "O'Eco.clap";
  escribir(a / "Contents" / "x", "x");
  escribir(b, "x");
  escribir(t.raiz() / "presets" / "Eco.preset", "del usuario");
  auto r = plataforma::ejecutar_guion(guion_borrado_sh({a, b}), Elevacion::Directo);
  ASSERT_TRUE(r.ok()) << r.fallo();
  EXPECT_EQ(*r, 0);
  EXPECT_EQ(pruebas::contenido(t.raiz()),
            (std::set<std::string>{"vst3/", "clap/", "presets/", "presets/Eco.preset"}));

  escribir(a / "Contents" / "x", "x");
  escribir(b, "x");
  if (pruebas::ejecutar("chattr +i " + citar_sh(b) + " 2>/dev/null") != 0) {
    GTEST_SKIP() << "chattr +i is not available on this file system";
  }
  r = plataforma::ejecutar_guion(guion_borrado_sh({a, b}), Elevacion::Directo);
  ASSERT_TRUE(r.ok()) << r.fallo();
  // a is removed before b fails, and the script exits 3 without putting a back.
  EXPECT_EQ(*r, 3);
  EXPECT_FALSE(fs::exists(a));
  EXPECT_TRUE(fs::exists(b));
}

// The exit code passes through as is, and an empty result means the shell was killed by a signal.
TEST(Elevar, CodigoDeSalidaDelGuion) {
  struct Caso {
    std::string guion;
    std::optional<int> codigo;
  } casos[] = {
      {"exit 0", 0},
      {"exit 3", 3},
      {"true", 0},
      {"exit 200", 200},
      {"kill -9 $$", std::nullopt},  // no exit code at all
  };
  for (const auto& c : casos) {
    auto r = plataforma::ejecutar_guion(c.guion, Elevacion::Directo);
    ASSERT_TRUE(r.ok()) << r.fallo();
    EXPECT_EQ(*r, c.codigo) << c.guion;
  }
  // A script far larger than a pipe's buffer reaches the shell whole.
  std::string largo(1 << 20, '\n');
  auto r = plataforma::ejecutar_guion("x=1\n" + largo + "exit 7", Elevacion::Directo);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, 7);
  // A shell that stops reading early does not take the caller down.
  r = plataforma::ejecutar_guion("exit 5\n" + largo, Elevacion::Directo);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, 5);
}

// 0 is success and 3 is the in-use text in either mode. 126 and 127 give the refusal text passed
// in, but only under pkexec. Any other code, or none, gives the generic text with the number or
// "desconocido".
TEST(Elevar, TraducirSalida) {
  const std::string rechazo = "Hace falta permiso de administrador para desinstalar. No se ha borrado nada.";
  const std::string otro = "no se pudo completar la instalación como administrador (código ";
  struct Caso {
    std::optional<int> codigo;
    Elevacion elevacion;
    std::optional<std::string> fallo;  // none: success
  } casos[] = {
      {0, Elevacion::Pkexec, std::nullopt},
      {0, Elevacion::Directo, std::nullopt},
      {3, Elevacion::Pkexec, kEnUso},
      {3, Elevacion::Directo, kEnUso},
      {126, Elevacion::Pkexec, rechazo},
      {127, Elevacion::Pkexec, rechazo},
      {126, Elevacion::Directo, otro + "126)."},  // only pkexec speaks of a refused prompt
      {2, Elevacion::Pkexec, otro + "2)."},
      {1, Elevacion::Pkexec, otro + "1)."},
      {-1073741510, Elevacion::Pkexec, otro + "-1073741510)."},
      {std::nullopt, Elevacion::Pkexec, otro + "desconocido)."},
  };
  for (const auto& c : casos) {
    auto r = traducir_salida(c.codigo, c.elevacion, rechazo);
    if (c.fallo) {
      // value_or only gives the failure message something to print when there is no code.
      ASSERT_FALSE(r.ok()) << c.codigo.value_or(-999);
      EXPECT_EQ(r.fallo(), *c.fallo);
    } else {
      EXPECT_TRUE(r.ok()) << r.fallo();
    }
  }
  EXPECT_EQ(std::string(kEnUso),
            "Windows no dejó reemplazar el plugin porque está en uso. Cierra el programa de audio "
            "que lo tenga abierto y vuelve a intentarlo.");
}

// With pkexec missing from PATH, the launch itself fails and reports the system error. PATH is
// restored before asserting, so a failure cannot leave it changed.
TEST(Elevar, SinPkexecNoSePuedePedirPermiso) {
  Ajustes a;
  a.elevacion = Elevacion::Pkexec;
  const std::string path = getenv("PATH");
  setenv("PATH", "/nonexistent", 1);
  auto r = ejecutar_elevado(a, "exit 0", kRechazoInstalar);
  setenv("PATH", path.c_str(), 1);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.fallo(), "no se pudo pedir permiso de administrador: No such file or directory");
}

}  // namespace
}  // namespace vantrel
