/*
 * Implements the dialog service: call serves only open, which reads the page's options into a
 * native file chooser, and on_open_response answers the held responder once the user closes it. An
 * OpenDialog carries the chooser and the responder from show to response and is deleted there. The
 * page script sends alert and confirm to dialog.message.
 */
#include "shell/webkitgtk/dialog_service.h"

#include <gtk/gtk.h>

#include <cctype>

namespace larkspire::shell {

namespace {

// alert shows its text and confirm asks, both through the service's message box; confirm answers
// a promise, as a native box cannot block the page.
constexpr std::string_view message_script = R"JS((() => {
  "use strict";
  const shell = window.__shell;
  if (!shell) return;
  window.alert = (message) => {
    shell.invoke("dialog.message", { message: String(message === undefined ? "" : message), kind: "info" }).catch(() => {});
  };
  window.confirm = (message) =>
    shell.invoke("dialog.message", { message: String(message === undefined ? "" : message), kind: "confirm" });
})();
)JS";

// True only for a JSON boolean true; a missing option, "true" as text, or 1 all count as false.
bool flag(const nlohmann::json& options, const char* name) {
    auto found = options.find(name);
    return found != options.end() && found->is_boolean() && found->get<bool>();
}

struct OpenDialog {
    GtkFileChooserNative* chooser;
    std::unique_ptr<Responder> responder;
    bool multiple;
};

void on_open_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    // Takes back ownership of the record made in show_open_dialog, so it is freed once this
    // response is handled.
    std::unique_ptr<OpenDialog> open(static_cast<OpenDialog*>(data));
    // Any response but accept, cancelling or closing the box included, resolves with null.
    if (response != GTK_RESPONSE_ACCEPT) {
        open->responder->resolve(nullptr);
    } else {
        nlohmann::json paths = nlohmann::json::array();
        GSList* files = gtk_file_chooser_get_files(GTK_FILE_CHOOSER(dialog));
        for (GSList* item = files; item != nullptr; item = item->next) {
            gchar* path = g_file_get_path(G_FILE(item->data));
            // Files with no local path are left out of the answer.
            if (path) paths.push_back(std::string(path));
            g_free(path);
        }
        g_slist_free_full(files, g_object_unref);
        if (open->multiple)
            open->responder->resolve(std::move(paths));
        else
            open->responder->resolve(paths.empty() ? nlohmann::json(nullptr) : paths.front());
    }
    g_object_unref(open->chooser);
}

void show_open_dialog(ServiceCall& call) {
    const nlohmann::json empty = nlohmann::json::object();
    auto given = call.args.is_object() ? call.args.find("options") : call.args.end();
    // When the args or their options are not an object, an empty object stands in, which gives
    // every default.
    const nlohmann::json& options =
        (call.args.is_object() && given != call.args.end() && given->is_object()) ? *given : empty;
    bool directory = flag(options, "directory");
    bool multiple = flag(options, "multiple");
    std::string title = options.contains("title") && options["title"].is_string()
                            ? options["title"].get<std::string>()
                            : (directory ? "Ordner wählen" : "Datei wählen");
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        title.c_str(), call.window, directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN,
        nullptr, nullptr);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), multiple);
    if (auto path = options.find("defaultPath"); path != options.end() && path->is_string())
        gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), path->get_ref<const std::string&>().c_str());
    // Filters apply only to file selection; when choosing a folder they are ignored.
    if (auto filters = options.find("filters"); !directory && filters != options.end() && filters->is_array()) {
        for (const auto& entry : *filters) {
            if (!entry.is_object()) continue;
            GtkFileFilter* filter = gtk_file_filter_new();
            if (auto label = entry.find("name"); label != entry.end() && label->is_string())
                gtk_file_filter_set_name(filter, label->get_ref<const std::string&>().c_str());
            if (auto extensions = entry.find("extensions"); extensions != entry.end() && extensions->is_array())
                for (const auto& extension : *extensions)
                    if (extension.is_string())
                        gtk_file_filter_add_pattern(
                            filter, case_insensitive_pattern(extension.get_ref<const std::string&>()).c_str());
            gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), filter);
        }
    }
    // The responder moves into the record, so call no longer owns it; it is answered only in
    // on_open_response.
    auto* open = new OpenDialog{chooser, std::move(call.responder), multiple};
    g_signal_connect(chooser, "response", G_CALLBACK(on_open_response), open);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

}  // namespace

// Letters become a bracket of both cases and glob characters a bracket of themselves so they match
// literally: "tar.gz" gives "*.[tT][aA][rR].[gG][zZ]" and "c*" gives "*.[cC][*]"; other characters
// are copied.
std::string case_insensitive_pattern(std::string_view extension) {
    std::string pattern = "*.";
    for (char c : extension) {
        unsigned char letter = static_cast<unsigned char>(c);
        if (std::isalpha(letter)) {
            pattern += '[';
            pattern += static_cast<char>(std::tolower(letter));
            pattern += static_cast<char>(std::toupper(letter));
            pattern += ']';
        } else if (c == '*' || c == '?' || c == '[' || c == ']') {
            pattern += '[';
            pattern += c;
            pattern += ']';
        } else {
            pattern += c;
        }
    }
    return pattern;
}

std::vector<std::string> DialogService::page_scripts() const { return {std::string(message_script)}; }

void DialogService::call(ServiceCall call) {
    if (call.command == "open") return show_open_dialog(call);
    // Saving and message boxes are never granted to our page; the service offers only what it uses.
    call.responder->reject("command dialog." + std::string(call.command) + " is not offered by this shell");
}

}  // namespace larkspire::shell
