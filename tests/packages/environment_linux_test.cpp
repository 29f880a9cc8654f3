// Environment cases that need what only Linux gives the tests: a stand-in ended by a signal, and
// the process's peak resident memory (getrusage).
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdint>

#include "packages/environment.h"
#include "support/fake_uv.h"
#include "support/sync_environment_fixture.h"
#include "testing/file_text.h"

namespace larkspire::packages {
namespace {

using testing::FakeUv;
using testing::read_text;
using testing::SyncEnvironment;

TEST_F(SyncEnvironment, a_uv_ended_by_a_signal_counts_as_failed) {
    FakeUv uv(program_folder, {.standard_error = "killed while syncing", .kill_itself = true});
    auto result = sync_environment(folders, package);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), messages::setup_failed);
    EXPECT_EQ(read_text(package / install_error_log_name), "killed while syncing");
}

// Peak resident memory of this process so far, in bytes.
std::uint64_t peak_resident_bytes() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<std::uint64_t>(usage.ru_maxrss) * 1024;
}

TEST_F(SyncEnvironment, standard_output_is_discarded_as_it_arrives) {
    constexpr std::uint64_t output_size = 256ull << 20;
    FakeUv uv(program_folder, {.zero_bytes_after_output = output_size});
    const std::uint64_t before = peak_resident_bytes();
    ASSERT_EQ(sync_environment(folders, package), Result<void>{});
    EXPECT_LT(peak_resident_bytes() - before, output_size / 4);
}

}  // namespace
}  // namespace larkspire::packages
