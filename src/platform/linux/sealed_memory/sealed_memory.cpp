/*
 * Creates memfd regions that one side writes and others only read, and maps the reader's view of
 * them; both sides rely on the seal set `reader_seals`. The writer maps the memfd read-write
 * before adding the seals, so F_SEAL_FUTURE_WRITE leaves that mapping writable while refusing any
 * later writable one. The reader accepts a descriptor only when every seal is present and it is a
 * non-empty regular file, then maps it read-only at full size. Both types are move-only, unmap on
 * destruction, and leave a moved-from object holding no mapping.
 */
#include "platform/linux/sealed_memory/sealed_memory.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

namespace larkspire::platform {

std::optional<SealedMemory> SealedMemory::create(std::size_t size, const char* name) {
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    // Rounds up to whole pages and gives a zero request one page: with 4096-byte pages, 5000
    // becomes 8192 and 0 becomes 4096.
    const std::size_t rounded = size == 0 ? page : (size + page - 1) / page * page;
    UniqueFd fd(::memfd_create(name, MFD_CLOEXEC | MFD_ALLOW_SEALING));
    // The size is set before sealing, since F_SEAL_GROW and F_SEAL_SHRINK forbid changing it
    // afterwards; on failure `fd` closes itself.
    if (!fd.is_open() || ::ftruncate(fd.get(), static_cast<off_t>(rounded)) != 0) return std::nullopt;
    void* data = ::mmap(nullptr, rounded, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
    if (data == MAP_FAILED) return std::nullopt;
    // Wrapped before the seals are added, so a failed fcntl unmaps and closes through the
    // destructor.
    SealedMemory memory(std::move(fd), static_cast<char*>(data), rounded);
    if (::fcntl(memory.fd_.get(), F_ADD_SEALS, reader_seals) != 0) return std::nullopt;
    return memory;
}

SealedMemory::SealedMemory(SealedMemory&& other) noexcept
    : fd_(std::move(other.fd_)), data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

SealedMemory& SealedMemory::operator=(SealedMemory&& other) noexcept {
    if (this != &other) {
        unmap();
        fd_ = std::move(other.fd_);
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

SealedMemory::~SealedMemory() { unmap(); }

void SealedMemory::unmap() {
    if (data_ != nullptr) ::munmap(data_, size_);
    data_ = nullptr;
}

std::expected<ReadOnlyMapping, std::string_view> ReadOnlyMapping::map(int fd) {
    const int seals = ::fcntl(fd, F_GET_SEALS);
    if (seals < 0) return std::unexpected("the descriptor is not sealed memory");
    // A descriptor missing any one of the four seals is refused.
    if ((static_cast<unsigned>(seals) & reader_seals) != reader_seals)
        return std::unexpected("the memory lacks a seal");
    struct stat status {};
    // A zero size is refused because mmap rejects a length of zero.
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size <= 0)
        return std::unexpected("the memory has no size");
    const auto size = static_cast<std::size_t>(status.st_size);
    void* data = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    if (data == MAP_FAILED) return std::unexpected("the memory cannot be mapped");
    return ReadOnlyMapping(static_cast<const char*>(data), size);
}

ReadOnlyMapping::ReadOnlyMapping(ReadOnlyMapping&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

ReadOnlyMapping& ReadOnlyMapping::operator=(ReadOnlyMapping&& other) noexcept {
    if (this != &other) {
        unmap();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

ReadOnlyMapping::~ReadOnlyMapping() { unmap(); }

void ReadOnlyMapping::unmap() {
    // munmap takes a non-const pointer; the mapping itself stays read-only.
    if (data_ != nullptr) ::munmap(const_cast<char*>(data_), size_);
    data_ = nullptr;
}

}  // namespace larkspire::platform
