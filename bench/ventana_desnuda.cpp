// Baseline for start-up measurements: a bare WebKitGTK window that shows the same page from
// disk on the same scheme, with a native side that refuses every command. Nothing else.
// Usage: ventana_desnuda <folder with the page's files>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <fstream>
#include <iterator>
#include <string>

// Root folder for the app scheme. main sets it once before the loop starts, and every request
// reads it.
static std::string carpeta;

static void servir(WebKitURISchemeRequest* peticion, gpointer) {
  std::string ruta = carpeta + webkit_uri_scheme_request_get_path(peticion);
  std::ifstream in(ruta, std::ios::binary);
  // A missing or unreadable file ends the request with a not-found error rather than an empty
  // body.
  if (!in) {
    GError* e = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(peticion, e);
    g_error_free(e);
    return;
  }
  std::string datos((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The type is chosen by extension only; any other ending is sent as application/octet-stream.
  const char* tipo = ruta.ends_with(".js")      ? "text/javascript"
                     : ruta.ends_with(".css")   ? "text/css"
                     : ruta.ends_with(".html")  ? "text/html"
                     : ruta.ends_with(".webp")  ? "image/webp"
                     : ruta.ends_with(".png")   ? "image/png"
                     : ruta.ends_with(".woff2") ? "font/woff2"
                                                : "application/octet-stream";
  // The bytes are copied, so the stream owns them and frees them with g_free, apart from the local
  // string that dies on return.
  GInputStream* s = g_memory_input_stream_new_from_data(g_memdup2(datos.data(), datos.size()),
                                                        datos.size(), g_free);
  webkit_uri_scheme_request_finish(peticion, s, datos.size(), tipo);
  // Drops this function's own reference to the stream once it has been handed over.
  g_object_unref(s);
}

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  carpeta = argc > 1 ? argv[1] : ".";
  WebKitWebContext* ctx = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(ctx, "app", servir, nullptr, nullptr);
  // Registers app as a secure scheme, so pages served from it are treated as secure origins.
  webkit_security_manager_register_uri_scheme_as_secure(
      webkit_web_context_get_security_manager(ctx), "app");
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  // Injected at document start in the top frame: every invoke is rejected and listen returns an
  // unsubscribe that does nothing, so the page starts with no native work behind it.
  WebKitUserScript* js = webkit_user_script_new(
      "window.__HUB__ = { invoke: () => Promise.reject('no'), listen: () => () => {} };",
      WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr,
      nullptr);
  webkit_user_content_manager_add_script(ucm, js);
  GtkWidget* vista = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", ucm,
                                             "web-context", ctx, nullptr));
  GdkRGBA fondo = {8 / 255.0, 9 / 255.0, 10 / 255.0, 1};
  webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(vista), &fondo);
  GtkWidget* ventana = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(ventana), "ventana desnuda");
  gtk_window_set_default_size(GTK_WINDOW(ventana), 980, 680);
  gtk_container_add(GTK_CONTAINER(ventana), vista);
  // Closing the window ends gtk_main and with it the program.
  g_signal_connect(ventana, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(vista), "app://hub/index.html");
  gtk_widget_show_all(ventana);
  gtk_main();
}
