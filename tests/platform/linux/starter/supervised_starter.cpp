// A program that starts one child the way the product does (ChildProcess), for the tests of where
// the supervisor comes from: waits until the file MARKER exists, starts PROGRAM ARGUMENTS... and
// prints "started EXIT-CODE" or "not started". Prints "waiting" first, once it has been loaded.
//   supervised_starter MARKER PROGRAM ARGUMENTS...
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/child_process.h"

int main(int count, char** values) {
    if (count < 3) return 2;
    std::puts("waiting");
    std::fflush(stdout);
    while (!std::filesystem::exists(values[1])) ::usleep(10'000);
    larkspire::platform::SpawnOptions options;
    options.program = values[2];
    for (int i = 3; i < count; ++i) options.arguments.emplace_back(values[i]);
    auto child = larkspire::platform::ChildProcess::spawn(options);
    if (!child) {
        std::puts("not started");
        return 0;
    }
    const auto code = child->wait();
    std::printf("started %d\n", code.value_or(-1));
    return 0;
}
