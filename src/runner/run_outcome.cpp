/*
 * Maps what the wait loop saw to the answer of run_automation and writes that answer as JSON.
 */
#include "runner/run_outcome.h"

#include "runner/run_events.h"

namespace larkspire::runner {

std::string_view run_status_text(RunStatus status) {
    switch (status) {
        case RunStatus::Success:
            return "success";
        case RunStatus::Failed:
            return "failed";
        case RunStatus::Cancelled:
            return "cancelled";
        case RunStatus::Error:
            return "error";
    }
    // Reached only for a value outside the four enumerators.
    return "error";
}

RunOutcome decide_outcome(bool cancelled, const std::optional<nlohmann::json>& done_event, std::uint64_t duration_ms,
                          std::string output_dir) {
    RunOutcome outcome;
    outcome.duration_ms = duration_ms;
    outcome.output_dir = std::move(output_dir);
    // Cancellation wins even when a done event arrived. Without a done event the run is an Error
    // with error_type "NoResult".
    if (cancelled) {
        outcome.status = RunStatus::Cancelled;
    } else if (!done_event) {
        outcome.error_type = "NoResult";
    } else {
        const std::optional<std::string> status = json_str_field(*done_event, "status");
        // An empty optional compares unequal to "success", so a missing or non-string status falls
        // to the last branch.
        if (status == "success") {
            outcome.status = RunStatus::Success;
        } else if (status == "failed") {
            outcome.status = RunStatus::Failed;
            outcome.message = json_str_field(*done_event, "message");
        } else {
            // Any other status, such as "crashed", gives Error with the event's error_type. That
            // error_type stays empty when the event has none.
            outcome.error_type = json_str_field(*done_event, "error_type");
        }
    }
    return outcome;
}

std::uint64_t duration_ms_between(std::chrono::steady_clock::time_point start,
                                  std::chrono::steady_clock::time_point end) {
    // Guards the unsigned result against a zero or negative span.
    if (end <= start) return 0;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(end - start).count());
}

std::string outcome_json(const RunOutcome& outcome) {
    const auto optional_text = [](const std::optional<std::string>& text) {
        return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
    };
    // ordered_json keeps insertion order, which gives the fixed member order that plain json's
    // sorted map would not.
    nlohmann::ordered_json answer = nlohmann::ordered_json::object();
    answer["status"] = run_status_text(outcome.status);
    answer["duration_ms"] = outcome.duration_ms;
    answer["message"] = optional_text(outcome.message);
    answer["error_type"] = optional_text(outcome.error_type);
    answer["output_dir"] = outcome.output_dir;
    return answer.dump(-1, ' ', /*ensure_ascii=*/false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace larkspire::runner
