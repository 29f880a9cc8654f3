// The single desktop calls the Linux opener is built from, so each can be tested on its own.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace larkspire::platform::desktop {

// The file URI of an absolute path, every byte outside the unreserved set percent-encoded
// ("/a b/ä" -> "file:///a%20b/%C3%A4"). Empty for a relative path.
[[nodiscard]] std::optional<std::string> file_uri(const std::filesystem::path& path);

// Launches the default application for the URI's content; false when none is registered or the
// launch fails.
[[nodiscard]] bool launch_default_for_uri(const std::string& uri);

// org.freedesktop.FileManager1.ShowItems on a private connection to the session bus, with the one
// URI and an empty startup id. False when there is no session bus, no such service, or it refuses.
[[nodiscard]] bool show_items_in_file_manager(const std::string& uri);

}  // namespace larkspire::platform::desktop
