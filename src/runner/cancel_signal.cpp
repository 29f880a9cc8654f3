/*
 * Both halves share a `CancelState`: an atomic flag read cheaply on every line, and a wake event
 * to wait on beside the pipe. The sender fires it when sent, when destroyed unsent, or when
 * assigned over. The state lives until both halves are gone.
 */
#include "runner/cancel_signal.h"

#include <atomic>

namespace larkspire::runner {

namespace detail {
struct CancelState {
    explicit CancelState(platform::WakeEvent wake) : event(std::move(wake)) {}
    // Set before the event is signalled, so a reader that sees it set never waits in vain.
    std::atomic<bool> fired{false};
    platform::WakeEvent event;

    void fire() {
        // The release store pairs with the acquire load in `has_fired`, and comes before the
        // signal, so a woken reader sees the flag set.
        fired.store(true, std::memory_order_release);
        event.signal();
    }
};
}  // namespace detail

CancelSender::~CancelSender() {
    if (state_) state_->fire();
}

CancelSender& CancelSender::operator=(CancelSender&& other) noexcept {
    if (this != &other) {
        // The signal this sender held fires before it takes the other's, just as if it were
        // dropped.
        if (state_) state_->fire();
        state_ = std::move(other.state_);
    }
    return *this;
}

void CancelSender::send() {
    if (!state_) return;
    state_->fire();
    // Dropping the state marks the sender as spent, so its destructor does not fire again.
    state_.reset();
}

bool CancelReceiver::has_fired() const { return state_->fired.load(std::memory_order_acquire); }

const platform::WakeEvent& CancelReceiver::wake_event() const { return state_->event; }

std::optional<CancelSignal> CancelSignal::create() {
    auto event = platform::WakeEvent::create();
    if (!event) return std::nullopt;
    // One state shared by both halves, so neither outlives the flag or the event.
    auto state = std::make_shared<detail::CancelState>(std::move(*event));
    return CancelSignal{CancelSender(state), CancelReceiver(state)};
}

}  // namespace larkspire::runner
