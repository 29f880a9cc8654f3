// The messages by which the program hands channel batches to the web process's extension, and
// the extension's checks of them. Built into the shell and into the extension; GLib only, so the
// checks run without a web process.
//
// "channel-batch" (tt): buffer id, byte count. The batch's text is the first bytes of the buffer;
// the buffer's descriptor comes with the first message for it that a page gets (a GUnixFDList of
// one), later messages name the buffer by its id alone.
// "channel-buffer-released" (t): buffer id; the page unmaps it.
// The page answers every message with "delivered", or "refused" (s) saying why.
#pragma once

#include <gio/gunixfdlist.h>
#include <glib.h>

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string_view>

#include "platform/linux/sealed_memory/sealed_memory.h"

namespace larkspire::shell::channel_feed {

inline constexpr const char* batch_message = "channel-batch";
inline constexpr const char* batch_parameters = "(tt)";
inline constexpr const char* released_message = "channel-buffer-released";
inline constexpr const char* released_parameters = "(t)";
inline constexpr const char* delivered_reply = "delivered";
inline constexpr const char* refused_reply = "refused";
inline constexpr const char* refused_parameters = "(s)";

// The extension's folder beside the program, and the one library in it.
inline constexpr const char* extension_folder = "larkspire-web-extension";
inline constexpr const char* extension_library = "larkspire-channel-feed.so";
// Handed to the extension when the web process starts: an extension of another build (an
// update swapped the installation meanwhile) does not answer for this program's messages.
inline constexpr const char* protocol_tag = "larkspire-channel-feed-1";

// Whether a message's parameters are present and of `type`.
[[nodiscard]] bool has_parameters(GVariant* parameters, const char* type);

// The buffers one page was given, and the checks of every message before a byte of it is read.
class PageBuffers {
public:
    // A batch message: its text, inside a mapped buffer, until the next message; a release: no
    // text. Anything malformed is refused and changes nothing.
    std::expected<std::optional<std::string_view>, std::string_view> receive(std::string_view name,
                                                                             GVariant* parameters,
                                                                             GUnixFDList* descriptors);

    [[nodiscard]] std::size_t mapped() const { return buffers_.size(); }

private:
    std::expected<std::optional<std::string_view>, std::string_view> batch(GVariant* parameters,
                                                                           GUnixFDList* descriptors);

    std::map<std::uint64_t, platform::ReadOnlyMapping> buffers_;
};

}  // namespace larkspire::shell::channel_feed
