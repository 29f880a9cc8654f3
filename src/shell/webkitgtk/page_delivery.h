// Handing the channel hub's batches to the page of a web view, through the web process's
// extension (`web_extension/`) and memory shared with it.
#pragma once

#include <webkit2/webkit2.h>

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>

#include "shell/channels.h"

namespace larkspire::shell {

// The folder of the channel extension, beside the running program and nowhere else. Without it
// the page would get no channel message at all, so its absence is an error.
[[nodiscard]] std::expected<std::filesystem::path, std::string> channel_extension_folder();
// Loads that extension into every web process of `context`; before the context's first web view.
void use_channel_extension(WebKitWebContext* context, const std::filesystem::path& folder);

// Copies each batch into a buffer of sealed shared memory, tells the page's extension which buffer
// and how many bytes, and reports the batch done when the page has answered (or will never answer:
// a page that is gone takes nothing more). A buffer is written again only after that answer;
// a few are kept and used again, a batch larger than they are gets one of its own, released
// after it. The view's signals tell when its page may be a new one, which gets the buffers'
// descriptors again.
[[nodiscard]] ChannelHub::Deliver deliver_to_page(WebKitWebView* view);

}  // namespace larkspire::shell
