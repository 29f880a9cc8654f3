// What both run-loop benchmarks share: the automation that writes a million event lines, a package
// folder for it whose interpreter is the system python3, and CPU times from getrusage.
#pragma once

#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <string_view>

#include "runner/run.h"
#include "testing/scratch_folder.h"

namespace larkspire::bench {

inline constexpr int automation_lines = 1000000;

inline constexpr std::string_view automation = R"PY(
import sys
w = sys.stdout.write
for i in range(1000000):
    w('::kavri::{"event":"progress","fraction":0.5,"message":"Schritt %d"}\n' % i)
w('::kavri::{"event":"done","status":"success"}\n')
)PY";

// Writes a line every 10 ms with its wall-clock time in milliseconds, as `t`.
inline constexpr std::string_view slow_automation = R"PY(
import sys, time
for i in range(200):
    sys.stdout.write('::kavri::{"event":"progress","message":"Schritt %d","t":%.3f}\n' % (i, time.time() * 1000))
    sys.stdout.flush()
    time.sleep(0.01)
sys.stdout.write('::kavri::{"event":"done","status":"success"}\n')
)PY";

struct CpuTime {
    double user = 0;
    double system = 0;
    double total() const { return user + system; }
    CpuTime operator-(const CpuTime& other) const { return {user - other.user, system - other.system}; }
    CpuTime& operator+=(const CpuTime& other) {
        user += other.user;
        system += other.system;
        return *this;
    }
};

inline double seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

inline CpuTime cpu_time(int who) {
    rusage usage{};
    getrusage(who, &usage);
    return {seconds(usage.ru_utime), seconds(usage.ru_stime)};
}

// An installed package "bench" 1.0.0 with main.py (the automation) and slow.py.
struct AutomationSandbox {
    testing::ScratchFolder scratch;
    platform::FixedFolders folders;
    std::filesystem::path package_folder;
    std::filesystem::path script;

    AutomationSandbox() {
        folders.app_data = scratch / "data";
        folders.documents = scratch / "Documents";
        package_folder = *folders.app_data / "packages" / "bench" / "1.0.0";
        std::filesystem::create_directories(package_folder / ".venv" / "bin");
        std::filesystem::create_symlink("/usr/bin/python3", runner::venv_python(package_folder));
        script = package_folder / "main.py";
        std::ofstream(script) << automation;
        std::ofstream(package_folder / "slow.py") << slow_automation;
    }
};

}  // namespace larkspire::bench
