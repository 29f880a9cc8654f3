/*
 * Hashes text with GLib's SHA-256 checksum and wraps the Base64 of the 32-byte digest in the
 * quoted form a policy lists.
 */
#include "shell/webkitgtk/csp_hash.h"

#include <glib.h>

#include <memory>

namespace larkspire::shell {

std::string csp_sha256_source(std::string_view text) {
    std::unique_ptr<GChecksum, decltype(&g_checksum_free)> checksum(g_checksum_new(G_CHECKSUM_SHA256),
                                                                    &g_checksum_free);
    g_checksum_update(checksum.get(), reinterpret_cast<const guchar*>(text.data()), static_cast<gssize>(text.size()));
    guint8 digest[32];
    gsize length = sizeof digest;
    g_checksum_get_digest(checksum.get(), digest, &length);
    std::unique_ptr<gchar, decltype(&g_free)> encoded(g_base64_encode(digest, length), &g_free);
    // 32 bytes encode to 44 Base64 characters, so the result is always 53 characters long.
    return "'sha256-" + std::string(encoded.get()) + "'";
}

}  // namespace larkspire::shell
