// How the program starts its supervisor (`larkspire-supervisor`, installed beside the program).
//
// Descriptors on entry: 0-2 become the supervised program's streams, `error_fd` is the pipe that
// carries the errno of a failed start (nothing once the program's exec has succeeded), `requests_fd`
// the socket on which one byte asks for the whole tree to be killed, `held_fd` one that the
// supervisor keeps open until it ends, so as long as the program's tree lives, and out of the
// program's reach. Arguments: the supervisor's name, the number of exec candidates, the
// candidates, then the program's own argv. The environment is the program's. The current folder
// is the program's working folder.
#pragma once

namespace larkspire::platform::supervisor_protocol {

inline constexpr const char* program_name = "larkspire-supervisor";
inline constexpr int error_fd = 3;
inline constexpr int requests_fd = 4;
// The supervisor's own file, opened when this program was loaded; the supervisor closes it.
inline constexpr int own_file_fd = 5;
inline constexpr int held_fd = 6;
inline constexpr int first_free_fd = 7;

}  // namespace larkspire::platform::supervisor_protocol
