/*
 * Builds a CreateProcessW command line one argument at a time, quoting and escaping each argument
 * so that the C runtime's parser splits it back into the same arguments.
 */
#include "platform/windows/command_line.h"

namespace larkspire::platform {

void append_argument(std::wstring& line, std::wstring_view argument) {
    if (!line.empty()) line.push_back(L' ');
    // An argument that is not empty and has no blank, tab, newline or quote is appended unquoted.
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
        line.append(argument);
        return;
    }
    line.push_back(L'"');
    std::size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes before a quote are doubled, plus one more to escape the quote itself; for
        // example, a\"b becomes "a\\\"b".
        if (c == L'"') backslashes = backslashes * 2 + 1;
        line.append(backslashes, L'\\');
        backslashes = 0;
        line.push_back(c);
    }
    line.append(backslashes * 2, L'\\');
    line.push_back(L'"');
}

}  // namespace larkspire::platform
