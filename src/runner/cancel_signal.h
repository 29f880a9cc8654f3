// A one-shot cancellation signal between `cancel_run` and one run's wait loop.
#pragma once

#include <memory>
#include <optional>

#include "platform/child_process.h"

namespace larkspire::runner {

namespace detail {
struct CancelState;
}

// The sending half, kept in `Running`. Sending fires the signal; so does dropping it unsent, so a
// run whose entry is replaced or removed stops as if cancelled. Sending after the receiver has gone
// or stopped watching does nothing and reports nothing. Any thread.
class CancelSender {
public:
    explicit CancelSender(std::shared_ptr<detail::CancelState> state) : state_(std::move(state)) {}
    ~CancelSender();
    CancelSender(CancelSender&& other) noexcept = default;
    CancelSender& operator=(CancelSender&& other) noexcept;
    CancelSender(const CancelSender&) = delete;
    CancelSender& operator=(const CancelSender&) = delete;

    // Fires the signal; the sender is spent afterwards.
    void send();

private:
    std::shared_ptr<detail::CancelState> state_;
};

// The receiving half, watched by the run's wait loop beside the output pipe.
class CancelReceiver {
public:
    explicit CancelReceiver(std::shared_ptr<detail::CancelState> state) : state_(std::move(state)) {}

    // A cheap check, meant for every line: no system call.
    [[nodiscard]] bool has_fired() const;
    // Becomes signalled when the signal fires; for waiting beside the pipe.
    [[nodiscard]] const platform::WakeEvent& wake_event() const;

private:
    std::shared_ptr<detail::CancelState> state_;
};

struct CancelSignal {
    CancelSender sender;
    CancelReceiver receiver;

    // Empty when the system has no event left to give (out of file descriptors).
    [[nodiscard]] static std::optional<CancelSignal> create();
};

}  // namespace larkspire::runner
