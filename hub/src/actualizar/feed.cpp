/*
 * Reads the self-update feed. configurar checks the current version, the public key and the API
 * base and fills in the endpoint template; consultar fetches that endpoint, and leer_feed turns
 * the JSON into an optional offer. Template placeholders are replaced both in plain and in
 * percent-encoded form, with each value escaped as a path segment. The feed must name a semantic
 * version and may carry notes and an RFC 3339 date; the date is checked but not kept, and only a
 * newer version goes on to pick a platform entry with a url and a signature.
 */
#include "actualizar/feed.h"

#include <array>

#include "red/http.h"

namespace vantrel::autoactualizacion {
namespace {

constexpr std::string_view kRuta = "/hub/actualizacion/{{target}}/{{arch}}/{{current_version}}";

// The search resumes after the inserted text, so a value that contains the placeholder is not
// expanded again. For example, "{{a}}{{a}}" with "x" gives "xx" in two passes.
void reemplazar_todo(std::string& texto, std::string_view buscado, std::string_view puesto) {
  for (auto pos = texto.find(buscado); pos != std::string::npos;
       pos = texto.find(buscado, pos + puesto.size())) {
    texto.replace(pos, buscado.size(), puesto);
  }
}

std::string en_minusculas(std::string texto) {
  for (auto& ch : texto) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  return texto;
}

// Replaces "%7B%7Bname%7D%7D" whatever the case of its hex digits.
void reemplazar_codificado(std::string& texto, std::string_view nombre, std::string_view puesto) {
  // A lowercased window is compared against a lowercase pattern, so "%7B%7Barch%7D%7D" and
  // "%7b%7barch%7D%7d" both match.
  const std::string buscado = "%7b%7b" + std::string(nombre) + "%7d%7d";
  for (size_t pos = 0; pos + buscado.size() <= texto.size();) {
    if (en_minusculas(texto.substr(pos, buscado.size())) == buscado) {
      texto.replace(pos, buscado.size(), puesto);
      // Skips past the inserted value so it is not scanned again.
      pos += puesto.size();
    } else {
      ++pos;
    }
  }
}

// Reads exactly n decimal digits starting at `desde`. Returns false if the text is too short or
// any character is not a digit, in which case valor holds only part of the number.
bool digitos(std::string_view s, size_t desde, size_t n, int& valor) {
  if (desde + n > s.size()) return false;
  valor = 0;
  for (size_t i = desde; i < desde + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    valor = valor * 10 + (s[i] - '0');
  }
  return true;
}

int dias_del_mes(int anio, int mes) {
  static constexpr std::array<int, 12> dias = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Gregorian rule: a year divisible by 4 is a leap year, except that one divisible by 100 is a
  // leap year only when it is also divisible by 400.
  bool bisiesto = (anio % 4 == 0 && anio % 100 != 0) || anio % 400 == 0;
  // mes must be in 1..12; es_fecha_rfc3339 checks this before calling.
  return mes == 2 && bisiesto ? 29 : dias[mes - 1];
}

const Json* texto_de(const Json& objeto, const char* clave) {
  auto it = objeto.find(clave);
  if (it == objeto.end() || !it->is_string()) return nullptr;
  return &*it;
}

}  // namespace

std::string rellenar_endpoint(std::string plantilla, const Configuracion& c) {
  // Each value is escaped as a path segment before it is put in.
  const std::array<std::pair<std::string_view, std::string>, 4> valores = {{
      {"target", red::segmento(c.objetivo)},
      {"arch", red::segmento(c.arquitectura)},
      {"current_version",
       red::segmento(std::string(c.actual.mayor + "." + c.actual.menor + "." + c.actual.parche))},
      {"bundle_type", red::segmento(c.tipo_paquete)},
  }};
  // Both spellings of each listed placeholder are replaced; any other {{...}} text stays as it is.
  for (const auto& [nombre, valor] : valores) {
    reemplazar_todo(plantilla, "{{" + std::string(nombre) + "}}", valor);
    reemplazar_codificado(plantilla, nombre, valor);
  }
  return plantilla;
}

Resultado<Configuracion> configurar(const Ajustes& ajustes) {
  Configuracion c;
  auto actual = leer_version(ajustes.version);
  if (!actual) {
    return Fallo{"el actualizador no está bien configurado: la versión actual \"" +
                 ajustes.version + "\" no es una versión semántica"};
  }
  c.actual = *actual;
  auto clave = leer_clave_publica(ajustes.clave_publica);
  if (!clave) return Fallo{"el actualizador no está bien configurado: " + clave.fallo()};
  c.clave = *clave;
  if (!ajustes.api_base.starts_with("https://") && !ajustes.api_base.starts_with("http://")) {
    return Fallo{"el actualizador no está bien configurado: la dirección de la API no es http(s)"};
  }
  // kRuta has no bundle_type placeholder, so that value takes effect only in templates that carry
  // one.
  c.endpoint = ajustes.api_base + std::string(kRuta);
  c.endpoint = rellenar_endpoint(c.endpoint, c);
  return c;
}

bool es_fecha_rfc3339(std::string_view s) {
  // YYYY-MM-DDTHH:MM:SS[.frac](Z|+HH:MM|-HH:MM)
  int anio, mes, dia, hora, minuto, segundo;
  // The date and time sit at fixed positions; the size check of at least 20 leaves room for the
  // part after the seconds, which starts at index 19.
  if (!digitos(s, 0, 4, anio) || s.size() < 20 || s[4] != '-' || !digitos(s, 5, 2, mes) ||
      s[7] != '-' || !digitos(s, 8, 2, dia) || (s[10] != 'T' && s[10] != 't') ||
      !digitos(s, 11, 2, hora) || s[13] != ':' || !digitos(s, 14, 2, minuto) || s[16] != ':' ||
      !digitos(s, 17, 2, segundo)) {
    return false;
  }
  // Second 60 is allowed for a leap second, and day 29 of February only in a leap year.
  if (mes < 1 || mes > 12 || dia < 1 || dia > dias_del_mes(anio, mes) || hora > 23 || minuto > 59 ||
      segundo > 60) {
    return false;
  }
  // After the seconds comes an optional '.' with at least one digit, then either 'Z' at the very
  // end or an offset of exactly six characters. A fraction ".5" followed by "+02:00" passes, while
  // "." followed directly by "Z" fails.
  size_t i = 19;
  if (s[i] == '.') {
    size_t ini = ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    if (i == ini) return false;
  }
  if (i >= s.size()) return false;
  if ((s[i] == 'Z' || s[i] == 'z') && i + 1 == s.size()) return true;
  int oh, om;
  return (s[i] == '+' || s[i] == '-') && i + 6 == s.size() && digitos(s, i + 1, 2, oh) &&
         s[i + 3] == ':' && digitos(s, i + 4, 2, om) && oh <= 23 && om <= 59;
}

Resultado<std::optional<Oferta>> leer_feed(const Json& feed, const Configuracion& c) {
  if (!feed.is_object()) return Fallo{"la respuesta de actualizaciones no es un objeto JSON"};
  const Json* version = texto_de(feed, "version");
  if (!version) return Fallo{"la respuesta de actualizaciones no trae version"};
  auto nueva = leer_version(version->get<std::string>());
  if (!nueva) {
    return Fallo{"la versión anunciada no es una versión semántica: \"" +
                 version->get<std::string>() + "\""};
  }
  Oferta oferta;
  oferta.version = version->get<std::string>();
  // notes may be missing or null; any other value that is not text is an error.
  if (auto it = feed.find("notes"); it != feed.end() && !it->is_null()) {
    if (!it->is_string()) return Fallo{"las notas de la actualización no son un texto"};
    oferta.notas = it->get<std::string>();
  }
  // pub_date is only checked; none of it is kept in the offer.
  if (auto it = feed.find("pub_date"); it != feed.end() && !it->is_null()) {
    if (!it->is_string() || !es_fecha_rfc3339(it->get<std::string>())) {
      return Fallo{"la fecha de publicación de la actualización no se puede leer: " + it->dump()};
    }
  }

  // Nothing newer: nothing to download, so the platform entry does not matter.
  if (!es_mas_nueva(*nueva, c.actual)) return std::optional<Oferta>();

  // Without a platforms object, the feed's top level is itself the entry that holds the url and
  // the signature.
  const Json* entrada = &feed;
  std::string nombre = c.objetivo + "-" + c.arquitectura;
  if (auto it = feed.find("platforms"); it != feed.end() && !it->is_null()) {
    if (!it->is_object())
      return Fallo{"platforms no es un objeto en la respuesta de actualizaciones"};
    entrada = nullptr;
    // The name with the bundle type, "<objetivo>-<arquitectura>-<tipo_paquete>", is tried first,
    // then the name without the type.
    if (!c.tipo_paquete.empty()) {
      if (auto e = it->find(nombre + "-" + c.tipo_paquete); e != it->end()) entrada = &*e;
    }
    if (!entrada) {
      if (auto e = it->find(nombre); e != it->end()) entrada = &*e;
    }
    if (!entrada || !entrada->is_object()) {
      return Fallo{"no hay actualización publicada para " + nombre};
    }
  }
  const Json* url = texto_de(*entrada, "url");
  if (!url) return Fallo{"la actualización para " + nombre + " no trae url"};
  const Json* firma = texto_de(*entrada, "signature");
  if (!firma) return Fallo{"la actualización para " + nombre + " no trae firma"};
  oferta.url = url->get<std::string>();
  oferta.firma = firma->get<std::string>();
  return std::optional<Oferta>(std::move(oferta));
}

Resultado<std::optional<Oferta>> consultar(const Configuracion& c) {
  red::Peticion p;
  p.url = c.endpoint;
  p.cabeceras = {"Accept: application/json"};
  p.espera_conexion_ms = c.limite_ms;
  p.limite_total_ms = c.limite_ms;
  auto r = red::enviar(p);
  if (!r) return Fallo{"no se pudo consultar si hay actualizaciones: " + r.fallo()};
  // A 204 answer means there is no update, and there is no body to read.
  if (r->estado == 204) return std::optional<Oferta>();
  if (r->estado < 200 || r->estado >= 300) {
    return Fallo{"la consulta de actualizaciones falló: " + red::texto_de_estado(*r)};
  }
  // Parses without throwing; invalid text comes back as a discarded value.
  Json feed = Json::parse(r->cuerpo, nullptr, false);
  if (feed.is_discarded()) return Fallo{"la respuesta de actualizaciones no es JSON válido"};
  return leer_feed(feed, c);
}

}  // namespace vantrel::autoactualizacion
