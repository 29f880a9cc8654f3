/*
 * Gives the Linux virtual-environment interpreter, <venv>/bin/python, and the bare uv program
 * name.
 */
#include "platform/python_paths.h"

namespace larkspire::platform {

std::filesystem::path venv_interpreter(const std::filesystem::path& venv_folder) {
    return venv_folder / "bin" / "python";
}

std::string_view uv_program_name() { return "uv"; }

}  // namespace larkspire::platform
