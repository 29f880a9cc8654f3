#include "platform/windows/nt_files.h"

#include <array>
#include <string>

extern "C" NTSTATUS NTAPI NtQueryDirectoryFile(HANDLE file, HANDLE event, PIO_APC_ROUTINE apc_routine,
                                               PVOID apc_context, PIO_STATUS_BLOCK status, PVOID information,
                                               ULONG length, FILE_INFORMATION_CLASS information_class,
                                               BOOLEAN single_entry, PUNICODE_STRING file_name, BOOLEAN restart);

namespace larkspire::platform {
namespace {

// From ntstatus.h, which clashes with windows.h.
constexpr NTSTATUS status_no_more_files = static_cast<NTSTATUS>(0x80000006);

// Windows 10's FileDispositionInfoEx, which mingw's headers hide behind a version number that
// _WIN32_WINNT can never reach: it follows FileIdExtdDirectoryRestartInfo.
constexpr auto file_disposition_info_ex = static_cast<FILE_INFO_BY_HANDLE_CLASS>(FileIdExtdDirectoryRestartInfo + 1);

}  // namespace

UniqueHandle open_relative_as_given(HANDLE parent, std::wstring_view name, ACCESS_MASK access, ULONG share,
                                    ULONG disposition, ULONG options) {
    if (name.empty() || name.size() > 32767 || name.find_first_of(L"\\/") != std::wstring_view::npos) {
        return UniqueHandle();
    }
    std::wstring buffer(name);
    UNICODE_STRING object_name{};
    object_name.Buffer = buffer.data();
    object_name.Length = static_cast<USHORT>(buffer.size() * sizeof(wchar_t));
    object_name.MaximumLength = object_name.Length;
    OBJECT_ATTRIBUTES attributes{};
    InitializeObjectAttributes(&attributes, &object_name, OBJ_CASE_INSENSITIVE, parent, nullptr);
    IO_STATUS_BLOCK status{};
    HANDLE opened = nullptr;
    if (NtCreateFile(&opened, access | SYNCHRONIZE, &attributes, &status, nullptr, FILE_ATTRIBUTE_NORMAL, share,
                     disposition, options | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0) < 0) {
        return UniqueHandle();
    }
    return UniqueHandle(opened);
}

bool mark_for_deletion(HANDLE entry) {
    // POSIX semantics take the name away at once, even while a scanner still holds the entry open;
    // file systems and systems without them get the classic delete-on-close.
    FILE_DISPOSITION_INFO_EX posix{FILE_DISPOSITION_FLAG_DELETE | FILE_DISPOSITION_FLAG_POSIX_SEMANTICS};
    if (SetFileInformationByHandle(entry, file_disposition_info_ex, &posix, sizeof posix)) return true;
    FILE_DISPOSITION_INFORMATION disposition{};
    disposition.DoDeleteFile = TRUE;
    IO_STATUS_BLOCK status{};
    return NtSetInformationFile(entry, &status, &disposition, sizeof disposition, FileDispositionInformation) >= 0;
}

Listing first_entry(HANDLE folder, FolderEntry& entry) {
    // Room for "." and ".." and at least one entry of the longest name a folder can hold.
    alignas(8) std::array<std::byte, 4096> buffer;
    BOOLEAN restart = TRUE;
    for (;;) {
        IO_STATUS_BLOCK status{};
        const NTSTATUS result = NtQueryDirectoryFile(folder, nullptr, nullptr, nullptr, &status, buffer.data(),
                                                     buffer.size(), FileDirectoryInformation, FALSE, nullptr, restart);
        restart = FALSE;
        if (result == status_no_more_files) return Listing::Empty;
        if (result < 0) return Listing::Failed;
        for (std::size_t offset = 0;;) {
            const auto* record = reinterpret_cast<const FILE_DIRECTORY_INFORMATION*>(buffer.data() + offset);
            const std::wstring_view name(record->FileName, record->FileNameLength / sizeof(wchar_t));
            if (name != L"." && name != L"..") {
                entry.name = name;
                entry.attributes = record->FileAttributes;
                return Listing::Entry;
            }
            if (record->NextEntryOffset == 0) break;
            offset += record->NextEntryOffset;
        }
    }
}

}  // namespace larkspire::platform
