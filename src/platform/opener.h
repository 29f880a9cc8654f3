// The shell's opener service: hands a path to the desktop. Each call returns once the desktop has
// accepted the request; nothing waits for the opened program.
#pragma once

#include <filesystem>

namespace larkspire::platform {

class Opener {
public:
    virtual ~Opener() = default;
    // Opens the path with the user's default program for it (a folder opens in the file manager).
    virtual bool open_with_default_program(const std::filesystem::path& path) = 0;
    // Shows the (absolute) path selected in a file-manager window of its folder.
    virtual bool show_in_folder(const std::filesystem::path& path) = 0;
};

}  // namespace larkspire::platform
