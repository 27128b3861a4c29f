/*
 * Builds the PowerShell and POSIX sh scripts that place or remove plug-in items in the system
 * folders, and runs an sh script with administrator rights. Placement has two phases: every item
 * is first copied to its staging name "<destino>.vantrel-nuevo", and destinations are replaced
 * only after all the copies exist; on failure the staging copies are deleted. Paths reach a script
 * only through citar_ps or citar_sh. ejecutar_elevado hands the script to the platform runner,
 * then traducir_salida turns the exit code into success, the in-use message, the caller's refusal
 * text or a generic failure.
 */
#include "instalar/guiones.h"

#include "instalar/formatos.h"
#include "plataforma/plataforma.h"

namespace vantrel {
namespace fs = std::filesystem;

namespace {

// Collects lines, each made of pieces and ended with the given line end. (Appending pieces
// instead of adding strings also keeps GCC 12's -Wrestrict false alarm away at -O3.)
class Texto {
 public:
  explicit Texto(std::string fin) : fin_(std::move(fin)) {}
  template <class... Piezas>
  Texto& linea(const Piezas&... piezas) {
    (texto_.append(piezas), ...);
    texto_.append(fin_);
    return *this;
  }
  // Moves the text out, so it is meant to be called once, when the script is finished.
  std::string tomar() { return std::move(texto_); }

 private:
  std::string fin_;
  std::string texto_;
};

}  // namespace

std::string citar_ps(const fs::path& ruta) {
  std::string fuera = "'";
  // Goes through texto_de_ruta, so ill-formed bytes become U+FFFD; inside PowerShell single quotes
  // a doubled quote is literal, so O'Neil becomes 'O''Neil'.
  for (char c : texto_de_ruta(ruta)) {
    fuera += c;
    if (c == '\'') fuera += '\'';
  }
  return fuera + "'";
}

std::string citar_sh(const fs::path& ruta) {
  std::string fuera = "'";
  // Uses the raw native bytes so sh sees the exact path; '\'' closes the quote, adds an escaped
  // quote and reopens, so it's becomes 'it'\''s'.
  for (char c : ruta.native()) {
    if (c == '\'') {
      fuera += "'\\''";
    } else {
      fuera += c;
    }
  }
  return fuera + "'";
}

fs::path ruta_provisional(const fs::path& destino) {
  // Appends to the whole name rather than replacing the extension: Eco.vst3 becomes
  // Eco.vst3.vantrel-nuevo.
  return fs::path(destino.native() + ".vantrel-nuevo");
}

fs::path ruta_apartada(const fs::path& destino) {
  return fs::path(destino.native() + ".vantrel-viejo");
}

std::string guion_colocacion_ps(const std::vector<Colocacion>& plan) {
  Texto t("\r\n");
  std::string nuevos;
  for (const auto& c : plan) {
    // Builds a comma-separated PowerShell array; an empty plan gives @().
    if (!nuevos.empty()) nuevos.append(", ");
    nuevos.append(citar_ps(ruta_provisional(c.destino)));
  }
  // Stop turns every cmdlet error into a terminating one, so each failure reaches the catch block.
  t.linea("$ErrorActionPreference = 'Stop'");
  t.linea("$nuevos = @(", nuevos, ")");
  t.linea("try {");
  for (const auto& c : plan) {
    const std::string provisional = citar_ps(ruta_provisional(c.destino));
    t.linea("  New-Item -ItemType Directory -Force -Path ", citar_ps(c.carpeta), " | Out-Null");
    // A staging copy left from an earlier run is removed first, so the copy lands at the staging
    // name and not inside an existing folder.
    t.linea("if (Test-Path -LiteralPath ", provisional, ") { Remove-Item -LiteralPath ", provisional,
            " -Recurse -Force }");
    t.linea("Copy-Item -LiteralPath ", citar_ps(c.origen), " -Destination ", provisional,
            " -Recurse -Force");
  }
  for (const auto& c : plan) {
    const std::string destino = citar_ps(c.destino);
    t.linea("  if (Test-Path -LiteralPath ", destino, ") {");
    // A failed removal is rethrown as 'EN_USO' so the catch block can tell it apart and exit with
    // 3.
    t.linea("try { Remove-Item -LiteralPath ", destino, " -Recurse -Force } catch { throw 'EN_USO' }");
    t.linea("  }");
    t.linea("Move-Item -LiteralPath ", citar_ps(ruta_provisional(c.destino)), " -Destination ", destino);
  }
  t.linea("  exit 0");
  t.linea("} catch {");
  // Removes every staging path; SilentlyContinue skips any that were never created.
  t.linea("foreach ($n in $nuevos) { Remove-Item -LiteralPath $n -Recurse -Force -ErrorAction "
          "SilentlyContinue }");
  t.linea("if ($_.Exception.Message -eq 'EN_USO') { exit 3 }");
  t.linea("  exit 2");
  t.linea("}");
  // The UTF-8 byte order mark goes in front of the finished text.
  std::string texto = "\xEF\xBB\xBF";
  texto.append(t.tomar());
  return texto;
}

std::string guion_borrado_ps(const std::vector<fs::path>& rutas) {
  Texto t("\r\n");
  t.linea("$ErrorActionPreference = 'Stop'");
  t.linea("try {");
  for (const auto& r : rutas) t.linea("  Remove-Item -LiteralPath ", citar_ps(r), " -Recurse -Force");
  t.linea("  exit 0");
  t.linea("} catch { exit 3 }");
  std::string texto = "\xEF\xBB\xBF";
  texto.append(t.tomar());
  return texto;
}

std::string guion_colocacion_sh(const std::vector<Colocacion>& plan) {
  Texto t("\n");
  std::string nuevos;
  for (const auto& c : plan) {
    // Each path gets a leading space so that "rm -rf --" followed by nuevos forms the argument
    // list.
    nuevos.append(" ");
    nuevos.append(citar_sh(ruta_provisional(c.destino)));
  }
  t.linea("# Copies every item beside its destination first; replaces only when all copies exist.");
  t.linea("fallo() {");
  // fallo deletes all staging copies, then exits with the code it is given.
  t.linea("  rm -rf --", nuevos);
  t.linea("  exit \"$1\"");
  t.linea("}");
  for (const auto& c : plan) {
    const std::string provisional = citar_sh(ruta_provisional(c.destino));
    t.linea("mkdir -p -- ", citar_sh(c.carpeta), " || fallo 2");
    t.linea("rm -rf -- ", provisional, " || fallo 2");
    t.linea("cp -R -- ", citar_sh(c.origen), " ", provisional, " || fallo 2");
  }
  // The installed item is renamed aside rather than deleted in place: a deletion that stops
  // half-way would leave a broken plug-in behind. The old copy goes only once the new one
  // is in its place.
  for (const auto& c : plan) {
    const std::string destino = citar_sh(c.destino);
    const std::string viejo = citar_sh(ruta_apartada(c.destino));
    // -L also catches a dangling link, which -e reports as absent.
    t.linea("if [ -e ", destino, " ] || [ -L ", destino, " ]; then");
    t.linea("  rm -rf -- ", viejo, " 2>/dev/null");
    // A leftover aside copy that cannot be removed would block the rename, so it counts as an item
    // that cannot be taken away (exit 3).
    t.linea("  if [ -e ", viejo, " ] || [ -L ", viejo, " ]; then fallo 3; fi");
    t.linea("  mv -- ", destino, " ", viejo, " || fallo 3");
    t.linea("fi");
    t.linea("if ! mv -- ", citar_sh(ruta_provisional(c.destino)), " ", destino, "; then");
    // When the new item cannot be moved in, the old one is put back before the failure exit 2.
    t.linea("  if [ -e ", viejo, " ] || [ -L ", viejo, " ]; then mv -- ", viejo, " ", destino, "; fi");
    t.linea("  fallo 2");
    t.linea("fi");
    // The old copy is deleted only after the new one is in place; a failed deletion is silenced
    // and does not fail the script.
    t.linea("rm -rf -- ", viejo, " 2>/dev/null");
  }
  t.linea("exit 0");
  return t.tomar();
}

std::string guion_borrado_sh(const std::vector<fs::path>& rutas) {
  Texto t("\n");
  // The first removal that fails stops the script with exit 3; items already removed stay removed.
  for (const auto& r : rutas) t.linea("rm -rf -- ", citar_sh(r), " || exit 3");
  t.linea("exit 0");
  return t.tomar();
}

Resultado<Vacio> traducir_salida(std::optional<int> codigo, Elevacion elevacion,
                                 const std::string& rechazo) {
  // A missing code never equals 0 or 3, so a script ended by a signal falls through to
  // "desconocido".
  if (codigo == 0) return Vacio{};
  if (codigo == 3) return Fallo{kEnUso};
  // pkexec: 126 when the prompt was dismissed, 127 when authentication failed.
  if (elevacion == Elevacion::Pkexec && (codigo == 126 || codigo == 127)) return Fallo{rechazo};
  std::string texto = "no se pudo completar la instalación como administrador (código ";
  texto.append(codigo ? std::to_string(*codigo) : "desconocido");
  texto.append(").");
  return Fallo{texto};
}

Resultado<Vacio> ejecutar_elevado(const Ajustes& ajustes, const std::string& guion,
                                  const std::string& rechazo) {
  auto salida = plataforma::ejecutar_guion(guion, ajustes.elevacion);
  // This failure means the script could not be started; the script's own outcome is translated
  // below.
  if (!salida) return Fallo{"no se pudo pedir permiso de administrador: " + salida.fallo()};
  return traducir_salida(*salida, ajustes.elevacion, rechazo);
}

}  // namespace vantrel
