/*
 * Ends the process immediately through std::abort, skipping exit handlers.
 */
#include "platform/fail_fast.h"

#include <cstdlib>

namespace larkspire::platform {

void fail_fast() { std::abort(); }

}  // namespace larkspire::platform
