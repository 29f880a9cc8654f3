/*
 * Keeps the end times less than the window old and gives up once their count, this end included,
 * reaches the limit.
 */
#include "shell/reload_policy.h"

namespace larkspire::shell {

ReloadPolicy::Decision ReloadPolicy::page_ended(Clock::time_point at) {
    while (!ends_.empty() && at - ends_.front() >= window_) ends_.pop_front();
    ends_.push_back(at);
    return ends_.size() >= limit_ ? Decision::GiveUp : Decision::Reload;
}

}  // namespace larkspire::shell
