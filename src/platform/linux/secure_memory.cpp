/*
 * Zeroes with explicit_bzero, which the compiler may not drop as dead.
 */
#include "platform/secure_memory.h"

#include <string.h>

namespace larkspire::platform {

void wipe_memory(void* data, std::size_t size) { ::explicit_bzero(data, size); }

}  // namespace larkspire::platform
