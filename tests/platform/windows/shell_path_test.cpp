// The opener on Windows up to the shell's calls, which are compiled but not run: headless they
// mean nothing and leave an Explorer process behind that holds the caller's output open.
#include <gtest/gtest.h>

#include "platform/system_opener.h"
#include "platform/windows/shell_calls.h"

namespace larkspire::platform {
namespace {

TEST(ShellPath, is_absolute_with_backslashes_and_dot_parts_resolved) {
    struct Case {
        std::filesystem::path input;
        std::optional<std::wstring> expected;
    };
    const std::vector<Case> cases = {
        {L"C:\\Users\\ana\\Documents\\Larkspire\\pdf-merge", L"C:\\Users\\ana\\Documents\\Larkspire\\pdf-merge"},
        {L"C:/Users/ana/Bericht M\u00e4rz.pdf", L"C:\\Users\\ana\\Bericht M\u00e4rz.pdf"},
        {L"C:\\Users\\ana\\.\\x\\..\\result.csv", L"C:\\Users\\ana\\result.csv"},
        {L"\\\\server\\share\\file.txt", L"\\\\server\\share\\file.txt"},
        {L"relative\\file.txt", std::nullopt},
        {L"\\rooted-without-drive.txt", std::nullopt},
        {L"C:drive-relative.txt", std::nullopt},
        {L"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(shell::shell_path(c.input), c.expected) << c.input.string();
}

TEST(SystemOpenerOnWindows, refuses_a_relative_path_before_asking_the_shell) {
    SystemOpener opener;
    EXPECT_FALSE(opener.open_with_default_program("relative.txt"));
    EXPECT_FALSE(opener.show_in_folder("relative\\result.csv"));
}

}  // namespace
}  // namespace larkspire::platform
