// Where "Öffnen" and "Im Ordner zeigen" end up on a desktop, without opening a window:
// - a file manager on the session bus (org.freedesktop.FileManager1) that records each ShowItems;
// - a default application for plain text, registered in the road's XDG folders, that records
//   each file it is asked to open.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gio/gio.h>

namespace larkspire::testing {

class FileManagerStandIn {
public:
    FileManagerStandIn() = default;
    ~FileManagerStandIn();
    FileManagerStandIn(const FileManagerStandIn&) = delete;
    FileManagerStandIn& operator=(const FileManagerStandIn&) = delete;

    // Takes the name on the session bus; the reason when it cannot.
    [[nodiscard]] std::optional<std::string> start();
    // The URIs of every ShowItems call so far, in order.
    [[nodiscard]] std::vector<std::string> shown_items() const;

private:
    static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                        GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self);

    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    GDBusConnection* connection_ = nullptr;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<std::string> shown_;
};

// Registers `<data home>/applications/larkspire-road-opener.desktop` as the default for
// text/plain and text/csv (in `<config home>/mimeapps.list`); each file it opens is appended as a
// line to `record`.
void register_default_opener(const std::filesystem::path& data_home, const std::filesystem::path& config_home,
                             const std::filesystem::path& record);

}  // namespace larkspire::testing
