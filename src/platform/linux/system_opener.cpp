/*
 * Implements the opener on Linux through GLib: a path becomes a file URI, which GIO either
 * launches with its default application or sends to the file manager's D-Bus ShowItems method.
 * GLib-owned results are held by unique_ptr deleters and ErrorSlot, so each is released on every
 * return path. show_in_folder tries the D-Bus call first and otherwise opens the parent folder.
 * Nothing is kept between calls; each D-Bus request opens and closes its own connection.
 */
#include "platform/system_opener.h"

#include <gio/gio.h>

#include <memory>

#include "platform/linux/desktop_calls.h"

namespace larkspire::platform {
namespace {

struct GObjectRelease {
    void operator()(gpointer object) const { g_object_unref(object); }
};
struct GFreeRelease {
    void operator()(gpointer memory) const { g_free(memory); }
};
struct GVariantRelease {
    void operator()(GVariant* value) const { g_variant_unref(value); }
};

using Connection = std::unique_ptr<GDBusConnection, GObjectRelease>;
using Text = std::unique_ptr<gchar, GFreeRelease>;
using Variant = std::unique_ptr<GVariant, GVariantRelease>;

// GLib hands errors out through an out-parameter; this owns whatever it wrote.
class ErrorSlot {
public:
    // Each slot serves one GLib call, since GLib expects the GError pointer to be null on entry.
    GError** out() { return &error_; }
    ~ErrorSlot() {
        if (error_ != nullptr) g_error_free(error_);
    }
    ErrorSlot() = default;
    ErrorSlot(const ErrorSlot&) = delete;
    ErrorSlot& operator=(const ErrorSlot&) = delete;

private:
    GError* error_ = nullptr;
};

constexpr const char* file_manager_name = "org.freedesktop.FileManager1";
constexpr const char* file_manager_path = "/org/freedesktop/FileManager1";

}  // namespace

namespace desktop {

std::optional<std::string> file_uri(const std::filesystem::path& path) {
    // Relative paths are refused, as g_filename_to_uri accepts only absolute names.
    if (!path.is_absolute()) return std::nullopt;
    ErrorSlot error;
    Text uri{g_filename_to_uri(path.c_str(), nullptr, error.out())};
    if (!uri) return std::nullopt;
    return std::string(uri.get());
}

bool launch_default_for_uri(const std::string& uri) {
    ErrorSlot error;
    return g_app_info_launch_default_for_uri(uri.c_str(), nullptr, error.out()) != FALSE;
}

bool show_items_in_file_manager(const std::string& uri) {
    // A private connection: the shared session connection would end the process if the bus went away.
    ErrorSlot address_error;
    // Resolves the session bus address; this fails when no session bus is set up.
    Text address{g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, address_error.out())};
    if (!address) return false;
    ErrorSlot connect_error;
    // The flags authenticate as a client and register with the bus, as a connection to a message
    // bus must.
    Connection connection{g_dbus_connection_new_for_address_sync(
        address.get(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, connect_error.out())};
    if (!connection) return false;
    // Keeps the process alive if this private connection closes.
    g_dbus_connection_set_exit_on_close(connection.get(), FALSE);

    // Null-terminated, as the ^as format expects.
    const gchar* uris[] = {uri.c_str(), nullptr};
    ErrorSlot call_error;
    // ShowItems takes the URI list and a startup id, left empty; -1 uses the default timeout, and
    // only the presence of a reply is checked.
    Variant reply{g_dbus_connection_call_sync(connection.get(), file_manager_name, file_manager_path, file_manager_name,
                                              "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
                                              G_DBUS_CALL_FLAGS_NONE, -1, nullptr, call_error.out())};
    // Closed explicitly before the unique_ptr drops its reference.
    g_dbus_connection_close_sync(connection.get(), nullptr, nullptr);
    return reply != nullptr;
}

}  // namespace desktop

bool SystemOpener::open_with_default_program(const std::filesystem::path& path) {
    auto uri = desktop::file_uri(path);
    return uri && desktop::launch_default_for_uri(*uri);
}

bool SystemOpener::show_in_folder(const std::filesystem::path& path) {
    if (auto uri = desktop::file_uri(path); uri && desktop::show_items_in_file_manager(*uri)) return true;
    // Fallback: opens the containing folder without selecting the item.
    return open_with_default_program(path.parent_path());
}

}  // namespace larkspire::platform
