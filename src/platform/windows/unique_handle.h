// Owner of one kernel handle: closes it when dropped.
#pragma once

#include <windows.h>

#include <utility>

namespace larkspire::platform {

class UniqueHandle {
public:
    UniqueHandle() = default;
    // Takes null and INVALID_HANDLE_VALUE alike as "no handle", since Win32 calls answer either.
    explicit UniqueHandle(HANDLE handle) : handle_(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
    ~UniqueHandle() { reset(); }
    UniqueHandle(UniqueHandle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept {
        if (this != &other) {
            reset();
            handle_ = std::exchange(other.handle_, nullptr);
        }
        return *this;
    }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;

    HANDLE get() const { return handle_; }
    bool is_open() const { return handle_ != nullptr; }
    [[nodiscard]] HANDLE release() { return std::exchange(handle_, nullptr); }
    void reset() {
        if (handle_ != nullptr) CloseHandle(handle_);
        handle_ = nullptr;
    }

private:
    HANDLE handle_ = nullptr;
};

// The platform-neutral headers carry handles as integers; -1 is "none" there.
inline HANDLE handle_of(std::intptr_t value) { return value == -1 ? nullptr : reinterpret_cast<HANDLE>(value); }
inline std::intptr_t value_of(HANDLE handle) {
    return handle == nullptr ? -1 : reinterpret_cast<std::intptr_t>(handle);
}

}  // namespace larkspire::platform
