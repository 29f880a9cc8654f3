// The instance's command line: options "--name value" anywhere, the rest in order.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace larkspire::backend {

struct CommandLine {
    std::vector<std::string> words;
    std::map<std::string, std::string> options;

    // nullopt when an option lacks its value.
    [[nodiscard]] static std::optional<CommandLine> parse(int argc, char** argv, int first);
    [[nodiscard]] std::optional<std::string> option(const std::string& name) const;
    [[nodiscard]] std::string option_or(const std::string& name, std::string fallback) const;
};

}  // namespace larkspire::backend
