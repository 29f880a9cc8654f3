// The known folders of the Windows user, as the system names them to every program.
#include <windows.h>

#include <gtest/gtest.h>

#include "platform/app_folders.h"
#include "platform/files.h"
#include "platform/windows/wide_text.h"

namespace larkspire::platform {
namespace {

// GetEnvironmentVariableW returns 0 when the variable is unset and at least MAX_PATH when the
// buffer is too small; both cases give an empty path.
std::filesystem::path variable(const wchar_t* name) {
    wchar_t value[MAX_PATH];
    const DWORD length = GetEnvironmentVariableW(name, value, MAX_PATH);
    return length == 0 || length >= MAX_PATH ? std::filesystem::path() : std::filesystem::path(value);
}

TEST(SystemFoldersOnWindows, app_data_is_the_local_app_data_folder_with_the_identifier) {
    const std::filesystem::path local = variable(L"LOCALAPPDATA");
    ASSERT_FALSE(local.empty());
    // The second identifier is non-ASCII UTF-8, so the check covers its conversion to the wide
    // folder name.
    for (const std::string identifier : {"org.example.larkspire", "ch.l\xC3\xA4rkspire"}) {
        auto folder = SystemFolders(identifier).app_data_folder();
        ASSERT_TRUE(folder) << identifier;
        EXPECT_TRUE(std::filesystem::equivalent(folder->parent_path(), local)) << folder->string();
        EXPECT_EQ(folder->filename().wstring(), wide_from_utf8(identifier).value()) << identifier;
    }
    // An empty identifier yields no folder.
    EXPECT_EQ(SystemFolders("").app_data_folder(), std::nullopt);
}

TEST(SystemFoldersOnWindows, documents_lie_in_the_user_profile) {
    auto documents = SystemFolders("org.example.larkspire").documents_folder();
    ASSERT_TRUE(documents);
    EXPECT_TRUE(documents->is_absolute());
    // Must succeed whether the folder already exists or has to be created.
    EXPECT_TRUE(create_folders(*documents));
    EXPECT_TRUE(std::filesystem::equivalent(documents->parent_path(), variable(L"USERPROFILE"))) << documents->string();
}

TEST(SystemFoldersOnWindows, the_program_path_is_a_drive_path_with_backslashes) {
    auto program = running_program_path();
    ASSERT_TRUE(program);
    EXPECT_TRUE(program->has_root_name());
    EXPECT_EQ(program->extension(), ".exe");
    // The native form must contain no forward slashes.
    EXPECT_EQ(program->native().find(L'/'), std::wstring::npos);
}

}  // namespace
}  // namespace larkspire::platform
