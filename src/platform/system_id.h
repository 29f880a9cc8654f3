// Which operating system the program was built for, as the interface names it.
#pragma once

#include <string_view>

namespace larkspire::platform {

// "linux" or "windows".
[[nodiscard]] std::string_view operating_system_id();

}  // namespace larkspire::platform
