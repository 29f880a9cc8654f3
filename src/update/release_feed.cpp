/*
 * Parses the update feed's JSON into the release offered for one platform, checking each member's
 * type before using it and turning every failure into an English sentence. It also compares dotted
 * versions number by number, and uses libcurl's URL parser to sort a release address by its scheme
 * and host. read_release_feed calls parse_dotted_version to vet the version and the strict Base64
 * decoder to turn the feed's signature into the signature file's text. is_newer_version builds on
 * the same version parser, and no state is shared between calls.
 */
#include "update/release_feed.h"

#include <curl/curl.h>

#include <charconv>
#include <memory>
#include <nlohmann/json.hpp>

#include "packages/signature.h"

namespace larkspire::update {

namespace {

// Answers none both for a missing member and for one of another JSON type, so callers treat absent
// and mistyped alike.
std::optional<std::string> string_member(const nlohmann::json& object, const char* name) {
    auto found = object.find(name);
    if (found == object.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

// An optional member must still be text when it is there.
bool optional_text(const nlohmann::json& object, const char* name) {
    auto found = object.find(name);
    return found == object.end() || found->is_string();
}

}  // namespace

// The platform is fixed at compile time, and every build that is not Windows reports the Linux
// name.
std::string_view this_platform() {
#if defined(_WIN32)
    return "windows-x86_64";
#else
    return "linux-x86_64";
#endif
}

std::expected<OfferedRelease, std::string> read_release_feed(std::string_view json_text, std::string_view platform) {
    // Parsing without exceptions gives a discarded value on bad input instead of throwing, and the
    // next line turns that value into the error text.
    auto feed = nlohmann::json::parse(json_text, nullptr, /*allow_exceptions=*/false);
    if (feed.is_discarded()) return std::unexpected("the update feed is not JSON");
    if (!feed.is_object()) return std::unexpected("the update feed is not an object");
    auto version = string_member(feed, "version");
    // The version must parse here already, so a feed that is_newer_version could never read is
    // refused outright rather than quietly never offered.
    if (!version || !parse_dotted_version(*version))
        return std::unexpected("the update feed names no version of dotted numbers");
    // Neither member goes into the result, but one that is present with another type still rejects
    // the whole feed.
    if (!optional_text(feed, "pub_date") || !optional_text(feed, "notes"))
        return std::unexpected("the update feed's date or notes are not text");
    auto platforms = feed.find("platforms");
    if (platforms == feed.end() || !platforms->is_object())
        return std::unexpected("the update feed has no platforms object");
    auto entry = platforms->find(std::string(platform));
    if (entry == platforms->end())
        return std::unexpected("the update feed has no release for " + std::string(platform));
    if (!entry->is_object()) return std::unexpected("the update feed's release entry is not an object");
    auto url = string_member(*entry, "url");
    auto signature = string_member(*entry, "signature");
    if (!url || !signature) return std::unexpected("the update feed's release entry lacks its url or signature");
    // The decoded bytes are the whole text of the ".minisig" file, kept as a string for
    // verify_minisign.
    auto signature_file = packages::decode_base64_strict(*signature);
    if (!signature_file) return std::unexpected("the update feed's signature is not Base64");
    return OfferedRelease{*version, *url,
                          std::string(reinterpret_cast<const char*>(signature_file->data()), signature_file->size())};
}

// Splits at each dot, so "0.1.12" gives the parts "0", "1" and "12", which become {0, 1, 12}. An
// empty part (".1", "1..2", "1."), a sign, any other character or a number too large for unsigned
// long gives none.
std::optional<std::vector<unsigned long>> parse_dotted_version(std::string_view text) {
    std::vector<unsigned long> numbers;
    while (true) {
        auto dot = text.find('.');
        std::string_view part = text.substr(0, dot);
        unsigned long number = 0;
        auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), number);
        // The end check rejects a part such as "12a", where from_chars succeeds but stops before
        // the end.
        if (part.empty() || error != std::errc() || end != part.data() + part.size()) return std::nullopt;
        numbers.push_back(number);
        // With no dot left, substr took the rest of the text, so this was the last part.
        if (dot == std::string_view::npos) return numbers;
        text.remove_prefix(dot + 1);
    }
}

bool is_newer_version(std::string_view offered, std::string_view running) {
    auto a = parse_dotted_version(offered);
    auto b = parse_dotted_version(running);
    if (!a || !b) return false;
    // Padding the shorter vector with zeros makes "1.2" equal "1.2.0". The vector comparison then
    // goes number by number, so {0,1,12} > {0,1,9} because 12 > 9, where comparing the strings
    // would not give that.
    a->resize(std::max(a->size(), b->size()), 0);
    b->resize(a->size(), 0);
    return *a > *b;
}

std::optional<AddressScheme> release_address_scheme(const std::string& url) {
    // The deleter frees the URL handle on every return below.
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), &curl_url_cleanup);
    // A NUL inside the string would cut c_str() short, and libcurl would then judge a shorter
    // address than the one held, so such a string is refused.
    if (!parsed || url.find('\0') != std::string::npos ||
        curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
        return std::nullopt;
    // Copies one part out of libcurl and frees libcurl's copy. A part that cannot be read becomes
    // an empty string, which matches none of the checks below.
    auto part = [&](CURLUPart which) {
        char* text = nullptr;
        std::string value;
        if (curl_url_get(parsed.get(), which, &text, 0) == CURLUE_OK && text != nullptr) value = text;
        curl_free(text);
        return value;
    };
    const std::string scheme = part(CURLUPART_SCHEME);
    // https passes for any host.
    if (scheme == "https") return AddressScheme::Https;
    const std::string host = part(CURLUPART_HOST);
    // Plain http passes only for a loopback host; libcurl reports an IPv6 host with its brackets,
    // hence "[::1]".
    if (scheme == "http" && (host == "127.0.0.1" || host == "[::1]" || host == "localhost"))
        return AddressScheme::LoopbackHttp;
    return std::nullopt;
}

}  // namespace larkspire::update
