// Wiping memory that held a secret, in a way the compiler cannot leave out as a dead store.
#pragma once

#include <cstddef>

namespace larkspire::platform {

void wipe_memory(void* data, std::size_t size);

}  // namespace larkspire::platform
