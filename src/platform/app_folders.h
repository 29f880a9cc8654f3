// The three bases every path of ours is built on. Modules take an `AppFolders&` so tests can point
// them at scratch folders; the shell hands out `SystemFolders`.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace larkspire::platform {

class AppFolders {
public:
    virtual ~AppFolders() = default;
    // The per-user local application data folder joined with the application identifier.
    virtual std::optional<std::filesystem::path> app_data_folder() const = 0;
    // The user's Documents folder.
    virtual std::optional<std::filesystem::path> documents_folder() const = 0;
    // The folder that holds the running program (where the shipped `uv` sits).
    virtual std::optional<std::filesystem::path> program_folder() const = 0;
};

// Asks the operating system on every call: nothing is cached, so a folder that appears later is found.
class SystemFolders final : public AppFolders {
public:
    explicit SystemFolders(std::string app_identifier) : app_identifier_(std::move(app_identifier)) {}
    std::optional<std::filesystem::path> app_data_folder() const override;
    std::optional<std::filesystem::path> documents_folder() const override;
    std::optional<std::filesystem::path> program_folder() const override;

private:
    std::string app_identifier_;
};

// Fixed folders, for tests and tools. An empty optional stands for a folder the system cannot name.
class FixedFolders final : public AppFolders {
public:
    std::optional<std::filesystem::path> app_data;
    std::optional<std::filesystem::path> documents;
    std::optional<std::filesystem::path> program;

    std::optional<std::filesystem::path> app_data_folder() const override { return app_data; }
    std::optional<std::filesystem::path> documents_folder() const override { return documents; }
    std::optional<std::filesystem::path> program_folder() const override { return program; }
};

// The running program's own file (Linux: /proc/self/exe; Windows: GetModuleFileNameW).
std::optional<std::filesystem::path> running_program_path();

}  // namespace larkspire::platform
