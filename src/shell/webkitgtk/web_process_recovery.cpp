/*
 * Connects a view's web-process-terminated signal to a handler that either loads the start address
 * again or gives up once and shows a modal error dialog, as the ReloadPolicy decides. Each
 * connection owns a heap Recovery holding the address, the policy and the given-up callback, and
 * the connection's destroy notifier frees it. The dialog's response handler likewise owns the
 * callback, which runs after the dialog is destroyed.
 */
#include "shell/webkitgtk/web_process_recovery.h"

#include <cstdio>
#include <string>

#include "common/user_message.h"

namespace larkspire::shell {

namespace {

struct Recovery {
    std::string start_address;
    ReloadPolicy policy;
    std::function<void()> on_given_up;
    // Set once the window has given up; later ends of the process are then ignored, so the dialog
    // appears at most once per connection.
    bool given_up = false;
};

const char* reason_text(WebKitWebProcessTerminationReason reason) {
    switch (reason) {
        case WEBKIT_WEB_PROCESS_CRASHED:
            return "crashed";
        case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
            return "exceeded its memory limit";
        case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
            return "was ended";
    }
    // Reached for a reason the switch does not name.
    return "ended";
}

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto* recovery = static_cast<Recovery*>(data);
    if (recovery->given_up) return;
    const bool reload = recovery->policy.page_ended(ReloadPolicy::Clock::now()) == ReloadPolicy::Decision::Reload;
    std::fprintf(stderr, "the page's web process %s; %s\n", reason_text(reason),
                 reload ? "loading the interface again" : "it keeps ending, so the window gives up");
    // Returning the void call ends the handler here, so the give-up path below runs only when the
    // policy refused a reload.
    if (reload) return webkit_web_view_load_uri(view, recovery->start_address.c_str());
    recovery->given_up = true;
    // gtk_widget_get_toplevel returns the view itself when it is not inside a window, so the
    // dialog then has no parent.
    GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(view));
    GtkWindow* parent = gtk_widget_is_toplevel(toplevel) ? GTK_WINDOW(toplevel) : nullptr;
    show_interface_failed_message(parent, recovery->on_given_up);
}

void on_message_response(GtkDialog* dialog, gint, gpointer data) {
    // Taken out first: destroying the dialog frees the handler's data.
    std::function<void()> on_closed = std::move(*static_cast<std::function<void()>*>(data));
    gtk_widget_destroy(GTK_WIDGET(dialog));
    if (on_closed) on_closed();
}

}  // namespace

void reload_when_web_process_ends(WebKitWebView* view, std::string start_address, ReloadPolicy policy,
                                  std::function<void()> on_given_up) {
    // The destroy notifier deletes the Recovery when the handler is disconnected, which happens at
    // the latest when the view is finalized.
    g_signal_connect_data(
        view, "web-process-terminated", G_CALLBACK(on_web_process_terminated),
        new Recovery{std::move(start_address), policy, std::move(on_given_up)},
        [](gpointer data, GClosure*) { delete static_cast<Recovery*>(data); }, GConnectFlags{});
}

void show_interface_failed_message(GtkWindow* parent, std::function<void()> on_closed) {
    const std::string primary(messages::interface_keeps_failing);
    const std::string secondary(messages::interface_keeps_failing_detail);
    GtkWidget* dialog =
        gtk_message_dialog_new(parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                               GTK_MESSAGE_ERROR, GTK_BUTTONS_NONE, "%s", primary.c_str());
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", secondary.c_str());
    gtk_dialog_add_button(GTK_DIALOG(dialog), std::string(messages::close_button).c_str(), GTK_RESPONSE_CLOSE);
    // The dialog takes its parent's title, only when there is a parent.
    if (parent != nullptr) gtk_window_set_title(GTK_WINDOW(dialog), gtk_window_get_title(parent));
    g_signal_connect_data(
        dialog, "response", G_CALLBACK(on_message_response), new std::function<void()>(std::move(on_closed)),
        [](gpointer data, GClosure*) { delete static_cast<std::function<void()>*>(data); }, GConnectFlags{});
    gtk_widget_show_all(dialog);
}

}  // namespace larkspire::shell
