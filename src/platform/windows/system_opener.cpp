#include "platform/system_opener.h"

#include <windows.h>
// After windows.h, whose types they use.
#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>

#include <memory>

#include "platform/windows/shell_calls.h"

namespace larkspire::platform {
namespace {

// The shell's calls want COM on the calling thread; each call brings its own apartment and ends it,
// so nothing is kept between calls. A thread already in another apartment keeps it.
class ComApartment {
public:
    ComApartment() : result_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)) {}
    ~ComApartment() {
        if (SUCCEEDED(result_)) CoUninitialize();
    }
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;

private:
    HRESULT result_;
};

struct ItemListFree {
    void operator()(PIDLIST_ABSOLUTE list) const { ILFree(list); }
};

}  // namespace

namespace shell {

std::optional<std::wstring> shell_path(const std::filesystem::path& path) {
    const std::wstring& given = path.native();
    auto is_separator = [](wchar_t c) { return c == L'\\' || c == L'/'; };
    // A share's path (\\server\share\...) counts too: a Documents folder may be redirected there.
    const bool share = given.size() > 2 && is_separator(given[0]) && is_separator(given[1]) && !is_separator(given[2]);
    if (!path.is_absolute() && !share) return std::nullopt;
    std::wstring text = path.lexically_normal().make_preferred().native();
    if (share) {
        // The library's normal form would fold the two leading separators into one.
        const std::filesystem::path rest = std::filesystem::path(given.substr(2)).lexically_normal().make_preferred();
        if (rest.empty() || *rest.begin() == L"..") return std::nullopt;
        text = L"\\\\" + rest.native();
    }
    if (text.find(L'\0') != std::wstring::npos) return std::nullopt;
    return text;
}

bool open_with_shell(const std::wstring& path) {
    ComApartment apartment;
    SHELLEXECUTEINFOW request{};
    request.cbSize = sizeof request;
    // Without NOASYNC the request may still be under way when the calling thread goes on or ends.
    request.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    request.lpVerb = nullptr;  // the default verb: "open", a folder in Explorer
    request.lpFile = path.c_str();
    request.nShow = SW_SHOWNORMAL;
    return ShellExecuteExW(&request) != FALSE;
}

bool select_in_folder(const std::wstring& path) {
    ComApartment apartment;
    std::unique_ptr<ITEMIDLIST, ItemListFree> item(ILCreateFromPathW(path.c_str()));
    if (!item) return false;
    return SUCCEEDED(SHOpenFolderAndSelectItems(item.get(), 0, nullptr, 0));
}

}  // namespace shell

bool SystemOpener::open_with_default_program(const std::filesystem::path& path) {
    auto target = shell::shell_path(path);
    return target && shell::open_with_shell(*target);
}

bool SystemOpener::show_in_folder(const std::filesystem::path& path) {
    auto target = shell::shell_path(path);
    if (!target) return false;
    if (shell::select_in_folder(*target)) return true;
    return open_with_default_program(path.parent_path());
}

}  // namespace larkspire::platform
