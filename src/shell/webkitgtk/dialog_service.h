// The native-dialog service: "dialog.open" shows the desktop's file chooser for files or a folder
// (GtkFileChooserNative) and answers null (cancelled), one path, or a list of paths. Its page
// script replaces alert and confirm by "dialog.message" calls. Main thread.
#pragma once

#include "shell/built_in_service.h"

namespace larkspire::shell {

class DialogService final : public BuiltInService {
public:
    std::string_view name() const override { return "dialog"; }
    std::vector<std::string> page_scripts() const override;
    void call(ServiceCall call) override;
};

// A GTK file pattern matching `extension` in any letter case ("pdf" -> "*.[pP][dD][fF]").
[[nodiscard]] std::string case_insensitive_pattern(std::string_view extension);

}  // namespace larkspire::shell
