// The administration commands against the local backend's database and storage: a published
// package is exactly what the program installs (its archive reader and signature check accept
// it), and grant, pause and expire change what my_entitlements answers.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <span>

#include "packages/archive.h"
#include "packages/digest.h"
#include "packages/signature.h"
#include "support/local_backend.h"

namespace larkspire::backend::testing {
namespace {

std::string read_bytes(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// The value after `label ` in the command's output.
std::string field(const std::string& output, const std::string& label) {
    const auto start = output.find(label + " ");
    if (start == std::string::npos) return "";
    const auto end = output.find('\n', start);
    return output.substr(start + label.size() + 1, end - start - label.size() - 1);
}

class Administration : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(backend.ready()) << backend.start_failure();
        folder = backend.data() / ("package-" + std::to_string(++counter));
        std::filesystem::create_directories(folder / "src" / "__pycache__");
        std::ofstream(folder / "main.py") << "print('hallo')\n";
        std::ofstream(folder / "pyproject.toml")
            << "[project]\nname = \"probe\"\nversion = \"1.0.0\"\ndependencies = []\n";
        std::ofstream(folder / "src" / "helfer.py") << "WERT = 1\n";
        std::ofstream(folder / "src" / "__pycache__" / "helfer.cpython-311.pyc") << "compiled";
        std::ofstream(folder / "manifest.json")
            << R"({"entry":"main.py","platforms":["windows","linux"],"min_app_version":"0.1.0","inputs":[]})";
    }

    std::vector<std::string> slugs_of_demo_list() const {
        const auto token = backend.sign_in(demo_email, demo_password).json()["access_token"].get<std::string>();
        const auto list = backend.request("POST", "/rest/v1/rpc/my_entitlements", "{}", token).json();
        std::vector<std::string> rows;
        for (const auto& row : list) {
            rows.push_back(row["slug"].get<std::string>() + ":" + (row["usable"].get<bool>() ? "usable" : "blocked") +
                           ":" + row["status"].get<std::string>());
        }
        return rows;
    }

    LocalBackend& backend = LocalBackend::shared();
    std::filesystem::path folder;
    static inline int counter = 0;
};

TEST_F(Administration, a_published_package_installs_as_the_program_checks_it) {
    ASSERT_TRUE(backend.admin({"create-automation", "probe", "--name", "Probe", "--icon", "file"}));
    const auto published = backend.admin({"publish", "--key", LARKSPIRE_FIXTURES_DIR "/package-signing-test-key.pem",
                                          "probe", "1.2.0", folder.string()});
    ASSERT_TRUE(published);
    EXPECT_EQ(field(*published, "package_path"), "probe/1.2.0.zip");
    const auto digest = field(*published, "sha256");
    const auto signature = field(*published, "signature");

    const auto archive = read_bytes(backend.data() / "storage" / "packages" / "probe" / "1.2.0.zip");
    EXPECT_EQ(packages::sha256_hex(std::as_bytes(std::span(archive))), digest);
    EXPECT_TRUE(packages::verify_package_signature(signature, "probe", "1.2.0", digest));
    EXPECT_FALSE(packages::verify_package_signature(signature, "probe", "1.2.1", digest));

    const auto unpacked = backend.data() / "unpacked";
    ASSERT_TRUE(packages::extract_package(std::as_bytes(std::span(archive)), unpacked));
    EXPECT_EQ(read_bytes(unpacked / "src" / "helfer.py"), "WERT = 1\n");
    EXPECT_FALSE(std::filesystem::exists(unpacked / "src" / "__pycache__"));

    EXPECT_EQ(backend.sql("select version || ' ' || sha256 || ' ' || (manifest->>'entry') from "
                          "public.automation_versions v join public.automations a on a.id = v.automation_id "
                          "where a.slug = 'probe'"),
              "1.2.0 " + digest + " main.py\n");
    // A published version stays as it is.
    EXPECT_FALSE(backend.admin({"publish", "--key", LARKSPIRE_FIXTURES_DIR "/package-signing-test-key.pem", "probe",
                                "1.2.0", folder.string()}));
}

TEST_F(Administration, the_same_folder_gives_the_same_archive) {
    ASSERT_TRUE(backend.admin({"create-automation", "gleich", "--name", "Gleich"}));
    const auto key = LARKSPIRE_FIXTURES_DIR "/package-signing-test-key.pem";
    const auto first = backend.admin({"publish", "--key", key, "gleich", "1.0.0", folder.string()});
    const auto second = backend.admin({"publish", "--key", key, "gleich", "1.0.1", folder.string()});
    ASSERT_TRUE(first && second);
    EXPECT_EQ(field(*first, "sha256"), field(*second, "sha256"));
}

TEST_F(Administration, keygen_writes_a_private_key_only_its_owner_reads_and_never_replaces_one) {
    const auto key_file = backend.data() / "neuer-schluessel.pem";
    const auto public_key = backend.admin({"keygen", "--out", key_file.string()});
    ASSERT_TRUE(public_key);
    EXPECT_EQ(public_key->size(), 45u);  // 44 Base64 characters and the line feed
    struct stat status {};
    ASSERT_EQ(::stat(key_file.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    const auto before = read_bytes(key_file);
    EXPECT_FALSE(backend.admin({"keygen", "--out", key_file.string()}));
    EXPECT_EQ(read_bytes(key_file), before);

    // A package signed with it verifies with its public half, not with the program's built-in key.
    ASSERT_TRUE(backend.admin({"create-automation", "eigen", "--name", "Eigen"}));
    const auto published = backend.admin({"publish", "--key", key_file.string(), "eigen", "1.0.0", folder.string()});
    ASSERT_TRUE(published);
    EXPECT_FALSE(packages::verify_package_signature(field(*published, "signature"), "eigen", "1.0.0",
                                                    field(*published, "sha256")));
}

TEST_F(Administration, grant_pause_and_expire_change_the_list_of_the_organisation) {
    ASSERT_TRUE(backend.admin({"create-automation", "zusatz", "--name", "Zusatz"}));
    ASSERT_TRUE(backend.admin({"publish", "--key", LARKSPIRE_FIXTURES_DIR "/package-signing-test-key.pem", "zusatz",
                               "1.0.0", folder.string()}));
    const auto grant = backend.admin({"grant", "--org", demo_org_id, "--automation", "zusatz"});
    ASSERT_TRUE(grant);
    const auto grant_id = grant->substr(0, 36);
    auto has = [&](const std::string& row) {
        const auto rows = slugs_of_demo_list();
        return std::find(rows.begin(), rows.end(), row) != rows.end();
    };
    EXPECT_TRUE(has("zusatz:usable:active"));
    ASSERT_TRUE(backend.admin({"pause", grant_id}));
    EXPECT_TRUE(has("zusatz:blocked:paused"));
    ASSERT_EQ(backend.sql("update public.grants set status = 'active' where id = '" + grant_id + "'"), "UPDATE 1\n");
    ASSERT_TRUE(backend.admin({"expire", grant_id}));
    EXPECT_TRUE(has("zusatz:blocked:active"));
    EXPECT_FALSE(backend.admin({"pause", "00000000-0000-4000-8000-000000000000"})) << "no such grant";
    EXPECT_FALSE(backend.admin({"grant", "--org", demo_org_id, "--automation", "gibt-es-nicht"}));
}

TEST_F(Administration, an_invitation_creates_the_account_with_its_profile_and_mails_the_code) {
    const auto email = unique_email("neu");
    const auto invited = backend.admin({"invite", email, "--org", demo_org_id, "--name", "Nora Neu"});
    ASSERT_TRUE(invited);
    const auto user_id = invited->substr(0, 36);
    EXPECT_EQ(backend.sql("select full_name || ' ' || org_id from public.profiles where id = '" + user_id + "'"),
              "Nora Neu " + std::string(demo_org_id) + "\n");
    EXPECT_TRUE(backend.latest_code(email));
    EXPECT_FALSE(backend.admin({"invite", email, "--org", demo_org_id})) << "an address is invited once";
}

}  // namespace
}  // namespace larkspire::backend::testing
