// The single shell calls the Windows opener is built from. Only `shell_path` is run by the tests:
// headless, the shell's calls mean nothing and leave an Explorer process behind.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace larkspire::platform::shell {

// The path as the shell is handed it: absolute, "." and ".." resolved, every separator "\".
// Empty for a relative path or one with a NUL.
[[nodiscard]] std::optional<std::wstring> shell_path(const std::filesystem::path& path);

// ShellExecuteExW with the default verb; false when no program is registered or the call fails.
[[nodiscard]] bool open_with_shell(const std::wstring& path);

// SHOpenFolderAndSelectItems with the one item; false when the path cannot be named or the shell refuses.
[[nodiscard]] bool select_in_folder(const std::wstring& path);

}  // namespace larkspire::platform::shell
