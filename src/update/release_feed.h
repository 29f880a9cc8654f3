// The update feed ("latest.json"): which version is published, and per platform where its archive
// lies and its minisign signature. docs/updates.md describes the form for whoever publishes.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace larkspire::update {

// The platform names of the feed: "linux-x86_64", "windows-x86_64".
[[nodiscard]] std::string_view this_platform();

struct OfferedRelease {
    std::string version;
    std::string url;
    // The text of the archive's ".minisig" file (the feed carries it as Base64).
    std::string signature;
};

// Reads the feed's release for `platform`. Errors (English, for the shell's refusal): not JSON,
// not of the documented form, a version that is not dotted numbers, no entry for `platform`.
[[nodiscard]] std::expected<OfferedRelease, std::string> read_release_feed(std::string_view json_text,
                                                                           std::string_view platform);

// "0.1.12" -> {0, 1, 12}: one or more decimal numbers joined by dots; none for anything else.
[[nodiscard]] std::optional<std::vector<unsigned long>> parse_dotted_version(std::string_view text);

// Whether `offered` is newer than `running`, number by number (a missing number counts as 0);
// false when either does not read.
[[nodiscard]] bool is_newer_version(std::string_view offered, std::string_view running);

// Addresses the self-update service fetches from: https, or http to the loopback interface (a
// development backend on this computer). Anything else — another scheme, plain http elsewhere,
// an address that does not read — is refused.
enum class AddressScheme { Https, LoopbackHttp };
[[nodiscard]] std::optional<AddressScheme> release_address_scheme(const std::string& url);

}  // namespace larkspire::update
