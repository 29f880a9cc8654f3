/*
 * The operating system's name for platform-neutral callers is "windows".
 */
#include "platform/system_id.h"

namespace larkspire::platform {

std::string_view operating_system_id() { return "windows"; }

}  // namespace larkspire::platform
