// `larkspire-backend serve`: the instance in the foreground until SIGTERM or SIGINT.
#pragma once

#include "command_line.h"

namespace larkspire::backend {

// The process exit code.
[[nodiscard]] int serve(const CommandLine& line);

}  // namespace larkspire::backend
