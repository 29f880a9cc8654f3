/*
 * Runs the interface on GTK and WebKitGTK. AppBuilder::build makes a ShellApp and calls start,
 * which prepares GTK, the services, the page scripts with their CSP hashes, the asset server or
 * development proxy, and an ephemeral web context serving the app scheme. run then opens the
 * configured windows and runs the GTK loop. Each ShellWindow pairs a GTK window and web view with
 * a ChannelHub and a per-page WindowAppHandle. Page calls arrive as "ipc" script messages, which
 * handle_call checks and routes to a built-in service or the command handler. A committed load or
 * a dead web process starts a new page, and the last window destroyed ends the loop.
 */
#include "shell/app.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <list>

#include "shell/bridge_call.h"
#include "shell/channels.h"
#include "shell/main_thread.h"
#include "shell/webkitgtk/asset_server.h"
#include "shell/webkitgtk/core_services.h"
#include "shell/webkitgtk/csp_hash.h"
#include "shell/webkitgtk/dev_server_proxy.h"
#include "shell/webkitgtk/gobject_ptr.h"
#include "shell/webkitgtk/page_delivery.h"
#include "shell/webkitgtk/page_reply.h"
#include "shell/webkitgtk/page_script.h"
#include "shell/webkitgtk/scheme_response.h"
#include "shell/webkitgtk/web_process_recovery.h"

namespace larkspire::shell {

namespace {

// Handles use this when no service named "opener" implements platform::Opener; every request
// reports failure.
class NoOpener final : public platform::Opener {
public:
    bool open_with_default_program(const std::filesystem::path&) override { return false; }
    bool show_in_folder(const std::filesystem::path&) override { return false; }
};

// A channel whose page is gone before it was opened.
class DetachedChannel final : public ProgressSink {
public:
    // Every send reports the message undelivered, so a command writing progress learns at once
    // that no page listens.
    bool send(const nlohmann::json&) override { return false; }
};

// Serialises the security origin that WebKit derives from the URI, for comparison with app_origin.
// A null URI, or one WebKit gives no origin, yields an empty string.
std::string origin_of(const char* uri) {
    if (uri == nullptr) return {};
    WebKitSecurityOrigin* origin = webkit_security_origin_new_for_uri(uri);
    if (origin == nullptr) return {};
    gchar* text = webkit_security_origin_to_string(origin);
    std::string result = text ? text : "";
    g_free(text);
    webkit_security_origin_unref(origin);
    return result;
}

// The path and query of "app://localhost/a/b?q#f" ("/a/b?q"), still percent-encoded; an empty
// optional for another host.
std::optional<std::string> own_request_target(std::string_view uri) {
    std::string prefix = std::string(app_origin);
    if (!uri.starts_with(prefix)) return std::nullopt;
    std::string_view rest = uri.substr(prefix.size());
    if (!rest.empty() && rest.front() != '/' && rest.front() != '?' && rest.front() != '#') return std::nullopt;
    return std::string(rest.substr(0, rest.find('#')));
}

}  // namespace

class ShellApp;

// One window with its web view. Lives in the application's list until the window is destroyed.
struct ShellWindow {
    // Back-pointer that lets the static signal handlers reach the application.
    ShellApp* app = nullptr;
    std::string label;
    // Set to null by on_window_destroyed before the record is forgotten, so later paths do not
    // destroy the window again.
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    // Shared so that page handles can keep weak references and see the hub expire once the record
    // is freed.
    std::shared_ptr<ChannelHub> hub;
    // The current page's: calls of the page get it.
    AppHandle* handle = nullptr;
    // Ended and replaced by start_page on every committed load and every web-process termination.
    std::shared_ptr<PageLife> page;
};

// The application as the commands of one page of a window see it; kept for the application's
// life because long commands may hold it after their page or window has gone.
class WindowAppHandle final : public AppHandle {
public:
    // hub_page is the hub's page at the time this handle was made. It is passed with every channel
    // id this handle opens.
    WindowAppHandle(const platform::AppFolders& folders, platform::Opener& opener, const StateStore& state,
                    std::weak_ptr<ChannelHub> hub, std::uint64_t hub_page, std::shared_ptr<PageLife> page)
        : folders_(folders),
          opener_(opener),
          state_(state),
          hub_(std::move(hub)),
          hub_page_(hub_page),
          page_(std::move(page)) {}

    const platform::AppFolders& folders() const override { return folders_; }
    platform::Opener& opener() override { return opener_; }
    const StateStore& state() const override { return state_; }
    // Accepts only {"__channel": n} with n an unsigned number; anything else is refused as not a
    // progress channel. While the hub exists, the channel opens for this handle's page. After the
    // hub is destroyed, the command still gets a sink, but every send on it fails.
    Read<std::unique_ptr<ProgressSink>> channel(const nlohmann::json& reference) override {
        auto id = reference.is_object() ? reference.find("__channel") : reference.end();
        if (!reference.is_object() || id == reference.end() || !id->is_number_unsigned())
            return std::unexpected(invalid_type(reference, "a progress channel"));
        if (auto hub = hub_.lock()) return hub->open(id->get<std::uint64_t>(), hub_page_);
        return std::unique_ptr<ProgressSink>(std::make_unique<DetachedChannel>());
    }
    // Watches this handle's own page, not the window's current one, so a command from an earlier
    // page sees that page's end.
    PageWatch watch_page_end(std::function<void()> on_end) override { return page_->watch_end(std::move(on_end)); }

private:
    const platform::AppFolders& folders_;
    platform::Opener& opener_;
    const StateStore& state_;
    std::weak_ptr<ChannelHub> hub_;
    std::uint64_t hub_page_;
    std::shared_ptr<PageLife> page_;
};

// Serves both as the App that is run and as the ServiceHost that built-in services call back into
// for exit, restart, the program path and resources.
class ShellApp final : public App, public ServiceHost {
public:
    ShellApp(AppContext context, LaunchKey key, std::vector<std::unique_ptr<BuiltInService>> services,
             std::shared_ptr<StateStore> state, CommandHandler handler, ShellOptions options)
        : context_(std::move(context)),
          key_(std::move(key)),
          services_(std::move(services)),
          state_(std::move(state)),
          handler_(std::move(handler)),
          options_(std::move(options)) {}

    ~ShellApp() override {
        for (auto& window : windows_)
            if (window->window) gtk_widget_destroy(window->window);
    }

    // The order matters. GTK must open a display before any widget work, and the folders are
    // required because start_page dereferences them. Services initialise in registration order,
    // and the first failure stops start with that service's name. CSP hashes are computed only
    // after every service has added its scripts, so the policy covers every injected script.
    std::expected<void, std::string> start() {
        auto extension = channel_extension_folder();
        if (!extension) return std::unexpected(extension.error());
        if (!gtk_init_check(nullptr, nullptr)) return std::unexpected("cannot open a display");
        if (!options_.folders) return std::unexpected("no application folders were given");
        // Read now: once an update has swapped the installation, the link names the old file.
        if (gchar* program = g_file_read_link("/proc/self/exe", nullptr)) {
            // If the link cannot be read, program_ stays empty and restart reports false.
            program_ = program;
            g_free(program);
        }
        // The opener handles use is the service named "opener", if it implements platform::Opener;
        // with several such services the last one wins.
        for (auto& service : services_)
            if (service->name() == "opener")
                if (auto* opener = dynamic_cast<platform::Opener*>(service.get())) opener_ = opener;

        // The bridge script carries both the launch key and the frame key, and it comes first in
        // the list of injected scripts.
        page_scripts_.push_back(bridge_page_script(key_.text(), frame_key_.text()));
        for (auto& service : services_) {
            auto initialised = service->initialise(context_);
            if (!initialised)
                return std::unexpected("the " + std::string(service->name()) + " service: " + initialised.error());
            for (auto& script : service->page_scripts()) page_scripts_.push_back(std::move(script));
        }
        std::vector<std::string> hashes;
        for (const auto& script : page_scripts_) hashes.push_back(csp_sha256_source(script));
        // Only an embedded development build takes the development policy here. With a development
        // server, the proxy gets the development policy, and on_scheme_request sends every request
        // to the proxy instead of the asset server.
        const bool development_policy = options_.interface_source == InterfaceSource::EmbeddedDevelopment;
        asset_server_.emplace(context_.assets,
                              development_policy ? context_.config.csp.development : context_.config.csp.production,
                              std::move(hashes));
        if (options_.interface_source == InterfaceSource::DevelopmentServer)
            dev_proxy_.emplace(context_.config.build.dev_url, context_.config.csp.development);

        // The interface keeps nothing of its own in the web view (no storage, cache or HSTS list on disk).
        web_context_.reset(webkit_web_context_new_ephemeral());
        use_channel_extension(web_context_.get(), *extension);
        // Every request for the app scheme reaches on_scheme_request with this application as its
        // data.
        webkit_web_context_register_uri_scheme(web_context_.get(), std::string(app_scheme).c_str(), on_scheme_request,
                                               this, nullptr);
        // With automation allowed, run opens no windows; automation sessions create them through
        // on_create_automated_view.
        if (options_.allow_automation) {
            webkit_web_context_set_automation_allowed(web_context_.get(), TRUE);
            g_signal_connect(web_context_.get(), "automation-started", G_CALLBACK(on_automation_started), this);
        }
        return {};
    }

    // A start window that cannot be created aborts the process instead of running without it.
    // running_ brackets gtk_main so that exit and forget_window quit only a running loop. An exit
    // called before the loop only records the code.
    int run(std::function<void(RunEvent)> on_event) override {
        on_event_ = std::move(on_event);
        if (!options_.allow_automation) {
            for (const auto& config : context_.config.windows)
                if (config.create_at_start && create_window(config, false) == nullptr) {
                    std::fprintf(stderr, "failed to create the window %s\n", config.label.c_str());
                    std::abort();
                }
        }
        if (on_event_) on_event_(RunEvent::Ready);
        running_ = true;
        gtk_main();
        running_ = false;
        if (on_event_) on_event_(RunEvent::Exit);
        return exit_code_;
    }

    // ServiceHost
    const AppContext& context() const override { return context_; }
    // Records the code that run returns. gtk_main_quit is called only while the loop runs.
    void exit(int code) override {
        exit_code_ = code;
        if (running_) gtk_main_quit();
    }
    // Starts the program path read in start, with no arguments and the inherited environment and
    // working directory, then quits with code 0. If the path is unknown or the spawn fails, it
    // returns false and the application keeps running.
    bool restart() override {
        if (program_.empty()) return false;
        std::string program = program_.string();
        gchar* argv[] = {program.data(), nullptr};
        if (!g_spawn_async(nullptr, argv, nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, nullptr)) return false;
        exit(0);
        return true;
    }
    const std::filesystem::path& program() const override { return program_; }
    ResourceTable& resources() override { return resources_; }

private:
    // Builds the content manager with the "ipc" reply handler and all page scripts, then the view
    // in the shared context, then the hub and first page, then the signals, and finally the GTK
    // window and the start load. If the view cannot be made it returns null, and the record, which
    // is added to windows_ only at the end, is freed.
    ShellWindow* create_window(const WindowConfig& config, bool controlled_by_automation) {
        auto record = std::make_unique<ShellWindow>();
        ShellWindow* window = record.get();
        window->app = this;
        window->label = config.label;

        GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
        // The handler name must match the "::ipc" detail of the signal connected next.
        webkit_user_content_manager_register_script_message_handler_with_reply(content.get(), "ipc", nullptr);
        g_signal_connect(content.get(), "script-message-with-reply-received::ipc", G_CALLBACK(on_page_call), window);
        for (const auto& source : page_scripts_) {
            // Scripts go into the top frame only and run at document start, before page code.
            // Subframes therefore never receive the frame key that call_site relies on.
            WebKitUserScript* script =
                webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
            webkit_user_content_manager_add_script(content.get(), script);
            webkit_user_script_unref(script);
        }

        WebKitSettings* settings = webkit_settings_new();
        webkit_settings_set_enable_developer_extras(settings, config.devtools);
        // Pages cannot open windows by script; on_decide_policy also ignores every new-window
        // action.
        webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
        webkit_settings_set_enable_javascript(settings, TRUE);

        window->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_.get(),
                                                    "user-content-manager", content.get(), "settings", settings,
                                                    "is-controlled-by-automation", controlled_by_automation, nullptr));
        g_object_unref(settings);
        if (window->view == nullptr) return nullptr;
        if (config.transparent) {
            GdkRGBA clear{0, 0, 0, 0};
            webkit_web_view_set_background_color(window->view, &clear);
        }

        // The first page and its handle exist before any signal is connected, so the first call
        // from the page already finds window.handle.
        window->hub = std::make_shared<ChannelHub>(deliver_to_page(window->view));
        start_page(*window);

        // Every handler gets the record pointer as data, and forget_window disconnects them by
        // that pointer.
        g_signal_connect(window->view, "decide-policy", G_CALLBACK(on_decide_policy), window);
        g_signal_connect(window->view, "load-changed", G_CALLBACK(on_load_changed), window);
        g_signal_connect(window->view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), window);
        g_signal_connect(window->view, "close", G_CALLBACK(on_view_close), window);

        window->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        apply_window_config(GTK_WINDOW(window->window), config);
        gtk_container_add(GTK_CONTAINER(window->window), GTK_WIDGET(window->view));
        g_signal_connect(window->window, "destroy", G_CALLBACK(on_window_destroyed), window);

        // For example, a config url of "index.html" loads app_origin followed by "/index.html".
        std::string start_address = std::string(app_origin) + "/" + config.url;
        webkit_web_view_load_uri(window->view, start_address.c_str());
        // Uses the default ReloadPolicy. The given callback destroys the window if it is still
        // open.
        reload_when_web_process_ends(window->view, start_address, ReloadPolicy(), [window] {
            if (window->window) gtk_widget_destroy(window->window);
        });
        // A window that is not visible is still created and kept in windows_, but it is not shown.
        if (config.visible) gtk_widget_show_all(window->window);
        windows_.push_back(std::move(record));
        return window;
    }

    // For the minimum size, a missing dimension passes -1, which leaves it unset. For the maximum,
    // a missing dimension becomes G_MAXINT, so only the given one limits: max_width 800 without
    // max_height gives hints of 800 by G_MAXINT.
    void apply_window_config(GtkWindow* window, const WindowConfig& config) {
        gtk_window_set_title(window, config.title.c_str());
        gtk_window_set_default_size(window, config.width, config.height);
        if (config.min_width || config.min_height)
            gtk_widget_set_size_request(GTK_WIDGET(window), config.min_width.value_or(-1),
                                        config.min_height.value_or(-1));
        if (config.max_width || config.max_height) {
            GdkGeometry hints{};
            hints.max_width = config.max_width.value_or(G_MAXINT);
            hints.max_height = config.max_height.value_or(G_MAXINT);
            gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MAX_SIZE);
        }
        if (config.center) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
        gtk_window_set_resizable(window, config.resizable);
        gtk_window_set_decorated(window, config.decorations);
        gtk_window_set_deletable(window, config.closable);
        gtk_window_set_keep_above(window, config.always_on_top);
        gtk_window_set_keep_below(window, config.always_on_bottom);
        gtk_window_set_skip_taskbar_hint(window, config.skip_taskbar);
        gtk_window_set_accept_focus(window, config.focus);
        if (config.visible_on_all_workspaces) gtk_window_stick(window);
        if (config.maximized) gtk_window_maximize(window);
        if (config.fullscreen) gtk_window_fullscreen(window);
        // The icon is read as RGBA with alpha, 8 bits per channel and rows of width*4 bytes, so a
        // 32×32 icon needs 4096 bytes. The pixbuf keeps its own reference to the bytes, which
        // makes the early unref possible.
        if (const auto& icon = context_.default_window_icon; icon && icon->width > 0 && icon->height > 0) {
            GBytes* pixels = g_bytes_new(icon->rgba.data(), icon->rgba.size());
            GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(pixels, GDK_COLORSPACE_RGB, TRUE, 8, icon->width,
                                                          icon->height, icon->width * 4);
            g_bytes_unref(pixels);
            gtk_window_set_icon(window, pixbuf);
            g_object_unref(pixbuf);
        }
    }

    // Only the top frame holds the frame key; its page must be of our origin.
    CallSite call_site(ShellWindow& window, bool from_top_frame) const {
        // The origin comes from the view's current URI. A call counts as Own only when it carried
        // the frame key and the view shows a page of app_origin; access_refusal weighs the
        // resulting site against the grant.
        bool own = from_top_frame && origin_of(webkit_web_view_get_uri(window.view)) == app_origin;
        return CallSite{window.label, own ? CallOrigin::Own : CallOrigin::Foreign};
    }

    void handle_call(ShellWindow& window, std::string_view text, std::unique_ptr<Responder> responder) {
        const std::size_t frame_key_size = frame_key_.text().size();
        // A call that begins with the frame key came from the top frame. The key is removed before
        // the rest is read as a bridge call checked with the launch key.
        const bool from_top_frame = text.size() >= frame_key_size && frame_key_.matches(text.substr(0, frame_key_size));
        if (from_top_frame) text.remove_prefix(frame_key_size);
        auto call = read_bridge_call(text, key_);
        if (!call) return responder->reject(call.error());
        CommandKind kind = command_kind(call->command);
        // Access is checked before any lookup, so a refused command is rejected with the refusal,
        // not with "not found".
        if (auto refusal = access_refusal(context_.grant, call->command, kind, call_site(window, from_top_frame));
            !refusal.empty())
            return responder->reject(refusal);

        if (kind == CommandKind::BuiltIn) {
            // Built-in commands read as "service.method", so "updater.check" names service
            // "updater" and method "check". Without a dot, dot is npos and npos + 1 wraps to 0, so
            // the whole command is both service and method name. Raw calls are never accepted for
            // built-ins.
            auto dot = call->command.find('.');
            std::string_view service_name = std::string_view(call->command).substr(0, dot);
            BuiltInService* service = find_service(service_name);
            if (service == nullptr || call->raw) return responder->reject("command " + call->command + " not found");
            // The service now owns the responder and must answer the call itself.
            service->call(ServiceCall{service_name, std::string_view(call->command).substr(dot + 1), call->args,
                                      std::move(responder), GTK_WINDOW(window.window), *this, window.handle});
            return;
        }

        std::string name = call->command;
        auto arguments = command_arguments(std::move(*call));
        if (!arguments) return responder->reject(arguments.error());
        CommandCall command{std::move(name), std::move(*arguments), window.handle, std::move(responder)};
        // Without a handler every command is declined. A declined command is rejected only while
        // its responder is still in the call.
        Dispatch dispatch = handler_ ? handler_(command) : Dispatch::Declined;
        if (dispatch == Dispatch::Declined && command.responder)
            command.responder->reject("command " + command.command + " not found");
    }

    // The window's page has gone, or is about to be replaced: what its calls started ends with it,
    // and calls from here on belong to the next page.
    void start_page(ShellWindow& window) {
        // The first page of a window has nothing to end. For later pages, the hub learns of the
        // change and the old page ends before the new PageLife exists. Each page gets a new handle
        // in handles_, built from the hub's page as it stands after the change.
        if (window.page) {
            window.hub->page_changed();
            window.page->end();
        }
        window.page = std::make_shared<PageLife>();
        handles_.push_back(std::make_unique<WindowAppHandle>(*options_.folders, opener_ ? *opener_ : no_opener_,
                                                             *state_, window.hub, window.hub->page(), window.page));
        window.handle = handles_.back().get();
    }

    // A registered service shadows a core service with the same name.
    BuiltInService* find_service(std::string_view name) {
        for (auto& service : services_)
            if (service->name() == name) return service.get();
        if (is_core_service(name)) return &core_;
        return nullptr;
    }

    void forget_window(ShellWindow* window) {
        // The view outlives its window's destroy signal for a moment; its late signals must not
        // reach the record that goes now.
        g_signal_handlers_disconnect_by_data(window->view, window);
        g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(window->view), window);
        // The hub is closed and the page ended before the record is freed, because handles and
        // channels may still refer to them.
        window->hub->close();
        window->page->end();
        // Frees the record; the window pointer is not used after this.
        windows_.remove_if([&](const auto& record) { return record.get() == window; });
        // Closing the last window ends the GTK loop, and with it run.
        if (windows_.empty() && running_) gtk_main_quit();
    }

    // Signal handlers (main thread).
    static gboolean on_page_call(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                                 gpointer data) {
        // The responder is made before the message is checked, so even an unreadable message gets
        // an answer. Returning TRUE tells WebKit that the reply is taken care of, possibly later.
        auto* window = static_cast<ShellWindow*>(data);
        auto responder = make_page_reply(reply, jsc_value_get_context(message), window->hub);
        if (!jsc_value_is_string(message)) {
            responder->reject("the command call could not be read");
            return TRUE;
        }
        gchar* text = jsc_value_to_string(message);
        window->app->handle_call(*window, text, std::move(responder));
        g_free(text);
        return TRUE;
    }

    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer) {
        if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const gchar* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        // An empty document carries nobody's content; everything else must be our own origin.
        if (uri != nullptr && (origin_of(uri) == app_origin || std::string_view(uri) == "about:blank")) return FALSE;
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }

    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
        auto* window = static_cast<ShellWindow*>(data);
        // A committed load means a new document has replaced the old one, so its calls start a new
        // page.
        if (event == WEBKIT_LOAD_COMMITTED) window->app->start_page(*window);
    }

    // A dead web process ends the page at once. Reloading is left to reload_when_web_process_ends.
    static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
        auto* window = static_cast<ShellWindow*>(data);
        window->app->start_page(*window);
    }

    static void on_view_close(WebKitWebView*, gpointer data) {
        auto* window = static_cast<ShellWindow*>(data);
        // A page calling window.close destroys the GTK window, which leads to on_window_destroyed.
        if (window->window) gtk_widget_destroy(window->window);
    }

    static void on_window_destroyed(GtkWidget*, gpointer data) {
        auto* window = static_cast<ShellWindow*>(data);
        // Cleared first so that nothing reached from forget_window destroys this window a second
        // time.
        window->window = nullptr;
        window->app->forget_window(window);
    }

    static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
        auto* app = static_cast<ShellApp*>(data);
        auto target = own_request_target(webkit_uri_scheme_request_get_uri(request));
        // Requests for another host fail with G_IO_ERROR_NOT_FOUND.
        if (!target) {
            GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not this application's origin");
            webkit_uri_scheme_request_finish_error(request, error);
            g_error_free(error);
            return;
        }
        // The proxy receives the path with its query. The asset server gets only the path, so
        // "/a/b?q" is served as "/a/b".
        if (app->dev_proxy_) return app->dev_proxy_->forward(request, *target);
        finish_with(request, app->asset_server_->serve(target->substr(0, target->find('?'))));
    }

    static WebKitWebView* on_create_automated_view(WebKitAutomationSession*, gpointer data) {
        auto* app = static_cast<ShellApp*>(data);
        // Automated sessions always use the first configured window; with no windows configured,
        // no view is created.
        if (app->context_.config.windows.empty()) return nullptr;
        ShellWindow* window = app->create_window(app->context_.config.windows.front(), true);
        return window ? window->view : nullptr;
    }

    static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
        auto* app = static_cast<ShellApp*>(data);
        // Tells the session the product's name and version. Every view the session asks for comes
        // from on_create_automated_view.
        WebKitApplicationInfo* info = webkit_application_info_new();
        webkit_application_info_set_name(info, app->context_.product.name.c_str());
        const auto& version = app->context_.product.version;
        webkit_application_info_set_version(info, static_cast<guint64>(version.major),
                                            static_cast<guint64>(version.minor), static_cast<guint64>(version.patch));
        webkit_automation_session_set_application_info(session, info);
        webkit_application_info_unref(info);
        g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_automated_view), app);
    }

    AppContext context_;
    LaunchKey key_;
    // Drawn separately for each application and placed only into the top-frame bridge script.
    LaunchKey frame_key_ = LaunchKey::draw();
    std::vector<std::unique_ptr<BuiltInService>> services_;
    CoreServices core_;
    std::shared_ptr<StateStore> state_;
    CommandHandler handler_;
    ShellOptions options_;
    // Not owned; points into services_ when an opener service exists.
    platform::Opener* opener_ = nullptr;
    NoOpener no_opener_;
    std::vector<std::string> page_scripts_;
    std::optional<AssetServer> asset_server_;
    std::optional<DevServerProxy> dev_proxy_;
    GObjectPtr<WebKitWebContext> web_context_;
    std::list<std::unique_ptr<ShellWindow>> windows_;
    // Owns every page's handle for the application's life.
    std::vector<std::unique_ptr<WindowAppHandle>> handles_;
    std::function<void(RunEvent)> on_event_;
    int exit_code_ = 0;
    bool running_ = false;
    // Empty when /proc/self/exe could not be read at start.
    std::filesystem::path program_;
    ResourceTable resources_;
};

// Draws one launch key per builder; it is later moved into the application.
AppBuilder::AppBuilder() : key_(LaunchKey::draw()), state_(std::make_shared<StateStore>()) {}

AppBuilder& AppBuilder::register_service(std::unique_ptr<BuiltInService> service) {
    services_.push_back(std::move(service));
    return *this;
}

AppBuilder& AppBuilder::set_command_handler(CommandHandler handler) {
    handler_ = std::move(handler);
    return *this;
}

AppBuilder& AppBuilder::set_options(ShellOptions options) {
    options_ = std::move(options);
    return *this;
}

// Consumes the builder. The application is returned only if start succeeds; otherwise it is
// destroyed and the error is returned.
std::expected<std::unique_ptr<App>, std::string> AppBuilder::build(AppContext context) && {
    auto app = std::make_unique<ShellApp>(std::move(context), std::move(key_), std::move(services_), std::move(state_),
                                          std::move(handler_), std::move(options_));
    if (auto started = app->start(); !started) return std::unexpected(started.error());
    return std::unique_ptr<App>(std::move(app));
}

}  // namespace larkspire::shell
