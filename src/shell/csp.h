// Content security policies as the shell sends them: a policy text of directives ("name source
// source"), joined by "; ", completed per page with script and style sources (hashes, nonces).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace larkspire::shell {

struct CspDirective {
    std::string name;
    std::vector<std::string> sources;
};

// Splits a policy text at ";" and blanks; empty directives are dropped.
[[nodiscard]] std::vector<CspDirective> parse_csp(std::string_view policy);
// The policy text: directives joined by "; ", no trailing semicolon.
[[nodiscard]] std::string format_csp(const std::vector<CspDirective>& directives);

// Sources one served page adds to the policy.
struct CspAdditions {
    std::vector<std::string> script_sources;
    std::vector<std::string> style_sources;
};

// The header value for one page: `policy` with the additions appended to `script-src` and
// `style-src`. A directive that receives sources but is missing is first added with "'self'", so a
// hash never narrows a policy that fell back to `default-src 'self'`. A source already listed is not
// repeated.
[[nodiscard]] std::string compose_csp_header(std::string_view policy, const CspAdditions& additions);

}  // namespace larkspire::shell
