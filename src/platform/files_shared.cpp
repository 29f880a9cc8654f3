// What every platform's files do alike.
#include <system_error>

#include "platform/files.h"

namespace larkspire::platform {

bool create_folders(const std::filesystem::path& path) {
    std::error_code error;
    std::filesystem::create_directories(path, error);
    if (!error) return true;
    // Another process may have made it meanwhile; a folder that is there is what was asked for.
    return std::filesystem::is_directory(path, error);
}

}  // namespace larkspire::platform
