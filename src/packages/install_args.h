// The arguments of one installation as the page sends them.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "common/command_arguments.h"

namespace larkspire::packages {

struct InstallArgs {
    std::string slug;
    std::string version;
    std::string sha256;     // expected digest, hexadecimal in either case
    std::string signature;  // Base64 Ed25519 signature of the package statement
    std::string url;        // where the archive is downloaded from
};

// Reads an object with the five members (others ignored) or an array of exactly five strings in
// field order. Only the JSON shape is checked here; the content is judged by the installation.
// The complaint is the bridge's reader text ("missing field `sha256`", "invalid length 4, expected
// struct InstallArgs with 5 elements", ...). Pure; any thread.
[[nodiscard]] Read<InstallArgs> read_install_args(const nlohmann::json& value);

}  // namespace larkspire::packages
