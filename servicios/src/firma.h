// Signs update installers with minisign run as a separate program, so that the signatures the
// services hand out are exactly what the signing tool produces.
#pragma once
#include <string>

namespace servicios {

// Signs `contenido` with the (unencrypted) secret key at `clave` and the trusted comment
// `comentario`; answers the .minisig file's text as minisign wrote it. Throws
// std::runtime_error with minisign's own message when it fails.
std::string firmar_con_minisign(const std::string& clave, const std::string& contenido,
                                const std::string& comentario);

}  // namespace servicios
