// The road's own X display, as a person works it: answering the native file dialog with the
// keyboard, taking a picture of the whole screen, and looking at the processes that run.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "testing/ended_program.h"

namespace larkspire::testing {

// Waits for the file dialog titled `title` ("Datei wählen", "Ordner wählen"), types `path` into its
// location field and confirms; then waits until it has closed. The reason when it fails.
[[nodiscard]] std::optional<std::string> answer_file_dialog(const std::string& title,
                                                            const std::filesystem::path& path);

// The whole X screen (dialogs included) as a PNG.
bool screenshot_display(const std::filesystem::path& file);

// Process ids whose command line contains `text` and, when given, whose environment holds the
// entry `variable` ("NAME=value"); the harness itself excluded.
[[nodiscard]] std::vector<int> processes_with(const std::string& text, const std::string& variable = {});

}  // namespace larkspire::testing
