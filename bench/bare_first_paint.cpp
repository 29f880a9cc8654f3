// The baseline of the window benchmark: a bare WebKitGTK page. One GtkWindow of the program's
// size with one WebKitWebView, showing the same embedded interface files from the same custom
// scheme through the same asset server and policy; nothing else of the shell (no bridge, no
// services, no context thread). Reports its first contentful paint like the bench build of the
// program does.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "configuration/app_configuration.h"
#include "first_paint_report.h"
#include "shell/webkitgtk/asset_server.h"
#include "shell/webkitgtk/csp_hash.h"
#include "shell/webkitgtk/scheme_response.h"

namespace larkspire {
namespace embedded {
// Generated at build time from the interface's build output, as for the program.
shell::AssetTable interface_asset_table();
}  // namespace embedded
}  // namespace larkspire

namespace {

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    const auto* server = static_cast<const larkspire::shell::AssetServer*>(data);
    larkspire::shell::finish_with(request, server->serve(webkit_uri_scheme_request_get_path(request)));
}

void on_first_paint(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
    larkspire::bench::print_first_paint(jsc_value_to_double(webkit_javascript_result_get_js_value(result)));
}

}  // namespace

int main() {
    using namespace larkspire;
    if (!gtk_init_check(nullptr, nullptr)) return 1;

    const std::string script =
        bench::first_paint_script("(at) => window.webkit.messageHandlers.firstPaint.postMessage(at)");
    const shell::AssetServer server(embedded::interface_asset_table(), configuration::production_csp(),
                                    {shell::csp_sha256_source(script)});

    WebKitWebContext* context = webkit_web_context_new();
    webkit_web_context_register_uri_scheme(context, "app", on_scheme_request, const_cast<shell::AssetServer*>(&server),
                                           nullptr);
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler(content, "firstPaint");
    g_signal_connect(content, "script-message-received::firstPaint", G_CALLBACK(on_first_paint), nullptr);
    WebKitUserScript* user_script =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, user_script);
    webkit_user_script_unref(user_script);

    auto* view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Larkspire");
    gtk_window_set_default_size(GTK_WINDOW(window), 1120, 760);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    webkit_web_view_load_uri(view, "app://localhost/index.html");
    gtk_widget_show_all(window);
    gtk_main();
    g_object_unref(content);
    g_object_unref(context);
    return 0;
}
