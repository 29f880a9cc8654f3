// The scripts the shell places at document start in the top frame of every page.
#pragma once

#include <string>
#include <string_view>

namespace larkspire::shell {

// The bridge script: holds the launch key and offers `window.__shell` = {invoke, Channel} and the
// delivery entry `window.__shellChannels` (see ChannelHub).
[[nodiscard]] std::string bridge_page_script(std::string_view launch_key);

}  // namespace larkspire::shell
