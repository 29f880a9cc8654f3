// The ZIP archive of a package folder, written with libzip: every regular file below the folder
// (sorted, Deflate, a fixed time stamp, so the same folder gives the same bytes), without the
// Python environment and caches that a local run leaves behind.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace larkspire::backend {

[[nodiscard]] std::expected<void, std::string> write_package_archive(const std::filesystem::path& folder,
                                                                     const std::filesystem::path& archive);

}  // namespace larkspire::backend
