/*
 * Answers the page's calls to the core service: call picks app_query, window_query or the resource
 * close by service and command, then resolves the promise with the answer or rejects it.
 */
#include "shell/webkitgtk/core_services.h"

#include <gtk/gtk.h>

#include <cstdint>

namespace larkspire::shell {

namespace {

std::optional<nlohmann::json> app_query(std::string_view command, const AppContext& context) {
    if (command == "name") return context.product.name;
    if (command == "version") return context.config.version;
    if (command == "identifier") return context.config.identifier;
    return std::nullopt;
}

std::optional<nlohmann::json> window_query(std::string_view command, GtkWindow* window) {
    // Without a window, every window command falls through to the not-found rejection in call.
    if (window == nullptr) return std::nullopt;
    if (command == "title") {
        const gchar* title = gtk_window_get_title(window);
        return std::string(title ? title : "");
    }
    if (command == "inner_size") {
        GtkWidget* content = gtk_bin_get_child(GTK_BIN(window));
        // Measures the window's child when there is one, else the window itself; the values are
        // the last allocated sizes.
        GtkWidget* measured = content ? content : GTK_WIDGET(window);
        return nlohmann::json{{"width", gtk_widget_get_allocated_width(measured)},
                              {"height", gtk_widget_get_allocated_height(measured)}};
    }
    if (command == "is_maximized") return static_cast<bool>(gtk_window_is_maximized(window));
    if (command == "is_minimized") {
        GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
        // A window with no GdkWindow yet counts as not minimized.
        return surface != nullptr && (gdk_window_get_state(surface) & GDK_WINDOW_STATE_ICONIFIED) != 0;
    }
    if (command == "is_focused") return static_cast<bool>(gtk_window_is_active(window));
    if (command == "is_visible") return static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(window)));
    return std::nullopt;
}

}  // namespace

void CoreServices::call(ServiceCall call) {
    std::optional<nlohmann::json> answer;
    if (call.service == "app") answer = app_query(call.command, call.host.context());
    if (call.service == "window") answer = window_query(call.command, call.window);
    if (call.service == "resources" && call.command == "close") {
        auto rid = call.args.is_object() ? call.args.find("rid") : call.args.end();
        // The bound check comes before the narrowing get, so 4294967296 is rejected rather than
        // cut to 0; a close that fails rejects too.
        if (rid == call.args.end() || !rid->is_number_unsigned() || rid->get<std::uint64_t>() > UINT32_MAX ||
            !call.host.resources().close(rid->get<std::uint32_t>()))
            return call.responder->reject("the resource id is invalid");
        // A JSON null, so a successful close resolves with null instead of falling through to not
        // found.
        answer = nullptr;
    }
    if (answer) return call.responder->resolve(std::move(*answer));
    call.responder->reject("command " + std::string(call.service) + "." + std::string(call.command) + " not found");
}

}  // namespace larkspire::shell
