// Starts the local backend as a road does (in the road's world, on the fixed port, in the data
// folder given), says "ready" and waits to be killed, so a test can see what its death leaves.
#include <unistd.h>

#include <cstdio>

#include "testing/local_backend.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DATA\n", argv[0]);
        return 2;
    }
    larkspire::testing::LocalBackendProcess backend(argv[1], 54321);
    if (auto failure = backend.start()) {
        std::printf("failed: %s\n", failure->c_str());
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;) ::pause();
}
