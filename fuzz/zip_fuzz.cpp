// Feeds arbitrary bytes to the ZIP reader and to the extraction, and stops at once when an
// extraction leaves anything outside its package folder, anywhere in the scratch tree around it.
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <span>
#include <string>

#include "packages/archive.h"
#include "packages/zip_reader.h"

namespace {

namespace fs = std::filesystem;
using namespace larkspire::packages;

// One scratch folder for the whole run; every input is unpacked into a fresh "a/b/pkg" inside it,
// so a name that climbs one, two or three levels lands in the scratch tree, where it is seen.
const fs::path& scratch_folder() {
    static const fs::path folder = [] {
        std::string pattern = (fs::temp_directory_path() / "larkspire-zip-fuzz-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) abort();
        return fs::path(pattern);
    }();
    return folder;
}

void read_every_entry(std::span<const std::byte> archive) {
    auto reader = ZipReader::open(archive);
    if (!reader) return;
    std::array<std::byte, 8192> buffer;
    ZipEntries entries = reader->entries();
    while (const std::optional<ZipEntry> next = entries.next()) {
        const ZipEntry& entry = *next;
        (void)safe_entry_components(entry.name);
        auto stream = reader->open_entry(entry);
        if (!stream) continue;
        for (;;) {
            auto piece = stream->read(buffer);
            if (!piece || *piece == 0) break;
        }
    }
}

void extract_and_check_containment(std::span<const std::byte> archive) {
    const fs::path& scratch = scratch_folder();
    const fs::path package_folder = scratch / "a" / "b" / "pkg";
    std::error_code ignored;
    fs::remove_all(package_folder, ignored);
    fs::create_directories(package_folder, ignored);
    (void)extract_package(archive, package_folder);
    const fs::path expected[] = {scratch / "a", scratch / "a" / "b", package_folder};
    auto it = fs::recursive_directory_iterator(scratch);
    for (; it != fs::recursive_directory_iterator(); ++it) {
        if (it->path() == package_folder) {
            it.disable_recursion_pending();
            continue;
        }
        if (std::find(std::begin(expected), std::end(expected), it->path()) == std::end(expected)) {
            std::fprintf(stderr, "extraction wrote outside the package folder: %s\n", it->path().c_str());
            abort();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto archive = std::as_bytes(std::span(data, size));
    read_every_entry(archive);
    extract_and_check_containment(archive);
    return 0;
}
