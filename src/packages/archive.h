// Unpacks a package archive (a ZIP file held in memory) into its package folder.
//
// Errors: "Kein Schreibzugriff auf den Datenordner." (the package folder cannot be created),
// "Das Paket ist beschädigt." (damaged archive, unreadable entry, unsafe name, file work failed) and
// "Das Paket ist zu gross." (the entries declare more than 500 MiB, or their data passes 500 MiB
// whatever they declare). An entry at the package root named like the ready marker (letter case
// aside) is damage: only a successful preparation makes a folder ready. The first failure ends the
// extraction; what was written before it stays.
// Thread: blocking; run it on the blocking pool. The installation lock keeps extractions apart.
// Nothing is ever created or changed outside the package folder: entry names are checked, and no
// symbolic link inside the folder is followed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/user_message.h"

namespace larkspire::packages {

// The most that the entries of one archive may declare as uncompressed sizes, all added up, and the
// most that their data may add up to when written.
inline constexpr std::uint64_t unpacked_limit = 524'288'000;

// The body of the blocking task: creates the package folder with its parents, then unpacks the
// archive into it. Owns both arguments and releases them before it returns.
[[nodiscard]] Result<void> extract_task(std::vector<std::byte> archive, std::filesystem::path package_folder);

// Unpacks the archive, entry by entry, into `package_folder`. Does not copy the archive. `limit`
// is `unpacked_limit` but for tests.
[[nodiscard]] Result<void> extract_package(std::span<const std::byte> archive,
                                           const std::filesystem::path& package_folder,
                                           std::uint64_t limit = unpacked_limit);

// The path components that an entry name leads to inside the package folder, with "." and ".."
// resolved as Windows resolves them (lexically); "/" and "\" both separate components.
// Empty when the name is refused: it holds NUL, starts with a separator, starts with a drive
// ("C:"), a ".." would climb above the package folder, or a component left is one that Windows
// rewrites or cannot reach by its path (a trailing "." or " ", a device name such as "aux.py" or
// "COM1", a ":"). The rules hold on every system, so a package means the same everywhere.
[[nodiscard]] std::optional<std::vector<std::string>> safe_entry_components(std::string_view name);

}  // namespace larkspire::packages
