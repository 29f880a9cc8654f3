/*
 * Checks how SystemFolders chooses the application's data folder and the documents folder on Linux
 * from HOME, XDG_DATA_HOME, XDG_CONFIG_HOME and the user-dirs.dirs file. The FakeUser fixture
 * points HOME at a scratch folder and unsets both XDG variables, so each test starts from the
 * defaults. A test opts into a setting with a nested ScopedEnvironment that puts the old value
 * back when its scope ends. Several tests rewrite the config file between calls on one
 * SystemFolders object, which works only because each call reads the environment and the file
 * afresh.
 */
#include "platform/app_folders.h"

#include <gtest/gtest.h>

#include "platform/files.h"
#include "platform/support/scoped_environment.h"
#include "testing/scratch_folder.h"

namespace larkspire::platform {
namespace {

using std::filesystem::path;
using testing::ScopedEnvironment;
using testing::ScratchFolder;

// The identifier is the last component of every expected data folder.
constexpr const char* identifier = "org.example.larkspire";

// A fake user: HOME in a scratch folder, no XDG variables unless a test sets them.
class FakeUser : public ::testing::Test {
protected:
    ScratchFolder scratch;
    // The space in this name puts a space into every expected path.
    path home = scratch / "home dir";
    ScopedEnvironment home_variable{"HOME", home.string()};
    // std::nullopt is the unset case, kept apart from the empty string that later tests try.
    ScopedEnvironment data_home{"XDG_DATA_HOME", std::nullopt};
    ScopedEnvironment config_home{"XDG_CONFIG_HOME", std::nullopt};
    // Members are built in declaration order, so the environment is already arranged when folders
    // is constructed.
    SystemFolders folders{identifier};

    // A failed ASSERT here returns only from this helper, not from the calling test; each call
    // replaces the file, so loops can rewrite it.
    void write_user_dirs(const path& config_folder, std::string_view text) {
        ASSERT_TRUE(platform::create_folders(config_folder));
        ASSERT_TRUE(platform::write_whole_file(config_folder / "user-dirs.dirs", text));
    }
};

TEST_F(FakeUser, app_data_lies_under_the_local_share_folder_by_default) {
    EXPECT_EQ(folders.app_data_folder(), home / ".local" / "share" / identifier);
}

TEST_F(FakeUser, app_data_follows_an_absolute_xdg_data_home_only) {
    {
        ScopedEnvironment variable("XDG_DATA_HOME", "/srv/data");
        EXPECT_EQ(folders.app_data_folder(), path("/srv/data") / identifier);
    }
    // An empty or relative XDG_DATA_HOME is ignored, and both fall back to HOME/.local/share.
    for (const char* ignored : {"", "relative/data"}) {
        ScopedEnvironment variable("XDG_DATA_HOME", ignored);
        EXPECT_EQ(folders.app_data_folder(), home / ".local" / "share" / identifier) << ignored;
    }
}

TEST_F(FakeUser, documents_default_to_the_documents_folder_in_home) {
    EXPECT_EQ(folders.documents_folder(), home / "Documents");
    // A file with no documents entry leaves the default in place.
    write_user_dirs(home / ".config", "# no documents entry\nXDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n");
    EXPECT_EQ(folders.documents_folder(), home / "Documents");
}

TEST_F(FakeUser, documents_follow_the_user_dirs_file) {
    struct Case {
        std::string_view text;
        path expected;
    };
    // The cases cover whitespace around the name and '=', a trailing comment, an absolute value,
    // escaped quote and backslash, bare $HOME, and the later of two valid entries winning. The
    // rejected cases are a relative value, a missing quote, $HOME not followed by '/' or the end,
    // a commented line and a longer name.
    const std::vector<Case> cases = {
        {"XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n", home / "Dokumente"},
        {"  XDG_DOCUMENTS_DIR =\t\"$HOME/Meine Dokumente\"  # comment\n", home / "Meine Dokumente"},
        {"XDG_DOCUMENTS_DIR=\"/data/docs\"\n", "/data/docs"},
        {"XDG_DOCUMENTS_DIR=\"$HOME/Quote\\\"d \\\\ Ordner\"\n", home / "Quote\"d \\ Ordner"},
        {"XDG_DOCUMENTS_DIR=\"$HOME\"\n", home},
        {"XDG_DOCUMENTS_DIR=\"$HOME/first\"\nXDG_DOCUMENTS_DIR=\"$HOME/second\"\n", home / "second"},
        // Lines that break the rules are skipped; what is left decides.
        {"XDG_DOCUMENTS_DIR=\"$HOME/kept\"\nXDG_DOCUMENTS_DIR=\"relative\"\n", home / "kept"},
        {"XDG_DOCUMENTS_DIR=$HOME/unquoted\n", home / "Documents"},
        {"XDG_DOCUMENTS_DIR=\"$HOMEWORK\"\n", home / "Documents"},
        {"XDG_DOCUMENTS_DIR=\"$HOME/unclosed\n", home / "Documents"},
        {"#XDG_DOCUMENTS_DIR=\"$HOME/commented\"\n", home / "Documents"},
        {"XDG_DOCUMENTS_DIRECTORY=\"$HOME/other\"\n", home / "Documents"},
    };
    // Each case overwrites the same file, so earlier cases leave nothing behind.
    for (const auto& c : cases) {
        write_user_dirs(home / ".config", c.text);
        EXPECT_EQ(folders.documents_folder(), c.expected) << c.text;
    }
}

TEST_F(FakeUser, documents_read_the_user_dirs_file_of_xdg_config_home) {
    write_user_dirs(home / ".config", "XDG_DOCUMENTS_DIR=\"$HOME/from-default-config\"\n");
    write_user_dirs(scratch / "config", "XDG_DOCUMENTS_DIR=\"$HOME/from-xdg-config\"\n");
    // With both files present, XDG_CONFIG_HOME replaces ~/.config as the place to look.
    ScopedEnvironment variable("XDG_CONFIG_HOME", (scratch / "config").string());
    EXPECT_EQ(folders.documents_folder(), home / "from-xdg-config");
}

TEST_F(FakeUser, nothing_is_cached_between_calls) {
    EXPECT_EQ(folders.documents_folder(), home / "Documents");
    write_user_dirs(home / ".config", "XDG_DOCUMENTS_DIR=\"$HOME/later\"\n");
    EXPECT_EQ(folders.documents_folder(), home / "later");
}

// For an unset, empty or relative HOME, both folders are nullopt, while an absolute XDG_DATA_HOME
// and an absolute documents entry still work.
TEST_F(FakeUser, without_a_home_only_absolute_settings_remain) {
    write_user_dirs(scratch / "config", "XDG_DOCUMENTS_DIR=\"$HOME/needs-home\"\n");
    ScopedEnvironment config("XDG_CONFIG_HOME", (scratch / "config").string());
    for (const std::optional<std::string>& value :
         {std::optional<std::string>(), std::optional<std::string>(""), std::optional<std::string>("relative")}) {
        ScopedEnvironment no_home("HOME", value);
        EXPECT_EQ(folders.app_data_folder(), std::nullopt);
        EXPECT_EQ(folders.documents_folder(), std::nullopt);
        {
            ScopedEnvironment data("XDG_DATA_HOME", "/srv/data");
            EXPECT_EQ(folders.app_data_folder(), path("/srv/data") / identifier);
        }
        write_user_dirs(scratch / "config", "XDG_DOCUMENTS_DIR=\"/data/docs\"\n");
        EXPECT_EQ(folders.documents_folder(), path("/data/docs"));
        // This puts back the $HOME entry, so the next value of HOME starts from the same file.
        write_user_dirs(scratch / "config", "XDG_DOCUMENTS_DIR=\"$HOME/needs-home\"\n");
    }
}

}  // namespace
}  // namespace larkspire::platform
