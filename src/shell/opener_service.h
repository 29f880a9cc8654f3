// The opening-paths service: opens a path or address with the desktop's default program and shows
// a file selected in its folder. The program's own `open_path` and `reveal_path` reach it as the
// AppHandle's opener; its page commands ("opener.open", "opener.reveal") and the page script that
// sends links meant for a new window to it are there for the page, subject to the grant.
#pragma once

#include <memory>

#include "platform/opener.h"
#include "shell/built_in_service.h"

namespace larkspire::shell {

class OpenerService final : public BuiltInService, public platform::Opener {
public:
    explicit OpenerService(std::unique_ptr<platform::Opener> desktop) : desktop_(std::move(desktop)) {}

    std::string_view name() const override { return "opener"; }
    std::vector<std::string> page_scripts() const override;
    void call(ServiceCall call) override;

    bool open_with_default_program(const std::filesystem::path& path) override;
    bool show_in_folder(const std::filesystem::path& path) override;

private:
    std::unique_ptr<platform::Opener> desktop_;
};

}  // namespace larkspire::shell
