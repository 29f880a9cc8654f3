// `RunOutcome`: the answer of `run_automation` once the automation's process has ended.
#pragma once

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace larkspire::runner {

enum class RunStatus { Success, Failed, Cancelled, Error };

// "success", "failed", "cancelled", "error".
[[nodiscard]] std::string_view run_status_text(RunStatus status);

struct RunOutcome {
    RunStatus status = RunStatus::Error;
    std::uint64_t duration_ms = 0;
    std::optional<std::string> message;     // the automation's message of a failed run
    std::optional<std::string> error_type;  // the automation's, or "NoResult", with status Error
    std::string output_dir;                 // valid UTF-8 (invalid parts became U+FFFD)

    friend bool operator==(const RunOutcome&, const RunOutcome&) = default;
};

// What the run's wait loop saw: whether it was cancelled, and the last "done" event.
[[nodiscard]] RunOutcome decide_outcome(bool cancelled, const std::optional<nlohmann::json>& done_event,
                                        std::uint64_t duration_ms, std::string output_dir);

// Whole milliseconds from `start` to `end`, truncated; 0 when `end` is not later.
[[nodiscard]] std::uint64_t duration_ms_between(std::chrono::steady_clock::time_point start,
                                                std::chrono::steady_clock::time_point end);

// Compact JSON with the members in field order: status, duration_ms, message, error_type,
// output_dir; an absent text is null.
[[nodiscard]] std::string outcome_json(const RunOutcome& outcome);

}  // namespace larkspire::runner
