// One instance of the program as far as runs go, for the tests of runs across instances: sweeps the
// run files as the start-up does, then, given a run id, runs the installed automation
// (demo-automation 1.0.0, main.py) under that id. Exits 0 after the sweep alone or a run that
// ended in success, 1 otherwise.
//   run_instance DATA_FOLDER DOCUMENTS_FOLDER [RUN_ID]
#include <nlohmann/json.hpp>

#include "common/progress_sink.h"
#include "platform/app_folders.h"
#include "runner/run.h"
#include "runner/running.h"

namespace {

class IgnoringSink final : public larkspire::ProgressSink {
public:
    bool send(const nlohmann::json&) override { return true; }
};

}  // namespace

int main(int count, char** values) {
    if (count != 3 && count != 4) return 2;
    larkspire::platform::FixedFolders folders;
    folders.app_data = values[1];
    folders.documents = values[2];
    larkspire::runner::remove_stale_run_files(folders);
    if (count == 3) return 0;

    larkspire::runner::Running running;
    IgnoringSink sink;
    auto outcome = larkspire::runner::execute_run(folders,
                                                  larkspire::runner::RunArgs{
                                                      .run_id = values[3],
                                                      .slug = "demo-automation",
                                                      .version = "1.0.0",
                                                      .entry = "main.py",
                                                      .trigger = "manual",
                                                      .inputs = nlohmann::json::object(),
                                                      .config = nlohmann::json::object(),
                                                  },
                                                  running, sink);
    return outcome && outcome->status == larkspire::runner::RunStatus::Success ? 0 : 1;
}
