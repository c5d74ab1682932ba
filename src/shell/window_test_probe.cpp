/*
 * Runs a script in a web view once a load has finished, prints the outcome to standard output and
 * closes the window. The load signal starts the script, and the script's asynchronous completion
 * callback does the printing and closing.
 */
#include "shell/window_test_probe.hpp"

#include <cstdio>

#include <gtk/gtk.h>

namespace korvane {
namespace {

struct Probe {
  std::string script;
  bool started = false;
};

void on_probe_done(GObject* source, GAsyncResult* result, gpointer) {
  auto* view = WEBKIT_WEB_VIEW(source);
  GError* error = nullptr;
  // Yields either a value or an error; whichever comes back is owned here and must be released.
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(view, result, &error);
  if (value) {
    char* json = jsc_value_to_json(value, 0);
    std::printf("KORVANE_PROBE_RESULT %s\n", json ? json : "null");
    g_free(json);
    g_object_unref(value);
  } else {
    std::printf("KORVANE_PROBE_ERROR %s\n", error ? error->message : "unknown");
    if (error) g_error_free(error);
  }
  // Flushed before the close, because piped output is buffered and closing the window may end the
  // program.
  std::fflush(stdout);
  GtkWidget* window = gtk_widget_get_toplevel(GTK_WIDGET(view));
  if (GTK_IS_WINDOW(window)) gtk_window_close(GTK_WINDOW(window));
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto& probe = *static_cast<Probe*>(data);
  // Load signals keep coming, also for a page the script itself opens, so the flag is set before
  // the call to keep it to one run.
  if (event != WEBKIT_LOAD_FINISHED || probe.started) return;
  probe.started = true;
  webkit_web_view_call_async_javascript_function(view, probe.script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                                 on_probe_done, nullptr);
}

}  // namespace

void attach_window_test_probe(WebKitWebView* view, std::string script) {
  // The probe lives as long as the view's handler.
  g_signal_connect_data(view, "load-changed", G_CALLBACK(on_load_changed), new Probe{std::move(script)},
                        [](gpointer data, GClosure*) { delete static_cast<Probe*>(data); }, GConnectFlags{});
}

}  // namespace korvane
