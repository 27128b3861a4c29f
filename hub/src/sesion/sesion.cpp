/*
 * Keeps the signed-in session on disk and wraps every authorised API call. leer_sesion reads the
 * file from the user's data folder, opens it through the platform keyring layer when it carries
 * the protected prefix, and requires both token strings. guardar_sesion protects the JSON text and
 * writes it with mode 0600 by temporary file and rename, or deletes the file when protection
 * fails. llamar_api takes the session from Estado or else from the file, sends the bearer request,
 * and on a 401 posts the refresh token to /auth/refresh, stores the new pair in file and Estado,
 * and repeats the request a single time.
 */
#include "sesion/sesion.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>

#include "plataforma/plataforma.h"
#include "red/http.h"

namespace vantrel {
namespace {

// Compact output: no indentation, non-ASCII characters left unescaped.
std::string json_compacto(const Json& j) {
  // Replacing bad UTF-8 instead of throwing: a request body must never abort the command.
  return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Writes beside the target and renames over it, so a crash never leaves half a session.
bool escribir_privado(const std::filesystem::path& ruta, const std::string& bytes) {
  std::error_code ec;
  // The data folder may not exist yet on first sign-in.
  std::filesystem::create_directories(ruta.parent_path(), ec);
  if (ec) return false;
  auto temporal = ruta;
  temporal += ".nuevo";
  // O_NOFOLLOW refuses a symbolic link at the temporary path; new files get mode 0600.
  int fd = ::open(temporal.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  ::fchmod(fd, 0600);  // an old leftover may carry other bits
  size_t hecho = 0;
  bool ok = true;
  // Loops over short writes and retries after EINTR; any other error ends the loop and fails the
  // save.
  while (ok && hecho < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + hecho, bytes.size() - hecho);
    if (n < 0) {
      ok = errno == EINTR;
    } else {
      hecho += static_cast<size_t>(n);
    }
  }
  // The data reaches disk before the rename, and a failed fsync or close also fails the save.
  ok = ::fsync(fd) == 0 && ok;
  ok = ::close(fd) == 0 && ok;
  if (ok) ok = ::rename(temporal.c_str(), ruta.c_str()) == 0;
  // A failed attempt leaves no .nuevo file behind.
  if (!ok) std::filesystem::remove(temporal, ec);
  return ok;
}

// The URL is api_base followed by ruta as given; only POST carries the JSON body and content type,
// other methods go out as GET.
Resultado<red::Respuesta> pedir(const Ajustes& ajustes, std::string_view metodo,
                                std::string_view ruta, const Json& cuerpo,
                                const std::string& acceso) {
  red::Peticion p;
  p.url = ajustes.api_base + std::string(ruta);
  p.cabeceras.push_back("authorization: Bearer " + acceso);
  if (metodo == "POST") {
    p.metodo = "POST";
    p.cuerpo = json_compacto(cuerpo);
    p.cabeceras.push_back("content-type: application/json");
  }
  return red::enviar(p);
}

}  // namespace

Resultado<Json> leer_json(const std::string& texto) {
  try {
    // Parse errors come back as a Fallo carrying the reader's text instead of throwing.
    return Json::parse(texto);
  } catch (const Json::exception& e) {
    return Fallo{e.what()};
  }
}

Sesion sesion_de_respuesta(const Json& respuesta) {
  auto texto = [&](const char* clave) -> std::string {
    // A non-object answer yields two empty tokens.
    if (!respuesta.is_object()) return "";
    auto it = respuesta.find(clave);
    return it != respuesta.end() && it->is_string() ? it->get<std::string>() : "";
  };
  return Sesion{texto("acceso"), texto("renueva")};
}

std::string texto_de_sesion(const Sesion& sesion) {
  Json j = Json::object();
  j["acceso"] = sesion.acceso;
  j["renueva"] = sesion.renueva;
  return json_compacto(j);
}

std::optional<std::filesystem::path> ruta_sesion() {
  auto datos = plataforma::carpeta_datos();
  if (!datos) return std::nullopt;
  return *datos / "Vantrel" / "sesion.json";
}

// Every failure, from a missing folder to a wrong field type, gives none, with no reason.
std::optional<Sesion> leer_sesion() {
  auto ruta = ruta_sesion();
  if (!ruta) return std::nullopt;
  std::ifstream archivo(*ruta, std::ios::binary);
  if (!archivo) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(archivo)), std::istreambuf_iterator<char>());
  // Only a read error counts here; eof after reading everything is expected.
  if (archivo.bad()) return std::nullopt;
  std::string texto;
  if (plataforma::esta_protegido(bytes)) {
    auto abierto = plataforma::desproteger(bytes);
    if (!abierto) return std::nullopt;
    texto = std::move(*abierto);
  } else {
    texto = std::move(bytes);  // an older plain file is still honoured
  }
  // Parsing without exceptions: malformed text gives a discarded value.
  auto j = Json::parse(texto, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  auto acceso = j.find("acceso");
  auto renueva = j.find("renueva");
  if (acceso == j.end() || renueva == j.end() || !acceso->is_string() || !renueva->is_string()) {
    return std::nullopt;
  }
  return Sesion{acceso->get<std::string>(), renueva->get<std::string>()};
}

void guardar_sesion(const Sesion& sesion) {
  auto ruta = ruta_sesion();
  if (!ruta) return;
  auto protegido = plataforma::proteger(texto_de_sesion(sesion));
  if (!protegido) {
    // No keyring: the session stays in memory only. An older file would hold a pair this
    // one replaces, so it goes.
    std::error_code ec;
    std::filesystem::remove(*ruta, ec);
    return;
  }
  // A failed write is ignored; the caller keeps the session in memory.
  escribir_privado(*ruta, *protegido);
}

// Checks the file only, not the session held in Estado.
bool hay_sesion() { return leer_sesion().has_value(); }

void salir(Estado& estado) {
  if (auto ruta = ruta_sesion()) {
    std::error_code ec;
    std::filesystem::remove(*ruta, ec);
  }
  // The file is removed before the memory copy; removal errors are ignored.
  estado.vaciar_sesion();
}

Resultado<Json> llamar_api(Estado& estado, const Ajustes& ajustes, std::string_view metodo,
                           std::string_view ruta, const Json& cuerpo) {
  auto sesion = estado.sesion();
  // The in-memory session wins; the file is read only when Estado holds none.
  if (!sesion) sesion = leer_sesion();
  if (!sesion) return Fallo{"sin sesión"};

  auto respuesta = pedir(ajustes, metodo, ruta, cuerpo, sesion->acceso);
  if (!respuesta) return Fallo{respuesta.fallo()};

  // Only one refresh: a second 401 on the repeated request falls through to the status error
  // below.
  if (respuesta->estado == 401) {
    red::Peticion renovar;
    renovar.metodo = "POST";
    renovar.url = ajustes.api_base + "/auth/refresh";
    renovar.cabeceras.push_back("content-type: application/json");
    Json pedido = Json::object();
    pedido["renueva"] = sesion->renueva;
    renovar.cuerpo = json_compacto(pedido);
    auto renovada = red::enviar(renovar);
    // A network failure and an error status from the refresh both end as "la sesión caducó".
    if (!renovada || renovada->es_error()) return Fallo{"la sesión caducó"};
    auto pares = leer_json(renovada->cuerpo);
    if (!pares) return Fallo{pares.fallo()};
    Sesion nueva = sesion_de_respuesta(*pares);
    // File first, then memory, so both hold the new pair before the retry.
    guardar_sesion(nueva);
    estado.poner_sesion(nueva);

    respuesta = pedir(ajustes, metodo, ruta, cuerpo, nueva.acceso);
    if (!respuesta) return Fallo{respuesta.fallo()};
  }

  // Any status of 400 or above becomes the "status code" text.
  if (respuesta->es_error()) return Fallo{red::texto_de_estado(*respuesta)};
  return leer_json(respuesta->cuerpo);
}

Resultado<Json> llamar_api(Estado& estado, const Ajustes& ajustes, std::string_view metodo,
                           std::string_view ruta) {
  // A request with no body sends an empty JSON object, which pedir uses only for POST.
  return llamar_api(estado, ajustes, metodo, ruta, Json::object());
}

}  // namespace vantrel
