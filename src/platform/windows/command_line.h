// A process's command line from its argument vector, as CreateProcessW takes it.
#pragma once

#include <string>
#include <string_view>

namespace larkspire::platform {

// Appends one argument, after a blank when the line is not empty, so that the C runtime's parser
// (the rules of CommandLineToArgvW) reads it back as it was: quoted when empty or holding a blank
// or a quote; backslashes doubled only before a quote.
void append_argument(std::wstring& line, std::wstring_view argument);

}  // namespace larkspire::platform
