/*
 * Turns a policy text into directives, adds one page's script and style sources to them, and
 * writes the text back. `parse_csp` cuts the text at ";" and then at blanks, taking the first word
 * as the directive's name and the rest as its sources. `compose_csp_header` parses, adds sources
 * to `script-src` and then to `style-src`, and formats the result. The round trip also tidies
 * spacing: "default-src  'self' ;" comes back as "default-src 'self'".
 */
#include "shell/csp.h"

#include <algorithm>

namespace larkspire::shell {

namespace {

// Only these five count as blanks; a vertical tab, for example, stays inside a word.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

std::vector<std::string> split_blanks(std::string_view text) {
    std::vector<std::string> words;
    std::size_t i = 0;
    // Each pass skips blanks and then takes one run of non-blanks: " a  b " gives {"a", "b"}, and
    // empty or all-blank text gives no words.
    while (i < text.size()) {
        while (i < text.size() && is_blank(text[i])) ++i;
        std::size_t start = i;
        while (i < text.size() && !is_blank(text[i])) ++i;
        if (i > start) words.emplace_back(text.substr(start, i - start));
    }
    return words;
}

void add_sources(std::vector<CspDirective>& directives, std::string_view name,
                 const std::vector<std::string>& sources) {
    // With nothing to add, a missing directive is not created either.
    if (sources.empty()) return;
    // Names are compared exactly, so the match is case-sensitive, and only the first directive of
    // that name is changed.
    auto found = std::find_if(directives.begin(), directives.end(), [&](const auto& d) { return d.name == name; });
    if (found == directives.end()) {
        // A new directive goes at the end, with 'self' ahead of the added sources.
        directives.push_back({std::string(name), {"'self'"}});
        found = std::prev(directives.end());
    }
    // Each source is checked against the list as it grows, so repeats within `sources` collapse
    // too: `script-src 'self'` plus {"'self'", "'nonce-x'"} gives `script-src 'self' 'nonce-x'`.
    for (const auto& source : sources)
        if (std::find(found->sources.begin(), found->sources.end(), source) == found->sources.end())
            found->sources.push_back(source);
}

}  // namespace

std::vector<CspDirective> parse_csp(std::string_view policy) {
    std::vector<CspDirective> directives;
    std::size_t start = 0;
    // `<=` makes the loop read the piece after the last ";". For "a b;c" the first piece "a b"
    // ends at 3, the next starts at 4 and "c" ends at 5, then start 6 stops the loop. An empty
    // policy yields one empty piece and no directives.
    while (start <= policy.size()) {
        std::size_t end = policy.find(';', start);
        if (end == std::string_view::npos) end = policy.size();
        auto words = split_blanks(policy.substr(start, end - start));
        if (!words.empty()) {
            CspDirective directive{words.front(), {}};
            directive.sources.assign(words.begin() + 1, words.end());
            directives.push_back(std::move(directive));
        }
        start = end + 1;
    }
    return directives;
}

std::string format_csp(const std::vector<CspDirective>& directives) {
    std::string text;
    for (const auto& directive : directives) {
        // "; " goes only between directives, and a directive with no sources is written as its
        // name alone.
        if (!text.empty()) text += "; ";
        text += directive.name;
        for (const auto& source : directive.sources) text += " " + source;
    }
    return text;
}

std::string compose_csp_header(std::string_view policy, const CspAdditions& additions) {
    auto directives = parse_csp(policy);
    add_sources(directives, "script-src", additions.script_sources);
    add_sources(directives, "style-src", additions.style_sources);
    return format_csp(directives);
}

}  // namespace larkspire::shell
