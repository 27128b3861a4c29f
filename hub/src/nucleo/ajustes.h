// Settings fixed at build time. Unit tests build their own.
#pragma once
#include <filesystem>
#include <string>

namespace vantrel {

enum class Elevacion {
  Pkexec,   // pkexec /bin/sh -s: the system's administrator prompt
  Directo,  // /bin/sh -s with the user's rights (demo and tests: sandbox folders)
};

struct Ajustes {
  // Application identity.
  std::string nombre = "Vantrel Hub";
  std::string version = "0.1.0";
  std::string identificador = "audio.vantrel.hub";
  std::string paquete = "vantrel-hub";
  std::string fabricante = "Vantrel Audio";

  std::string web_base;       // web site, no trailing slash
  std::string api_base;       // JSON API, no trailing slash; also forms the update endpoint
  std::string clave_publica;  // Base64 of minisign's two-line public-key file
  std::filesystem::path carpeta_vst3;
  std::filesystem::path carpeta_clap;
  Elevacion elevacion = Elevacion::Pkexec;
  bool automatizacion = false;
};

// The settings this build was configured with (CMake preset).
const Ajustes& ajustes_de_compilacion();

}  // namespace vantrel
