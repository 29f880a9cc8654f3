// The automation's entry script: a relative path inside the package folder, checked by the Windows
// path rules on every platform, since the same package runs on both.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace larkspire::runner {

// The plain names of `entry`, in order, or empty when the entry is not a relative path of plain
// names only. "\" and "/" both separate; empty parts and a "." after the first part are skipped.
// Refused: the empty text; a prefix (a drive "C:", a UNC "\\server\share", "\\?\" or "\\.\"); a
// root (a leading separator); a leading "." part; any ".." part; a NUL anywhere (the system would
// cut the path there, so the file checked would not be the one named).
[[nodiscard]] std::optional<std::vector<std::string_view>> entry_names(std::string_view entry);

// The package folder with the entry's names joined on, one component each.
[[nodiscard]] std::filesystem::path script_path(const std::filesystem::path& package_folder,
                                                const std::vector<std::string_view>& names);

}  // namespace larkspire::runner
