/*
 * Builds the NUL-separated environment block for a child process. The parent's entries come from
 * GetEnvironmentStringsW, or from the caller in environment_block_from. Settings are validated and
 * merged so that the last one for each name wins. Parent entries whose name is set or removed are
 * dropped, the settings are appended, and the whole list is sorted by name ignoring case before it
 * is joined.
 */
#include "platform/windows/environment_block.h"

#include <windows.h>

#include <algorithm>
#include <string_view>

#include "platform/windows/wide_text.h"

namespace larkspire::platform {
namespace {

// The name of an entry; a leading "=" belongs to the name (the per-drive folders "=C:=C:\...").
std::wstring_view name_of(std::wstring_view entry) {
    // The search starts at index 1 so that a leading "=" stays in the name, for example "=C:=C:\x"
    // gives "=C:".
    const std::size_t equals = entry.find(L'=', 1);
    return entry.substr(0, equals == std::wstring_view::npos ? entry.size() : equals);
}

bool same_name(std::wstring_view a, std::wstring_view b) {
    // TRUE makes the ordinal comparison ignore case, so "Path" and "PATH" count as the same name.
    return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
           CSTR_EQUAL;
}

bool name_before(std::wstring_view a, std::wstring_view b) {
    return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
           CSTR_LESS_THAN;
}

std::vector<std::wstring> this_process_environment() {
    std::vector<std::wstring> entries;
    wchar_t* block = GetEnvironmentStringsW();
    if (block == nullptr) return entries;
    // The block is a run of NUL-ended strings closed by an empty one. Each string is copied out
    // before the block is freed.
    for (const wchar_t* entry = block; *entry != L'\0'; entry += std::wcslen(entry) + 1) entries.emplace_back(entry);
    FreeEnvironmentStringsW(block);
    return entries;
}

}  // namespace

std::optional<std::wstring> environment_block_from(std::vector<std::wstring> parent,
                                                   const std::vector<std::pair<std::string, std::string>>& set,
                                                   const std::vector<std::string>& remove) {
    std::vector<std::pair<std::wstring, std::wstring>> settings;
    for (const auto& [name, value] : set) {
        auto wide_name = wide_from_utf8(name);
        auto wide_value = wide_from_utf8(value);
        // Any "=" is rejected, even a leading one, so settings can never create a per-drive "=C:"
        // entry.
        if (!wide_name || !wide_value || wide_name->empty() ||
            wide_name->find_first_of(L"=", 0) != std::wstring::npos || wide_name->find(L'\0') != std::wstring::npos ||
            wide_value->find(L'\0') != std::wstring::npos) {
            return std::nullopt;
        }
        // A later setting of the same name replaces an earlier one.
        std::erase_if(settings, [&](const auto& earlier) { return same_name(earlier.first, *wide_name); });
        settings.emplace_back(std::move(*wide_name), std::move(*wide_value));
    }
    std::vector<std::wstring> removed;
    for (const auto& name : remove) {
        auto wide_name = wide_from_utf8(name);
        if (!wide_name) return std::nullopt;
        removed.push_back(std::move(*wide_name));
    }
    auto is_replaced = [&](std::wstring_view name) {
        return std::ranges::any_of(settings, [&](const auto& s) { return same_name(s.first, name); }) ||
               std::ranges::any_of(removed, [&](const auto& r) { return same_name(r, name); });
    };
    // Every parent entry whose name is set or removed is dropped, so each set name appears exactly
    // once.
    std::erase_if(parent, [&](const std::wstring& entry) { return is_replaced(name_of(entry)); });
    for (const auto& [name, value] : settings) parent.push_back(name + L"=" + value);
    // A stable sort keeps the relative order of entries whose names compare equal ignoring case.
    std::ranges::stable_sort(
        parent, [](const std::wstring& a, const std::wstring& b) { return name_before(name_of(a), name_of(b)); });
    std::wstring block;
    for (const auto& entry : parent) {
        block += entry;
        block.push_back(L'\0');
    }
    // An empty block still needs its two NULs.
    if (parent.empty()) block.push_back(L'\0');
    // The final NUL closes the block, for example one entry "A=1" gives "A=1\0\0".
    block.push_back(L'\0');
    return block;
}

std::optional<std::wstring> child_environment_block(const std::vector<std::pair<std::string, std::string>>& set,
                                                    const std::vector<std::string>& remove) {
    return environment_block_from(this_process_environment(), set, remove);
}

}  // namespace larkspire::platform
