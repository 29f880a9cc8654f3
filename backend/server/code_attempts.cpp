/*
 * Counts distinct wrong codes per lower-cased address under one mutex. A later call drops a count
 * once its first wrong code is over an hour old, and forget clears a count after a redemption.
 */
#include "code_attempts.h"

#include <cctype>

#include "crypto.h"

namespace larkspire::backend {

namespace {

std::string key_of(std::string_view email) {
    std::string key(email);
    for (auto& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return key;
}

}  // namespace

bool CodeAttempts::count_wrong(std::string_view email, std::string_view code) {
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(mutex_);
    // Counts older than a code's lifetime say nothing about the codes valid now.
    std::erase_if(counts_, [now](const auto& entry) { return now - entry.second.first > std::chrono::hours(1); });
    auto& count = counts_[key_of(email)];
    if (count.wrong_codes.empty()) count.first = now;
    count.wrong_codes.insert(sha256_text_hex(code));
    // The set keeps each digest once, so a repeated code adds nothing; with limit 10, the tenth
    // distinct wrong code answers true and clears the count.
    if (std::ssize(count.wrong_codes) < limit_) return false;
    counts_.erase(key_of(email));
    return true;
}

void CodeAttempts::forget(std::string_view email) {
    std::lock_guard lock(mutex_);
    counts_.erase(key_of(email));
}

}  // namespace larkspire::backend
