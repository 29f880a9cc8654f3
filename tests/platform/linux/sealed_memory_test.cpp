// Sealed shared memory: what the writer keeps, and what every other holder of the descriptor is
// refused.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/linux/sealed_memory/sealed_memory.h"

namespace larkspire::platform {
namespace {

const auto page_size = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));

SealedMemory made(std::size_t size) {
    auto memory = SealedMemory::create(size, "sealed-memory-test");
    if (!memory) throw std::runtime_error("no sealed memory: " + std::string(std::strerror(errno)));
    return std::move(*memory);
}

TEST(SealedMemory, is_whole_pages_at_least_as_large_as_asked) {
    EXPECT_EQ(made(0).size(), page_size);
    EXPECT_EQ(made(1).size(), page_size);
    EXPECT_EQ(made(page_size).size(), page_size);
    EXPECT_EQ(made(page_size + 1).size(), 2 * page_size);
}

TEST(SealedMemory, carries_every_seal_a_reader_relies_on) {
    const SealedMemory memory = made(100);
    EXPECT_EQ(static_cast<unsigned>(::fcntl(memory.descriptor(), F_GET_SEALS)) & reader_seals, reader_seals);
    // Nobody can take a seal away or add one: the memory stays as the reader found it.
    EXPECT_EQ(::fcntl(memory.descriptor(), F_ADD_SEALS, F_SEAL_WRITE), -1);
    EXPECT_EQ(errno, EPERM);
}

TEST(SealedMemory, refuses_every_way_of_writing_through_the_descriptor) {
    const SealedMemory memory = made(3 * page_size);
    const int fd = memory.descriptor();
    errno = 0;
    EXPECT_EQ(::mmap(nullptr, memory.size(), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0), MAP_FAILED);
    EXPECT_EQ(errno, EPERM);
    EXPECT_EQ(::pwrite(fd, "x", 1, 0), -1);
    EXPECT_EQ(errno, EPERM);
    // Opened again for writing, through the process's own link to it.
    const UniqueFd reopened(::open(("/proc/self/fd/" + std::to_string(fd)).c_str(), O_RDWR | O_CLOEXEC));
    ASSERT_TRUE(reopened.is_open());
    EXPECT_EQ(::pwrite(reopened.get(), "x", 1, 0), -1);
    // A read-only mapping cannot be made writable later.
    void* reader = ::mmap(nullptr, memory.size(), PROT_READ, MAP_SHARED, fd, 0);
    ASSERT_NE(reader, MAP_FAILED);
    EXPECT_EQ(::mprotect(reader, memory.size(), PROT_READ | PROT_WRITE), -1);
    ::munmap(reader, memory.size());
}

TEST(SealedMemory, cannot_be_shrunk_or_grown_under_a_reader) {
    const SealedMemory memory = made(2 * page_size);
    for (const off_t size : {off_t{0}, static_cast<off_t>(page_size), static_cast<off_t>(4 * page_size)}) {
        EXPECT_EQ(::ftruncate(memory.descriptor(), size), -1) << size;
        EXPECT_EQ(errno, EPERM) << size;
    }
    EXPECT_EQ(::fallocate(memory.descriptor(), 0, 0, static_cast<off_t>(8 * page_size)), -1);
}

TEST(SealedMemory, shows_the_writers_bytes_to_a_reader_mapping_and_later_changes_too) {
    SealedMemory memory = made(2 * page_size);
    std::memcpy(memory.data(), "first", 5);
    auto mapping = ReadOnlyMapping::map(memory.descriptor());
    ASSERT_TRUE(mapping) << mapping.error();
    EXPECT_EQ(mapping->size(), memory.size());
    EXPECT_EQ(std::string(mapping->data(), 5), "first");
    // The writer uses its buffers again: the reader sees the new text in the same mapping.
    std::memcpy(memory.data() + page_size, "again", 5);
    EXPECT_EQ(std::string(mapping->data() + page_size, 5), "again");
}

TEST(SealedMemory, keeps_the_readers_mapping_after_the_writer_has_gone) {
    std::optional<ReadOnlyMapping> mapping;
    {
        SealedMemory memory = made(10);
        std::memcpy(memory.data(), "kept", 4);
        auto mapped = ReadOnlyMapping::map(memory.descriptor());
        ASSERT_TRUE(mapped);
        mapping.emplace(std::move(*mapped));
    }
    EXPECT_EQ(std::string(mapping->data(), 4), "kept");
}

// What a reader refuses to map: anything but a memfd with all of the reader's seals.
TEST(ReadOnlyMapping, refuses_what_is_not_sealed_memory) {
    struct Case {
        const char* what;
        unsigned seals;  // on a fresh memfd of one page; ~0u: not a memfd at all
    };
    const Case cases[] = {
        {"a memfd without seals", 0},
        {"a memfd that can still shrink", reader_seals & ~unsigned{F_SEAL_SHRINK}},
        {"a memfd that can still grow", reader_seals & ~unsigned{F_SEAL_GROW}},
        {"a memfd that takes new writers", reader_seals & ~unsigned{F_SEAL_FUTURE_WRITE}},
        {"a memfd whose seals may change", reader_seals & ~unsigned{F_SEAL_SEAL}},
        {"a regular file", ~0u},
    };
    for (const Case& test : cases) {
        UniqueFd fd;
        if (test.seals == ~0u) {
            char path[] = "/tmp/sealed-memory-test-XXXXXX";
            fd = UniqueFd(::mkstemp(path));
            ::unlink(path);
            ASSERT_EQ(::ftruncate(fd.get(), static_cast<off_t>(page_size)), 0);
        } else {
            fd = UniqueFd(::memfd_create("unsealed", MFD_CLOEXEC | MFD_ALLOW_SEALING));
            ASSERT_EQ(::ftruncate(fd.get(), static_cast<off_t>(page_size)), 0);
            ASSERT_EQ(::fcntl(fd.get(), F_ADD_SEALS, test.seals), 0) << test.what;
        }
        EXPECT_FALSE(ReadOnlyMapping::map(fd.get())) << test.what;
    }
    int pipe_ends[2];
    ASSERT_EQ(::pipe2(pipe_ends, O_CLOEXEC), 0);
    const UniqueFd read_end(pipe_ends[0]), write_end(pipe_ends[1]);
    EXPECT_FALSE(ReadOnlyMapping::map(read_end.get())) << "a pipe";
    EXPECT_FALSE(ReadOnlyMapping::map(-1)) << "no descriptor";
}

}  // namespace
}  // namespace larkspire::platform
