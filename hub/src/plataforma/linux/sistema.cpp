/*
 * Linux answers for where config data, temporary files and the program's own folder are, and for
 * the process id.
 */
#include <unistd.h>

#include <cstdlib>

#include "plataforma/plataforma.h"

namespace vantrel::plataforma {

std::optional<std::filesystem::path> carpeta_datos() {
  // Only absolute values count. XDG_CONFIG_HOME=rel falls through to HOME/.config, and with
  // neither variable absolute there is no folder.
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/') {
    return std::filesystem::path(xdg);
  }
  if (const char* home = std::getenv("HOME"); home && *home == '/') {
    return std::filesystem::path(home) / ".config";
  }
  return std::nullopt;
}

std::filesystem::path carpeta_temporal() {
  std::error_code ec;
  auto p = std::filesystem::temp_directory_path(ec);
  // If the library cannot find a temporary folder, /tmp is used.
  return ec ? std::filesystem::path("/tmp") : p;
}

unsigned long id_proceso() { return static_cast<unsigned long>(::getpid()); }

std::filesystem::path carpeta_del_programa() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  // If /proc/self/exe cannot be read, the current working directory stands in for the program's
  // folder.
  return ec ? std::filesystem::current_path() : exe.parent_path();
}

}  // namespace vantrel::plataforma
