// The run's wait loop: reads the automation's standard output line by line while watching the
// run's cancel signal, forwards events and keeps the last "done" event back.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>

#include "common/progress_sink.h"
#include "platform/child_process.h"
#include "runner/cancel_signal.h"

namespace larkspire::runner {

struct WatchResult {
    bool cancelled = false;
    std::optional<nlohmann::json> done_event;
};

// Runs until the output ends (closed by every process that holds it) or a read fails, then until
// the child exits, still watching the signal. When the signal fires while the child lives, its
// process tree is terminated and what is left in the output is read until the tree has gone; a
// line that had only partly arrived is dropped. Once the child has exited (also when its exit and
// the signal are ready together) the signal is not taken: the run keeps its outcome. Either way the
// signal is not watched any more. Failed sends are ignored. Blocks the calling thread throughout.
[[nodiscard]] WatchResult watch_output(platform::ChildProcess& child, const CancelReceiver& cancel,
                                       ProgressSink& on_event);

}  // namespace larkspire::runner
