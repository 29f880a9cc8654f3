// Memory one process writes and others may only read, passed as a descriptor: a memfd of a fixed
// size, sealed so that no later mapping can write and nobody can shrink it under a reader.
// Built into the program and into the web process's extension (which has no other part of ours).
#pragma once

#include <fcntl.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "platform/linux/unique_fd.h"

namespace larkspire::platform {

// What a reader relies on: the size fixed, no new writer, the seals themselves fixed.
inline constexpr unsigned reader_seals = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_FUTURE_WRITE | F_SEAL_SEAL;

// The writer's side: mapped read-write here before the seals were set (that mapping stays
// writable); the descriptor hands out read-only access.
class SealedMemory {
public:
    // At least `size` bytes, rounded up to whole pages; empty when the system refuses.
    [[nodiscard]] static std::optional<SealedMemory> create(std::size_t size, const char* name);

    SealedMemory(SealedMemory&& other) noexcept;
    SealedMemory& operator=(SealedMemory&& other) noexcept;
    SealedMemory(const SealedMemory&) = delete;
    SealedMemory& operator=(const SealedMemory&) = delete;
    ~SealedMemory();

    [[nodiscard]] char* data() const { return data_; }
    [[nodiscard]] std::size_t size() const { return size_; }
    [[nodiscard]] int descriptor() const { return fd_.get(); }

private:
    SealedMemory(UniqueFd fd, char* data, std::size_t size) : fd_(std::move(fd)), data_(data), size_(size) {}
    void unmap();

    UniqueFd fd_;
    char* data_ = nullptr;
    std::size_t size_ = 0;
};

// The reader's side: a memfd that carries every one of `reader_seals`, mapped read-only whole.
class ReadOnlyMapping {
public:
    // The descriptor is only read; the mapping outlives it. The error says why it was refused.
    [[nodiscard]] static std::expected<ReadOnlyMapping, std::string_view> map(int fd);

    ReadOnlyMapping(ReadOnlyMapping&& other) noexcept;
    ReadOnlyMapping& operator=(ReadOnlyMapping&& other) noexcept;
    ReadOnlyMapping(const ReadOnlyMapping&) = delete;
    ReadOnlyMapping& operator=(const ReadOnlyMapping&) = delete;
    ~ReadOnlyMapping();

    [[nodiscard]] const char* data() const { return data_; }
    [[nodiscard]] std::size_t size() const { return size_; }

private:
    ReadOnlyMapping(const char* data, std::size_t size) : data_(data), size_(size) {}
    void unmap();

    const char* data_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace larkspire::platform
