/*
 * Windows layout: a virtual environment's interpreter is Scripts\python.exe, and uv's program is
 * uv.exe.
 */
#include "platform/python_paths.h"

namespace larkspire::platform {

std::filesystem::path venv_interpreter(const std::filesystem::path& venv_folder) {
    return venv_folder / "Scripts" / "python.exe";
}

std::string_view uv_program_name() { return "uv.exe"; }

}  // namespace larkspire::platform
