#include "platform/app_folders.h"

#include <windows.h>
// After windows.h, whose types they use.
#include <knownfolders.h>
#include <shlobj.h>

#include <memory>

#include "platform/windows/wide_text.h"

namespace larkspire::platform {
namespace {

struct TaskMemoryFree {
    void operator()(wchar_t* memory) const { CoTaskMemFree(memory); }
};

// SHGetKnownFolderPath with flags 0 and no user token: the current user's folder, or empty when
// the system has none.
std::optional<std::filesystem::path> known_folder(REFKNOWNFOLDERID id) {
    wchar_t* raw = nullptr;
    const HRESULT result = SHGetKnownFolderPath(id, 0, nullptr, &raw);
    std::unique_ptr<wchar_t, TaskMemoryFree> folder(raw);
    if (FAILED(result) || folder == nullptr || *folder == L'\0') return std::nullopt;
    return std::filesystem::path(folder.get());
}

}  // namespace

std::optional<std::filesystem::path> running_program_path() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) return std::nullopt;
        // A full buffer means the name was cut short: try again with more room.
        if (length < buffer.size()) {
            buffer.resize(length);
            return std::filesystem::path(buffer);
        }
        if (buffer.size() >= 32768) return std::nullopt;
        buffer.resize(buffer.size() * 2);
    }
}

std::optional<std::filesystem::path> SystemFolders::app_data_folder() const {
    auto identifier = wide_from_utf8(app_identifier_);
    if (!identifier || identifier->empty()) return std::nullopt;
    auto local = known_folder(FOLDERID_LocalAppData);
    if (!local) return std::nullopt;
    return *local / *identifier;
}

std::optional<std::filesystem::path> SystemFolders::documents_folder() const {
    return known_folder(FOLDERID_Documents);
}

std::optional<std::filesystem::path> SystemFolders::program_folder() const {
    auto program = running_program_path();
    if (!program || !program->has_parent_path()) return std::nullopt;
    return program->parent_path();
}

}  // namespace larkspire::platform
