// Answers the web view's requests for our own origin from the asset table: the file decompressed,
// its content type and, for HTML, the Content-Security-Policy header completed for that page.
// Pure: no GTK here, so it is tested without a window. Thread: any (read-only after construction).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/asset_table.h"

namespace larkspire::shell {

// Placeholders in an HTML file that the server replaces by a fresh nonce, each occurrence its own.
inline constexpr std::string_view script_nonce_placeholder = "__SHELL_SCRIPT_NONCE__";
inline constexpr std::string_view style_nonce_placeholder = "__SHELL_STYLE_NONCE__";

struct ServedFile {
    int status = 200;
    std::string content_type;
    std::string body;
    std::optional<std::string> content_security_policy;
};

[[nodiscard]] std::optional<std::string> brotli_decompress(std::span<const std::uint8_t> compressed);

// "text/html", "text/javascript", "text/css" by the key's extension; fonts and images by content.
[[nodiscard]] std::string content_type_for(std::string_view key, std::string_view content);

class AssetServer {
public:
    // `policy` is the production policy text; `shell_script_hashes` are the hashes of the scripts
    // the shell injects itself (they carry the launch key, so they are known only at run time).
    AssetServer(AssetTable table, std::string policy, std::vector<std::string> shell_script_hashes);

    // 404 when the table holds not even "/index.html"; 500 when a stored file does not decode.
    [[nodiscard]] ServedFile serve(std::string_view request_path) const;

private:
    AssetTable table_;
    std::string policy_;
    std::vector<std::string> shell_script_hashes_;
};

}  // namespace larkspire::shell
