// larkspire-backend: the local instance of the hosted backend services, and its administration.
//   larkspire-backend serve --database URL --data DIR [--port N] [--publishable-key KEY]
//                           [--jwt-secret-file FILE] [--threads N] [--connections N]
//   larkspire-backend admin [--database URL] [--storage DIR] [--mailbox DIR] COMMAND ...
#include <cstdio>
#include <string_view>

#include "admin.h"
#include "serve.h"

int main(int argc, char** argv) {
    using namespace larkspire::backend;
    const std::string_view mode = argc > 1 ? argv[1] : "";
    const auto line = CommandLine::parse(argc, argv, 2);
    if (!line || (mode != "serve" && mode != "admin")) {
        std::fprintf(stderr,
                     "usage: larkspire-backend serve --database URL --data DIR [--port N] [--publishable-key KEY] "
                     "[--jwt-secret-file FILE] [--threads N] [--connections N]\n"
                     "       larkspire-backend admin [--database URL] [--storage DIR] [--mailbox DIR] COMMAND ...\n");
        return 2;
    }
    return mode == "serve" ? serve(*line) : run_admin(*line);
}
