/*
 * Tests the embedded asset server of the WebKitGTK shell and the CSP header composition it uses.
 * find_asset maps a request path to a table entry: it percent-decodes, drops a trailing slash,
 * tries .html and /index.html forms, and falls back to /index.html. serve turns that entry into a
 * response carrying the decompressed body and a content type, and adds a policy header only for
 * HTML. compose_csp_header merges extra script and style sources into a configured policy without
 * repeating any.
 */
#include <gtest/gtest.h>

#include "fixture_assets.h"
#include "shell/csp.h"
#include "shell/webkitgtk/asset_server.h"
#include "shell/webkitgtk/csp_hash.h"

namespace larkspire::shell {
namespace {

// One request path and the key of the entry that find_asset should return for it.
struct LookupCase {
    std::string request;
    std::string key;
};

class AssetLookup : public ::testing::TestWithParam<LookupCase> {};

TEST_P(AssetLookup, answers_the_expected_file) {
    auto table = testing::fixture_asset_table();
    const auto* file = find_asset(table, GetParam().request);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->key, GetParam().key);
}

// Covers empty and root paths, trailing slashes, extensionless pages, folder index pages, encoded
// separators and spaces, and a fallback to the host page for unknown paths, broken escapes and
// differently cased paths.
INSTANTIATE_TEST_SUITE_P(
    Paths, AssetLookup,
    ::testing::Values(LookupCase{"/", "/index.html"}, LookupCase{"", "/index.html"},
                      LookupCase{"/index.html", "/index.html"}, LookupCase{"/assets/app.js", "/assets/app.js"},
                      LookupCase{"/assets/app.js/", "/assets/app.js"}, LookupCase{"/about", "/about.html"},
                      LookupCase{"/docs", "/docs/index.html"}, LookupCase{"/docs/", "/docs/index.html"},
                      LookupCase{"/assets%2Fapp%2ejs", "/assets/app.js"}, LookupCase{"/a%20b.txt", "/a b.txt"},
                      LookupCase{"/unknown/path", "/index.html"}, LookupCase{"/assets/", "/index.html"},
                      LookupCase{"/%zz", "/index.html"}, LookupCase{"/ASSETS/app.js", "/index.html"}));

TEST(AssetLookup, has_no_answer_when_the_table_lacks_even_the_host_page) {
    // With no /index.html to fall back on, lookup yields null and serve answers 404.
    AssetTable empty;
    EXPECT_EQ(find_asset(empty, "/"), nullptr);
    AssetServer server(empty, "default-src 'self'", {});
    EXPECT_EQ(server.serve("/").status, 404);
}

TEST(PercentDecode, leaves_broken_escapes_as_they_are) {
    // A final %4 has too few digits and %% is not an escape, so both stay literal while the %41
    // after them still decodes; %C3%A4 becomes two raw bytes, not one character.
    EXPECT_EQ(percent_decode("a%41%4"), "aA%4");
    EXPECT_EQ(percent_decode("%%41"), "%A");
    EXPECT_EQ(percent_decode("%C3%A4"), "\xC3\xA4");
}

TEST(AssetServer, serves_files_decompressed_with_their_content_types) {
    AssetServer server(testing::fixture_asset_table(), "default-src 'self'", {});
    auto script = server.serve("/assets/app.js");
    EXPECT_EQ(script.status, 200);
    EXPECT_EQ(script.content_type, "text/javascript");
    EXPECT_EQ(script.body,
              "window.appScriptRan = true;\ndocument.getElementById(\"heading\").textContent = \"host page ready\";\n");
    // Only HTML responses carry a policy, so the script gets none.
    EXPECT_FALSE(script.content_security_policy.has_value());
    EXPECT_EQ(server.serve("/assets/style.css").content_type, "text/css");
    EXPECT_EQ(server.serve("/fonts/fixture.woff2").content_type, "font/woff2");
    EXPECT_EQ(server.serve("/").content_type, "text/html");
}

TEST(ContentType, tells_fonts_and_images_by_their_content) {
    // The PNG signature makes even a .bin file image/png, so content decides the type there.
    // Unknown content falls back to application/octet-stream, and .mjs alone gives text/javascript
    // even with an empty body.
    EXPECT_EQ(content_type_for("/x.woff", "wOFFrest"), "font/woff");
    EXPECT_EQ(content_type_for("/x.woff2", "wOF2rest"), "font/woff2");
    EXPECT_EQ(content_type_for("/x.bin", "\x89PNG\r\n\x1a\nrest"), "image/png");
    EXPECT_EQ(content_type_for("/x.bin", "plain"), "application/octet-stream");
    EXPECT_EQ(content_type_for("/x.mjs", ""), "text/javascript");
}

TEST(AssetServer, sends_the_policy_with_a_script_src_of_self_and_the_shell_script_hash_on_html) {
    const std::string policy = "default-src 'self'; img-src 'self' data:";
    AssetServer server(testing::fixture_asset_table(), policy, {"'sha256-shellscript='"});
    auto page = server.serve("/");
    ASSERT_TRUE(page.content_security_policy.has_value());
    // The configured policy gains a script-src of 'self' followed by the shell script hash given
    // to the server, joined to it by "; ".
    EXPECT_EQ(*page.content_security_policy, policy + "; script-src 'self' 'sha256-shellscript='");
}

TEST(AssetServer, adds_a_page_own_inline_hashes_and_a_fresh_nonce_per_placeholder) {
    AssetServer server(testing::fixture_asset_table(), "default-src 'self'", {});
    auto first = server.serve("/inline.html");
    auto second = server.serve("/inline.html");
    ASSERT_TRUE(first.content_security_policy.has_value());
    const auto& header = *first.content_security_policy;
    // Each inline script and style in the page adds its own sha256 source to the matching
    // directive.
    EXPECT_NE(header.find(csp_sha256_source("window.inline = 1;")), std::string::npos) << header;
    EXPECT_NE(header.find("style-src 'self' " + csp_sha256_source("p { color: red; }")), std::string::npos) << header;
    EXPECT_EQ(first.body.find("__SHELL_SCRIPT_NONCE__"), std::string::npos);
    auto nonce_at = header.find("'nonce-");
    ASSERT_NE(nonce_at, std::string::npos);
    // 7 skips the "'nonce-" prefix, and the next 32 characters are taken as the nonce, which must
    // also appear in the body's nonce attribute.
    std::string nonce = header.substr(nonce_at + 7, 32);
    EXPECT_NE(first.body.find("nonce=\"" + nonce + "\""), std::string::npos);
    // Two serves of the same page differ, so a fresh nonce is drawn for each response.
    EXPECT_NE(first.body, second.body);
}

TEST(AssetServer, reports_a_damaged_embedded_file) {
    // An index entry whose bytes cannot be decompressed makes serve answer 500 instead of sending
    // them.
    static const std::uint8_t garbage[] = {0xff, 0xff, 0xff, 0xff};
    AssetTable table;
    table.files.push_back({"/index.html", garbage});
    AssetServer server(table, "default-src 'self'", {});
    EXPECT_EQ(server.serve("/").status, 500);
}

struct CspCase {
    std::string policy;
    CspAdditions additions;
    std::string header;
};

class CspComposition : public ::testing::TestWithParam<CspCase> {};

TEST_P(CspComposition, completes_the_policy) {
    EXPECT_EQ(compose_csp_header(GetParam().policy, GetParam().additions), GetParam().header);
}

// No additions leave the policy as it is, and a missing script-src or style-src is added with
// 'self' first. An existing directive is extended in place, a source already present is not
// repeated, and stray spaces and empty directives are dropped.
INSTANTIATE_TEST_SUITE_P(
    Policies, CspComposition,
    ::testing::Values(
        CspCase{"default-src 'self'", {}, "default-src 'self'"},
        CspCase{"default-src 'self'", {{"'sha256-a'"}, {}}, "default-src 'self'; script-src 'self' 'sha256-a'"},
        CspCase{"default-src 'self'; script-src 'self' 'unsafe-inline'",
                {{"'sha256-a'", "'sha256-b'"}, {}},
                "default-src 'self'; script-src 'self' 'unsafe-inline' 'sha256-a' 'sha256-b'"},
        CspCase{
            "style-src 'self' 'unsafe-inline'", {{}, {"'sha256-s'"}}, "style-src 'self' 'unsafe-inline' 'sha256-s'"},
        CspCase{"script-src 'self' 'sha256-a'", {{"'sha256-a'"}, {}}, "script-src 'self' 'sha256-a'"},
        CspCase{" default-src  'self' ;; img-src data: ", {}, "default-src 'self'; img-src data:"}));

}  // namespace
}  // namespace larkspire::shell
