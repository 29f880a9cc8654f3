// A file that nothing can remove while the object lives, as a package folder is held while one of
// its automations still runs. Linux: the immutable mark, which not even root can pass (it needs
// the right to set it); Windows: the file held open without delete sharing. For tests only.
#pragma once

#include <filesystem>

namespace larkspire::testing {

class PinnedFile {
public:
    explicit PinnedFile(const std::filesystem::path& path);
    ~PinnedFile();
    PinnedFile(const PinnedFile&) = delete;
    PinnedFile& operator=(const PinnedFile&) = delete;

    // False when this system, file system or user could not pin the file.
    [[nodiscard]] bool applied() const { return applied_; }

private:
    std::filesystem::path path_;
    bool applied_ = false;
#if defined(_WIN32)
    void* handle_ = nullptr;
#endif
};

}  // namespace larkspire::testing
