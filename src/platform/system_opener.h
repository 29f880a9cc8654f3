// The desktop's own opener (Linux: GIO's default applications and the file manager's D-Bus service;
// Windows: the shell). Each call blocks until the desktop has taken the request or refused it.
// Thread: any thread; nothing is kept between calls.
#pragma once

#include "platform/opener.h"

namespace larkspire::platform {

class SystemOpener final : public Opener {
public:
    // False when the path cannot be named to the desktop or no program is registered for it.
    [[nodiscard]] bool open_with_default_program(const std::filesystem::path& path) override;
    // Asks the file manager to select the path; when that fails (no session bus, no file manager
    // service, a refusal), opens the path's folder with its default program instead.
    [[nodiscard]] bool show_in_folder(const std::filesystem::path& path) override;
};

}  // namespace larkspire::platform
