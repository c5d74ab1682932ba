/*
 * Runs the application's one GTK window around a WebKit view whose pages come from embedded assets
 * over a custom scheme. A page command arrives as a script message, is decoded, goes to the plugin
 * runner or the command handler, and is answered through WebKit's reply object; events travel the
 * other way as scripts that the event pump hands over. Signal callbacks and posted work hold a raw
 * pointer to the shared Impl, so it must outlive them. Commands meant for the handler are refused
 * until set_command_handler has been called, so that belongs before open_window and run.
 */
#include "shell/gtk_shell.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/asset_response.hpp"
#include "shell/main_thread_queue.hpp"
#include "shell/navigation_policy.hpp"
#include "shell/page_script.hpp"
#include "shell/relaunch.hpp"
#include "shell/window_event_pump.hpp"
#include "shell/window_state.hpp"
#include "shell/window_test_probe.hpp"

namespace korvane {

// State shared by the shell's methods and the C callbacks, which receive its address as their data
// pointer. The address stays the same because the shell holds it through a unique_ptr.
struct GtkShell::Impl {
  AppConfig config;
  // Holds the reason when there is no folder: saving the window state reports it, while restoring
  // treats it as nothing to restore.
  std::expected<std::filesystem::path, std::string> data_dir;
  GtkShellOptions options;
  CommandHandler handler;
  MainThreadQueue main_thread;
  // Declared after the queue and so destroyed before it, because the pump's scheduling function
  // posts to that queue.
  std::unique_ptr<WindowEventPump> events;
  // Both pointers are null until open_window, and again once the work posted by close_window has
  // run.
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  GtkShell* owner = nullptr;
  bool automation_view_taken = false;
  // The last size and position while neither maximized nor full screen.
  WindowState tracked;

  std::optional<std::filesystem::path> state_file() const {
    if (!data_dir) return std::nullopt;
    return *data_dir / std::string(kWindowStateFile);
  }
};

namespace {

using Impl = GtkShell::Impl;

// Error answers take the same route as pages: status, type, policy and body are sent whatever
// serve_asset decided.
void serve_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  const auto& impl = *static_cast<Impl*>(data);
  const char* path = webkit_uri_scheme_request_get_path(request);
  AssetResponse answer = serve_asset(impl.config, path ? path : "/");
  // g_bytes_new copies the body, which matters because WebKit may read the stream after this
  // function has returned and the answer is gone.
  GBytes* bytes = g_bytes_new(answer.body.data(), answer.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(answer.body.size()));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(answer.status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, answer.mime_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy", answer.content_policy.c_str());
  soup_message_headers_append(headers, "Content-Type", answer.mime_type.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  // The objects that still use these hold references of their own. The headers are not released
  // here, since the response took them over.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// Answers one page message on the main thread, whichever thread produced the answer.
struct PendingReply {
  // Each pointer carries one reference that finish_reply gives back. Copies of the struct share
  // those references, so finish_reply must run exactly once for a message, however often the
  // struct was copied.
  WebKitScriptMessageReply* reply;
  JSCContext* context;
};

void finish_reply(const PendingReply& pending, const CommandResult& result) {
  // Handed over as text: the page's script parses it, which keeps the members in the core's order.
  const std::string text = encode_reply(result);
  JSCValue* value = jsc_value_new_string(pending.context, text.c_str());
  webkit_script_message_reply_return_value(pending.reply, value);
  g_object_unref(value);
  webkit_script_message_reply_unref(pending.reply);
  g_object_unref(pending.context);
}

// Returns TRUE on every path, which tells WebKit that the reply is taken care of, either already
// or later through the kept reference.
gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto& impl = *static_cast<Impl*>(data);
  // A command may answer long after this callback has returned, so the reply and its context are
  // kept alive until then.
  PendingReply pending{webkit_script_message_reply_ref(reply), JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)))};
  char* json = jsc_value_to_json(value, 0);
  // A value without a JSON form becomes the empty text, which is refused like any other text that
  // is not a command object.
  auto message = decode_invoke_message(json ? json : "");
  g_free(json);
  if (!message) {
    finish_reply(pending, std::unexpected(message.error()));
    return TRUE;
  }
  // Plugin commands run right here and answer before the callback returns, except those the core
  // answers itself; these go on to the handler with the ordinary commands.
  if (is_plugin_command(message->cmd) && !answered_by_core(impl.config, message->cmd)) {
    finish_reply(pending, run_plugin_command(impl.config, *impl.owner, *message));
    return TRUE;
  }
  if (!impl.handler) {
    finish_reply(pending, std::unexpected(std::string("the application is not ready")));
    return TRUE;
  }
  // The answer follows the events its command emitted into the page.
  impl.handler(std::move(*message), [&impl, pending](CommandResult result) {
    // The reply is queued behind the events already pushed, so the page sees a command's events
    // before its promise settles. The pending reply is captured by value because the outer frame
    // is gone by then.
    impl.events->after_events([pending, result = std::move(result)] { finish_reply(pending, result); });
  });
  return TRUE;
}

void on_events_delivered(GObject* source, GAsyncResult* result, gpointer data) {
  // Takes back the function that run_events_script put on the heap, so it is freed after its call.
  // It is called after a failed script too; otherwise the pump would keep waiting for this round.
  std::unique_ptr<std::function<void()>> done(static_cast<std::function<void()>*>(data));
  // A page that was not ready for them (still loading, reloading) has dropped the events.
  GError* error = nullptr;
  if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error))
    g_object_unref(value);
  if (error) g_error_free(error);
  (*done)();
}

// The next round of events waits until the page has run this one.
void run_events_script(Impl& impl, const std::string& script, std::function<void()> done) {
  // With no window left the events are dropped, but the round is still reported as done so that
  // what waits behind it can proceed.
  if (!impl.view) {
    done();
    return;
  }
  // The C callback can carry only a pointer, so the completion moves to the heap and
  // on_events_delivered becomes its owner.
  webkit_web_view_evaluate_javascript(impl.view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, on_events_delivered, new std::function<void()>(std::move(done)));
}

// The page stays on its own origin: other addresses never load inside the window, and links
// meant for a new window go to the system's handler when the opener's scope allows them.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  auto& impl = *static_cast<Impl*>(data);
  // Other decisions, such as those about responses, are left to WebKit's default handling by
  // returning FALSE.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string target = uri ? uri : "";
  const auto kind =
      type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ? NavigationKind::NewWindow : NavigationKind::Navigation;
  if (decide_navigation(kind, target) == NavigationVerdict::Load) return FALSE;
  // Returning TRUE only says that the decision was made; this call is what stops the load.
  webkit_policy_decision_ignore(decision);
  // Both refused navigations and refused new windows can reach the system's handler, but only
  // after a user gesture, so a script cannot open addresses on its own. A failure to open is
  // dropped, as the page has no call waiting for it.
  if (webkit_navigation_action_is_user_gesture(action) && opener_allows_url(impl.config.capability, target))
    (void)impl.owner->open_url(target);
  return TRUE;
}

// Runs on each move or resize. A window that grows from 1200 by 800 to a maximized 1920 by 1080
// keeps 1200 by 800 as its tracked size, which is what a later save stores.
gboolean on_configure(GtkWidget* widget, GdkEvent*, gpointer data) {
  auto& impl = *static_cast<Impl*>(data);
  GtkWindow* window = GTK_WINDOW(widget);
  GdkWindow* gdk = gtk_widget_get_window(widget);
  // The GDK window does not exist before the widget is realized, hence the null test.
  const bool fullscreen = gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN);
  if (!gtk_window_is_maximized(window) && !fullscreen) {
    gtk_window_get_size(window, &impl.tracked.width, &impl.tracked.height);
    gtk_window_get_position(window, &impl.tracked.prev_x, &impl.tracked.prev_y);
  }
  return FALSE;
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  (void)static_cast<Impl*>(data)->owner->save_window_state();
  // FALSE lets GTK go on and destroy the window. The state is saved before that, while the window
  // can still be asked for it, and a failed save does not keep the window open.
  return FALSE;
}

void set_window_icon(const Impl& impl) {
  for (const auto& asset : impl.config.assets->assets) {
    // Matched by its beginning and end, so the part between may vary, as in
    // "/assets/appicon-1.png". The first match decides: if it cannot be decoded, no other asset is
    // tried and the window has no icon set here.
    if (!asset.path.starts_with("/assets/appicon") || !asset.path.ends_with(".png")) continue;
    auto bytes = decompress_asset(asset);
    if (!bytes) return;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    // Closing the loader completes the image, so the picture is used only after both calls
    // succeeded.
    if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes->data()), bytes->size(), nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
      // Borrowed from the loader; GTK takes its own references before the loader is released
      // below.
      GdkPixbuf* icon = gdk_pixbuf_loader_get_pixbuf(loader);
      gtk_window_set_icon(GTK_WINDOW(impl.window), icon);
      // Also every other window GTK opens for us (file choosers, message dialogs).
      gtk_window_set_default_icon(icon);
    }
    g_object_unref(loader);
    return;
  }
}

// The driver's session drives the one window there is; it gets no second one.
WebKitWebView* on_automation_create_web_view(WebKitAutomationSession*, gpointer data) {
  auto& impl = *static_cast<Impl*>(data);
  // The flag stays set for the life of the shell, so a second request gets no view even if the
  // first one has finished.
  if (impl.automation_view_taken) return nullptr;
  impl.automation_view_taken = true;
  return impl.view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto& impl = *static_cast<Impl*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, impl.config.identity.product_name.c_str());
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  // The session asks for its view through this signal, so it has to be connected as soon as the
  // session starts.
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_web_view), &impl);
}

// A driver that ends its session closes the browsing context: the window closes with it.
void on_view_close(WebKitWebView*, gpointer data) {
  auto& impl = *static_cast<Impl*>(data);
  // gtk_window_close goes through "delete-event", so the window state is saved just as when the
  // user closes the window.
  if (impl.window) gtk_window_close(GTK_WINDOW(impl.window));
}

// The context and the content manager are prepared first, because a view accepts them only while
// it is being created. The returned view carries a floating reference, which the window takes over
// when the view is added to it.
WebKitWebView* make_web_view(Impl& impl) {
  WebKitWebContext* context = webkit_web_context_new();
  if (impl.options.automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), &impl);
  }
  // The scheme constant is a string_view, so a string is built to give the C call its terminating
  // zero. No destroy function is passed, since the context does not own the Impl.
  webkit_web_context_register_uri_scheme(context, std::string(kAssetScheme).c_str(), serve_scheme_request, &impl,
                                         nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // Marked as secure, the pages count as a secure context like pages over HTTPS; the next call
  // lets the scheme take part in cross-origin requests.
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kAssetScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(kAssetScheme).c_str());

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const std::string script(page_bridge_script());
  // Injected at document start, so the bridge exists before the page's own scripts run, and only
  // into the top frame, so embedded frames do not get it.
  WebKitUserScript* user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, user_script);
  webkit_user_script_unref(user_script);
  const std::string handler_name(kMessageHandlerName);
  // The handler's name is the detail of the signal. Connecting comes before registering, so no
  // message can arrive without a receiver.
  g_signal_connect(content, ("script-message-with-reply-received::" + handler_name).c_str(),
                   G_CALLBACK(on_script_message), &impl);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, handler_name.c_str(), nullptr);

  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                            content, "is-controlled-by-automation",
                                            impl.options.automation ? TRUE : FALSE, nullptr));
  // The view holds its own references now. The settings fetched below are borrowed from the view
  // and are not released.
  g_object_unref(context);
  g_object_unref(content);
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), &impl);
  if (impl.options.test_probe) attach_window_test_probe(view, *impl.options.test_probe);
  if (impl.options.automation) g_signal_connect(view, "close", G_CALLBACK(on_view_close), &impl);
  return view;
}

std::expected<void, std::string> launch_default(const std::string& uri) {
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) return {};
  // The text is copied before the error that owns it is freed; the fallback covers a failure that
  // came without a message.
  std::string message = error && error->message ? error->message : "the system refused to open " + uri;
  if (error) g_error_free(error);
  return std::unexpected(std::move(message));
}

}  // namespace

GtkShell::GtkShell(const AppConfig& config, std::expected<std::filesystem::path, std::string> data_dir,
                   GtkShellOptions options)
    : impl_(std::make_unique<Impl>()) {
  impl_->config = config;
  impl_->data_dir = std::move(data_dir);
  impl_->options = std::move(options);
  impl_->owner = this;
  // The pump touches the window only through these two functions: one runs work on the main thread
  // after a delay, the other runs a script and reports when it is done. They capture the raw Impl
  // pointer, as the Impl owns the pump and shared ownership would form a cycle.
  impl_->events = std::make_unique<WindowEventPump>(
      [impl = impl_.get()](std::chrono::milliseconds delay, std::function<void()> work) {
        impl->main_thread.post_after(delay, std::move(work));
      },
      [impl = impl_.get()](std::string script, std::function<void()> done) {
        run_events_script(*impl, script, std::move(done));
      });
}

GtkShell::~GtkShell() = default;

std::shared_ptr<GtkShell> GtkShell::create(const AppConfig& config,
                                           std::expected<std::filesystem::path, std::string> data_dir,
                                           GtkShellOptions options) {
  return std::shared_ptr<GtkShell>(new GtkShell(config, std::move(data_dir), std::move(options)));
}

void GtkShell::set_command_handler(CommandHandler handler) { impl_->handler = std::move(handler); }

void GtkShell::open_window() {
  auto& impl = *impl_;
  const WindowConfig& w = impl.config.window;
  impl.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(impl.window);
  gtk_window_set_title(window, w.title.c_str());
  // Size and centring are the values for a first start; a saved state replaces them further down,
  // before the window is shown.
  gtk_window_set_default_size(window, w.width, w.height);
  GdkGeometry minimum{};
  minimum.min_width = w.min_width;
  minimum.min_height = w.min_height;
  gtk_window_set_geometry_hints(window, nullptr, &minimum, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(window, w.resizable);
  gtk_window_set_decorated(window, w.decorations);
  gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  set_window_icon(impl);

  impl.view = make_web_view(impl);
  gtk_container_add(GTK_CONTAINER(impl.window), GTK_WIDGET(impl.view));
  g_signal_connect(impl.window, "configure-event", G_CALLBACK(on_configure), &impl);
  g_signal_connect(impl.window, "delete-event", G_CALLBACK(on_delete), &impl);
  // Each way of closing ends in "destroy", so this one connection is what makes run return.
  g_signal_connect(impl.window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  (void)restore_window_state();
  // The path "/" is what serve_asset maps to the configured page. Loading starts once the script
  // bridge and the signals are connected.
  webkit_web_view_load_uri(impl.view, (std::string(kPageOrigin) + "/").c_str());
  gtk_widget_show_all(impl.window);
  gtk_window_present(window);
}

// Blocks until the window is destroyed; work posted to the main thread needs this loop to run.
void GtkShell::run() { gtk_main(); }

void GtkShell::present_window() {
  // GTK belongs to the main thread, so the call is posted. The window is tested when the work
  // runs, because it may have been closed since.
  impl_->main_thread.post([impl = impl_.get()] {
    if (impl->window) gtk_window_present(GTK_WINDOW(impl->window));
  });
}

void GtkShell::close_window() {
  impl_->main_thread.post([impl = impl_.get()] {
    // A second close request finds no window and does nothing.
    if (!impl->window) return;
    (void)impl->owner->save_window_state();
    // Destroying directly skips "delete-event" and with it on_delete, which is why the state was
    // saved explicitly above.
    gtk_widget_destroy(impl->window);  // "destroy" ends the main loop
    impl->window = nullptr;
    impl->view = nullptr;
  });
}

void GtkShell::emit(std::string_view event, std::string payload_json) {
  impl_->events->push({std::string(event), std::move(payload_json), {}});
}

void GtkShell::emit_latest(std::string_view event, std::string payload_json, std::string_view key) {
  // Differs from emit only by the key, which emit leaves empty; an empty key here therefore has
  // the same effect as emit.
  impl_->events->push({std::string(event), std::move(payload_json), std::string(key)});
}

std::expected<std::filesystem::path, std::string> GtkShell::app_data_dir() const { return impl_->data_dir; }

std::expected<void, std::string> GtkShell::open_url(std::string_view url) { return launch_default(std::string(url)); }

std::expected<void, std::string> GtkShell::reveal_item_in_dir(std::string_view path) {
  // The folder that holds the item, in the desktop's file manager.
  GFile* item = g_file_new_for_path(std::string(path).c_str());
  GFile* folder = g_file_get_parent(item);
  // The root folder has no parent and is opened itself; for "/data/a.txt" the address of "/data"
  // is opened. The address string is allocated by GIO and freed after the launch.
  char* uri = g_file_get_uri(folder ? folder : item);
  auto outcome = launch_default(uri);
  g_free(uri);
  if (folder) g_object_unref(folder);
  g_object_unref(item);
  return outcome;
}

// Combines the tracked normal geometry with what the window reports now. It must run on the main
// thread and before the window is destroyed.
std::expected<void, std::string> GtkShell::save_window_state() {
  auto& impl = *impl_;
  auto file = impl.state_file();
  if (!file) return std::unexpected(impl.data_dir.error());
  if (!impl.window) return std::unexpected(std::string("the window is not open"));
  GtkWindow* window = GTK_WINDOW(impl.window);
  WindowState state = impl.tracked;
  // Without a tracked size, for example because the window was maximized from its first event on,
  // the current size is used.
  if (state.width <= 0) gtk_window_get_size(window, &state.width, &state.height);
  gtk_window_get_position(window, &state.x, &state.y);
  GdkWindow* gdk = gtk_widget_get_window(impl.window);
  state.maximized = gtk_window_is_maximized(window);
  state.fullscreen = gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN);
  state.visible = gtk_widget_get_visible(impl.window);
  state.decorated = gtk_window_get_decorated(window);
  // For a normal window both positions are the same. One that stood at (100, 80) and was then
  // maximized at (0, 0) keeps 100 and 80 as its previous position and stores 0 and 0 as the
  // current one.
  if (!state.maximized && !state.fullscreen) state.prev_x = state.x, state.prev_y = state.y;
  // The qualification is needed: inside this member the plain name would find the member itself,
  // not the free function that writes the file.
  return korvane::save_window_state(*file, impl.config.window.label, state);
}

std::expected<void, std::string> GtkShell::restore_window_state() {
  auto& impl = *impl_;
  auto file = impl.state_file();
  // A missing folder, window or saved entry is not an error: the window simply keeps its
  // configured geometry.
  if (!file || !impl.window) return {};
  auto states = load_window_states(*file);
  auto found = states.find(impl.config.window.label);
  if (found == states.end()) return {};
  const WindowState& s = found->second;
  GtkWindow* window = GTK_WINDOW(impl.window);
  // A saved size below the configured minimum is raised to it: a stored width of 300 with a
  // minimum of 800 gives 800.
  gtk_window_resize(window, std::max(s.width, impl.config.window.min_width),
                    std::max(s.height, impl.config.window.min_height));
  // A maximized window is first put at its previous position, so that leaving the maximized state
  // brings it back there. Maximizing and full screen come last for the same reason, after the
  // normal geometry is set.
  gtk_window_move(window, s.maximized ? s.prev_x : s.x, s.maximized ? s.prev_y : s.y);
  gtk_window_set_decorated(window, s.decorated);
  if (s.maximized) gtk_window_maximize(window);
  if (s.fullscreen) gtk_window_fullscreen(window);
  return {};
}

std::string GtkShell::window_state_filename() const { return std::string(kWindowStateFile); }

// The state is saved first because the relaunched program restores its window from that file. A
// failed save does not stop the restart; the result is that of the relaunch alone.
std::expected<void, std::string> GtkShell::restart() {
  (void)save_window_state();
  return relaunch_self();
}

}  // namespace korvane
