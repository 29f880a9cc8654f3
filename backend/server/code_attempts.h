// Wrong one-time codes per address. Six digits allow a million codes; without a bound, a caller
// could try them all within the hour a code is valid. After `limit` wrong tries at an address its
// unused codes are retired, so the next try needs a new code from the mailbox. Thread-safe;
// counts live in memory and start afresh with the instance.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace larkspire::backend {

class CodeAttempts {
public:
    explicit CodeAttempts(int limit = 10) : limit_(limit) {}

    // Counts a wrong code; true when the address reached the limit (and its count starts again).
    [[nodiscard]] bool count_wrong(std::string_view email);
    // A code was redeemed: the address starts again.
    void forget(std::string_view email);

private:
    struct Count {
        int wrong = 0;
        std::chrono::steady_clock::time_point first;
    };
    int limit_;
    std::mutex mutex_;
    std::map<std::string, Count> counts_;
};

}  // namespace larkspire::backend
