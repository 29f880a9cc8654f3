// Entries opened inside a folder by NT calls, their names taken exactly as given: the Win32 path
// rules (dropping a trailing "." or " ", device names, streams) never apply. Creation and removal
// use the same calls, so whatever was made this way can be reached again.
#pragma once

#include <windows.h>
// After windows.h, whose types it uses.
#include <winternl.h>

#include <string_view>

#include "platform/windows/unique_handle.h"

namespace larkspire::platform {

// NtCreateFile of `name` relative to the folder `parent` (synchronous I/O; FILE_SYNCHRONOUS_IO_NONALERT
// and SYNCHRONIZE are added). Empty when the system refuses, or the name is empty, too long or holds
// a separator.
[[nodiscard]] UniqueHandle open_relative_as_given(HANDLE parent, std::wstring_view name, ACCESS_MASK access,
                                                  ULONG share, ULONG disposition, ULONG options);

// Marks the entry for deletion (the handle needs DELETE access): its name goes at once where the
// file system offers POSIX semantics, otherwise when its last handle closes.
[[nodiscard]] bool mark_for_deletion(HANDLE entry);

// The first entry of the folder other than "." and "..", read afresh from the folder's start.
struct FolderEntry {
    std::wstring name;
    ULONG attributes = 0;
};
enum class Listing { Entry, Empty, Failed };
[[nodiscard]] Listing first_entry(HANDLE folder, FolderEntry& entry);

}  // namespace larkspire::platform
