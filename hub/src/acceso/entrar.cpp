/*
 * Signs the hub in through the browser with a proof key. A loopback listener is opened on a free
 * port, a random verifier and a random state are made, and the browser is sent to the web sign-in
 * address carrying the verifier's challenge, the state and the port. The loop then alternates
 * one-second listening windows, in which a callback whose state matches hands over its code, with
 * a poll of the API that sends the verifier. Either exchanging the code together with the
 * verifier, or a successful poll, yields a session, which is stored and put into Estado.
 */
#include "acceso/entrar.h"

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "plataforma/plataforma.h"
#include "red/http.h"
#include "sesion/sesion.h"

namespace vantrel {

// Builds a whole HTML page as one string literal by joining adjacent literals, so both pages below
// are compile-time constants that share one style.
#define VANTREL_PAGINA(TITULO, ENCABEZADO, LINEA)                                                 \
  "<!DOCTYPE html>\n<html lang=\"es\">\n<head>\n<meta charset=\"utf-8\">\n"                        \
  "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"                    \
  "<title>" TITULO "</title>\n<style>\n"                                                          \
  "body{margin:0;min-height:100vh;display:grid;place-items:center;background:#08090a;"           \
  "color:#f4f5f6;font-weight:400;font-size:16px;line-height:1.6;"                                 \
  "font-family:-apple-system,BlinkMacSystemFont,'Segoe UI',sans-serif;text-align:center}\n"      \
  "h1{font-family:Georgia,serif;font-weight:600;font-size:22px;line-height:1.3;margin:0}\n"      \
  "p{color:#969ca2;font-size:14px;margin:10px 0 0}\n"                                             \
  "</style>\n</head>\n<body>\n<main>\n<h1>" ENCABEZADO "</h1>\n<p>" LINEA "</p>\n</main>\n"       \
  "</body>\n</html>\n"

const char* const kPaginaListo =
    VANTREL_PAGINA("Listo", "Ya puedes volver al Hub", "Puedes cerrar esta pestaña.");
const char* const kPaginaFallo =
    VANTREL_PAGINA("Algo falló", "No llegó el código", "Vuelve al Hub e inténtalo otra vez.");

#undef VANTREL_PAGINA

namespace {

using Reloj = std::chrono::steady_clock;
// Each round listens for up to kVentana, then polls the API, then sleeps for kPausa, so a round
// lasts about 1.5 s plus the time the poll itself takes.
constexpr auto kVentana = std::chrono::seconds(1);
constexpr auto kPausa = std::chrono::milliseconds(500);

// The loopback listener. Its own threads read each request and hand it over through a queue;
// the sign-in answers it during a listening window, so a request that comes while the hub
// polls simply waits for the next window.
class Escucha {
 public:
  // One received request. The server thread that got it blocks until the sign-in loop or cerrar
  // answers through the promise, and that answer picks the page sent back.
  struct Llamada {
    std::string objetivo;  // path and query exactly as received
    std::promise<bool> listo;
    void responder(bool exito) { listo.set_value(exito); }
  };

  ~Escucha() { cerrar(); }

  Resultado<int> abrir() {
    auto atender = [this](const httplib::Request& req, httplib::Response& res) {
      // Shared between the queue and this handler, so the call stays alive whichever side lets go
      // of it first.
      auto llamada = std::make_shared<Llamada>();
      llamada->objetivo = req.target;
      auto respuesta = llamada->listo.get_future();
      {
        std::lock_guard bloqueo(mutex_);
        // Checked under the same mutex that cerrar takes, so no call is queued after the queue has
        // been drained. Such a request gets the failure page at once instead of waiting for an
        // answer.
        if (cerrada_) {
          llamada->responder(false);
        } else {
          cola_.push_back(llamada);
          hay_.notify_one();
        }
      }
      // Blocks this server thread until the call is answered: true sends kPaginaListo and false
      // sends kPaginaFallo, both with status 200.
      bool exito = respuesta.get();
      res.status = 200;
      res.set_content(exito ? kPaginaListo : kPaginaFallo, "text/html; charset=utf-8");
    };
    // Every method and every path goes to the same handler, so a request is judged only by its
    // target.
    servidor_.Get(".*", atender);
    servidor_.Post(".*", atender);
    servidor_.Put(".*", atender);
    servidor_.Patch(".*", atender);
    servidor_.Delete(".*", atender);
    servidor_.Options(".*", atender);
    // One request per connection: closing never waits on an idle keep-alive.
    servidor_.set_keep_alive_max_count(1);
    // httplib refuses request bodies above 64 KiB before they reach the handler.
    servidor_.set_payload_max_length(64 * 1024);
    // errno is cleared first so that the message names an errno only if the bind itself set one.
    errno = 0;
    int puerto = servidor_.bind_to_any_port("127.0.0.1");
    if (puerto < 0) {
      return Fallo{"no se pudo abrir el puerto local: " +
                   std::string(errno ? std::strerror(errno) : "bind failed")};
    }
    // listen_after_bind blocks until stop(); parado_ records that it returned, whether it was
    // stopped or failed.
    hilo_ = std::thread([this] {
      servidor_.listen_after_bind();
      parado_ = true;
    });
    // stop() only works once the server runs.
    while (!servidor_.is_running() && !parado_) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // If the listener thread has already ended, the port cannot be used and abrir fails; the
    // destructor still joins the thread.
    if (parado_) return Fallo{"no se pudo abrir el puerto local: the listener stopped at once"};
    return puerto;
  }

  // The next request, or none once `hasta` has come.
  std::shared_ptr<Llamada> esperar(Reloj::time_point hasta) {
    std::unique_lock bloqueo(mutex_);
    // Returns nullptr when the deadline passes with the queue still empty; the predicate covers
    // spurious wakeups.
    if (!hay_.wait_until(bloqueo, hasta, [this] { return !cola_.empty(); })) return nullptr;
    auto llamada = cola_.front();
    cola_.pop_front();
    return llamada;
  }

  void cerrar() {
    {
      std::lock_guard bloqueo(mutex_);
      // A second call does nothing, so an explicit close followed by the destructor closes only
      // once.
      if (cerrada_) return;
      cerrada_ = true;
      // Every waiting call is answered with failure before stopping, so the server threads blocked
      // in respuesta.get() can finish and stop() and join() can return.
      for (auto& llamada : cola_) llamada->responder(false);
      cola_.clear();
    }
    // The thread exists only if abrir got as far as starting it; otherwise there is nothing to
    // stop or join.
    if (hilo_.joinable()) {
      servidor_.stop();
      hilo_.join();
    }
  }

 private:
  httplib::Server servidor_;
  std::thread hilo_;
  std::atomic<bool> parado_ = false;
  std::mutex mutex_;
  std::condition_variable hay_;
  std::deque<std::shared_ptr<Llamada>> cola_;
  bool cerrada_ = false;
};

// Takes 32 bytes from the OpenSSL generator and encodes them as base64url: 256 bits give 42 full
// 6-bit characters and 4 bits left over, 43 characters in all. Returns none if the generator
// fails.
std::optional<std::string> aleatorio() {
  unsigned char bytes[32];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return std::nullopt;
  return base64url(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes));
}

Resultado<red::Respuesta> enviar_json(const Ajustes& ajustes, const char* ruta, const Json& cuerpo) {
  red::Peticion p;
  p.metodo = "POST";
  p.url = ajustes.api_base + ruta;
  p.cabeceras.push_back("content-type: application/json");
  // The output is compact, and invalid UTF-8 in any string is replaced instead of making dump
  // throw.
  p.cuerpo = cuerpo.dump(-1, ' ', false, Json::error_handler_t::replace);
  return red::enviar(p);
}

Resultado<Json> terminar(Estado& estado, const Json& respuesta) {
  Sesion sesion = sesion_de_respuesta(respuesta);
  // A session without an access credential is refused before anything is saved.
  if (sesion.acceso.empty()) return Fallo{"la API no devolvió credenciales"};
  guardar_sesion(sesion);
  estado.poner_sesion(std::move(sesion));
  return Json("dentro");
}

}  // namespace

// Unpadded base64url: each byte shifts 8 bits in, and every full 6 bits become one character. For
// the single byte 0x4D, the first 6 bits, 19, give 'T', and the 2 bits left over, shifted up to
// 16, give 'Q', so the result is "TQ".
std::string base64url(std::string_view bytes) {
  static const char* alfabeto = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string fuera;
  uint32_t acumulado = 0;
  int bits = 0;
  for (unsigned char b : bytes) {
    // Only the bits still waiting to be output matter, at most 13 of them, so the high bits that
    // fall off the 32-bit value lose nothing.
    acumulado = (acumulado << 8) | b;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      fuera += alfabeto[(acumulado >> bits) & 63];
    }
  }
  if (bits > 0) fuera += alfabeto[(acumulado << (6 - bits)) & 63];
  return fuera;
}

std::string reto_de(std::string_view verificador) {
  unsigned char resumen[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(verificador.data()), verificador.size(), resumen);
  return base64url(std::string_view(reinterpret_cast<const char*>(resumen), sizeof resumen));
}

std::optional<std::string> parametro_de(std::string_view objetivo, std::string_view nombre) {
  std::string clave = std::string(nombre) + "=";
  auto pos = objetivo.find(clave);
  if (pos == std::string_view::npos) return std::nullopt;
  auto resto = objetivo.substr(pos + clave.size());
  // The value ends at whichever comes first, the next '&' or a repeat of the key. For
  // "/?estado=abc&codigo=xyz" and "codigo", the rest is "xyz" with no end found, so all of it is
  // taken.
  auto fin = std::min(resto.find('&'), resto.find(clave));
  auto valor = resto.substr(0, fin);
  if (valor.empty()) return std::nullopt;
  return std::string(valor);
}

std::string direccion_de_entrada(const Ajustes& ajustes, std::string_view reto,
                                 std::string_view estado, int puerto) {
  // As entrar calls it, reto and estado come from base64url, so they need no escaping in the
  // query.
  return ajustes.web_base + "/es/account/?app=1&reto=" + std::string(reto) + "&estado=" +
         std::string(estado) + "&puerto=" + std::to_string(puerto) + "&sondeo=1";
}

Resultado<Json> entrar(Estado& estado, const Ajustes& ajustes) {
  return entrar(estado, ajustes, OpcionesEntrar{});
}

Resultado<Json> entrar(Estado& estado, const Ajustes& ajustes, const OpcionesEntrar& opciones) {
  Escucha escucha;  // closed on every way out by its destructor
  auto puerto = escucha.abrir();
  if (!puerto) return Fallo{puerto.fallo()};

  auto verificador = aleatorio();
  std::optional<std::string> estado_esperado = aleatorio();
  // Both values come from the same generator; if either fails, sign-in stops before the browser is
  // opened.
  if (!verificador || !estado_esperado) return Fallo{"no se pudo generar un valor aleatorio"};
  std::string reto = reto_de(*verificador);

  std::string direccion = direccion_de_entrada(ajustes, reto, *estado_esperado, *puerto);
  // A caller or test can supply its own opener; otherwise the platform opens the address.
  auto abierto = opciones.abrir_navegador ? opciones.abrir_navegador(direccion)
                                          : plataforma::abrir_url(direccion);
  if (!abierto) return Fallo{"no se pudo abrir el navegador: " + abierto.fallo()};

  const auto limite = Reloj::now() + opciones.plazo;
  Json sondeo = Json::object();
  sondeo["verificador"] = *verificador;
  for (;;) {
    // The deadline is checked once per round, so the real end can run past plazo by up to one
    // round.
    if (Reloj::now() > limite) return Fallo{"Se agotó el tiempo. Vuelve a pulsar Entrar."};

    std::optional<std::string> codigo;
    const auto fin_ventana = Reloj::now() + kVentana;
    // Takes requests until the window ends; a call that matches is answered with success and ends
    // the window early.
    while (auto llamada = escucha.esperar(fin_ventana)) {
      auto su_estado = parametro_de(llamada->objetivo, "estado");
      auto su_codigo = parametro_de(llamada->objetivo, "codigo");
      // A wrong or missing state never lets its code through.
      if (su_estado && *su_estado == *estado_esperado && su_codigo) {
        llamada->responder(true);
        codigo = std::move(su_codigo);
        break;
      }
      // A callback without the expected state, or without a code, still gets the failure page, and
      // the window keeps waiting.
      llamada->responder(false);
    }

    if (codigo) {
      Json canje = Json::object();
      canje["codigo"] = *codigo;
      canje["verificador"] = *verificador;
      // The code is exchanged together with the verifier whose challenge went out in the address.
      auto r = enviar_json(ajustes, "/auth/app/canjear", canje);
      if (!r) return Fallo{"no se pudo canjear el código: " + r.fallo()};
      if (r->es_error()) return Fallo{"no se pudo canjear el código: " + red::texto_de_estado(*r)};
      auto cuerpo = leer_json(r->cuerpo);
      if (!cuerpo) return Fallo{cuerpo.fallo()};
      return terminar(estado, *cuerpo);
    }

    auto r = enviar_json(ajustes, "/auth/app/sondear", sondeo);
    if (r) {
      // A 200 answer to the poll already carries the session and is handled like the answer to the
      // exchange.
      if (r->estado == 200) {
        auto cuerpo = leer_json(r->cuerpo);
        if (!cuerpo) return Fallo{cuerpo.fallo()};
        return terminar(estado, *cuerpo);
      }
      // An error below 500 other than 429 ends the sign-in; 5xx, 429, other statuses and transport
      // failures are retried after the pause.
      if (r->es_error() && r->estado < 500 && r->estado != 429) {
        return Fallo{"no se pudo entrar (código " + std::to_string(r->estado) + ")"};
      }
    }
    std::this_thread::sleep_for(kPausa);
  }
}

}  // namespace vantrel
