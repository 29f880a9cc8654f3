/*
 * Scans JSON text once, counting open brackets outside strings, so that over-deep nesting is
 * refused before any parser recurses.
 */
#include "common/json_nesting.h"

namespace larkspire {

bool nests_deeper_than(std::string_view text, int max_depth) {
    int depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (char c : text) {
        if (in_string) {
            // The character after a backslash is skipped, so \" does not end the string.
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                in_string = false;
            }
            continue;
        }
        switch (c) {
            case '"':
                in_string = true;
                break;
            case '[':
            case '{':
                // Stops at the first bracket past the bound: with max_depth 1, "[[" answers true
                // at the second "[".
                if (++depth > max_depth) return true;
                break;
            case ']':
            case '}':
                --depth;
                break;
            default:
                break;
        }
    }
    return false;
}

}  // namespace larkspire
