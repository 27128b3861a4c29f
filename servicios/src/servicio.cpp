#include "servicio.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "firma.h"
#include "imagen.h"
#include "util.h"
#include "web.h"

namespace servicios {

namespace {

using Json = nlohmann::ordered_json;

// Codes from the account page are meant to be exchanged at once.
constexpr auto kVidaCodigo = std::chrono::minutes(10);
// The log is trimmed right after each push, so it never holds more than this many entries.
constexpr std::size_t kMaxRegistro = 10000;

// The replace handler turns invalid UTF-8, such as a logged raw body, into replacement characters
// instead of throwing.
void json_a(httplib::Response& res, int estado, const Json& j) {
  res.status = estado;
  res.set_content(j.dump(-1, ' ', false, Json::error_handler_t::replace), "application/json");
}

void error_a(httplib::Response& res, int estado, const std::string& texto) {
  json_a(res, estado, Json{{"error", texto}});
}

void html_a(httplib::Response& res, int estado, const std::string& html) {
  res.status = estado;
  res.set_content(html, "text/html; charset=utf-8");
}

// The body as a JSON object, or nothing when it is not one.
std::optional<Json> objeto_del_cuerpo(const httplib::Request& req) {
  // With exceptions off, malformed JSON comes back as a discarded value instead of throwing.
  Json j = Json::parse(req.body, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  return j;
}

// Only string values count. A number or null under the key gives nullopt, just like a missing key.
std::optional<std::string> texto(const Json& j, const char* clave) {
  auto it = j.find(clave);
  if (it == j.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

bool pide_html(const httplib::Request& req) {
  // A missing header reads as empty, so only a header containing text/html selects HTML.
  return req.get_header_value("Accept").find("text/html") != std::string::npos;
}

// Returns the raw, still-encoded query. For example, "/account?app=1&reto=x" gives "app=1&reto=x".
std::string consulta(const httplib::Request& req) {
  auto q = req.target.find('?');
  return q == std::string::npos ? "" : req.target.substr(q + 1);
}

// The connected socket that carries `req`. cpp-httplib does not hand it to handlers, so it is
// found among the process's descriptors by its two addresses; used only by the fault knobs.
int socket_de(const httplib::Request& req) {
  // Scans every open descriptor and matches the first IPv4 socket whose peer port and local port
  // equal the request's. Returns -1 when none matches.
  DIR* d = opendir("/proc/self/fd");
  if (!d) return -1;
  int encontrado = -1;
  while (dirent* e = readdir(d)) {
    char* fin;
    long fd = std::strtol(e->d_name, &fin, 10);
    // Skips entries that are not plain numbers, such as "." and "..".
    if (*fin != '\0' || fd < 0) continue;
    sockaddr_in otro{}, propio{};
    socklen_t n = sizeof otro, m = sizeof propio;
    if (getpeername(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&otro), &n) != 0 ||
        otro.sin_family != AF_INET || ntohs(otro.sin_port) != req.remote_port)
      continue;
    if (getsockname(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&propio), &m) != 0 ||
        ntohs(propio.sin_port) != req.local_port)
      continue;
    encontrado = static_cast<int>(fd);
    break;
  }
  closedir(d);
  return encontrado;
}

// Loops over partial sends. MSG_NOSIGNAL turns a closed peer into a false return instead of
// SIGPIPE.
bool enviar_todo(int fd, const std::string& datos) {
  std::size_t hecho = 0;
  while (hecho < datos.size()) {
    ssize_t n = ::send(fd, datos.data() + hecho, datos.size() - hecho, MSG_NOSIGNAL);
    if (n <= 0) return false;
    hecho += static_cast<std::size_t>(n);
  }
  return true;
}

// Single-quoted literal for a POSIX shell.
std::string citar_sh(const std::string& s) {
  // Each quote closes the literal, adds an escaped quote and reopens it. For example, it's becomes
  // 'it'\''s'.
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Rejects control characters and DEL only, so UTF-8 bytes pass. An empty string returns true, so
// callers check emptiness themselves.
bool texto_imprimible(const std::string& s) {
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7f) return false;
  return true;
}

// Each section gets an English page, a Spanish /es/ page and a redirect from the slash-less form.
// "account" has its own handler.
const char* kSecciones[] = {"manual", "account", "support", "terms", "download"};

}  // namespace

// State is reset before routes exist. Request bodies are capped at 1 MiB, and idle keep-alive
// connections at 2 seconds.
Servicio::Servicio(Catalogo catalogo, Opciones opciones)
    : catalogo_(std::move(catalogo)), opciones_(std::move(opciones)) {
  reiniciar_estado();
  servidor_.set_payload_max_length(1 << 20);
  servidor_.set_keep_alive_timeout(2);
  registrar_rutas();
}

// Does not touch the image cache or base_. Terms go back to the catalogue's version. When called
// from /control/reiniciar, the caller holds m_.
void Servicio::reiniciar_estado() {
  accesos_.clear();
  renovaciones_.clear();
  autorizaciones_.clear();
  codigos_.clear();
  consentimientos_.clear();
  version_terminos_ = catalogo_.version_terminos;
  oferta_.reset();
  fallos_.clear();
  registro_ = Json::array();
}

// Port 0 takes any free port. base_ is built from the port actually bound, so every URL handed out
// points at it. Returns false on a bind failure, and otherwise blocks in listen_after_bind until
// stop.
bool Servicio::servir() {
  // No SO_REUSEPORT (the library's default): a second instance on a busy port must fail, not
  // silently share the connections with the first.
  servidor_.set_socket_options([](socket_t s) {
    int si = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &si, sizeof si);
  });
  int puerto = opciones_.puerto;
  if (puerto == 0) {
    puerto = servidor_.bind_to_any_port("127.0.0.1");
    if (puerto <= 0) return false;
  } else if (!servidor_.bind_to_port("127.0.0.1", puerto)) {
    return false;
  }
  base_ = "http://127.0.0.1:" + std::to_string(puerto);
  {
    std::lock_guard l(salida_);
    std::printf("escuchando en %s\n", base_.c_str());
    std::fflush(stdout);
  }
  return servidor_.listen_after_bind();
}

// Safe to call from the signal watcher thread while servir is blocked.
void Servicio::parar() { servidor_.stop(); }

// Methods other than the four listed are silently not registered. Patterns are regular expressions
// matched by cpp-httplib.
void Servicio::ruta(const std::string& metodo, const std::string& patron, Manejador m) {
  auto envoltura = [this, m](const httplib::Request& req, httplib::Response& res) {
    atender(req, res, m);
  };
  if (metodo == "GET")
    servidor_.Get(patron, envoltura);
  else if (metodo == "POST")
    servidor_.Post(patron, envoltura);
  else if (metodo == "DELETE")
    servidor_.Delete(patron, envoltura);
  else if (metodo == "PUT")
    servidor_.Put(patron, envoltura);
}

// Every request passes here: the control interface's own guard, the request log, the faults
// asked for through /control/fallo, then the handler, then one line on stdout. The line holds
// the path without its query and nothing of the headers or body, so no token, code or verifier
// ever reaches the output.
void Servicio::atender(const httplib::Request& req, httplib::Response& res, const Manejador& m) {
  const bool control = req.path.rfind("/control/", 0) == 0;
  auto linea = [&](const std::string& final) {
    // The path arrives percent-decoded: keep a decoded line break from forging a log line.
    std::string ruta = req.path;
    for (char& c : ruta)
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    std::lock_guard l(salida_);
    std::printf("%s %s %s\n", req.method.c_str(), ruta.c_str(), final.c_str());
    std::fflush(stdout);
  };
  // Checked before logging, so a refused control request leaves no log entry.
  if (control && req.remote_addr != "127.0.0.1") {
    error_a(res, 403, "control interface: loopback only");
    linea("403");
    return;
  }
  std::optional<Fallo> fallo;
  // Control requests are neither logged nor subject to faults, so a test can always reach them to
  // inspect or undo faults.
  if (!control) {
    std::lock_guard l(m_);
    auto cabecera = [&](const char* nombre) -> Json {
      return req.has_header(nombre) ? Json(req.get_header_value(nombre)) : Json(nullptr);
    };
    registro_.push_back({{"metodo", req.method},
                         {"ruta", req.target},
                         {"autorizacion", cabecera("Authorization")},
                         {"tipo", cabecera("Content-Type")},
                         {"cuerpo", req.body}});
    // A demo left running keeps polling; keep the newest entries only.
    if (registro_.size() > kMaxRegistro) registro_.erase(registro_.begin());
    // Matches the exact path without the query and uses the first fault with uses left, consuming
    // one. For example, veces 2 affects two requests, after which the entry is erased.
    for (auto& f : fallos_) {
      if (f.ruta == req.path && f.veces > 0) {
        fallo = f;
        --f.veces;
        break;
      }
    }
    std::erase_if(fallos_, [](const Fallo& f) { return f.veces <= 0; });
  }

  // The delay happens outside m_, so other requests keep being served meanwhile.
  if (fallo && fallo->espera_ms > 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(fallo->espera_ms));
  // Shuts the connection before any reply is written, so the client receives no answer at all. The
  // 500 only feeds the log line.
  if (fallo && fallo->soltar) {
    if (int fd = socket_de(req); fd >= 0) ::shutdown(fd, SHUT_RDWR);
    res.status = 500;
    linea("soltada");
    return;
  }
  // An injected status replaces the handler entirely, so no state changes for that request.
  if (fallo && fallo->estado) {
    error_a(res, fallo->estado, "fallo provocado");
  } else {
    m(req, res);
  }
  // -1 is cpp-httplib's "not set yet". Normalizing it gives the log and the cut header a real
  // status.
  if (res.status == -1) res.status = 200;

  // Writes its own headers and half the body directly on the socket, then shuts it down. For a
  // 1000-byte body, it announces 1000 and sends 500. The reason phrase is only OK or Error.
  if (fallo && fallo->cortar) {
    // Announce the whole length, send the first half, close.
    int fd = socket_de(req);
    if (fd >= 0) {
      std::string cab = "HTTP/1.1 " + std::to_string(res.status) + " " +
                        (res.status < 400 ? "OK" : "Error") + "\r\n";
      if (res.has_header("Content-Type"))
        cab += "Content-Type: " + res.get_header_value("Content-Type") + "\r\n";
      cab += "Content-Length: " + std::to_string(res.body.size()) + "\r\nConnection: close\r\n\r\n";
      enviar_todo(fd, cab + res.body.substr(0, res.body.size() / 2));
      ::shutdown(fd, SHUT_RDWR);
    }
    linea(std::to_string(res.status) + " cortada");
    return;
  }
  linea(std::to_string(res.status));
}

// cpp-httplib tries handlers in registration order, so the ".*" fallbacks must be registered last.
void Servicio::registrar_rutas() {
  // Web site.
  auto sitio = [this](const std::string& seccion, bool es) {
    // Copies the terms version under m_ and renders the page after releasing the lock.
    return [this, seccion, es](const httplib::Request&, httplib::Response& res) {
      std::string v;
      {
        std::lock_guard l(m_);
        v = version_terminos_;
      }
      html_a(res, 200, pagina_del_sitio(seccion, es, catalogo_, v));
    };
  };
  ruta("GET", "/", sitio("", false));
  ruta("GET", "/es/", sitio("", true));
  ruta("GET", "/es", [](const httplib::Request&, httplib::Response& res) {
    res.status = 301;
    res.set_header("Location", "/es/");
  });
  for (std::string s : kSecciones) {
    if (s == "account") {
      ruta("GET", "/account/", [this](auto& req, auto& res) { pagina_cuenta(req, res, false); });
      ruta("GET", "/es/account/", [this](auto& req, auto& res) { pagina_cuenta(req, res, true); });
    } else {
      ruta("GET", "/" + s + "/", sitio(s, false));
      ruta("GET", "/es/" + s + "/", sitio(s, true));
    }
    // Without the trailing slash: send the browser to the canonical address, query kept.
    ruta("GET", "(/es)?/" + s, [](const httplib::Request& req, httplib::Response& res) {
      auto q = consulta(req);
      res.status = 301;
      res.set_header("Location", req.path + "/" + (q.empty() ? "" : "?" + q));
    });
  }
  ruta("POST", "(/es)?/account/autorizar",
       [this](auto& req, auto& res) { autorizar_desde_pagina(req, res); });
  ruta("GET", R"(/imagenes/([a-z0-9-]+)\.png)",
       [this](const httplib::Request& req, httplib::Response& res) {
         // Each image is drawn on first request and reused afterwards. The cache has its own
         // mutex, so drawing never holds m_.
         const Producto* p = catalogo_.producto(req.matches[1]);
         if (!p) return error_a(res, 404, "imagen desconocida");
         std::string png;
         {
           std::lock_guard l(imagenes_m_);
           auto& hecha = imagenes_[p->id];
           if (hecha.empty()) hecha = dibujar_producto(p->color, p->dibujo);
           png = hecha;
         }
         res.set_header("Cache-Control", "max-age=3600");
         res.set_content(png, "image/png");
       });

  // Sign-in and tokens.
  ruta("POST", "/auth/app/sondear", [this](auto& req, auto& res) { sondear(req, res); });
  ruta("POST", "/auth/app/canjear", [this](auto& req, auto& res) { canjear(req, res); });
  ruta("POST", "/auth/refresh", [this](auto& req, auto& res) { renovar(req, res); });

  // Account and catalogue.
  ruta("GET", "/me", [this](const httplib::Request& req, httplib::Response& res) {
    // cuenta_del_portador has already written the 401 when it returns nothing.
    auto correo = cuenta_del_portador(req, res);
    if (!correo) return;
    const Cuenta* c = catalogo_.cuenta(*correo);
    Json licencias = Json::array();
    for (auto& id : c->productos) {
      const Producto* p = catalogo_.producto(id);
      licencias.push_back({{"producto", p->nombre},
                           {"producto_id", p->id},
                           {"imagen", base_ + "/imagenes/" + p->id + ".png"}});
    }
    Json aceptada = nullptr;
    bool vigente = false;
    {
      std::lock_guard l(m_);
      if (auto it = consentimientos_.find(*correo); it != consentimientos_.end()) {
        aceptada = it->second;
        // After /control/terminos changes the version, earlier consents report licencia false but
        // still show the version they accepted.
        vigente = it->second == version_terminos_;
      }
    }
    json_a(res, 200,
           {{"usuario", {{"correo", c->correo}, {"idioma", c->idioma}}},
            {"consentimientos", {{"licencia", vigente}, {"licencia_version", aceptada}}},
            {"licencias", licencias}});
  });
  // idioma must be "es" or "en" but is only echoed back. The consent records the current terms
  // version for the account.
  ruta("POST", "/me/licencia", [this](const httplib::Request& req, httplib::Response& res) {
    auto correo = cuenta_del_portador(req, res);
    if (!correo) return;
    auto j = objeto_del_cuerpo(req);
    auto idioma = j ? texto(*j, "idioma") : std::nullopt;
    if (!idioma || (*idioma != "es" && *idioma != "en"))
      return error_a(res, 400, "idioma debe ser \"es\" o \"en\"");
    std::lock_guard l(m_);
    consentimientos_[*correo] = version_terminos_;
    json_a(res, 200, {{"licencia", true}, {"version", version_terminos_}, {"idioma", *idioma}});
  });
  // Requires a valid token, but not a licence for the product.
  ruta("GET", "/productos/([^/]+)/lanzamientos",
       [this](const httplib::Request& req, httplib::Response& res) {
         if (!cuenta_del_portador(req, res)) return;
         const Producto* p = catalogo_.producto(req.matches[1]);
         if (!p) return error_a(res, 404, "producto desconocido");
         Json lista = Json::array();
         for (auto& id : p->lanzamientos) {
           const Lanzamiento* l = catalogo_.lanzamiento(id);
           lista.push_back({{"id", l->id},
                            {"version", l->version},
                            {"plataforma", l->plataforma},
                            {"bytes", l->paquete.size()}});
         }
         json_a(res, 200, {{"producto", p->id}, {"lanzamientos", lista}});
       });
  // The licence check happens here only. The returned URL is served without a token.
  ruta("POST", "/lanzamientos/([^/]+)/descarga",
       [this](const httplib::Request& req, httplib::Response& res) {
         auto correo = cuenta_del_portador(req, res);
         if (!correo) return;
         const Lanzamiento* l = catalogo_.lanzamiento(req.matches[1]);
         if (!l) return error_a(res, 404, "lanzamiento desconocido");
         const Cuenta* c = catalogo_.cuenta(*correo);
         if (std::find(c->productos.begin(), c->productos.end(), l->producto_id) ==
             c->productos.end())
           return error_a(res, 403, "la cuenta no tiene licencia de este producto");
         json_a(res, 200,
                {{"url", base_ + "/paquetes/" + l->id + ".zip"},
                 {"sha256", l->sha256},
                 {"bytes", l->paquete.size()}});
       });
  ruta("GET", R"(/paquetes/(.+)\.zip)",
       [this](const httplib::Request& req, httplib::Response& res) {
         const Lanzamiento* l = catalogo_.lanzamiento(req.matches[1]);
         if (!l) return error_a(res, 404, "paquete desconocido");
         res.set_content(l->paquete, "application/zip");
       });

  // Self-update feed and installer.
  ruta("GET", "/hub/actualizacion/([^/]+)/([^/]+)/([^/]+)",
       [this](const httplib::Request&, httplib::Response& res) {
         std::lock_guard l(m_);
         if (!oferta_) {
           res.status = 204;
           return;
         }
         json_a(res, 200, feed_json(*oferta_));
       });
  // Only the currently offered version resolves. Any other version, or no offer, gives 404.
  ruta("GET", R"(/hub/instaladores/vantrel-hub-(.+)\.sh)",
       [this](const httplib::Request& req, httplib::Response& res) {
         std::lock_guard l(m_);
         if (!oferta_ || oferta_->version != req.matches[1])
           return error_a(res, 404, "instalador desconocido");
         res.set_content(oferta_->instalador, "application/octet-stream");
       });

  // Control interface.
  ruta("POST", "/control/actualizacion",
       [this](auto& req, auto& res) { ofrecer_actualizacion(req, res); });
  ruta("DELETE", "/control/actualizacion", [this](const httplib::Request&, httplib::Response& res) {
    std::lock_guard l(m_);
    oferta_.reset();
    json_a(res, 200, {{"ofrecida", false}});
  });
  ruta("POST", "/control/fallo", [this](auto& req, auto& res) { anotar_fallo(req, res); });
  // Refresh tokens survive this, so clients can recover through /auth/refresh.
  ruta("POST", "/control/caducar", [this](const httplib::Request&, httplib::Response& res) {
    std::lock_guard l(m_);
    auto n = accesos_.size();
    accesos_.clear();
    json_a(res, 200, {{"caducados", n}});
  });
  ruta("POST", "/control/reiniciar", [this](const httplib::Request&, httplib::Response& res) {
    std::lock_guard l(m_);
    reiniciar_estado();
    json_a(res, 200, Json::object());
  });
  // Issues a token pair directly, skipping the browser approval.
  ruta("POST", "/control/sesion", [this](const httplib::Request& req, httplib::Response& res) {
    auto j = objeto_del_cuerpo(req);
    auto cuenta = j ? texto(*j, "cuenta") : std::nullopt;
    if (!cuenta || !catalogo_.cuenta(*cuenta)) return error_a(res, 400, "cuenta desconocida");
    std::lock_guard l(m_);
    json_a(res, 200, emitir_par(*cuenta));
  });
  // Records an approval exactly as the account page would, with autorizar's default delay before
  // polling succeeds.
  ruta("POST", "/control/autorizar", [this](const httplib::Request& req, httplib::Response& res) {
    auto j = objeto_del_cuerpo(req);
    auto reto = j ? texto(*j, "reto") : std::nullopt;
    auto cuenta = j ? texto(*j, "cuenta") : std::nullopt;
    if (!reto || !reto_valido(*reto))
      return error_a(res, 400, "reto debe ser 43 caracteres base64url");
    if (!cuenta || !catalogo_.cuenta(*cuenta)) return error_a(res, 400, "cuenta desconocida");
    std::lock_guard l(m_);
    json_a(res, 200, {{"codigo", autorizar(*reto, *cuenta)}});
  });
  ruta("POST", "/control/terminos", [this](const httplib::Request& req, httplib::Response& res) {
    auto j = objeto_del_cuerpo(req);
    auto version = j ? texto(*j, "version") : std::nullopt;
    // An empty or control-character version is refused, so it cannot break the page or the log.
    if (!version || version->empty() || !texto_imprimible(*version))
      return error_a(res, 400, "version debe ser un texto no vacío");
    std::lock_guard l(m_);
    version_terminos_ = *version;
    json_a(res, 200, {{"version", version_terminos_}});
  });
  ruta("GET", "/control/registro", [this](const httplib::Request&, httplib::Response& res) {
    std::lock_guard l(m_);
    json_a(res, 200, registro_);
  });

  // Anything else.
  auto desconocido = [](const httplib::Request& req, httplib::Response& res) {
    if (pide_html(req))
      html_a(res, 404, pagina_error(req.path.rfind("/es/", 0) == 0, 404, {}));
    else
      error_a(res, 404, "no encontrado");
  };
  for (const char* metodo : {"GET", "POST", "DELETE", "PUT"}) ruta(metodo, ".*", desconocido);
}

// The caller must hold m_. The access token expires caducidad_acceso seconds from now. The refresh
// token keeps its paired access token, so renovar can revoke it.
Servicio::Json Servicio::emitir_par(const std::string& cuenta) {
  std::string acceso = token_aleatorio(), renueva = token_aleatorio();
  accesos_[acceso] = {cuenta, Reloj::now() + std::chrono::seconds(opciones_.caducidad_acceso)};
  renovaciones_[renueva] = {cuenta, acceso};
  return {{"acceso", acceso}, {"renueva", renueva}, {"caduca_en", opciones_.caducidad_acceso}};
}

// The caller must hold m_. There is one approval per challenge, and re-approving also clears
// terminada. Until now plus gracia, polling answers pending. The code is valid for 10 minutes.
std::string Servicio::autorizar(const std::string& reto, const std::string& cuenta,
                                Reloj::duration gracia) {
  auto& a = autorizaciones_[reto];
  if (!a.codigo.empty()) codigos_.erase(a.codigo);  // a fresh approval replaces the last code
  a = {cuenta, token_aleatorio(), false, Reloj::now() + gracia};
  codigos_[a.codigo] = {reto, cuenta, false, Reloj::now() + kVidaCodigo};
  return a.codigo;
}

// The scheme is matched case-insensitively, and the token is the rest of the header taken
// verbatim. An expired token is erased when it is seen. On rejection, the 401 is already written
// into res.
std::optional<std::string> Servicio::cuenta_del_portador(const httplib::Request& req,
                                                         httplib::Response& res) {
  auto rechazar = [&res](const char* texto) {
    res.set_header("WWW-Authenticate", "Bearer error=\"invalid_token\"");
    error_a(res, 401, texto);
    return std::nullopt;
  };
  std::string cab = req.get_header_value("Authorization");
  if (cab.size() < 7 || strncasecmp(cab.c_str(), "Bearer ", 7) != 0)
    return rechazar("falta el token de acceso");
  std::string token = cab.substr(7);
  std::lock_guard l(m_);
  auto it = accesos_.find(token);
  if (it == accesos_.end()) return rechazar("token de acceso no válido");
  if (it->second.caduca <= Reloj::now()) {
    accesos_.erase(it);
    return rechazar("token de acceso caducado");
  }
  return it->second.cuenta;
}

std::string Servicio::url_instalador(const std::string& version) const {
  return base_ + "/hub/instaladores/vantrel-hub-" + version + ".sh";
}

// Both platforms get the same installer URL and signature. notes appears only when notas was
// given.
Servicio::Json Servicio::feed_json(const Oferta& o) const {
  Json plataforma = {{"url", url_instalador(o.version)}, {"signature", o.firma}};
  Json j = {{"version", o.version}};
  if (o.notas) j["notes"] = *o.notas;
  j["pub_date"] = o.pub_date;
  j["platforms"] = {{"linux-x86_64", plataforma}, {"windows-x86_64", plataforma}};
  return j;
}

// Without app, this is the plain account page. With app, every parameter is checked, and all
// problems are listed together in the page's language.
void Servicio::pagina_cuenta(const httplib::Request& req, httplib::Response& res, bool es) {
  auto campos = leer_formulario(consulta(req));
  if (!campos)
    return html_a(res, 400,
                  pagina_error(es, 400,
                               {es ? "La dirección tiene un escape «%» mal formado."
                                   : "The address holds a malformed \"%\" escape."}));
  if (!campos->count("app")) {
    std::string v;
    {
      std::lock_guard l(m_);
      v = version_terminos_;
    }
    return html_a(res, 200, pagina_del_sitio("account", es, catalogo_, v));
  }
  auto valor = [&](const char* k) {
    auto it = campos->find(k);
    return it == campos->end() ? std::string() : it->second;
  };
  PeticionDeAcceso p{valor("reto"), valor("estado"), valor("puerto"), valor("sondeo")};
  std::vector<std::string> problemas;
  if (valor("app") != "1") problemas.push_back(es ? "app debe valer 1." : "app must be 1.");
  if (!reto_valido(p.reto))
    problemas.push_back(es ? "Falta el reto o no tiene 43 caracteres base64url."
                           : "The challenge is missing or not 43 base64url characters.");
  // The state must be 1 to 512 printable characters.
  if (p.estado.empty() || p.estado.size() > 512 || !texto_imprimible(p.estado))
    problemas.push_back(es ? "Falta el estado o no es válido."
                           : "The state is missing or invalid.");
  if (!leer_entero(p.puerto, 1, 65535))
    problemas.push_back(es ? "El puerto debe ser un número entre 1 y 65535."
                           : "The port must be a number from 1 to 65535.");
  if (!p.sondeo.empty() && p.sondeo != "0" && p.sondeo != "1")
    problemas.push_back(es ? "sondeo debe valer 0 o 1." : "sondeo must be 0 or 1.");
  if (!problemas.empty()) return html_a(res, 400, pagina_error(es, 400, problemas));
  html_a(res, 200, pagina_autorizar(es, p, catalogo_));
}

// Errors here are always shown in Spanish. The 3-second delay makes polling answer pending at
// first, so the code sent in the redirect can be exchanged first.
void Servicio::autorizar_desde_pagina(const httplib::Request& req, httplib::Response& res) {
  auto campos = leer_formulario(req.body);
  std::vector<std::string> problemas;
  if (!campos) {
    problemas.push_back("El formulario tiene un escape «%» mal formado.");
    return html_a(res, 400, pagina_error(true, 400, problemas));
  }
  auto valor = [&](const char* k) {
    auto it = campos->find(k);
    return it == campos->end() ? std::string() : it->second;
  };
  std::string reto = valor("reto"), estado = valor("estado"), cuenta = valor("cuenta");
  auto puerto = leer_entero(valor("puerto"), 1, 65535);
  if (!reto_valido(reto)) problemas.push_back("Falta el reto o no tiene 43 caracteres base64url.");
  if (estado.empty() || estado.size() > 512 || !texto_imprimible(estado))
    problemas.push_back("Falta el estado o no es válido.");
  if (!puerto) problemas.push_back("El puerto debe ser un número entre 1 y 65535.");
  if (!catalogo_.cuenta(cuenta)) problemas.push_back("Elige una de las cuentas.");
  if (!problemas.empty()) return html_a(res, 400, pagina_error(true, 400, problemas));

  std::string codigo;
  {
    std::lock_guard l(m_);
    codigo = autorizar(reto, cuenta, std::chrono::seconds(3));
  }
  // Sends the browser back to the app's loopback port with the state and code URL-encoded. A 303
  // makes the browser follow with GET.
  std::string destino = "http://127.0.0.1:" + std::to_string(*puerto) +
                        "/?estado=" + codificar_url(estado) + "&codigo=" + codificar_url(codigo);
  res.status = 303;
  res.set_header("Location", destino);
  res.set_header("Cache-Control", "no-store");
  // A fallback link for clients that do not follow the redirect. The URL is HTML-escaped.
  res.set_content(
      "<!doctype html><html lang=\"es\"><meta charset=\"utf-8\"><title>Volviendo al "
      "Hub</title><p><a href=\"" +
          escapar_html(destino) + "\">Volver al Hub</a></p></html>\n",
      "text/html; charset=utf-8");
}

// The challenge is derived from the verifier, so only the verifier's holder can poll. An unknown
// challenge means not yet approved and answers pending.
void Servicio::sondear(const httplib::Request& req, httplib::Response& res) {
  auto j = objeto_del_cuerpo(req);
  auto verificador = j ? texto(*j, "verificador") : std::nullopt;
  if (!verificador || !verificador_valido(*verificador))
    return error_a(res, 400, "falta un verificador válido");
  std::string reto = reto_de(*verificador);
  std::lock_guard l(m_);
  auto it = autorizaciones_.find(reto);
  if (it == autorizaciones_.end()) return json_a(res, 202, {{"estado", "pendiente"}});
  if (it->second.terminada) return error_a(res, 400, "este inicio de sesión ya terminó");
  if (Reloj::now() < it->second.sondeable_desde) return json_a(res, 202, {{"estado", "pendiente"}});
  // Tokens go out once per approval: the page's code stops working too.
  it->second.terminada = true;
  // Erasing the code means the page's redirect can no longer be exchanged once polling has
  // succeeded.
  codigos_.erase(it->second.codigo);
  json_a(res, 200, emitir_par(it->second.cuenta));
}

// Checks run in order: the code exists, it is unused, it has not expired, and the verifier matches
// its challenge. Success marks the code used and ends the approval, so polling then answers 400.
void Servicio::canjear(const httplib::Request& req, httplib::Response& res) {
  auto j = objeto_del_cuerpo(req);
  auto codigo = j ? texto(*j, "codigo") : std::nullopt;
  auto verificador = j ? texto(*j, "verificador") : std::nullopt;
  if (!codigo || !verificador) return error_a(res, 400, "faltan codigo y verificador");
  std::lock_guard l(m_);
  auto it = codigos_.find(*codigo);
  if (it == codigos_.end()) return error_a(res, 400, "código desconocido o ya usado");
  if (it->second.usado) return error_a(res, 400, "código ya usado");
  // Expired codes are erased when seen, so a retry reports them as unknown.
  if (it->second.caduca <= Reloj::now()) {
    codigos_.erase(it);
    return error_a(res, 400, "código caducado");
  }
  if (!verificador_valido(*verificador) || reto_de(*verificador) != it->second.reto)
    return error_a(res, 400, "el verificador no corresponde al reto");
  it->second.usado = true;
  autorizaciones_[it->second.reto].terminada = true;
  json_a(res, 200, emitir_par(it->second.cuenta));
}

// Rotation: the old refresh token and its access token are both revoked, and a new pair is issued.
// Reusing the old refresh token gives 401.
void Servicio::renovar(const httplib::Request& req, httplib::Response& res) {
  auto j = objeto_del_cuerpo(req);
  auto renueva = j ? texto(*j, "renueva") : std::nullopt;
  if (!renueva) return error_a(res, 400, "falta renueva");
  std::lock_guard l(m_);
  auto it = renovaciones_.find(*renueva);
  if (it == renovaciones_.end()) return error_a(res, 401, "token de renovación no válido");
  std::string cuenta = it->second.cuenta;
  accesos_.erase(it->second.acceso);
  renovaciones_.erase(it);
  json_a(res, 200, emitir_par(cuenta));
}

// The trusted comment carries version_firmada when given, otherwise version, so the signature may
// name a different version from the feed. Notes may be text, or an object stored as its JSON text.
// Signing runs a process, so it happens before m_ is taken.
void Servicio::ofrecer_actualizacion(const httplib::Request& req, httplib::Response& res) {
  auto j = objeto_del_cuerpo(req);
  if (!j) return error_a(res, 400, "se esperaba un objeto JSON");
  auto version = texto(*j, "version");
  if (!version || !version_semantica_valida(*version))
    return error_a(res, 400, "version debe ser una versión semántica (por ejemplo 0.2.0)");
  std::string firmada = version.value();
  if (j->contains("version_firmada")) {
    auto v = texto(*j, "version_firmada");
    if (!v || !version_semantica_valida(*v))
      return error_a(res, 400, "version_firmada debe ser una versión semántica");
    firmada = *v;
  }
  Oferta o;
  o.version = *version;
  if (auto it = j->find("notas"); it != j->end() && !it->is_null()) {
    if (it->is_string())
      o.notas = it->get<std::string>();
    else if (it->is_object())
      o.notas = it->dump();
    else
      return error_a(res, 400, "notas debe ser un texto o un objeto");
  }
  o.pub_date = fecha_rfc3339_utc();
  // The script appends one line to the marker file. Both the version and the path are
  // shell-quoted.
  o.instalador = "#!/bin/sh\n# Vantrel Hub " + o.version +
                 " (development installer): records that it ran.\n"
                 "printf 'instalado %s\\n' " +
                 citar_sh(o.version) + " >> " + citar_sh(opciones_.marca_instalador) + "\n";
  try {
    o.firma = firmar_con_minisign(opciones_.clave_secreta, o.instalador, "version:" + firmada);
  } catch (const std::exception& e) {
    return error_a(res, 500, std::string("no se pudo firmar el instalador: ") + e.what());
  }
  std::lock_guard l(m_);
  oferta_ = o;
  json_a(res, 200, feed_json(o));
}

// Defaults are one use, no status and no delay. Status, cut and drop are mutually exclusive, and a
// delay alone is allowed. For example, {"ruta":"/me","estado":503,"veces":2} fails the next two
// /me requests.
void Servicio::anotar_fallo(const httplib::Request& req, httplib::Response& res) {
  auto j = objeto_del_cuerpo(req);
  if (!j) return error_a(res, 400, "se esperaba un objeto JSON");
  Fallo f;
  auto ruta_ = texto(*j, "ruta");
  if (!ruta_ || ruta_->empty() || (*ruta_)[0] != '/')
    return error_a(res, 400, "ruta debe ser un camino que empiece por /");
  f.ruta = *ruta_;
  auto entero = [&](const char* k, long min, long max, long defecto) -> std::optional<long> {
    auto it = j->find(k);
    if (it == j->end()) return defecto;
    if (!it->is_number_integer()) return std::nullopt;
    long v = it->get<long>();
    if (v < min || v > max) return std::nullopt;
    return v;
  };
  auto veces = entero("veces", 1, 1000000, 1);
  auto estado = entero("estado", 100, 599, 0);
  auto espera = entero("espera_ms", 0, 600000, 0);
  if (!veces) return error_a(res, 400, "veces debe ser un entero positivo");
  if (!estado) return error_a(res, 400, "estado debe ser un código HTTP (100 a 599)");
  if (!espera) return error_a(res, 400, "espera_ms debe ser un entero de 0 a 600000");
  for (const char* k : {"cortar", "soltar"})
    if (j->contains(k) && !(*j)[k].is_boolean())
      return error_a(res, 400, std::string(k) + " debe ser true o false");
  f.veces = static_cast<int>(*veces);
  f.estado = static_cast<int>(*estado);
  f.espera_ms = *espera;
  f.cortar = j->value("cortar", false);
  f.soltar = j->value("soltar", false);
  // The booleans count as 0 or 1, so this totals how many exclusive modes were requested.
  int modos = (f.estado != 0) + f.cortar + f.soltar;
  if (modos > 1) return error_a(res, 400, "estado, cortar y soltar se excluyen");
  if (modos == 0 && f.espera_ms == 0)
    return error_a(res, 400, "falta el fallo: estado, espera_ms, cortar o soltar");
  std::lock_guard l(m_);
  fallos_.push_back(f);
  json_a(res, 200, {{"ruta", f.ruta}, {"veces", f.veces}});
}

}  // namespace servicios
