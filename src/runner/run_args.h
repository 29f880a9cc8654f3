// The arguments of one run, as the page sends them with `run_automation`.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "common/command_arguments.h"

namespace larkspire::runner {

// `trigger`, `inputs` and `config` are not interpreted: they are copied into the run file as they
// arrived. The other texts are checked by the run's start, not by reading.
struct RunArgs {
    std::string run_id;
    std::string slug;
    std::string version;
    std::string entry;
    std::string trigger;
    nlohmann::json inputs;
    nlohmann::json config;
};

// Reads the record from an object (all seven keys present, others ignored) or from an array of
// exactly seven values in field order. The five texts must be strings; `inputs` and `config` may be
// any value, null included. The complaint uses the bridge's wording ("struct RunArgs", ...).
[[nodiscard]] Read<RunArgs> read_run_args(const nlohmann::json& value);

}  // namespace larkspire::runner
