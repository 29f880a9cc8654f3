// Where the Python tool chain's programs lie, as each operating system lays them out.
#pragma once

#include <filesystem>
#include <string_view>

namespace larkspire::platform {

// The interpreter of the virtual environment in `venv_folder` (Linux: bin/python; Windows:
// Scripts\python.exe).
[[nodiscard]] std::filesystem::path venv_interpreter(const std::filesystem::path& venv_folder);

// The file name of the `uv` program ("uv"; Windows: "uv.exe").
[[nodiscard]] std::string_view uv_program_name();

}  // namespace larkspire::platform
