// The scripts the shell places at document start in the top frame of every page.
#pragma once

#include <string>
#include <string_view>

namespace larkspire::shell {

// The bridge script: holds the launch key and offers
//   window.__LARKSPIRE_SHELL__ = {key, postMessage(text) -> Promise<reply as JSON text>}  (the interface's transport)
//   window.__shell = {invoke(cmd, args), Channel}                           (the shell's own scripts)
//   window.__shellChannels(batch)   channel delivery (see ChannelHub); the interface may replace it.
// Each message it posts begins with `frame_key` (20 characters), kept where no page code can read
// it, so the shell can tell a call of the top frame from one posted by any other frame.
[[nodiscard]] std::string bridge_page_script(std::string_view launch_key, std::string_view frame_key);

}  // namespace larkspire::shell
