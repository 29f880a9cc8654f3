/*
 * Runs the self-update's two steps over the package downloader. check_for_update fetches the feed
 * into memory under a small size limit and reads this platform's release from it. download_release
 * writes the archive into a fresh temporary folder, maps it back and verifies its minisign
 * signature with the updater's key. Both steps take the downloader's options from the address's
 * scheme, and download messages become English sentences that name what failed. download_release
 * takes the OfferedRelease that check_for_update answered, and the DownloadedRelease it returns
 * carries the temporary folder along with the file.
 */
#include "update/updater.h"

#include <span>
#include <utility>

#include "platform/temporary_file.h"

namespace larkspire::update {

namespace {

std::unexpected<std::string> refusal(std::string text) { return std::unexpected(std::move(text)); }

// The client's rules for one address: its own scheme only, also for redirects; plain http (to a
// loopback development backend) follows no redirect, so it can never be led off this computer.
std::optional<packages::DownloadOptions> options_for(const std::string& url, std::size_t limit,
                                                     const packages::DownloadSettings& download) {
    // An address that does not parse, or has another scheme, gives none, and both callers report
    // that as "not https".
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

// Only these two download messages get their own wording; any other message becomes "could not be
// downloaded".
std::string download_error(std::string_view what, UserMessage message) {
    if (message == messages::package_too_large) return std::string(what) + " is larger than allowed";
    if (message == messages::no_longer_available) return std::string(what) + " is not there (HTTP status)";
    return std::string(what) + " could not be downloaded";
}

// Collects the feed's whole body as text for the JSON parser and accepts every piece.
class TextSink final : public packages::DownloadSink {
public:
    // A feed needs no announced length, so the start is always accepted.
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
    FileSink(platform::WrittenFile& file, DownloadProgress& progress) : file_(file), progress_(progress) {}
    bool started(std::optional<std::uint64_t> declared_length) override {
        progress_.started(declared_length);
        return true;
    }
    bool received(std::span<const std::byte> piece) override {
        // A failed write answers false, and then the piece is not reported as progress; progress
        // counts only bytes that reached the file.
        if (!file_.append(piece)) return false;
        progress_.received(piece.size());
        return true;
    }

private:
    platform::WrittenFile& file_;
    DownloadProgress& progress_;
};

// The archive's own name from its address ("larkspire-0.1.3-linux-x86_64.tar.gz"), so that an
// installer keeps the extension it is started by; "release" when the address names nothing plain.
std::string file_name_of(const std::string& url) {
    // The query and fragment are cut first, so ".../a.tar.gz?x=1" gives "a.tar.gz". When there is
    // no '/', rfind gives npos, which the +1 wraps to 0, so the whole path is taken.
    std::string path = url.substr(0, url.find_first_of("?#"));
    std::string name = path.substr(path.rfind('/') + 1);
    // Only letters, digits, '.', '_' and '-', at most 128 of them and not starting with a dot,
    // pass. This rules out separators, "." and "..". An address ending in '/' gives an empty name
    // and so "release".
    bool plain = !name.empty() && name.front() != '.' && name.size() <= 128 &&
                 name.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._-") ==
                     std::string::npos;
    return plain ? name : "release";
}

}  // namespace

std::expected<std::optional<OfferedRelease>, std::string> check_for_update(const Updater& updater) {
    // The feed's own address obeys the same scheme rule as the release's.
    auto options = options_for(updater.feed_address, feed_download_limit, updater.download);
    if (!options) return refusal("the update feed's address is not https");
    TextSink feed;
    if (auto fetched = packages::download_to(updater.feed_address, *options, feed); !fetched)
        return refusal(download_error("the update feed", fetched.error()));
    auto release = read_release_feed(feed.text, updater.platform);
    if (!release) return std::unexpected(release.error());
    // The release address is checked already here, so a feed pointing elsewhere over plain http is
    // refused before the release is offered; download_release checks it again.
    if (!release_address_scheme(release->url)) return refusal("the release's address is not https");
    // An offered version that is equal, older or unreadable, or a running version that does not
    // read, is success with none, not an error.
    if (!is_newer_version(release->version, updater.running_version)) return std::nullopt;
    return std::optional<OfferedRelease>(std::move(*release));
}

std::expected<DownloadedRelease, std::string> download_release(const Updater& updater, const OfferedRelease& release,
                                                               DownloadProgress& progress) {
    auto options = options_for(release.url, updater.release_limit, updater.download);
    if (!options) return refusal("the release's address is not https");
    // Each download gets a fresh folder, so its file has a path of its own.
    auto folder = platform::create_temporary_folder("larkspire-update-");
    if (!folder) return refusal("no temporary folder for the download");
    // From here the folder goes with `downloaded` on every path that does not hand it on.
    DownloadedRelease downloaded(*folder, *folder / file_name_of(release.url), release.version);

    auto file = platform::WrittenFile::create_new(downloaded.file());
    if (!file) return refusal("the download cannot be stored");
    FileSink sink(*file, progress);
    if (auto fetched = packages::download_to(release.url, *options, sink); !fetched)
        return refusal(download_error("the release", fetched.error()));
    // finished is reported only after a complete body; the failure paths above never call it.
    progress.finished();

    // The signature is checked over the bytes as stored on disk, read back through a mapping, not
    // over the pieces as they arrived.
    auto content = file->map_content();
    if (!content) return refusal("the download cannot be read back");
    // Any result but Valid refuses the archive, whether another key, changed content, a changed
    // comment or a malformed file. Returning here drops downloaded together with its folder.
    if (verify_minisign(updater.key, release.signature, content->bytes()) != SignatureCheck::Valid)
        return refusal("the release's signature does not verify with the update-signing key");
    return downloaded;
}

}  // namespace larkspire::update
