// The window shell on Linux: one GTK window holding a WebKitGTK view that shows the embedded
// page on the app's own scheme, carries the page's commands to the bridge and the native side's
// events back to the page.
#include "plataforma/ventana.h"

#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "nucleo/ajustes.h"
#include "nucleo/contexto.h"
#include "nucleo/estado.h"
#include "nucleo/puente.h"
#include "plataforma/pagina.h"
#include "plataforma/plataforma.h"

namespace vantrel {
namespace {

// The scheme name registered with WebKit in run.
constexpr const char* kEsquema = "app";
constexpr std::string_view kOrigen = "app://hub/";
constexpr const char* kInicio = "app://hub/index.html";
// The same colour as the window CSS set in run; it shows before the page paints.
constexpr GdkRGBA kFondo = {8 / 255.0, 9 / 255.0, 10 / 255.0, 1.0};  // #08090A

// Injected before the page's own scripts: the page's only door to the native side.
constexpr const char* kPuenteJs = R"JS((() => {
  const canal = window.webkit.messageHandlers.hub;
  const oyentes = new Map();
  const texto = (e) => (e && typeof e === "object" && "message" in e) ? String(e.message) : String(e);
  Object.defineProperty(window, "__HUB__", {
    value: Object.freeze({
      invoke(cmd, args = {}) {
        return canal.postMessage({ cmd: String(cmd), args }).catch((e) => { throw texto(e); });
      },
      listen(evento, manejador) {
        if (!oyentes.has(evento)) oyentes.set(evento, new Set());
        oyentes.get(evento).add(manejador);
        return () => oyentes.get(evento).delete(manejador);
      },
      __emitir(evento, carga) {
        for (const manejador of oyentes.get(evento) || []) {
          try { manejador(carga); } catch (e) { console.error(e); }
        }
      },
    }),
  });
})();)JS";

// Process-wide bundle. contexto refers to estado and ajustes inside this object, so it must not
// move. It is allocated once on the heap in run and never freed.
struct Aplicacion {
  Estado estado;
  const Ajustes& ajustes = ajustes_de_compilacion();
  std::unique_ptr<Contexto> contexto;
  std::unique_ptr<Puente> puente;
  GtkWidget* ventana = nullptr;
  WebKitWebView* vista = nullptr;
};

// Set in run before any callback is connected; every callback reaches the view and the bridge
// through it.
Aplicacion* app = nullptr;  // lives until the process ends

// A plain byte-prefix comparison; nothing is decoded before the check.
bool es_de_la_app(std::string_view uri) { return uri.starts_with(kOrigen); }

// ---- Embedded files on app://hub/ ----

void al_pedir_archivo(WebKitURISchemeRequest* peticion, gpointer) {
  // Only the request's path goes to the file table, and only when the full URI is on the app
  // origin.
  std::string_view uri = webkit_uri_scheme_request_get_uri(peticion);
  // A foreign URI, an unknown path or a failed decode all answer with not-found.
  auto archivo = es_de_la_app(uri) ? leer_archivo_embebido(webkit_uri_scheme_request_get_path(peticion))
                                   : std::nullopt;
  if (!archivo) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(peticion, error);
    g_error_free(error);
    return;
  }
  const gsize tam = archivo->datos.size();
  // archivo is destroyed when this function returns, so the bytes are duplicated and the stream
  // frees its copy with g_free.
  GInputStream* flujo =
      g_memory_input_stream_new_from_data(g_memdup2(archivo->datos.data(), tam), tam, g_free);
  WebKitURISchemeResponse* respuesta = webkit_uri_scheme_response_new(flujo, tam);
  webkit_uri_scheme_response_set_content_type(respuesta, archivo->mime.c_str());
  webkit_uri_scheme_response_set_status(respuesta, 200, "OK");
  // Set as a header too, so that the page's own fetch() sees the type.
  SoupMessageHeaders* cabeceras = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(cabeceras, "Content-Type", archivo->mime.c_str());
  soup_message_headers_append(cabeceras, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(respuesta, cabeceras);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(peticion, respuesta);
  // Only this function's own references are dropped here.
  g_object_unref(respuesta);
  g_object_unref(flujo);
}

// ---- Navigation: the view never leaves the app's origin ----

gboolean al_decidir(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType tipo,
                    gpointer) {
  // For response decisions, any MIME type the view cannot show is ignored. Showable types are left
  // to the default handling (FALSE).
  if (tipo == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    // Nothing is downloaded into the view.
    auto* respuesta = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (!webkit_response_policy_decision_is_mime_type_supported(respuesta)) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    return FALSE;
  }
  auto* navegacion = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* accion = webkit_navigation_policy_decision_get_navigation_action(navegacion);
  std::string uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(accion));
  // Only same-view navigation to the app origin or about:blank is allowed. New-window actions fall
  // through even for app URIs.
  if (tipo == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      (es_de_la_app(uri) || uri == "about:blank")) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // A link the user followed to the web opens in the default browser; nothing else goes anywhere.
  if ((uri.starts_with("https://") || uri.starts_with("http://")) &&
      webkit_navigation_action_is_user_gesture(accion)) {
    plataforma::abrir_url(uri);
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// ---- Commands from the page ----

struct Respuesta {
  // Both references are released by the shared_ptr deleter when the last copy goes, possibly
  // inside a task's closure.
  WebKitScriptMessageReply* respuesta;
  JSCContext* contexto;
};

// Runs on the window thread. A value travels as JSON text parsed in the page's JS context. A
// failure's text becomes the reply's error, which the injected script rethrows as a plain string.
void responder(const std::shared_ptr<Respuesta>& r, const Resultado<Json>& resultado) {
  if (resultado.ok()) {
    std::string json = resultado.valor().dump();
    JSCValue* valor = jsc_value_new_from_json(r->contexto, json.c_str());
    webkit_script_message_reply_return_value(r->respuesta, valor);
    g_object_unref(valor);
  } else {
    webkit_script_message_reply_return_error_message(r->respuesta, resultado.fallo().c_str());
  }
}

gboolean al_mensaje(WebKitUserContentManager*, JSCValue* mensaje, WebKitScriptMessageReply* reply,
                    gpointer) {
  // shared_ptr because the responder closure is copied through std::function and, for task
  // commands, outlives this call.
  auto r = std::shared_ptr<Respuesta>(
      new Respuesta{webkit_script_message_reply_ref(reply),
                    JSC_CONTEXT(g_object_ref(jsc_value_get_context(mensaje)))},
      [](Respuesta* r) {
        webkit_script_message_reply_unref(r->respuesta);
        g_object_unref(r->contexto);
        delete r;
      });
  // The view's current URI is checked. A page that has navigated away from the app origin gets
  // "origen no permitido".
  const char* uri = webkit_web_view_get_uri(app->vista);
  if (!uri || !es_de_la_app(uri)) {
    responder(r, Fallo{"origen no permitido"});
    return TRUE;
  }
  char* texto = jsc_value_to_json(mensaje, 0);
  // With exceptions off, invalid JSON parses to a discarded value. That value is not an object, so
  // it ends in "mensaje no válido".
  Json llamada = Json::parse(texto ? texto : "null", nullptr, false);
  g_free(texto);
  if (!llamada.is_object() || !llamada.contains("cmd") || !llamada["cmd"].is_string()) {
    responder(r, Fallo{"mensaje no válido"});
    return TRUE;
  }
  // A missing args becomes an empty object. An args of any other type is passed through for
  // leer_argumentos to judge.
  Json args = llamada.contains("args") ? llamada["args"] : Json::object();
  app->puente->llamar(llamada["cmd"].get<std::string>(), args,
                      [r](Resultado<Json> resultado) { responder(r, resultado); });
  // TRUE marks the message as handled; the reply goes out now or later through r.
  return TRUE;
}

// ---- Events to the page ----

void emitir_en_ventana(const std::string& evento, const std::string& carga) {
  // The event name and payload travel as string parameters of the function call and are never
  // spliced into the script text. carga is JSON text, parsed on the page.
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&b, "{sv}", "evento", g_variant_new_string(evento.c_str()));
  g_variant_builder_add(&b, "{sv}", "carga", g_variant_new_string(carga.c_str()));
  // No result callback is given. If the page has no __HUB__, the event is dropped.
  webkit_web_view_call_async_javascript_function(
      app->vista,
      "if (window.__HUB__) window.__HUB__.__emitir(evento, JSON.parse(carga));", -1,
      g_variant_builder_end(&b), nullptr, nullptr, nullptr, nullptr, nullptr);
}

// carga is serialised on the calling thread, so only strings cross to the window thread.
void emitir(const std::string& evento, const Json& carga) {
  // Events may come from a task's thread; the view is touched only on the window thread.
  plataforma::al_hilo_de_ventana(
      [evento, texto = carga.dump()] { emitir_en_ventana(evento, texto); });
}

// ---- Automation (demo and test builds only) ----

WebKitWebView* al_crear_vista_automatizada(WebKitAutomationSession*, gpointer) {
  // Automation drives the one existing view; no second view is created.
  return app->vista;
}

void al_empezar_automatizacion(WebKitWebContext*, WebKitAutomationSession* sesion, gpointer) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "vantrel-hub");
  // The version reported to automation is fixed here rather than read from Ajustes.
  webkit_application_info_set_version(info, 0, 1, 0);
  webkit_automation_session_set_application_info(sesion, info);
  webkit_application_info_unref(info);
  g_signal_connect(sesion, "create-web-view", G_CALLBACK(al_crear_vista_automatizada), nullptr);
}

// The desktop's languages (LANGUAGE, LC_ALL, LC_MESSAGES, LANG) as the page will see them in
// navigator.language, whether or not that locale is generated on this machine: "es_ES.UTF-8"
// becomes "es-ES". Null-terminated for WebKit.
std::vector<const char*> idiomas_del_escritorio() {
  // Static so that the returned c_str pointers stay valid after return. Each call clears it, which
  // invalidates the pointers from the previous call.
  static std::vector<std::string> idiomas;
  idiomas.clear();
  for (const char* const* n = g_get_language_names(); *n; ++n) {
    std::string nombre = *n;
    // Names with an encoding or modifier are skipped. After '_' becomes '-', duplicates are
    // dropped and the order of first appearance is kept.
    if (nombre == "C" || nombre == "POSIX" || nombre.find_first_of(".@") != std::string::npos) {
      continue;
    }
    for (char& c : nombre) c = c == '_' ? '-' : c;
    if (std::find(idiomas.begin(), idiomas.end(), nombre) == idiomas.end()) {
      idiomas.push_back(nombre);
    }
  }
  std::vector<const char*> lista;
  for (const auto& i : idiomas) lista.push_back(i.c_str());
  lista.push_back(nullptr);
  return lista;
}

// Reports the start-up failure on stderr and returns 1 as run's exit code.
int fallar_al_arrancar(const std::string& error) {
  std::fprintf(stderr, "error al arrancar el Hub: %s\n", error.c_str());
  return 1;
}

}  // namespace

// Order matters. Parse the flags, start GTK, build the context and bridge, then set up the web
// context with the scheme registered before any view exists. Next come the content manager with
// the bridge script and message handler, then the view and window. The page loads, the main loop
// runs, and the process exits.
int run(int argc, char** argv) {
  bool automatizacion = false;
  for (int i = 1; i < argc; ++i) {
    // --automation is honoured only when the build allows it; otherwise the flag is silently
    // ignored.
    if (std::strcmp(argv[i], "--automation") == 0 && ajustes_de_compilacion().automatizacion) {
      automatizacion = true;
    }
  }
  g_set_prgname("vantrel-hub");
  g_set_application_name("Vantrel Hub");
  // gtk_init_check may remove GTK's own options from argc and argv; the automation scan has
  // already run.
  if (!gtk_init_check(&argc, &argv)) {
    return fallar_al_arrancar("no se pudo abrir la pantalla (¿hay una sesión gráfica?)");
  }

  // Never deleted; the process ends through _exit.
  app = new Aplicacion();
  // The free function emitir is stored as the Emisor that handlers use to send events.
  app->contexto.reset(new Contexto{app->estado, app->ajustes, emitir,
                                   plataforma::carpeta_del_programa()});
  app->puente = std::make_unique<Puente>(*app->contexto, plataforma::al_hilo_de_ventana);

  // The scheme must exist before any view does.
  WebKitWebContext* contexto_web = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(contexto_web, kEsquema, al_pedir_archivo, nullptr,
                                         nullptr);
  // The pointers stay valid because idiomas_del_escritorio keeps the strings in a static vector.
  webkit_web_context_set_preferred_languages(contexto_web, idiomas_del_escritorio().data());
  WebKitSecurityManager* seguridad = webkit_web_context_get_security_manager(contexto_web);
  webkit_security_manager_register_uri_scheme_as_secure(seguridad, kEsquema);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(seguridad, kEsquema);
  if (automatizacion) {
    webkit_web_context_set_automation_allowed(contexto_web, TRUE);
    g_signal_connect(contexto_web, "automation-started", G_CALLBACK(al_empezar_automatizacion),
                     nullptr);
  }

  WebKitUserContentManager* contenido = webkit_user_content_manager_new();
  const char* permitidas[] = {"app://hub/*", nullptr};
  WebKitUserScript* guion = webkit_user_script_new(
      kPuenteJs, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
      permitidas, nullptr);
  webkit_user_content_manager_add_script(contenido, guion);
  webkit_user_script_unref(guion);
  // The signal detail "hub" matches window.webkit.messageHandlers.hub in the injected script.
  g_signal_connect(contenido, "script-message-with-reply-received::hub", G_CALLBACK(al_mensaje),
                   nullptr);
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(contenido, "hub",
                                                                              nullptr)) {
    return fallar_al_arrancar("no se pudo registrar el canal de órdenes");
  }

  // The automation flag also marks the view as controlled by automation.
  app->vista = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", contexto_web,
                                            "user-content-manager", contenido,
                                            "is-controlled-by-automation", automatizacion,
                                            nullptr));
  if (!app->vista) return fallar_al_arrancar("no se pudo crear la vista web");
  webkit_web_view_set_background_color(app->vista, &kFondo);
  WebKitSettings* ajustes_web = webkit_web_view_get_settings(app->vista);
  // Developer tools are enabled only in automation runs.
  webkit_settings_set_enable_developer_extras(ajustes_web, automatizacion);
  webkit_settings_set_javascript_can_open_windows_automatically(ajustes_web, FALSE);
  g_signal_connect(app->vista, "decide-policy", G_CALLBACK(al_decidir), nullptr);
  // No context menu: the page is an application, not a document.
  g_signal_connect(app->vista, "context-menu", G_CALLBACK(+[]() -> gboolean { return TRUE; }),
                   nullptr);

  app->ventana = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(app->ventana), app->ajustes.nombre.c_str());
  gtk_window_set_default_size(GTK_WINDOW(app->ventana), 980, 680);
  // The view's minimum size, below the window's default size of 980 by 680.
  gtk_widget_set_size_request(GTK_WIDGET(app->vista), 820, 560);
  gtk_window_set_resizable(GTK_WINDOW(app->ventana), TRUE);
  gtk_window_set_decorated(GTK_WINDOW(app->ventana), TRUE);
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, "window { background-color: #08090A; }", -1, nullptr);
  gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
  gtk_container_add(GTK_CONTAINER(app->ventana), GTK_WIDGET(app->vista));
  // Destroying the window quits the main loop, so gtk_main returns below.
  g_signal_connect(app->ventana, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  // window.close() or a WebDriver "close window" ends the program like the window's close button.
  g_signal_connect_swapped(app->vista, "close", G_CALLBACK(gtk_widget_destroy), app->ventana);

  // The start page is loaded before the window is shown.
  webkit_web_view_load_uri(app->vista, kInicio);
  gtk_widget_show_all(app->ventana);
  gtk_window_present(GTK_WINDOW(app->ventana));
  gtk_main();

  // Closing the window ends the process at once: running tasks are abandoned, not awaited, and
  // no destructor races with them.
  std::fflush(nullptr);
  // _exit skips static destructors and atexit handlers, which is why stdio is flushed just before
  // it.
  _exit(0);
}

}  // namespace vantrel
