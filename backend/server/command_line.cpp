/*
 * Splits the arguments from index `first` on into options and plain words in one pass.
 */
#include "command_line.h"

namespace larkspire::backend {

std::optional<CommandLine> CommandLine::parse(int argc, char** argv, int first) {
    CommandLine line;
    for (int index = first; index < argc; ++index) {
        std::string word = argv[index];
        // A lone "--" is a word; otherwise the next argument is the value even if it starts with
        // "--", and a repeated option keeps its last value.
        if (word.starts_with("--") && word.size() > 2) {
            if (index + 1 >= argc) return std::nullopt;
            line.options[word.substr(2)] = argv[++index];
        } else {
            line.words.push_back(std::move(word));
        }
    }
    return line;
}

std::optional<std::string> CommandLine::option(const std::string& name) const {
    const auto found = options.find(name);
    if (found == options.end()) return std::nullopt;
    return found->second;
}

std::string CommandLine::option_or(const std::string& name, std::string fallback) const {
    return option(name).value_or(std::move(fallback));
}

}  // namespace larkspire::backend
