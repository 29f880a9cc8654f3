/*
 * Returns a fixed identifier for Linux builds; nothing is detected at run time.
 */
#include "platform/system_id.h"

namespace larkspire::platform {

std::string_view operating_system_id() { return "linux"; }

}  // namespace larkspire::platform
