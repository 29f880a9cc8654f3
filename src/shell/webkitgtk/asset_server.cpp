/*
 * Serves embedded interface files. A request path is looked up in the asset table, the
 * brotli-compressed content is decompressed, and its content type is chosen from the key's
 * extension or leading bytes. HTML pages also get a Content-Security-Policy built from the
 * configured policy plus extra script and style sources. Those sources are the hashes for every
 * page, the shell's page-script hashes, the hashes listed for that page, and fresh nonces written
 * into the page in place of placeholders.
 */
#include "shell/webkitgtk/asset_server.h"

#include <brotli/decode.h>

#include "shell/csp.h"
#include "shell/random_bytes.h"

namespace larkspire::shell {

namespace {

bool ends_with(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

bool starts_with_bytes(std::string_view content, std::string_view magic) { return content.starts_with(magic); }

// Replaces each occurrence of `placeholder` by its own nonce and lists the nonces as sources.
void fill_nonces(std::string& html, std::string_view placeholder, std::vector<std::string>& sources) {
    std::size_t at = 0;
    while ((at = html.find(placeholder, at)) != std::string::npos) {
        std::string nonce = random_hex(16);
        html.replace(at, placeholder.size(), nonce);
        sources.push_back("'nonce-" + nonce + "'");
        at += nonce.size();
    }
}

}  // namespace

// Decodes in 16384-byte steps while the decoder asks for more output. It returns nullopt if no
// decoder can be made, if the stream ends other than in success (for example, truncated input), or
// if input bytes remain after the stream's end.
std::optional<std::string> brotli_decompress(std::span<const std::uint8_t> compressed) {
    BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (state == nullptr) return std::nullopt;
    std::string output;
    std::size_t available_in = compressed.size();
    const std::uint8_t* next_in = compressed.data();
    BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
        std::uint8_t buffer[16384];
        std::size_t available_out = sizeof buffer;
        std::uint8_t* next_out = buffer;
        result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
        output.append(reinterpret_cast<const char*>(buffer), sizeof buffer - available_out);
    }
    BrotliDecoderDestroyInstance(state);
    if (result != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0) return std::nullopt;
    return output;
}

// Extensions are checked first, then leading bytes, and ".txt" comes last. A ".txt" file starting
// with font or image bytes therefore gets that type, and anything unmatched is
// application/octet-stream.
std::string content_type_for(std::string_view key, std::string_view content) {
    if (ends_with(key, ".html") || ends_with(key, ".htm")) return "text/html";
    if (ends_with(key, ".js") || ends_with(key, ".mjs")) return "text/javascript";
    if (ends_with(key, ".css")) return "text/css";
    if (ends_with(key, ".json") || ends_with(key, ".map")) return "application/json";
    if (ends_with(key, ".svg")) return "image/svg+xml";
    if (starts_with_bytes(content, "wOF2")) return "font/woff2";
    if (starts_with_bytes(content, "wOFF")) return "font/woff";
    if (starts_with_bytes(content, "OTTO")) return "font/otf";
    if (starts_with_bytes(content, std::string_view("\x00\x01\x00\x00", 4))) return "font/ttf";
    if (starts_with_bytes(content, "\x89PNG\r\n\x1a\n")) return "image/png";
    if (starts_with_bytes(content, "\xff\xd8\xff")) return "image/jpeg";
    if (starts_with_bytes(content, "GIF8")) return "image/gif";
    // The length check keeps substr(8, 4) within the content.
    if (content.size() >= 12 && content.starts_with("RIFF") && content.substr(8, 4) == "WEBP") return "image/webp";
    if (starts_with_bytes(content, std::string_view("\x00\x00\x01\x00", 4))) return "image/x-icon";
    if (ends_with(key, ".txt")) return "text/plain";
    return "application/octet-stream";
}

AssetServer::AssetServer(AssetTable table, std::string policy, std::vector<std::string> shell_script_hashes)
    : table_(std::move(table)), policy_(std::move(policy)), shell_script_hashes_(std::move(shell_script_hashes)) {}

ServedFile AssetServer::serve(std::string_view request_path) const {
    const EmbeddedFile* file = find_asset(table_, request_path);
    // A missing file gives 404 and an undecodable one gives 500; neither carries a policy header.
    if (file == nullptr) return {404, "text/plain", "not found", std::nullopt};
    auto content = brotli_decompress(file->compressed);
    if (!content) return {500, "text/plain", "damaged embedded file", std::nullopt};

    ServedFile served{200, content_type_for(file->key, *content), std::move(*content), std::nullopt};
    // Only HTML responses carry a Content-Security-Policy.
    if (served.content_type != "text/html") return served;

    CspAdditions additions;
    additions.script_sources = table_.script_hashes_for_every_page;
    additions.script_sources.insert(additions.script_sources.end(), shell_script_hashes_.begin(),
                                    shell_script_hashes_.end());
    if (auto page = table_.page_hashes.find(file->key); page != table_.page_hashes.end()) {
        for (const auto& hash : page->second)
            (hash.kind == CspHash::Kind::Script ? additions.script_sources : additions.style_sources)
                .push_back(hash.source);
    }
    // Nonces are drawn anew on every serve, so each response has its own, and the header lists
    // exactly the nonces written into that body.
    fill_nonces(served.body, script_nonce_placeholder, additions.script_sources);
    fill_nonces(served.body, style_nonce_placeholder, additions.style_sources);
    served.content_security_policy = compose_csp_header(policy_, additions);
    return served;
}

}  // namespace larkspire::shell
