// `larkspire-backend admin`: the operator's commands. Those that touch only SQL (create-org,
// create-automation, grant, pause, expire) work against any database URL, a hosted project's
// included; invite also needs the local instance's mailbox folder (--mailbox DATA/mailbox), publish
// and publish-release its stored objects (--storage DATA/storage); publish can instead write the
// archive for a hosted project's storage (--archive-out FILE). Results go to standard output.
#pragma once

#include "command_line.h"

namespace larkspire::backend {

// The process exit code: 0 done, 1 failed, 2 wrong use.
[[nodiscard]] int run_admin(const CommandLine& line);

}  // namespace larkspire::backend
