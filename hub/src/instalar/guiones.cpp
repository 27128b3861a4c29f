#include "instalar/guiones.h"

#include "instalar/formatos.h"
#include "plataforma/plataforma.h"

namespace vantrel {
namespace fs = std::filesystem;

namespace {

// Collects lines and ends each with the given line end.
class Texto {
 public:
  explicit Texto(std::string fin) : fin_(std::move(fin)) {}
  Texto& operator<<(const std::string& linea) {
    texto_ += linea;
    texto_ += fin_;
    return *this;
  }
  std::string tomar() { return std::move(texto_); }

 private:
  std::string fin_;
  std::string texto_;
};

}  // namespace

std::string citar_ps(const fs::path& ruta) {
  std::string fuera = "'";
  for (char c : texto_de_ruta(ruta)) {
    fuera += c;
    if (c == '\'') fuera += '\'';
  }
  return fuera + "'";
}

std::string citar_sh(const fs::path& ruta) {
  std::string fuera = "'";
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
  return fs::path(destino.native() + ".vantrel-nuevo");
}

std::string guion_colocacion_ps(const std::vector<Colocacion>& plan) {
  Texto t("\r\n");
  std::string nuevos;
  for (const auto& c : plan) {
    if (!nuevos.empty()) nuevos += ", ";
    nuevos += citar_ps(ruta_provisional(c.destino));
  }
  t << "$ErrorActionPreference = 'Stop'"
    << "$nuevos = @(" + nuevos + ")"
    << "try {";
  for (const auto& c : plan) {
    std::string provisional = citar_ps(ruta_provisional(c.destino));
    t << "  New-Item -ItemType Directory -Force -Path " + citar_ps(c.carpeta) + " | Out-Null"
      << "if (Test-Path -LiteralPath " + provisional + ") { Remove-Item -LiteralPath " + provisional +
             " -Recurse -Force }"
      << "Copy-Item -LiteralPath " + citar_ps(c.origen) + " -Destination " + provisional +
             " -Recurse -Force";
  }
  for (const auto& c : plan) {
    std::string destino = citar_ps(c.destino);
    t << "  if (Test-Path -LiteralPath " + destino + ") {"
      << "try { Remove-Item -LiteralPath " + destino + " -Recurse -Force } catch { throw 'EN_USO' }"
      << "  }"
      << "Move-Item -LiteralPath " + citar_ps(ruta_provisional(c.destino)) + " -Destination " +
             destino;
  }
  t << "  exit 0"
    << "} catch {"
    << "foreach ($n in $nuevos) { Remove-Item -LiteralPath $n -Recurse -Force -ErrorAction "
       "SilentlyContinue }"
    << "if ($_.Exception.Message -eq 'EN_USO') { exit 3 }"
    << "  exit 2"
    << "}";
  return "\xEF\xBB\xBF" + t.tomar();
}

std::string guion_borrado_ps(const std::vector<fs::path>& rutas) {
  Texto t("\r\n");
  t << "$ErrorActionPreference = 'Stop'"
    << "try {";
  for (const auto& r : rutas) t << "  Remove-Item -LiteralPath " + citar_ps(r) + " -Recurse -Force";
  t << "  exit 0"
    << "} catch { exit 3 }";
  return "\xEF\xBB\xBF" + t.tomar();
}

std::string guion_colocacion_sh(const std::vector<Colocacion>& plan) {
  Texto t("\n");
  std::string nuevos;
  for (const auto& c : plan) nuevos += " " + citar_sh(ruta_provisional(c.destino));
  t << "# Copies every item beside its destination first; replaces only when all copies exist."
    << "fallo() {"
    << "  rm -rf --" + nuevos
    << "  exit \"$1\""
    << "}";
  for (const auto& c : plan) {
    std::string provisional = citar_sh(ruta_provisional(c.destino));
    t << "mkdir -p -- " + citar_sh(c.carpeta) + " || fallo 2"
      << "rm -rf -- " + provisional + " || fallo 2"
      << "cp -R -- " + citar_sh(c.origen) + " " + provisional + " || fallo 2";
  }
  for (const auto& c : plan) {
    std::string destino = citar_sh(c.destino);
    t << "if [ -e " + destino + " ] || [ -L " + destino + " ]; then rm -rf -- " + destino +
             " || fallo 3; fi"
      << "mv -- " + citar_sh(ruta_provisional(c.destino)) + " " + destino + " || fallo 2";
  }
  t << "exit 0";
  return t.tomar();
}

std::string guion_borrado_sh(const std::vector<fs::path>& rutas) {
  Texto t("\n");
  for (const auto& r : rutas) t << "rm -rf -- " + citar_sh(r) + " || exit 3";
  t << "exit 0";
  return t.tomar();
}

Resultado<Vacio> traducir_salida(std::optional<int> codigo, Elevacion elevacion,
                                 const std::string& rechazo) {
  if (codigo == 0) return Vacio{};
  if (codigo == 3) return Fallo{kEnUso};
  // pkexec: 126 when the prompt was dismissed, 127 when authentication failed.
  if (elevacion == Elevacion::Pkexec && (codigo == 126 || codigo == 127)) return Fallo{rechazo};
  std::string n = codigo ? std::to_string(*codigo) : "desconocido";
  return Fallo{"no se pudo completar la instalación como administrador (código " + n + ")."};
}

Resultado<Vacio> ejecutar_elevado(const Ajustes& ajustes, const std::string& guion,
                                  const std::string& rechazo) {
  auto salida = plataforma::ejecutar_guion(guion, ajustes.elevacion);
  if (!salida) return Fallo{"no se pudo pedir permiso de administrador: " + salida.fallo()};
  return traducir_salida(*salida, ajustes.elevacion, rechazo);
}

}  // namespace vantrel
