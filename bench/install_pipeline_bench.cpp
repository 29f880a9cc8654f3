// Installation pipeline: SHA-256 digest, Ed25519 signature check and extraction of one archive with
// about 100 MiB of mixed content, beside `sha256sum` + `unzip` on the same archive.
// The archive is made once by Info-ZIP's zip from generated files (text and random bytes).
#include <benchmark/benchmark.h>
#include <sodium.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "packages/archive.h"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t mib = 1024 * 1024;

// This is a xorshift64 generator with fixed shifts and a fixed non-zero seed. Every run therefore
// produces the same sequence, which gives the same generated files and the same archive.
class Xorshift {
public:
    std::uint64_t next() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 7;
        state_ ^= state_ << 17;
        return state_;
    }

private:
    std::uint64_t state_ = 0x9E3779B97F4A7C15ull;
};

// Writes `size` bytes through a small buffer, so that making the files does not raise the peak memory.
void write_generated(const fs::path& path, std::size_t size, bool compressible, Xorshift& random) {
    static const char* const words[] = {"automation", "package", "def", "return", "import", "self",  "value", "print",
                                        "=",          "(",       ")",   "for",    "in",     "range", "data",  "result"};
    std::ofstream file(path, std::ios::binary);
    std::string chunk;
    while (size > 0) {
        chunk.clear();
        // Each chunk is filled to at least 64 KiB. Text chunks are words separated by spaces, with
        // a newline after about one word in nine. Binary chunks are 8 random bytes per step.
        while (chunk.size() < 64 * 1024) {
            if (compressible) {
                chunk += words[random.next() % std::size(words)];
                chunk += (random.next() % 9 == 0) ? '\n' : ' ';
            } else {
                const std::uint64_t value = random.next();
                chunk.append(reinterpret_cast<const char*>(&value), sizeof value);
            }
        }
        // Only `size` bytes of the last chunk are written. For example, a 2048-byte file writes
        // 2048 bytes out of one chunk of about 64 KiB. The whole chunk still draws from `random`,
        // so later files depend on that.
        const std::size_t piece = std::min(size, chunk.size());
        file.write(chunk.data(), static_cast<std::streamsize>(piece));
        size -= piece;
    }
}

// The fixture is built once through `fixture()` and shared by both benchmarks. The content is 40
// text files of 1.25 MiB, 10 random files of 5 MiB, and 500 files of 2 KiB that alternate between
// text and random data. That is about 101 MiB before compression.
struct Fixture {
    fs::path folder;
    fs::path archive_path;
    std::vector<std::byte> archive;
    std::size_t content_size = 0;
    std::string statement;
    unsigned char public_key[crypto_sign_PUBLICKEYBYTES];
    unsigned char signature[crypto_sign_BYTES];

    Fixture() {
        if (sodium_init() < 0) std::abort();
        // `mkdtemp` replaces the XXXXXX in `pattern` in place, so `pattern` then names the folder
        // it created.
        std::string pattern = (fs::temp_directory_path() / "larkspire-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) std::abort();
        folder = pattern;
        const fs::path tree = folder / "tree";
        Xorshift random;
        for (int i = 0; i < 40; ++i)
            add(tree / "src" / ("module" + std::to_string(i) + ".py"), 1280 * 1024, true, random);
        for (int i = 0; i < 10; ++i)
            add(tree / "assets" / ("blob" + std::to_string(i) + ".bin"), 5 * mib, false, random);
        for (int i = 0; i < 500; ++i) add(tree / "small" / (std::to_string(i) + ".txt"), 2048, i % 2 == 0, random);
        archive_path = folder / "package.zip";
        // Running zip from inside `tree` keeps the paths in the archive relative. `-X` leaves out
        // extra file attributes.
        const std::string command = "cd '" + tree.string() + "' && zip -q -r -X '" + archive_path.string() + "' .";
        if (std::system(command.c_str()) != 0) std::abort();

        // The whole archive is held in memory. The first benchmark digests and extracts this
        // buffer, while the tools benchmark reads the file on disk.
        archive.resize(fs::file_size(archive_path));
        std::ifstream file(archive_path, std::ios::binary);
        file.read(reinterpret_cast<char*>(archive.data()), static_cast<std::streamsize>(archive.size()));

        // A new key pair is made on each run. The signature covers a statement that contains the
        // digest, so verifying it requires recomputing the digest first.
        unsigned char secret_key[crypto_sign_SECRETKEYBYTES];
        crypto_sign_keypair(public_key, secret_key);
        statement = package_statement(digest_hex(archive));
        crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(statement.data()),
                             statement.size(), secret_key);
    }
    ~Fixture() {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }

    void add(const fs::path& path, std::size_t size, bool compressible, Xorshift& random) {
        fs::create_directories(path.parent_path());
        write_generated(path, size, compressible, random);
        content_size += size;
    }

    static std::string digest_hex(std::span<const std::byte> bytes) {
        unsigned char digest[crypto_hash_sha256_BYTES];
        crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
        char hex[crypto_hash_sha256_BYTES * 2 + 1];
        sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
        return hex;
    }

    // The statement is a fixed header, name and version line, followed by the hex digest.
    static std::string package_statement(const std::string& digest) {
        return "larkspire-package-v1\nbench-package\n1.0.0\n" + digest;
    }
};

Fixture& fixture() {
    static Fixture instance;
    return instance;
}

// The peak covers the whole life of the process, including the fixture's archive buffer and
// generated chunks.
double peak_mib_of_this_process() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB on Linux
}

// The byte rate is based on the compressed archive size, while `content_MB/s` is based on the
// uncompressed content in decimal megabytes.
void report(benchmark::State& state, const Fixture& f) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.archive.size()));
    state.counters["archive_MiB"] = static_cast<double>(f.archive.size()) / mib;
    state.counters["content_MiB"] = static_cast<double>(f.content_size) / mib;
    state.counters["content_MB/s"] =
        benchmark::Counter(static_cast<double>(state.iterations() * f.content_size) / 1e6, benchmark::Counter::kIsRate);
}

void BM_digest_signature_extraction(benchmark::State& state) {
    Fixture& f = fixture();
    const fs::path target = f.folder / "ours";
    for (auto _ : state) {
        // Removing the previous extraction is kept out of the timing. The timed part is the
        // digest, the signature check and the extraction.
        state.PauseTiming();
        fs::remove_all(target);
        state.ResumeTiming();
        const std::string digest = Fixture::digest_hex(f.archive);
        const std::string statement = Fixture::package_statement(digest);
        if (crypto_sign_verify_detached(f.signature, reinterpret_cast<const unsigned char*>(statement.data()),
                                        statement.size(), f.public_key) != 0)
            state.SkipWithError("signature did not verify");
        if (!larkspire::packages::extract_package(f.archive, target)) state.SkipWithError("extraction failed");
    }
    report(state, f);
    state.counters["peak_rss_MiB"] = peak_mib_of_this_process();
}

void BM_sha256sum_and_unzip(benchmark::State& state) {
    Fixture& f = fixture();
    const fs::path target = f.folder / "tools";
    // The digest output of sha256sum is thrown away. `-o` lets unzip overwrite without asking.
    const std::string command = "sha256sum '" + f.archive_path.string() + "' >/dev/null && unzip -q -o '" +
                                f.archive_path.string() + "' -d '" + target.string() + "'";
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(target);
        state.ResumeTiming();
        if (std::system(command.c_str()) != 0) state.SkipWithError("sha256sum or unzip failed");
    }
    // No peak memory here: a child's ru_maxrss starts from what it inherited from this process at fork.
    report(state, f);
}

// Real time is used because the work done by the child processes started with `std::system` would
// not show up in this thread's CPU time. Five iterations keep each run of about 100 MiB short.
BENCHMARK(BM_digest_signature_extraction)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_sha256sum_and_unzip)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
