/*
 * Reads the token-signing secret from its file, and on first use creates that file with a fresh
 * random token before reading it back through the same checks.
 */
#include "secret_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "crypto.h"

namespace larkspire::backend {

std::expected<std::string, std::string> load_secret(const std::filesystem::path& path) {
    std::ifstream file(path);
    if (!file) return std::unexpected("cannot read the secret file " + path.string());
    std::stringstream text;
    text << file.rdbuf();
    // Only trailing line ends are dropped, so a file ending in "\n" or "\r\n" gives the same
    // secret; other whitespace stays.
    std::string secret = text.str();
    while (!secret.empty() && (secret.back() == '\n' || secret.back() == '\r')) secret.pop_back();
    if (secret.size() < 32) return std::unexpected("the secret in " + path.string() + " is shorter than 32 characters");
    return secret;
}

std::expected<std::string, std::string> load_or_create_secret(const std::filesystem::path& path) {
    // O_EXCL creates the file only when none exists, with owner-only mode 0600; an existing file
    // gives EEXIST and is read as it stands.
    const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (descriptor >= 0) {
        const std::string secret = random_token(32) + "\n";
        const bool written = ::write(descriptor, secret.data(), secret.size()) == static_cast<ssize_t>(secret.size());
        ::close(descriptor);
        if (!written) return std::unexpected("cannot write the secret file " + path.string());
    } else if (errno != EEXIST) {
        return std::unexpected("cannot create the secret file " + path.string());
    }
    // A freshly written secret is read back rather than returned directly, so both paths strip the
    // newline and apply the 32-character check.
    return load_secret(path);
}

}  // namespace larkspire::backend
