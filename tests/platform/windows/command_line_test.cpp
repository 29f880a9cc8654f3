// Arguments put on a command line are read back by the system's parser exactly as they were.
#include <windows.h>
// After windows.h, which it builds on.
#include <shellapi.h>

#include <gtest/gtest.h>

#include <vector>

#include "platform/windows/command_line.h"

namespace larkspire::platform {
namespace {

std::vector<std::wstring> read_back(const std::wstring& line) {
    int count = 0;
    LPWSTR* arguments = CommandLineToArgvW(line.c_str(), &count);
    std::vector<std::wstring> read(arguments, arguments + count);
    LocalFree(arguments);
    return read;
}

TEST(CommandLine, carries_every_argument_through_the_system_parser) {
    const std::vector<std::wstring> arguments = {
        L"plain",
        L"",
        L"with blank",
        L"tab\there",
        L"say \"hi\"",
        L"\"",
        L"C:\\folder\\file.txt",
        L"C:\\folder with blank\\",
        L"\\\\server\\share\\",
        L"back\\\\\"slashes",
        L"ends in a quote\"",
        L"%PATH% & | < > ^",
        L"M\u00e4rz \u20ac",
        L"/P",
    };
    // The program's own name first: the parser reads the first argument by other rules.
    std::wstring line;
    append_argument(line, L"C:\\Program Files\\Larkspire\\setup.exe");
    for (const auto& argument : arguments) append_argument(line, argument);
    auto read = read_back(line);
    ASSERT_EQ(read.size(), arguments.size() + 1) << line;
    EXPECT_EQ(read.front(), L"C:\\Program Files\\Larkspire\\setup.exe");
    for (std::size_t i = 0; i < arguments.size(); ++i) EXPECT_EQ(read[i + 1], arguments[i]) << i;
}

TEST(CommandLine, leaves_a_plain_argument_unquoted) {
    std::wstring line;
    append_argument(line, L"setup.exe");
    append_argument(line, L"/P");
    EXPECT_EQ(line, L"setup.exe /P");
}

}  // namespace
}  // namespace larkspire::platform
