// The REST and storage services over HTTP, as the signed-in demo user: the profile with its
// organisation, my_entitlements, run records, signed download addresses and public objects.
#include <gtest/gtest.h>

#include <fstream>
#include <span>
#include <thread>

#include "packages/digest.h"
#include "support/local_backend.h"

namespace larkspire::backend::testing {
namespace {

// Fixture that signs in the demo user before each test and keeps the access token in token for the
// requests.
class DataAndStorage : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(backend.ready()) << backend.start_failure();
        const auto session = backend.sign_in(demo_email, demo_password);
        ASSERT_EQ(session.status, 200) << session.body;
        token = session.json()["access_token"];
    }

    Answer sign(const std::string& path, const nlohmann::json& body, const std::string& bearer) const {
        // Asks the storage service to sign the object at path with the given options, using bearer
        // as the caller's token.
        return backend.request("POST", "/storage/v1/object/sign/" + path, body.dump(), bearer);
    }
    // The signed address's path below /storage/v1 (as the client joins it).
    std::string signed_path(const std::string& path, int seconds) const {
        // On failure the EXPECT records it and an empty string is returned. Callers' starts_with
        // or empty checks then fail too.
        const auto answer = sign(path, {{"expiresIn", seconds}}, token);
        EXPECT_EQ(answer.status, 200) << answer.body;
        return answer.json().value("signedURL", "");
    }
    Answer download(const std::string& signed_url) const {
        // Sent with no bearer and a blank apikey header. The token in the signed address is then
        // the only thing that can open the object.
        return backend.request("GET", "/storage/v1" + signed_url, "", "", {{"apikey", ""}});
    }
    nlohmann::json run_row(const std::string& user_id) const {
        // A run row for the demo organisation with a fixed automation, manual trigger and success
        // status. Only user_id varies, so a test can insert as the caller or as another user.
        return {
            {"org_id", demo_org_id}, {"user_id", user_id},   {"automation_id", "0d3e0000-0000-4000-8000-0000000000b1"},
            {"version", "1.0.0"},    {"trigger", "manual"},  {"status", "success"},
            {"duration_ms", 1200},   {"error_type", nullptr}};
    }

    LocalBackend& backend = LocalBackend::shared();
    std::string token;
};

// Reads the demo user's profile with its organisation embedded under "organizations". Exactly that
// one row, with a nested object, must come back.
TEST_F(DataAndStorage, the_profile_read_of_the_interface_answers_the_row_with_its_organisation) {
    const auto answer = backend.request("GET",
                                        "/rest/v1/profiles?select=id,org_id,full_name,role,organizations(name)&id=eq." +
                                            std::string(demo_user_id) + "&limit=1",
                                        "", token);
    ASSERT_EQ(answer.status, 200) << answer.body;
    const auto rows = answer.json();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0], (nlohmann::json{{"id", demo_user_id},
                                       {"org_id", demo_org_id},
                                       {"full_name", "Dana Demo"},
                                       {"role", "member"},
                                       {"organizations", {{"name", "Beispiel AG"}}}}));
    // Another user's row is not visible; without a session the table is closed (401, as PostgREST).
    const auto other =
        backend.request("GET", "/rest/v1/profiles?select=id&id=eq.0d3e0000-0000-4000-8000-0000000000a2", "", token);
    // Another user's row is filtered out and gives an empty array, not an error.
    EXPECT_EQ(other.json(), nlohmann::json::array());
    const auto anonymous = backend.request("GET", "/rest/v1/profiles?select=id", "", "");
    EXPECT_EQ(anonymous.status, 401);
    // "42501" is the body's code for the anonymous refusal.
    EXPECT_EQ(anonymous.json()["code"], "42501");
}

// Calls my_entitlements and compares its slugs, in order, with the demo organisation's grants read
// straight from the database.
TEST_F(DataAndStorage, my_entitlements_answers_every_grant_in_the_backends_order) {
    const auto answer = backend.request("POST", "/rest/v1/rpc/my_entitlements", "{}", token);
    ASSERT_EQ(answer.status, 200) << answer.body;
    std::vector<std::string> slugs;
    for (const auto& row : answer.json()) slugs.push_back(row["slug"]);
    EXPECT_EQ(slugs.size(), 7u);
    // Sorted by automation name and then grant id. The result is the row order the endpoint must
    // match.
    const auto expected = backend.sql(
        "select string_agg(a.slug, ',' order by a.name, g.id) from public.grants g join public.automations a "
        "on a.id = g.automation_id where g.org_id = '" +
        std::string(demo_org_id) + "'");
    std::string joined;
    for (const auto& slug : slugs) joined += (joined.empty() ? "" : ",") + slug;
    // Query results from sql() end in a newline, hence the appended "\n".
    EXPECT_EQ(joined + "\n", expected);
    // Each row's members come in the order the function declares its columns.
    const auto declared = backend.sql(
        "select string_agg(parameter_name, ',' order by ordinal_position) from information_schema.parameters "
        "where specific_schema = 'public' and specific_name like 'my_entitlements%' and parameter_mode = 'OUT'");
    // Parsed again as ordered_json because plain nlohmann::json keeps object members sorted by
    // name. That would hide the order they came in.
    for (const auto& row : nlohmann::ordered_json::parse(answer.body)) {
        std::string members;
        for (const auto& [name, value] : row.items()) members += (members.empty() ? "" : ",") + name;
        EXPECT_EQ(members + "\n", declared);
    }
    // A call with an empty body must succeed as if {} had been sent.
    EXPECT_EQ(backend.request("POST", "/rest/v1/rpc/my_entitlements", "", token).status, 200) << "an empty body is {}";
    // The publishable key may come as a query parameter instead of the header.
    EXPECT_EQ(backend
                  .request("POST", "/rest/v1/rpc/my_entitlements?apikey=" + std::string(publishable_key), "{}", token,
                           {{"apikey", ""}})
                  .status,
              200);
}

TEST_F(DataAndStorage, a_run_row_of_the_caller_is_inserted_and_one_for_another_user_refused_with_403) {
    // Counting rows before and after proves exactly one row was added by the request.
    const auto before = backend.sql("select count(*) from public.runs");
    const auto inserted = backend.request("POST", "/rest/v1/runs", run_row(demo_user_id).dump(), token);
    EXPECT_EQ(inserted.status, 201) << inserted.body;
    EXPECT_EQ(std::stoi(backend.sql("select count(*) from public.runs")), std::stoi(before) + 1);
    const auto foreign =
        backend.request("POST", "/rest/v1/runs", run_row("0d3e0000-0000-4000-8000-0000000000a2").dump(), token);
    EXPECT_EQ(foreign.status, 403);
    EXPECT_EQ(foreign.json()["code"], "42501");
    // Without a session the insert is answered 401.
    EXPECT_EQ(backend.request("POST", "/rest/v1/runs", run_row(demo_user_id).dump(), "").status, 401);
}

TEST_F(DataAndStorage, run_rows_the_rules_refuse_are_not_stored_and_a_made_up_automation_answers_as_any_refusal) {
    // Signs in the gesperrt account, whose token the "blocked member" case uses.
    const auto blocked = backend.sign_in("gesperrt@larkspire.test", demo_password);
    ASSERT_EQ(blocked.status, 200) << blocked.body;
    const std::string blocked_token = blocked.json()["access_token"];
    const auto blocked_row = run_row("0d3e0000-0000-4000-8000-0000000000a2");
    struct Case {
        const char* what;
        nlohmann::json row;
        // A reference, bound to token and blocked_token, which both outlive the cases array.
        const std::string& bearer;
        int status;
        const char* code;
    };
    // Builds the caller's own row with one column replaced, so each case differs from a valid row
    // in that one value.
    auto with = [this](const char* column, const char* value) {
        auto row = run_row(demo_user_id);
        row[column] = value;
        return row;
    };
    // An id that exists nowhere must answer as the refusals beside it, not as a missing key (409).
    const Case cases[] = {
        {"made-up automation", with("automation_id", "0d3e0000-0000-4000-8000-00000000dead"), token, 403, "42501"},
        {"blocked member", blocked_row, blocked_token, 403, "42501"},
        {"status that is no outcome", with("status", "'; drop table runs;--"), token, 400, "23514"},
        {"trigger other than manual", with("trigger", "schedule"), token, 400, "23514"},
    };
    const auto before = backend.sql("select count(*) from public.runs");
    for (const auto& item : cases) {
        const auto answer = backend.request("POST", "/rest/v1/runs", item.row.dump(), item.bearer);
        EXPECT_EQ(answer.status, item.status) << item.what << ": " << answer.body;
        const auto body = answer.json();
        // A body that is not an object gives "", so the mismatch is reported instead of read from
        // a non-object.
        EXPECT_EQ(body.is_object() ? body.value("code", "") : "", item.code) << item.what << ": " << answer.body;
    }
    // Compared as text, so the count must match exactly, newline included.
    EXPECT_EQ(backend.sql("select count(*) from public.runs"), before);
}

TEST_F(DataAndStorage, a_signed_download_streams_the_stored_bytes_with_their_length) {
    const auto url = signed_path("packages/demo-bericht/1.0.0.zip", 120);
    // The signed address is the object's path under /object/sign with the token as a query
    // parameter.
    ASSERT_TRUE(url.starts_with("/object/sign/packages/demo-bericht/1.0.0.zip?token=")) << url;
    const auto answer = download(url);
    ASSERT_EQ(answer.status, 200) << answer.body;
    // The declared length must equal the bytes received.
    EXPECT_EQ(answer.headers.find("Content-Length")->second, std::to_string(answer.body.size()));
    // The SHA-256 of the downloaded bytes must equal the digest stored for that package version.
    const auto digest = packages::sha256_hex(std::as_bytes(std::span(answer.body)));
    EXPECT_EQ(
        backend.sql("select sha256 from public.automation_versions where package_path = 'demo-bericht/1.0.0.zip'"),
        digest + "\n");
}

TEST_F(DataAndStorage, a_signed_address_holds_for_the_seconds_asked_and_not_longer) {
    // Expiry is counted in whole seconds from the signing second: three leave a loaded machine
    // two at least for the first download, and the address is gone one second after its last.
    const auto signed_at = std::chrono::steady_clock::now();
    const auto url = signed_path("packages/demo-bericht/1.0.0.zip", 3);
    ASSERT_FALSE(url.empty());
    EXPECT_EQ(download(url).status, 200);
    // Waits until 4.1 s after that moment: past the three seconds granted and the one after them.
    std::this_thread::sleep_until(signed_at + std::chrono::milliseconds(4100));
    const auto expired = download(url);
    EXPECT_EQ(expired.status, 400);
    // An expired address is answered 400 with the message "jwt expired".
    EXPECT_EQ(expired.json()["message"], "jwt expired");
}

TEST_F(DataAndStorage, no_address_is_signed_for_an_object_the_caller_may_not_read) {
    // The paused grant's package, a package of no grant, one that does not exist, and without a session.
    for (const auto& [path, bearer] :
         std::vector<std::pair<std::string, std::string>>{{"packages/pausiert/1.0.0.zip", token},
                                                          {"packages/abgelaufen/1.0.0.zip", token},
                                                          {"packages/gibt-es-nicht/1.0.0.zip", token},
                                                          {"packages/../packages/demo-bericht/1.0.0.zip", token},
                                                          {"packages/demo-bericht/1.0.0.zip", ""}}) {
        const auto answer = sign(path, {{"expiresIn", 120}}, bearer);
        // All of them give 400 with statusCode "404", a string. So the answer does not tell a
        // forbidden object from a missing one.
        EXPECT_EQ(answer.status, 400) << path;
        EXPECT_EQ(answer.json()["statusCode"], "404") << path << " " << answer.body;
    }
    // An expiry of zero seconds is refused, and so is one given as a string instead of a number.
    EXPECT_EQ(sign("packages/demo-bericht/1.0.0.zip", {{"expiresIn", 0}}, token).status, 400);
    EXPECT_EQ(sign("packages/demo-bericht/1.0.0.zip", {{"expiresIn", "120"}}, token).status, 400);
}

TEST_F(DataAndStorage, a_signed_token_opens_only_its_own_object_and_only_unaltered) {
    const auto url = signed_path("packages/demo-bericht/1.0.0.zip", 120);
    // Everything from "?token=" on: the token alone, moved to another object's path below.
    const auto token_part = url.substr(url.find("?token="));
    const auto elsewhere = download("/object/sign/packages/pausiert/1.0.0.zip" + token_part);
    EXPECT_EQ(elsewhere.status, 400);
    auto forged = url;
    // Swaps one character near the end of the token between 'A' and 'B', so the token always
    // changes.
    forged[forged.size() - 2] = forged[forged.size() - 2] == 'A' ? 'B' : 'A';
    EXPECT_EQ(download(forged).json()["message"], "invalid signature");
    // A path with no token at all gets 400.
    EXPECT_EQ(download("/object/sign/packages/demo-bericht/1.0.0.zip").status, 400);
    // An access token is no download token.
    EXPECT_EQ(download("/object/sign/packages/demo-bericht/1.0.0.zip?token=" + token).status, 400);
}

TEST_F(DataAndStorage, a_published_release_file_is_public_and_packages_are_not) {
    const auto file = backend.data() / "latest.json";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the command reads it.
    std::ofstream(file) << R"({"version":"0.1.3"})";
    const auto published = backend.admin({"publish-release", "--name", "latest.json", file.string()});
    ASSERT_TRUE(published);
    // The published release must come back from the public path with its exact bytes and a JSON
    // content type.
    const auto answer =
        backend.request("GET", "/storage/v1/object/public/releases/latest.json", "", "", {{"apikey", ""}});
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, R"({"version":"0.1.3"})");
    EXPECT_EQ(answer.headers.find("Content-Type")->second, "application/json");
    // Packages are not readable through the public path, and a release that was never published
    // gets 400.
    EXPECT_EQ(backend.request("GET", "/storage/v1/object/public/packages/demo-bericht/1.0.0.zip", "", "").status, 400);
    EXPECT_EQ(backend.request("GET", "/storage/v1/object/public/releases/fehlt.json", "", "").status, 400);
}

}  // namespace
}  // namespace larkspire::backend::testing
