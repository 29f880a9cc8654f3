#include "update/updater.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <span>
#include <system_error>
#include <utility>

namespace larkspire::update {

namespace {

namespace fs = std::filesystem;

std::unexpected<std::string> refusal(std::string text) { return std::unexpected(std::move(text)); }

// The client's rules for one address: its own scheme only, also for redirects; plain http (to a
// loopback development backend) follows no redirect, so it can never be led off this computer.
std::optional<packages::DownloadOptions> options_for(const std::string& url, std::size_t limit,
                                                     const packages::DownloadSettings& download) {
    auto scheme = release_address_scheme(url);
    if (!scheme) return std::nullopt;
    packages::DownloadOptions options{.limit = limit, .settings = download};
    if (*scheme == AddressScheme::Https) {
        options.schemes = "https";
    } else {
        options.schemes = "http";
        options.max_redirects = 0;
    }
    return options;
}

std::string download_error(std::string_view what, UserMessage message) {
    if (message == messages::package_too_large) return std::string(what) + " is larger than allowed";
    if (message == messages::no_longer_available) return std::string(what) + " is not there (HTTP status)";
    return std::string(what) + " could not be downloaded";
}

class TextSink final : public packages::DownloadSink {
public:
    bool started(std::optional<std::uint64_t>) override { return true; }
    bool received(std::span<const std::byte> piece) override {
        text.append(reinterpret_cast<const char*>(piece.data()), piece.size());
        return true;
    }
    std::string text;
};

// Writes the body to an open file and reports each piece.
class FileSink final : public packages::DownloadSink {
public:
    FileSink(int descriptor, DownloadProgress& progress) : descriptor_(descriptor), progress_(progress) {}
    bool started(std::optional<std::uint64_t> declared_length) override {
        progress_.started(declared_length);
        return true;
    }
    bool received(std::span<const std::byte> piece) override {
        for (std::size_t written = 0; written < piece.size();) {
            ssize_t wrote = write(descriptor_, piece.data() + written, piece.size() - written);
            if (wrote < 0 && errno == EINTR) continue;
            if (wrote <= 0) return false;
            written += static_cast<std::size_t>(wrote);
        }
        progress_.received(piece.size());
        return true;
    }

private:
    int descriptor_;
    DownloadProgress& progress_;
};

// The file's whole content, mapped for reading; empty for an empty file.
class MappedFile {
public:
    explicit MappedFile(int descriptor) {
        struct stat status {};
        if (fstat(descriptor, &status) != 0) return;
        size_ = static_cast<std::size_t>(status.st_size);
        if (size_ == 0) {
            ok_ = true;
            return;
        }
        void* mapped = mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, descriptor, 0);
        if (mapped == MAP_FAILED) return;
        data_ = mapped;
        ok_ = true;
    }
    ~MappedFile() {
        if (data_ != nullptr) munmap(data_, size_);
    }
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    [[nodiscard]] bool ok() const { return ok_; }
    [[nodiscard]] std::span<const std::byte> bytes() const {
        return {static_cast<const std::byte*>(data_), data_ == nullptr ? 0 : size_};
    }

private:
    void* data_ = nullptr;
    std::size_t size_ = 0;
    bool ok_ = false;
};

class Descriptor {
public:
    explicit Descriptor(int value) : value_(value) {}
    ~Descriptor() {
        if (value_ >= 0) close(value_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    [[nodiscard]] int get() const { return value_; }

private:
    int value_;
};

// The archive's own name from its address ("larkspire-0.1.3-linux-x86_64.tar.gz"), so that an
// installer keeps the extension it is started by; "release" when the address names nothing plain.
std::string file_name_of(const std::string& url) {
    std::string path = url.substr(0, url.find_first_of("?#"));
    std::string name = path.substr(path.rfind('/') + 1);
    bool plain = !name.empty() && name.front() != '.' && name.size() <= 128 &&
                 name.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._-") ==
                     std::string::npos;
    return plain ? name : "release";
}

}  // namespace

std::expected<std::optional<OfferedRelease>, std::string> check_for_update(const Updater& updater) {
    auto options = options_for(updater.feed_address, feed_download_limit, updater.download);
    if (!options) return refusal("the update feed's address is not https");
    TextSink feed;
    if (auto fetched = packages::download_to(updater.feed_address, *options, feed); !fetched)
        return refusal(download_error("the update feed", fetched.error()));
    auto release = read_release_feed(feed.text, updater.platform);
    if (!release) return std::unexpected(release.error());
    if (!release_address_scheme(release->url)) return refusal("the release's address is not https");
    if (!is_newer_version(release->version, updater.running_version)) return std::nullopt;
    return std::optional<OfferedRelease>(std::move(*release));
}

std::expected<DownloadedRelease, std::string> download_release(const Updater& updater, const OfferedRelease& release,
                                                               DownloadProgress& progress) {
    auto options = options_for(release.url, updater.release_limit, updater.download);
    if (!options) return refusal("the release's address is not https");
    std::error_code error;
    std::string pattern = (fs::temp_directory_path(error) / "larkspire-update-XXXXXX").string();
    if (error || mkdtemp(pattern.data()) == nullptr) return refusal("no temporary folder for the download");
    // From here the folder goes with `downloaded` on every path that does not hand it on.
    DownloadedRelease downloaded(pattern, fs::path(pattern) / file_name_of(release.url), release.version);

    Descriptor file(open(downloaded.file().c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (file.get() < 0) return refusal("the download cannot be stored");
    FileSink sink(file.get(), progress);
    if (auto fetched = packages::download_to(release.url, *options, sink); !fetched)
        return refusal(download_error("the release", fetched.error()));
    progress.finished();

    MappedFile content(file.get());
    if (!content.ok()) return refusal("the download cannot be read back");
    if (verify_minisign(updater.key, release.signature, content.bytes()) != SignatureCheck::Valid)
        return refusal("the release's signature does not verify with the update-signing key");
    return downloaded;
}

}  // namespace larkspire::update
