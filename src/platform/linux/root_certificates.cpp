/*
 * Answers none on every call, so Linux has no program-supplied root set.
 */
#include "platform/root_certificates.h"

namespace larkspire::platform {

std::optional<std::string_view> built_in_root_certificates() { return std::nullopt; }

}  // namespace larkspire::platform
