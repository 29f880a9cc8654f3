/*
 * Zeroes memory through SecureZeroMemory, whose writes are not optimized away.
 */
#include "platform/secure_memory.h"

#include <windows.h>

namespace larkspire::platform {

void wipe_memory(void* data, std::size_t size) { SecureZeroMemory(data, size); }

}  // namespace larkspire::platform
