/*
 * Checks the package reference helpers. package_dir turns a slug and a version into
 * app_data/packages/<slug>/<version>, but only when both pass its rules and the data folder is
 * known. read_package_ref parses a JSON array or object into a slug/version pair without applying
 * those rules. is_package_ready looks for a regular file named ready_marker_name inside a folder.
 * The parameterised suites list boundary cases for the slug and version rules, and every refusal
 * of a bad reference is expected to carry messages::invalid_package_ref.
 */
#include "packages/package_ref.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>

#include "testing/scratch_folder.h"

namespace larkspire::packages {
namespace {

using nlohmann::json;

// Builds a FixedFolders with only app_data set and every other member left at its default. A fully
// default FixedFolders, as in the no_data test, is what package_dir reports as
// app_data_unreachable.
platform::FixedFolders folders_at(const std::filesystem::path& app_data) {
    platform::FixedFolders folders;
    folders.app_data = app_data;
    return folders;
}

// Renders the text as a JSON string literal, so gtest names parameters readably even when a slug
// or version holds a NUL or non-ASCII bytes. With error_handler_t::replace, invalid UTF-8 is
// substituted instead of making dump throw.
std::string testing_quoted(const std::string& text) {
    return json(text).dump(-1, ' ', false, json::error_handler_t::replace);
}

// This folder is never created. Most tests only compare computed paths against it; creates_nothing
// uses a scratch folder instead, because it looks at the disk.
const std::filesystem::path base = "/data/ch.larkspire.desktop";

TEST(PackageDir, names_the_version_folder_under_packages_and_the_slug) {
    auto folders = folders_at(base);
    auto folder = package_dir(folders, "pdf-merge", "1.4.0");
    ASSERT_TRUE(folder);
    EXPECT_EQ(*folder, base / "packages" / "pdf-merge" / "1.4.0");
}

TEST(PackageDir, two_versions_of_one_slug_are_sibling_folders) {
    auto folders = folders_at(base);
    auto first = package_dir(folders, "pdf-merge", "1.4.0");
    auto second = package_dir(folders, "pdf-merge", "1.4.1");
    ASSERT_TRUE(first && second);
    EXPECT_NE(*first, *second);
    EXPECT_EQ(first->parent_path(), second->parent_path());
    EXPECT_EQ(first->parent_path(), base / "packages" / "pdf-merge");
}

// Versions are kept as text, so leading zeros survive and 01.002.0003 names its own folder rather
// than the same one as 1.2.3.
TEST(PackageDir, leading_zeros_name_their_own_folder) {
    auto folders = folders_at(base);
    auto padded = package_dir(folders, "a", "01.002.0003");
    auto plain = package_dir(folders, "a", "1.2.3");
    ASSERT_TRUE(padded && plain);
    EXPECT_EQ(padded->filename(), "01.002.0003");
    EXPECT_NE(*padded, *plain);
}

struct SlugCase {
    std::string slug;
    bool valid;
};

// The gtest printing hook for parameters, so a failing case shows its quoted slug rather than raw
// bytes.
void PrintTo(const SlugCase& c, std::ostream* out) { *out << testing_quoted(c.slug); }

class SlugRule : public ::testing::TestWithParam<SlugCase> {};

// A valid slug must name the folder directly above the version folder. An invalid one must give
// the single invalid_package_ref message.
TEST_P(SlugRule, decides_whether_the_folder_is_named) {
    auto folders = folders_at(base);
    auto folder = package_dir(folders, GetParam().slug, "1.0.0");
    if (GetParam().valid) {
        ASSERT_TRUE(folder);
        EXPECT_EQ(folder->parent_path().filename(), GetParam().slug);
    } else {
        ASSERT_FALSE(folder);
        EXPECT_EQ(folder.error(), messages::invalid_package_ref);
    }
}

// The cases pin the slug rule. Lengths 1 to 80 are allowed, with 81 refused and the empty slug
// refused. Lowercase ASCII letters, digits and inner hyphens are allowed, including repeated ones
// as in a--b. A leading or trailing hyphen, uppercase, underscore, space, dot, either slash, "..",
// a non-ASCII letter and an embedded NUL are refused.
INSTANTIATE_TEST_SUITE_P(Slugs, SlugRule,
                         ::testing::Values(SlugCase{std::string(80, 'a'), true}, SlugCase{std::string(81, 'a'), false},
                                           SlugCase{"a", true}, SlugCase{"7", true}, SlugCase{"a--b", true},
                                           SlugCase{"pdf-merge2", true}, SlugCase{"", false}, SlugCase{"-a", false},
                                           SlugCase{"a-", false}, SlugCase{"-", false}, SlugCase{"Pdf", false},
                                           SlugCase{"pdf_merge", false}, SlugCase{"pdf merge", false},
                                           SlugCase{"pdf.merge", false}, SlugCase{"pdf/merge", false},
                                           SlugCase{"pdf\\merge", false}, SlugCase{"..", false},
                                           SlugCase{"m\xC3\xBCller", false}, SlugCase{std::string("a\0b", 3), false}));

struct VersionCase {
    std::string version;
    bool valid;
};

void PrintTo(const VersionCase& c, std::ostream* out) { *out << testing_quoted(c.version); }

class VersionRule : public ::testing::TestWithParam<VersionCase> {};

TEST_P(VersionRule, decides_whether_the_folder_is_named) {
    auto folders = folders_at(base);
    auto folder = package_dir(folders, "pdf-merge", GetParam().version);
    if (GetParam().valid) {
        ASSERT_TRUE(folder);
        EXPECT_EQ(folder->filename(), GetParam().version);
    } else {
        ASSERT_FALSE(folder);
        EXPECT_EQ(folder.error(), messages::invalid_package_ref);
    }
}

// The cases pin the version rule. It needs exactly three dot-separated runs of ASCII digits, with
// no empty run and nothing after the third. A component of 999999999 passes and one of 1000000000
// fails. Pre-release and build suffixes, a trailing space, a sign and a non-ASCII character inside
// a component are refused.
INSTANTIATE_TEST_SUITE_P(
    Versions, VersionRule,
    ::testing::Values(VersionCase{"0.0.0", true}, VersionCase{"999999999.0.1", true}, VersionCase{"01.002.0003", true},
                      VersionCase{"1.4", false}, VersionCase{"1.4.0.0", false}, VersionCase{".1.4", false},
                      VersionCase{"1.4.", false}, VersionCase{"1..4", false}, VersionCase{"1.4.0.", false},
                      VersionCase{"1.a.0", false}, VersionCase{"1.4.0-beta", false}, VersionCase{"1.4.0+1", false},
                      VersionCase{"1.4.0 ", false}, VersionCase{"1000000000.0.0", false}, VersionCase{"", false},
                      VersionCase{"..", false}, VersionCase{"-1.0.0", false}, VersionCase{"1.\xD9\xA1.0", false}));

// Both parts are bad here, yet the result is still the one shared message, not one per part.
TEST(PackageDir, a_bad_slug_and_a_bad_version_give_one_message) {
    auto folders = folders_at(base);
    auto folder = package_dir(folders, "Bad Slug", "x");
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error(), messages::invalid_package_ref);
}

// The reference is validated before the data folder is consulted. So an invalid reference reports
// invalid_package_ref even when app_data is unknown, and only a valid one gets as far as
// app_data_unreachable.
TEST(PackageDir, an_unknown_data_folder_is_reported_only_for_a_valid_reference) {
    platform::FixedFolders no_data;
    auto valid = package_dir(no_data, "pdf-merge", "1.4.0");
    ASSERT_FALSE(valid);
    EXPECT_EQ(valid.error(), messages::app_data_unreachable);

    auto invalid = package_dir(no_data, "pdf-merge", "1.4");
    ASSERT_FALSE(invalid);
    EXPECT_EQ(invalid.error(), messages::invalid_package_ref);
}

// package_dir only computes a path, so no packages folder may appear under the scratch folder as a
// side effect.
TEST(PackageDir, creates_nothing) {
    testing::ScratchFolder scratch;
    auto folders = folders_at(scratch.path());
    auto folder = package_dir(folders, "pdf-merge", "1.4.0");
    ASSERT_TRUE(folder);
    EXPECT_FALSE(std::filesystem::exists(scratch / "packages"));
}

// The object form is matched by key, so key order does not matter and the unknown key extra is
// ignored. Both forms must give equal refs and so the same folder.
TEST(ReadPackageRef, the_array_and_the_object_form_name_the_same_folder) {
    auto from_array = read_package_ref(json::array({"pdf-merge", "1.4.0"}));
    auto from_object = read_package_ref(json{{"version", "1.4.0"}, {"slug", "pdf-merge"}, {"extra", 1}});
    ASSERT_TRUE(from_array && from_object);
    EXPECT_EQ(*from_array, *from_object);
    EXPECT_EQ(from_array->slug, "pdf-merge");
    EXPECT_EQ(from_array->version, "1.4.0");

    auto folders = folders_at(base);
    EXPECT_EQ(package_dir(folders, from_array->slug, from_array->version),
              package_dir(folders, from_object->slug, from_object->version));
}

// Each complaint is the reader's own error text, compared verbatim, so any change to that wording
// must be mirrored here.
TEST(ReadPackageRef, refuses_malformed_values_with_the_readers_complaint) {
    struct Case {
        json value;
        std::string complaint;
    };
    const Case cases[] = {
        {json::array({"a", "1.0.0", "x"}), "invalid length 3, expected struct PackageRef with 2 elements"},
        {json::array({"a"}), "invalid length 1, expected struct PackageRef with 2 elements"},
        {json{{"slug", "a"}}, "missing field `version`"},
        {json::object(), "missing field `slug`"},
        {json{{"slug", 5}, {"version", "1.0.0"}}, "invalid type: integer `5`, expected a string"},
        {json::array({"a", nullptr}), "invalid type: null, expected a string"},
        {json("pdf-merge"), "invalid type: string \"pdf-merge\", expected struct PackageRef"},
        {json(true), "invalid type: boolean `true`, expected struct PackageRef"},
    };
    // Each value is dumped next to a failure so that the failing case can be identified.
    for (const auto& [value, complaint] : cases) {
        auto ref = read_package_ref(value);
        ASSERT_FALSE(ref) << value.dump();
        EXPECT_EQ(ref.error(), complaint) << value.dump();
    }
}

// read_package_ref only parses, so the slug and version rules apply only once the ref is passed to
// package_dir.
TEST(ReadPackageRef, does_not_apply_the_slug_rule) {
    auto ref = read_package_ref(json::array({"Bad Slug", "x"}));
    ASSERT_TRUE(ref);
    EXPECT_EQ(ref->slug, "Bad Slug");
}

// Each test gets an existing package folder inside a fresh scratch folder. marker is the path
// is_package_ready inspects, and SetUp leaves it absent.
class ReadyTest : public ::testing::Test {
protected:
    testing::ScratchFolder scratch;
    std::filesystem::path folder = scratch / "pkg";
    std::filesystem::path marker = folder / ready_marker_name;
    void SetUp() override { std::filesystem::create_directories(folder); }
};

// The marker is empty, which shows that readiness depends on the kind of file, not on its content.
TEST_F(ReadyTest, a_regular_marker_file_makes_the_folder_ready_whatever_it_holds) {
    EXPECT_FALSE(is_package_ready(folder));
    std::ofstream(marker).close();
    EXPECT_TRUE(is_package_ready(folder));
}

// A directory at the marker path does not count; the tests below show a link counts only when it
// resolves to a regular file.
TEST_F(ReadyTest, a_folder_named_like_the_marker_is_not_ready) {
    std::filesystem::create_directory(marker);
    EXPECT_FALSE(is_package_ready(folder));
}

#if !defined(_WIN32)
// Links and named pipes as Linux has them.
TEST_F(ReadyTest, a_link_to_a_regular_file_counts_and_a_dangling_link_does_not) {
    // The link first points at a missing file and is then replaced with one to a regular file.
    // This shows that the link's target decides readiness, not the link itself.
    std::ofstream(scratch / "target").close();
    std::filesystem::create_symlink(scratch / "missing", marker);
    EXPECT_FALSE(is_package_ready(folder));
    std::filesystem::remove(marker);
    std::filesystem::create_symlink(scratch / "target", marker);
    EXPECT_TRUE(is_package_ready(folder));
}

// A folder that does not exist is not ready. A FIFO at the marker path is not a regular file
// either, so it is refused like a directory.
TEST_F(ReadyTest, a_missing_folder_and_a_fifo_are_not_ready) {
    EXPECT_FALSE(is_package_ready(scratch / "absent"));
    ASSERT_EQ(mkfifo(marker.c_str(), 0600), 0);
    EXPECT_FALSE(is_package_ready(folder));
}
#endif

}  // namespace
}  // namespace larkspire::packages
