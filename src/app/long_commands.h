// The entries of the two long commands. Each moves the whole call (arguments and responder) into
// a thread of its own, detached at once: nothing waits for it and nothing cancels it. The task
// reads the parameters (so a refusal is answered from the task), runs the command and answers.
// When no thread can be started, the call is refused at once with an English text.
#pragma once

#include "shell/command_call.h"

namespace larkspire::app {

// Parameters: state `lock`, `args` (InstallArgs), `onStep` (channel). Answers null or the message.
void start_install_package(shell::CommandCall&& call);

// Parameters: state `running`, `args` (RunArgs), `onEvent` (channel). Answers the RunOutcome
// object, members in field order, or the message.
void start_run_automation(shell::CommandCall&& call);

}  // namespace larkspire::app
