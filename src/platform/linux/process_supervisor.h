// Starts a program under a supervisor process of its own, so its whole process tree can be ended.
//
// The supervisor is the small program `larkspire-supervisor` beside this program's own file
// (platform/linux/supervisor/): a process of its own that shares none of this process's memory,
// so nothing here has to be copied on write while a run lasts. It becomes a child subreaper:
// every process the program starts stays its descendant, even one that starts its own session or
// whose parent has exited. On a kill request it kills every descendant until none is left, then
// ends by SIGKILL. When the program has ended by itself, it kills what the program left running
// the same way and then ends with the program's exit status. When the request channel closes
// without a request (this process ended), it keeps waiting for the program and kills nothing
// before the program ends.
//
// The supervisor is started with posix_spawn (only the calling thread waits until it has been
// exec'd; no copy of this process is made), so everything is prepared beforehand in
// `PreparedProgram`.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/linux/unique_fd.h"

namespace larkspire::platform {

struct PreparedProgram {
    std::vector<std::string> candidates;   // paths tried in order, as the PATH search of execvp
    std::vector<char*> argv;               // null-terminated
    std::vector<char*> envp;               // null-terminated
    const char* working_folder = nullptr;  // none: the current one
    int standard_input = -1;               // descriptors that become 0, 1 and 2
    int standard_output = -1;
    int standard_error = -1;
    int held = -1;  // kept open by the supervisor until it ends; -1 for none
};

struct Supervisor {
    pid_t pid = -1;
    UniqueFd requests;  // one byte asks for the tree to be killed
};

// Empty when the supervisor, the program or its exec (also the change of folder) failed; the
// supervisor has then been reaped.
[[nodiscard]] std::optional<Supervisor> start_supervised(const PreparedProgram& program);

}  // namespace larkspire::platform
