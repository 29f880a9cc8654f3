/*
 * Checks entry_names, which splits an entry path on '/' and '\\' into plain names or refuses it
 * whole, and script_path, which joins those names onto a folder. A leading '.' component, any
 * '..', a leading separator, a one-letter drive prefix and an embedded NUL each refuse the path.
 * Device names such as NUL pass as ordinary names.
 */
#include "runner/entry_path.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace larkspire::runner {
namespace {

using Names = std::vector<std::string_view>;

// A '.' after the first name, doubled separators and a trailing separator all drop out. Only a
// single letter before a colon counts as a drive, so "ab:c" and "1:main.py" stay names.
TEST(EntryPath, relative_paths_of_plain_names_pass_with_both_separators) {
    struct Case {
        std::string entry;
        Names names;
    };
    const Case cases[] = {
        {"main.py", {"main.py"}},
        {"src/main.py", {"src", "main.py"}},
        {"src\\main.py", {"src", "main.py"}},
        {"src//main.py", {"src", "main.py"}},
        {"src\\/main.py", {"src", "main.py"}},
        {"src/./main.py", {"src", "main.py"}},
        {".hidden/main.py", {".hidden", "main.py"}},
        {"...", {"..."}},
        {"a..b/main.py", {"a..b", "main.py"}},
        {"src/main.py/", {"src", "main.py"}},
        {"ab:c/main.py", {"ab:c", "main.py"}},
        {"1:main.py", {"1:main.py"}},
        {" main.py", {" main.py"}},
        {"NUL", {"NUL"}},
        {"CON.py", {"CON.py"}},
    };
    for (const auto& [entry, names] : cases) {
        auto found = entry_names(entry);
        ASSERT_TRUE(found) << entry;
        EXPECT_EQ(*found, names) << entry;
    }
}

// Built with explicit lengths, the last two strings keep their NUL bytes.
TEST(EntryPath, prefixes_roots_current_and_parent_components_are_refused) {
    const std::string refused[] = {
        "",
        ".",
        "./",
        "./main.py",
        ".\\main.py",
        "..",
        "../main.py",
        "src/../main.py",
        "src\\..\\main.py",
        "src/..",
        "/main.py",
        "\\main.py",
        "/",
        "C:main.py",
        "a:main.py",
        "C:\\x\\main.py",
        "C:/x/main.py",
        "Z:",
        "\\\\server\\share\\main.py",
        "//server/share/main.py",
        "\\\\?\\C:\\main.py",
        "\\\\.\\COM1",
        std::string("main.py\0../../x", 15),
        std::string("\0", 1),
    };
    for (const auto& entry : refused) EXPECT_FALSE(entry_names(entry)) << entry;
}

// Mixed separators in one entry still give one name per component.
TEST(EntryPath, the_script_path_joins_each_name_as_one_component) {
    auto names = entry_names("src\\tools/run.py");
    ASSERT_TRUE(names);
    EXPECT_EQ(script_path("/data/pkg", *names), std::filesystem::path("/data/pkg/src/tools/run.py"));
}

}  // namespace
}  // namespace larkspire::runner
