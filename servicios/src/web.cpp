/*
 * Builds the site's HTML pages as strings. Every page goes through documento, which wraps a body
 * in the shared head, the inline stylesheet and the navigation bar; in Spanish, each navigation
 * link gets an "/es" prefix. documento escapes only the title and inserts the body as it is, so
 * callers escape every catalog, query or problem value before putting it in the body.
 */
#include "web.h"

#include "util.h"

namespace servicios {

namespace {

// Embedded whole in the <style> element of each page's head.
const char* kEstilo = R"(
body{margin:0;min-height:100vh;background:#08090a;color:#f4f5f6;
font:400 16px/1.6 -apple-system,BlinkMacSystemFont,'Segoe UI',sans-serif}
main{max-width:640px;margin:0 auto;padding:48px 24px}
nav a{color:#969ca2;margin-right:16px;text-decoration:none}
h1{font:600 28px/1.3 Georgia,serif;margin:32px 0 8px}
p.nota{color:#969ca2;font-size:14px}
fieldset{border:1px solid #2a2d31;border-radius:10px;padding:16px;margin:24px 0}
label{display:block;padding:6px 0;cursor:pointer}
button{background:#f4f5f6;color:#08090a;border:0;border-radius:999px;padding:10px 28px;
font-family:inherit;font-size:15px;font-weight:600;cursor:pointer}
ul.problemas{color:#f0a3a3}
)";

// `cuerpo` goes in unescaped, while the title is escaped and followed by the brand suffix. With
// `es`, links read like "/es/manual/" and lang is "es"; otherwise they have no prefix, as in
// "/manual/".
std::string documento(bool es, const std::string& titulo, const std::string& cuerpo) {
  std::string pre = es ? "/es" : "";
  return "<!doctype html>\n<html lang=\"" + std::string(es ? "es" : "en") +
         "\"><head><meta charset=\"utf-8\"><meta name=\"viewport\" "
         "content=\"width=device-width,initial-scale=1\"><title>" +
         escapar_html(titulo) + " · Vantrel Audio</title><style>" + kEstilo +
         "</style></head><body><main><nav><a href=\"" + pre + "/\">Vantrel Audio</a><a href=\"" +
         pre + "/manual/\">" + (es ? "Manual" : "Manual") + "</a><a href=\"" + pre +
         "/account/\">" + (es ? "Cuenta" : "Account") + "</a><a href=\"" + pre + "/support/\">" +
         (es ? "Ayuda" : "Support") + "</a><a href=\"" + pre + "/download/\">" +
         (es ? "Descargas" : "Download") + "</a></nav>\n" + cuerpo + "\n</main></body></html>\n";
}

}  // namespace

std::string pagina_del_sitio(const std::string& seccion, bool es, const Catalogo& c,
                             const std::string& version_terminos) {
  std::string titulo, cuerpo;
  // Section names are compared exactly. Any other value, the empty string included, falls through
  // to the home page that lists product names.
  if (seccion == "manual") {
    titulo = es ? "Manual del Hub" : "Hub manual";
    cuerpo = es ? "<p>Entra con tu cuenta, elige un producto y pulsa Instalar. El Hub coloca los "
                  "plugins VST3 y CLAP en las carpetas del sistema.</p>"
                : "<p>Sign in with your account, pick a product and press Install. The Hub puts "
                  "the VST3 and CLAP plug-ins in the system folders.</p>";
  } else if (seccion == "account") {
    titulo = es ? "Tu cuenta" : "Your account";
    cuerpo = es ? "<p>Cuentas de prueba de este servidor:</p><ul>"
                : "<p>Test accounts of this server:</p><ul>";
    // Lists every catalog account with its language and product count, escaping each catalog
    // string.
    for (auto& cu : c.cuentas)
      cuerpo += "<li>" + escapar_html(cu.correo) + " (" + escapar_html(cu.idioma) + ", " +
                std::to_string(cu.productos.size()) + (es ? " productos" : " products") + ")</li>";
    cuerpo += "</ul>";
  } else if (seccion == "support") {
    titulo = es ? "Ayuda" : "Support";
    cuerpo = es ? "<p>Escríbenos a ayuda@vantrel.test.</p>"
                : "<p>Write to us at ayuda@vantrel.test.</p>";
  } else if (seccion == "terms") {
    titulo = es ? "Condiciones de venta y uso" : "Terms of sale and use";
    // Only the terms version comes from outside this function, and it is escaped like the catalog
    // values.
    cuerpo = "<p>" + std::string(es ? "Versión en vigor: " : "Version in force: ") +
             escapar_html(version_terminos) + "</p>";
  } else if (seccion == "download") {
    titulo = es ? "Descargar el Hub" : "Download the Hub";
    cuerpo = es ? "<p>El Hub para Windows y Linux.</p>" : "<p>The Hub for Windows and Linux.</p>";
  } else {
    titulo = "Vantrel Audio";
    cuerpo = es ? "<p>Plugins de audio.</p><ul>" : "<p>Audio plug-ins.</p><ul>";
    for (auto& p : c.productos) cuerpo += "<li>" + escapar_html(p.nombre) + "</li>";
    cuerpo += "</ul>";
  }
  // The heading escapes the raw title here and documento escapes it again for <title>. Each escape
  // starts from the raw text, so nothing is escaped twice.
  return documento(es, titulo, "<h1>" + escapar_html(titulo) + "</h1>\n" + cuerpo);
}

std::string pagina_autorizar(bool es, const PeticionDeAcceso& p, const Catalogo& c) {
  // Each request value comes back as an escaped hidden field, so the POST receives the same
  // challenge, state and port. A value like e"><script> appears in the page as
  // e&quot;&gt;&lt;script&gt;.
  auto oculto = [](const char* nombre, const std::string& valor) {
    return std::string("<input type=\"hidden\" name=\"") + nombre + "\" value=\"" +
           escapar_html(valor) + "\">";
  };
  std::string titulo = es ? "Entrar en el Hub" : "Sign in to the Hub";
  std::string cuerpo = "<h1>" + escapar_html(titulo) + "</h1>\n<p class=\"nota\">" +
                       (es ? "El Hub de este ordenador pide acceso a tu cuenta. Elige con qué "
                             "cuenta entrar."
                           : "The Hub on this computer asks for access to your account. Choose "
                             "the account to sign in with.") +
                       "</p>\n<form method=\"post\" action=\"/account/autorizar\">" +
                       oculto("app", "1") + oculto("reto", p.reto) + oculto("estado", p.estado) +
                       oculto("puerto", p.puerto);
  // The sondeo field is written only when the request carried one.
  if (!p.sondeo.empty()) cuerpo += oculto("sondeo", p.sondeo);
  cuerpo += "<fieldset><legend>" + std::string(es ? "Cuenta" : "Account") + "</legend>";
  bool primera = true;
  // The first account is pre-checked, so a submit without a choice still sends an account whenever
  // the catalog has at least one.
  for (auto& cu : c.cuentas) {
    cuerpo += "<label><input type=\"radio\" name=\"cuenta\" value=\"" + escapar_html(cu.correo) +
              "\"" + (primera ? " checked" : "") + "> " + escapar_html(cu.correo) + "</label>";
    primera = false;
  }
  // The button reads "Autorizar" in both languages.
  cuerpo += "</fieldset><button type=\"submit\">Autorizar</button></form>";
  return documento(es, titulo, cuerpo);
}

std::string pagina_error(bool es, int estado, const std::vector<std::string>& problemas) {
  // 404 gets the not-found title, and every other status is shown as a bad request.
  std::string titulo = estado == 404 ? (es ? "No encontrado" : "Not found")
                                     : (es ? "Petición no válida" : "Bad request");
  std::string cuerpo = "<h1>" + escapar_html(titulo) + "</h1>";
  // The problem list appears only when there is at least one entry, and each entry is escaped.
  if (!problemas.empty()) {
    cuerpo += "<ul class=\"problemas\">";
    for (auto& p : problemas) cuerpo += "<li>" + escapar_html(p) + "</li>";
    cuerpo += "</ul>";
  }
  return documento(es, titulo, cuerpo);
}

}  // namespace servicios
