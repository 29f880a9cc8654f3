/*
 * Answers the updater's page commands. "check" runs on its own thread and, when a release is
 * offered, stores an `UpdateHandle` in the host's resource table on the main thread and answers
 * with its rid. "download", "install" and "download_and_install" find the handle by rid, open a
 * progress channel for downloading, mark the handle busy and run `carry_out` on a detached thread.
 * The handle's mutex and busy flag let only one such operation run per handle.
 */
#include "shell/updater_service.h"

#include <mutex>
#include <optional>
#include <thread>

#include "shell/main_thread.h"
#include "update/minisign.h"

namespace larkspire::shell {

namespace {

// An offered update as the page holds it: the release, and once downloaded, its verified file.
struct UpdateHandle final : Resource {
    explicit UpdateHandle(update::OfferedRelease offered) : release(std::move(offered)) {}
    // Fixed at creation; `busy` and `downloaded` change only under `mutex`.
    const update::OfferedRelease release;

    std::mutex mutex;
    // Set under the mutex in `download_or_install`; `carry_out` clears it on each of its returns.
    bool busy = false;  // a download or installation of this handle runs
    // Emptied before each new download and after each installation attempt, so a downloaded file
    // is installed at most once.
    std::optional<update::DownloadedRelease> downloaded;
};

// Sends the download's progress as the page's script library reads it.
class ChannelProgress final : public update::DownloadProgress {
public:
    explicit ChannelProgress(std::unique_ptr<ProgressSink> channel) : channel_(std::move(channel)) {}
    // "contentLength" is null when the download's length is not known.
    void started(std::optional<std::uint64_t> content_length) override {
        nlohmann::json length = content_length ? nlohmann::json(*content_length) : nlohmann::json(nullptr);
        (void)channel_->send({{"event", "Started"}, {"data", {{"contentLength", length}}}});
    }
    void received(std::size_t chunk_length) override {
        (void)channel_->send({{"event", "Progress"}, {"data", {{"chunkLength", chunk_length}}}});
    }
    void finished() override { (void)channel_->send({{"event", "Finished"}}); }

private:
    std::unique_ptr<ProgressSink> channel_;
};

// Ends the application from the main thread, where the event loop runs.
class MainThreadExit final : public update::ApplicationEnd {
public:
    explicit MainThreadExit(ServiceHost& host) : host_(host) {}
    void end_application(int exit_code) override {
        // `invoke_on_main` carries the exit to the main thread even when the installer calls from
        // a task thread; `host` is captured by reference.
        invoke_on_main([&host = host_, exit_code] { host.exit(exit_code); });
    }

private:
    ServiceHost& host_;
};

std::optional<std::uint32_t> rid_of(const nlohmann::json& args) {
    auto rid = args.is_object() ? args.find("rid") : args.end();
    // Only an unsigned integer up to UINT32_MAX passes; a negative number, a float, a string or
    // 2^32 gives nullopt.
    if (rid == args.end() || !rid->is_number_unsigned() || rid->get<std::uint64_t>() > UINT32_MAX) return std::nullopt;
    return rid->get<std::uint32_t>();
}

// Runs the handle's download and/or installation on this (task) thread and answers the call.
void carry_out(std::string_view command, const update::Updater& updater, std::shared_ptr<UpdateHandle> handle,
               std::unique_ptr<ProgressSink> channel, std::unique_ptr<Responder> responder, ServiceHost& host) {
    // The lock is released only while the download runs; other callers are already kept out by
    // `busy`.
    std::unique_lock lock(handle->mutex);
    // "download" and "download_and_install" download; "install" goes straight to installing the
    // earlier download.
    if (command != "install") {
        // The old file is dropped first, so a failed download leaves nothing to install.
        handle->downloaded.reset();
        lock.unlock();
        ChannelProgress progress(std::move(channel));
        auto downloaded = update::download_release(updater, handle->release, progress);
        lock.lock();
        if (!downloaded) {
            handle->busy = false;
            return responder->reject(downloaded.error());
        }
        handle->downloaded.emplace(std::move(*downloaded));
    }
    if (command != "download") {
        if (!handle->downloaded) {
            handle->busy = false;
            return responder->reject("the update has not been downloaded");
        }
        MainThreadExit end(host);
        // Runs with the handle's lock held.
        auto installed = update::install_downloaded(updater.program, updater.install_mode, *handle->downloaded, end);
        handle->downloaded.reset();
        handle->busy = false;
        if (!installed) return responder->reject(installed.error());
        // The installer has taken over and the application is ending: the call is never answered.
        if (*installed == platform::AfterInstall::EndApplicationNow) return;
    }
    // Reached after a download alone, or after an installation that does not end the application
    // at once.
    handle->busy = false;
    responder->resolve(nullptr);
}

}  // namespace

// Requires updater settings, at least one feed address and a readable signing key; only the first
// feed address is used. Settings are stored only once every check has passed.
std::expected<void, std::string> UpdaterService::initialise(const AppContext& context) {
    const auto& updater = context.config.services.updater;
    if (!updater) return std::unexpected("no updater settings in the configuration");
    if (updater->feed_addresses.empty()) return std::unexpected("the updater settings name no feed address");
    auto key = update::read_minisign_public_key_setting(updater->public_key);
    if (!key) return std::unexpected("the update-signing key is not the Base64 text of a minisign public-key file");
    settings_ = *updater;
    updater_.feed_address = updater->feed_addresses.front();
    updater_.key = *key;
    updater_.running_version = context.config.version;
    updater_.install_mode = updater->windows_install_mode;
    return {};
}

void UpdaterService::call(ServiceCall call) {
    // The host's program is read on every call, before the command is dispatched.
    updater_.program = call.host.program();
    if (call.command == "check") return check(call);
    if (call.command == "download" || call.command == "install" || call.command == "download_and_install")
        return download_or_install(call);
    call.responder->reject("command updater." + std::string(call.command) + " not found");
}

void UpdaterService::check(ServiceCall& call) {
    // `updater_` is copied into the thread, so the check does not read the service's fields while
    // it runs.
    std::thread([updater = updater_, responder = std::move(call.responder), &host = call.host]() mutable {
        auto offered = update::check_for_update(updater);
        if (!offered) return responder->reject(offered.error());
        // An empty offer means no newer release and resolves with null.
        if (!*offered) return responder->resolve(nullptr);
        // The resource table is used on the main thread only, so the handle is added there.
        invoke_on_main([release = std::move(**offered), responder = std::move(responder), &host,
                        running = updater.running_version]() mutable {
            std::string version = release.version;
            auto rid = host.resources().add(std::make_shared<UpdateHandle>(std::move(release)));
            responder->resolve({{"rid", rid}, {"version", version}, {"currentVersion", running}});
        });
    }).detach();
}

void UpdaterService::download_or_install(ServiceCall& call) {
    auto rid = rid_of(call.args);
    // A missing rid, an unknown one, or a resource of another type all give the same refusal.
    auto handle = rid ? call.host.resources().get<UpdateHandle>(*rid) : nullptr;
    if (!handle) return call.responder->reject("the update handle is invalid");
    std::unique_ptr<ProgressSink> channel;
    // Only downloading needs a channel; by this point `rid_of` has succeeded, so `args` is an
    // object.
    if (call.command != "install") {
        auto reference = call.args.find("onEvent");
        if (reference == call.args.end() || call.app == nullptr)
            return call.responder->reject("the call names no progress channel");
        auto opened = call.app->channel(*reference);
        if (!opened) return call.responder->reject(opened.error());
        channel = std::move(*opened);
    }
    {
        std::lock_guard lock(handle->mutex);
        // The check and the set happen under one lock, so a second call is refused until
        // `carry_out` clears the flag.
        if (handle->busy) return call.responder->reject("the update is already being downloaded or installed");
        handle->busy = true;
    }
    // The command is copied into a `std::string` so the detached thread owns its own text.
    std::thread([command = std::string(call.command), updater = updater_, handle = std::move(handle),
                 channel = std::move(channel), responder = std::move(call.responder), &host = call.host]() mutable {
        carry_out(command, updater, std::move(handle), std::move(channel), std::move(responder), host);
    }).detach();
}

}  // namespace larkspire::shell
