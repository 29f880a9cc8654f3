/*
 * Linux never reports a system proxy; the URL is ignored and none is returned.
 */
#include "platform/system_proxy.h"

namespace larkspire::platform {

std::optional<SystemProxy> system_proxy_for(const std::string&) { return std::nullopt; }

}  // namespace larkspire::platform
