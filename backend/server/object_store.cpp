/*
 * Turns a bucket and an object name into the file root/bucket/name only after both pass the checks
 * here. open hands back a StoredFile that owns the descriptor and reads at explicit offsets, while
 * put replaces an object by copying its source beside the target and renaming it into place.
 */
#include "object_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "packages/zip_reader.h"

namespace larkspire::backend {

bool valid_bucket_id(std::string_view bucket) {
    // At most 63 bytes; upper-case letters, dots and any other byte fail the loop below.
    if (bucket.empty() || bucket.size() > 63) return false;
    for (char c : bucket) {
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_')) return false;
    }
    return true;
}

bool valid_object_name(std::string_view name) {
    if (name.empty() || name.size() > 1024) return false;
    std::size_t start = 0;
    // The bound includes name.size(), so a trailing slash yields a final empty segment and fails,
    // as do leading or doubled slashes: "a/b/" gives "a", "b", "" and is rejected. After the last
    // segment, start becomes size()+1 and the loop ends.
    while (start <= name.size()) {
        auto end = name.find('/', start);
        if (end == std::string_view::npos) end = name.size();
        const auto segment = name.substr(start, end - start);
        if (segment.empty() || segment == "." || segment == "..") return false;
        start = end + 1;
    }
    for (unsigned char c : name) {
        if (c < 0x20 || c == 0x7F || c == '\\') return false;
    }
    // The database keeps names as UTF-8 text.
    return packages::is_valid_utf8(std::as_bytes(std::span(name.data(), name.size())));
}

StoredFile::~StoredFile() {
    // A moved-from StoredFile holds -1, so each descriptor is closed once.
    if (descriptor_ >= 0) ::close(descriptor_);
}

long StoredFile::read_at(char* buffer, std::size_t length, std::uint64_t offset) const {
    // pread leaves the descriptor's file offset alone, so reads at different offsets do not depend
    // on each other's order.
    return static_cast<long>(::pread(descriptor_, buffer, length, static_cast<off_t>(offset)));
}

std::optional<StoredFile> ObjectStore::open(std::string_view bucket, std::string_view name) const {
    if (!valid_bucket_id(bucket) || !valid_object_name(name)) return std::nullopt;
    const auto path = root_ / bucket / name;
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) return std::nullopt;
    struct stat status {};
    // The check runs on the opened descriptor, so it applies to the very file that will be read; a
    // directory, such as "a" when "a/b" is stored, is refused. The size is fixed here, at open.
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(descriptor);
        return std::nullopt;
    }
    return StoredFile(descriptor, static_cast<std::uint64_t>(status.st_size));
}

std::expected<void, std::string> ObjectStore::put(std::string_view bucket, std::string_view name,
                                                  const std::filesystem::path& source) const {
    if (!valid_bucket_id(bucket) || !valid_object_name(name)) {
        return std::unexpected("invalid object name " + std::string(bucket) + "/" + std::string(name));
    }
    const auto target = root_ / bucket / name;
    // Copying to a sibling and then renaming means readers never see a half-copied object, and the
    // rename stays inside one folder, so it replaces the earlier target in one step.
    const auto partial = std::filesystem::path(target.string() + ".partial");
    std::error_code error;
    std::filesystem::create_directories(target.parent_path(), error);
    if (error) return std::unexpected("cannot create " + target.parent_path().string());
    std::filesystem::copy_file(source, partial, std::filesystem::copy_options::overwrite_existing, error);
    if (error) return std::unexpected("cannot copy " + source.string() + " to " + partial.string());
    std::filesystem::rename(partial, target, error);
    if (error) return std::unexpected("cannot store " + target.string());
    return {};
}

}  // namespace larkspire::backend
