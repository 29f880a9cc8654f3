// `Running`: the application's map of active runs, run id to the sending half of the run's
// `CancelSignal`. One per application, shared by every run and by `cancel_run`; any thread.
// Each call locks the map for one operation only; no call waits for anything else while locked.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "runner/cancel_signal.h"

namespace larkspire::runner {

class Running {
public:
    // Enters a started run. An entry under the same run id is replaced; its sender is dropped,
    // which cancels that earlier run.
    void insert(std::string run_id, CancelSender sender);
    // Takes the entry out, for the caller to send on; empty when there is none.
    [[nodiscard]] std::optional<CancelSender> take(std::string_view run_id);
    // `cancel_run`: takes the entry out and sends on it; nothing happens when there is none.
    void cancel(std::string_view run_id);
    // A run's end: removes and drops the entry under the run id, if there is one. It may be a later
    // run's under the same id, which is then cancelled too.
    void remove(std::string_view run_id);

    [[nodiscard]] bool contains(std::string_view run_id) const;
    [[nodiscard]] std::size_t size() const;

private:
    mutable std::mutex mutex_;
    std::map<std::string, CancelSender, std::less<>> entries_;
};

}  // namespace larkspire::runner
