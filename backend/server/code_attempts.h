// Wrong one-time codes per address. Six digits allow a million codes; without a bound, a caller
// could try them all within the hour a code is valid. After `limit` different wrong codes at an
// address its unused codes are retired, so the next try needs a new code from the mailbox. A code
// counts once however often and as whichever kind it is tried: the interface checks each typed
// code as an invitation and then as a recovery code, and a person gets `limit` tries, not half.
// Thread-safe; counts live in memory and start afresh with the instance.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

namespace larkspire::backend {

class CodeAttempts {
public:
    explicit CodeAttempts(int limit = 10) : limit_(limit) {}

    // Counts a wrong code; true when the address reached the limit (and its count starts again).
    [[nodiscard]] bool count_wrong(std::string_view email, std::string_view code);
    // A code was redeemed: the address starts again.
    void forget(std::string_view email);

private:
    struct Count {
        // Digests, so a long text sent as a code costs no more memory than a short one.
        std::set<std::string> wrong_codes;
        std::chrono::steady_clock::time_point first;
    };
    int limit_;
    std::mutex mutex_;
    std::map<std::string, Count> counts_;
};

}  // namespace larkspire::backend
