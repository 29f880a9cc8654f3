// Sets or removes one variable of this process's environment for the lifetime of the object.
// Tests only: the environment is shared by every thread of the process. On Windows the variable of
// the process's environment block (what a child inherits), names without regard to case.
#pragma once

#include <stdlib.h>

#include <optional>
#include <string>

#if defined(_WIN32)
#include <windows.h>

#include "platform/windows/wide_text.h"
#endif

namespace larkspire::testing {

class ScopedEnvironment {
public:
    // Sets the variable; `std::nullopt` removes it.
    ScopedEnvironment(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
        old_ = get(name_);
        put(name_, value);
    }
    ~ScopedEnvironment() { put(name_, old_); }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
#if defined(_WIN32)
    static std::wstring wide(const std::string& text) { return platform::wide_from_utf8(text).value_or(L""); }
    static std::optional<std::string> get(const std::string& name) {
        const std::wstring wide_name = wide(name);
        const DWORD size = GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
        if (size == 0) return std::nullopt;
        std::wstring value(size, L'\0');
        value.resize(GetEnvironmentVariableW(wide_name.c_str(), value.data(), size));
        return platform::utf8_from_wide(value);
    }
    static void put(const std::string& name, const std::optional<std::string>& value) {
        SetEnvironmentVariableW(wide(name).c_str(), value ? wide(*value).c_str() : nullptr);
    }
#else
    static std::optional<std::string> get(const std::string& name) {
        if (const char* old = ::getenv(name.c_str())) return std::string(old);
        return std::nullopt;
    }
    static void put(const std::string& name, const std::optional<std::string>& value) {
        if (value) {
            ::setenv(name.c_str(), value->c_str(), 1);
        } else {
            ::unsetenv(name.c_str());
        }
    }
#endif

    std::string name_;
    std::optional<std::string> old_;
};

}  // namespace larkspire::testing
