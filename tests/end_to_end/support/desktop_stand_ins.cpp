#include "desktop_stand_ins.h"

#include <fstream>
#include <future>

namespace larkspire::testing {

namespace {

// Interface description handed to the bus. Both methods take a string array and a startup id, and
// its single interface is the one start registers.
constexpr const char* introspection = R"XML(
<node>
  <interface name="org.freedesktop.FileManager1">
    <method name="ShowItems"><arg type="as" name="URIs" direction="in"/><arg type="s" name="StartupId" direction="in"/></method>
    <method name="ShowFolders"><arg type="as" name="URIs" direction="in"/><arg type="s" name="StartupId" direction="in"/></method>
  </interface>
</node>)XML";

}  // namespace

void FileManagerStandIn::on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                                 GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
    auto* stand_in = static_cast<FileManagerStandIn*>(self);
    if (g_strcmp0(method, "ShowItems") == 0) {
        GVariantIter* uris = nullptr;
        const gchar* startup = nullptr;
        // The & in the format borrows the startup id from parameters instead of copying it; the
        // string iterator is allocated here and freed below.
        g_variant_get(parameters, "(as&s)", &uris, &startup);
        const gchar* uri = nullptr;
        // Held while appending so that shown_items on the test's thread never sees the vector
        // mid-growth.
        std::lock_guard lock(stand_in->mutex_);
        while (g_variant_iter_next(uris, "&s", &uri)) stand_in->shown_.emplace_back(uri);
        g_variant_iter_free(uris);
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

std::optional<std::string> FileManagerStandIn::start() {
    // start blocks on this future until the thread has either taken the name or failed.
    std::promise<std::optional<std::string>> started;
    auto result = started.get_future();
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    // started is captured by reference; that holds because start waits on result until the thread
    // has set it.
    thread_ = std::thread([this, &started] {
        // With context_ as the thread default, the object registered below has its method calls
        // dispatched to this thread's loop.
        g_main_context_push_thread_default(context_);
        GError* error = nullptr;
        connection_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        GDBusNodeInfo* node = connection_ ? g_dbus_node_info_new_for_xml(introspection, &error) : nullptr;
        static const GDBusInterfaceVTable vtable = {&FileManagerStandIn::on_call, nullptr, nullptr, {}};
        // Each step runs only if the one before it succeeded, and error keeps the message of the
        // first failure.
        bool registered = node != nullptr &&
                          g_dbus_connection_register_object(connection_, "/org/freedesktop/FileManager1",
                                                            node->interfaces[0], &vtable, this, nullptr, &error) != 0;
        if (node != nullptr) g_dbus_node_info_unref(node);
        GVariant* reply =
            registered ? g_dbus_connection_call_sync(connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                     "org.freedesktop.DBus", "RequestName",
                                                     g_variant_new("(su)", "org.freedesktop.FileManager1", 4u),
                                                     G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error)
                       : nullptr;
        guint answer = 0;
        if (reply != nullptr) {
            g_variant_get(reply, "(u)", &answer);
            g_variant_unref(reply);
        }
        // A reply of 1 means this connection became the name's primary owner; any other reply, or
        // none, becomes a failure reason.
        if (answer == 1) {
            started.set_value(std::nullopt);
        } else {
            started.set_value(error != nullptr ? std::string(error->message)
                                               : "the name org.freedesktop.FileManager1 is taken");
        }
        if (error != nullptr) g_error_free(error);
        // The loop runs only after success; on failure the thread ends here.
        if (answer == 1) g_main_loop_run(loop_);
        g_main_context_pop_thread_default(context_);
    });
    auto failure = result.get();
    return failure;
}

FileManagerStandIn::~FileManagerStandIn() {
    if (loop_ != nullptr) {
        g_main_context_invoke(
            context_,
            [](gpointer loop) -> gboolean {
                g_main_loop_quit(static_cast<GMainLoop*>(loop));
                return G_SOURCE_REMOVE;
            },
            loop_);
    }
    if (thread_.joinable()) thread_.join();
    if (connection_ != nullptr) g_object_unref(connection_);
    if (loop_ != nullptr) g_main_loop_unref(loop_);
    if (context_ != nullptr) g_main_context_unref(context_);
}

std::vector<std::string> FileManagerStandIn::shown_items() const {
    std::lock_guard lock(mutex_);
    return shown_;
}

void register_default_opener(const std::filesystem::path& data_home, const std::filesystem::path& config_home,
                             const std::filesystem::path& record) {
    const auto applications = data_home / "applications";
    std::filesystem::create_directories(applications);
    const auto program = applications / "larkspire-road-opener.sh";
    std::ofstream(program) << "#!/bin/sh\nfor file in \"$@\"; do printf '%s\\n' \"$file\" >> '" << record.string()
                           << "'; done\n";
    // The desktop entry execs this script directly, so it must be executable.
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    std::ofstream(applications / "larkspire-road-opener.desktop")
        << "[Desktop Entry]\nType=Application\nName=Road opener\nExec=" << program.string()
        << " %f\nMimeType=text/plain;text/csv;\nNoDisplay=true\n";
    std::filesystem::create_directories(config_home);
    // Overwrites any mimeapps.list already there, mapping both types to the entry written above.
    std::ofstream(config_home / "mimeapps.list")
        << "[Default Applications]\ntext/plain=larkspire-road-opener.desktop\ntext/csv=larkspire-road-opener.desktop\n";
}

}  // namespace larkspire::testing
