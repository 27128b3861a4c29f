/*
 * Wraps libcurl's easy interface in one blocking call that either buffers the whole body or hands
 * it block by block to a Receptor. realizar builds a Transferencia on its stack, points curl's
 * write and header callbacks at it and runs curl_easy_perform. al_cabecera collects the header
 * lines of the latest answer, and al_escribir calls empezar before the first block, so the status
 * and announced size reach the receptor before any data. Afterwards realizar copies the final URL,
 * redirect count, status and headers into the Respuesta and turns curl failures into texts that
 * tell whether the answer had started.
 */
#include "red/http.h"

#include <curl/curl.h>

#include <memory>

namespace vantrel::red {
namespace {

// libcurl's global setup, run through the function-local static in realizar before the first easy
// handle is made.
struct IniciarCurl {
  IniciarCurl() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};

// State shared by both callbacks of one transfer; realizar sets cuerpo only when there is no
// receptor.
struct Transferencia {
  const Receptor* receptor = nullptr;
  std::string* cuerpo = nullptr;  // when not streaming
  CURL* curl = nullptr;
  bool empezada = false;
  // Marks a stop asked for by the receptor, so realizar can tell it from other write errors.
  bool detenida = false;
  std::vector<std::pair<std::string, std::string>> cabeceras;

  // Only the first call reads status and Content-Length from curl and asks al_empezar; curl
  // reports an unknown length as -1, which leaves longitud empty.
  bool empezar() {
    if (empezada) return true;
    empezada = true;
    long estado = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &estado);
    curl_off_t largo = -1;
    curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &largo);
    std::optional<std::uint64_t> longitud;
    if (largo >= 0) longitud = static_cast<std::uint64_t>(largo);
    if (receptor && receptor->al_empezar && !receptor->al_empezar(estado, longitud)) {
      detenida = true;
      return false;
    }
    // Buffered mode reserves the announced size up front, e.g. Content-Length 5000 reserves 5000
    // bytes.
    if (cuerpo && longitud) cuerpo->reserve(*longitud);
    return true;
  }
};

// libcurl always passes size 1, so n is the byte count; any return other than n makes curl abort
// with CURLE_WRITE_ERROR.
size_t al_escribir(char* datos, size_t, size_t n, void* usuario) {
  auto* t = static_cast<Transferencia*>(usuario);
  if (!t->empezar()) return 0;
  if (t->cuerpo) {
    t->cuerpo->append(datos, n);
  } else if (t->receptor && t->receptor->al_recibir &&
             !t->receptor->al_recibir(std::string_view(datos, n))) {
    t->detenida = true;
    return 0;
  }
  return n;
}

// Called once per header line, CRLF included; a line without a colon, such as the blank end line,
// is skipped. "Content-Type:  text/html\r\n" becomes ("Content-Type", "text/html").
size_t al_cabecera(char* datos, size_t, size_t n, void* usuario) {
  auto* t = static_cast<Transferencia*>(usuario);
  std::string_view linea(datos, n);
  if (linea.starts_with("HTTP/")) {
    t->cabeceras.clear();  // a new answer (after a redirect or a 100)
    return n;
  }
  auto dos_puntos = linea.find(':');
  if (dos_puntos == std::string_view::npos) return n;
  auto valor = linea.substr(dos_puntos + 1);
  while (!valor.empty() && (valor.front() == ' ' || valor.front() == '\t')) valor.remove_prefix(1);
  while (!valor.empty() && (valor.back() == '\r' || valor.back() == '\n' || valor.back() == ' ')) {
    valor.remove_suffix(1);
  }
  t->cabeceras.emplace_back(std::string(linea.substr(0, dos_puntos)), std::string(valor));
  return n;
}

Resultado<Respuesta> realizar(const Peticion& p, const Receptor* receptor) {
  static IniciarCurl iniciar;
  // The handle is freed on every return path.
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return Fallo{"error sending request for url (" + p.url + "): out of memory"};
  CURL* c = curl.get();

  Respuesta r;
  r.url_inicial = p.url;
  Transferencia t;
  t.curl = c;
  t.receptor = receptor;
  if (!receptor) t.cuerpo = &r.cuerpo;

  // Zeroed so that an empty first byte means curl left no message (used when building the failure
  // text).
  char error[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(c, CURLOPT_URL, p.url.c_str());
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  // Stops libcurl from using signals, as it needs when handles run on more than one thread.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, p.max_redirecciones);
  // Only the web: an address from an answer can never make us read a local file or speak
  // another protocol, not even after a redirect.
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // Never repeat credentials to another host or port after a redirect.
  curl_easy_setopt(c, CURLOPT_UNRESTRICTED_AUTH, 0L);
  // In libcurl a total time-out of 0 means no limit.
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, p.espera_conexion_ms);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, p.limite_total_ms);
  curl_easy_setopt(c, CURLOPT_USERAGENT, "vantrel-hub/0.1.0");
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, al_escribir);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, al_cabecera);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);

  curl_slist* lista = nullptr;
  for (const auto& h : p.cabeceras) lista = curl_slist_append(lista, h.c_str());
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> cabeceras(lista, curl_slist_free_all);
  if (p.metodo == "POST") {
    // The reference to the temporary keeps it alive to the end of the block; a POST without body
    // sends zero bytes.
    const std::string& cuerpo = p.cuerpo ? *p.cuerpo : std::string();
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    // The size must be set before COPYPOSTFIELDS, or curl would measure the copy with strlen.
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(cuerpo.size()));
    curl_easy_setopt(c, CURLOPT_COPYPOSTFIELDS, cuerpo.c_str());
    // Stop curl from adding "Expect: 100-continue".
    cabeceras.reset(curl_slist_append(cabeceras.release(), "Expect:"));
  } else {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  }
  // The list must outlive curl_easy_perform; the unique_ptr frees it only when realizar returns.
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, cabeceras.get());

  CURLcode codigo = curl_easy_perform(c);

  char* efectiva = nullptr;
  curl_easy_getinfo(c, CURLINFO_EFFECTIVE_URL, &efectiva);
  r.url = efectiva ? efectiva : p.url;
  long redirecciones = 0;
  curl_easy_getinfo(c, CURLINFO_REDIRECT_COUNT, &redirecciones);
  r.redirigida = redirecciones > 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &r.estado);
  curl_off_t largo = -1;
  curl_easy_getinfo(c, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &largo);
  if (largo >= 0) r.longitud = static_cast<std::uint64_t>(largo);
  r.cabeceras = std::move(t.cabeceras);

  // A stop asked for by the receptor gets its own text rather than curl's.
  if (codigo == CURLE_WRITE_ERROR && t.detenida) {
    return Fallo{"error decoding response body for url (" + r.url + "): transfer stopped"};
  }
  if (codigo != CURLE_OK) {
    std::string detalle = error[0] ? error : curl_easy_strerror(codigo);
    // Once the answer had started, the failure is blamed on the body, otherwise on sending.
    const char* que = t.empezada ? "error decoding response body" : "error sending request";
    return Fallo{std::string(que) + " for url (" + r.url + "): " + detalle};
  }
  // With an empty body the write callback never ran, so al_empezar is called here, once, at the
  // end.
  if (!t.empezada) t.empezar();
  return r;
}

}  // namespace

std::string texto_de_estado(const Respuesta& r) {
  std::string texto = r.url + ": status code " + std::to_string(r.estado);
  if (r.redirigida) texto += " (redirected from " + r.url_inicial + ")";
  return texto;
}

Resultado<Respuesta> enviar(const Peticion& p) { return realizar(p, nullptr); }

Resultado<Respuesta> recibir(const Peticion& p, const Receptor& receptor) {
  return realizar(p, &receptor);
}

// Each other byte becomes %XX in upper-case hex, e.g. "a b/c" gives "a%20b%2Fc".
std::string segmento(std::string_view texto) {
  static const char* hex = "0123456789ABCDEF";
  std::string fuera;
  for (unsigned char ch : texto) {
    bool libre = (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') ||
                 ch == '-' || ch == '_' || ch == '.' || ch == '~';
    if (libre) {
      fuera += static_cast<char>(ch);
    } else {
      fuera += '%';
      fuera += hex[ch >> 4];
      fuera += hex[ch & 15];
    }
  }
  // "." and ".." would still climb a level once a server normalises the path.
  if (fuera == ".") return "%2E";
  if (fuera == "..") return "%2E%2E";
  return fuera;
}

}  // namespace vantrel::red
