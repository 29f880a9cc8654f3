/*
 * Tests the Linux SystemOpener and the desktop helpers against a fake desktop rather than the
 * user's own. A global gtest environment points the XDG folders at a scratch folder and registers
 * a shell-script recorder as the default program for folders and plain text; the recorder appends
 * each argument it gets to a log, which tests poll until the expected path or URI shows up. The
 * ShowItems test starts a private dbus-daemon and serves org.freedesktop.FileManager1 from a
 * second thread with its own GLib main context, collecting each call's arguments under a mutex.
 * The bus must report its address before the fake file manager connects, and the fake must own its
 * name before the opener is called.
 */
#include "platform/system_opener.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "platform/child_process.h"
#include "platform/files.h"
#include "platform/linux/desktop_calls.h"
#include "platform/support/scoped_environment.h"
#include "testing/bounded_wait.h"
#include "testing/file_text.h"
#include "testing/scratch_folder.h"

namespace larkspire::platform {
namespace {

using std::filesystem::path;
using testing::read_text;
using testing::ScopedEnvironment;
using testing::ScratchFolder;
using testing::wait_until;

// A desktop of our own for the whole test program, set up before GIO first reads its folders:
// the only application is a recorder for folders and text files that writes each URI it gets
// into a log, so no real program is ever launched.
class FakeDesktop : public ::testing::Environment {
public:
    // Set once during static initialization. gtest owns the object and runs SetUp before any test,
    // so tests can reach the scratch folder and log through this pointer.
    static FakeDesktop* instance;

    void SetUp() override {
        // All four folders are created, even the system-wide ones, which stay empty so that only
        // the scratch folder's applications and defaults can be found.
        const std::vector<std::pair<const char*, path>> folders = {{"XDG_DATA_HOME", scratch_ / "data"},
                                                                   {"XDG_DATA_DIRS", scratch_ / "no-data"},
                                                                   {"XDG_CONFIG_HOME", scratch_ / "config"},
                                                                   {"XDG_CONFIG_DIRS", scratch_ / "no-config"}};
        for (const auto& [name, folder] : folders) {
            // A failed ASSERT returns from SetUp, leaving the rest of the desktop unset.
            ASSERT_TRUE(platform::create_folders(folder));
            ::setenv(name, folder.c_str(), 1);
        }
        ::unsetenv("GTK_USE_PORTAL");
        ::unsetenv("DISPLAY");
        const path recorder = scratch_ / "record-open";
        // printf '%s\n' "$@" writes each argument on a line of its own, appended to the log, so
        // several launches add up in one file.
        ASSERT_TRUE(platform::write_whole_file(recorder,
                                               "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + log_file().string() + "'\n"));
        // Without the execute bit GIO could not launch the script.
        std::filesystem::permissions(recorder, std::filesystem::perms::owner_all);
        ASSERT_TRUE(platform::create_folders(scratch_ / "data" / "applications"));
        // %u hands the program a single location. MimeType claims exactly the two types the tests
        // open, and NoDisplay keeps the entry out of menus.
        ASSERT_TRUE(
            platform::write_whole_file(scratch_ / "data" / "applications" / "larkspire-recorder.desktop",
                                       "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" + recorder.string() +
                                           " %u\nMimeType=inode/directory;text/plain;\nNoDisplay=true\n"));
        // The user's choice of default program; GIO reads a desktop file's own types only from caches
        // that update-desktop-database writes.
        ASSERT_TRUE(platform::write_whole_file(scratch_ / "config" / "mimeapps.list",
                                               std::string_view("[Default Applications]\n"
                                                                "inode/directory=larkspire-recorder.desktop\n"
                                                                "text/plain=larkspire-recorder.desktop\n")));
    }

    path log_file() const { return scratch_ / "opened.log"; }
    const ScratchFolder& scratch() const { return scratch_; }

    // Waits until the recorder has been handed `target` (launching is asynchronous); false when
    // it had not been after 30 s. GIO passes a local file to the program as its path.
    [[nodiscard]] bool wait_until_opened(const path& target) const {
        // A relative target has no URI, so it falls back to an empty string.
        const std::string uri = desktop::file_uri(target).value_or("");
        return wait_until(
            std::chrono::seconds(30),
            [&] {
                // Rereads the whole log on every poll, every 10 ms, and accepts either form
                // because what GIO passes depends on the target.
                std::istringstream lines(read_text(log_file()));
                for (std::string line; std::getline(lines, line);)
                    if (line == target.string() || line == uri) return true;
                return false;
            },
            std::chrono::milliseconds(10));
    }

private:
    ScratchFolder scratch_;
};

// Registration happens here, before main, so the environment exists before gtest starts running
// tests.
FakeDesktop* FakeDesktop::instance = static_cast<FakeDesktop*>(::testing::AddGlobalTestEnvironment(new FakeDesktop));

TEST(FileUri, encodes_every_byte_that_a_uri_cannot_carry_as_it_is) {
    struct Case {
        path input;
        std::optional<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"/home/ana/report.txt", "file:///home/ana/report.txt"},
        {"/home/ana/Meine Dateien/Bericht März.pdf", "file:///home/ana/Meine%20Dateien/Bericht%20M%C3%A4rz.pdf"},
        {"/tmp/100% #1?.txt", "file:///tmp/100%25%20%231%3F.txt"},
        {"/", "file:///"},
        {"relative/report.txt", std::nullopt},
        {"", std::nullopt},
    };
    // Streaming the input names the failing case.
    for (const auto& c : cases) EXPECT_EQ(desktop::file_uri(c.input), c.expected) << c.input;
}

TEST(SystemOpener, opens_a_file_with_the_program_registered_for_it) {
    const auto& scratch = FakeDesktop::instance->scratch();
    // The space and non-ASCII name check that the path reaches the program intact; the .txt
    // content is plain text, which mimeapps.list sends to the recorder.
    const path file = scratch / "Notizen für Ana.txt";
    ASSERT_TRUE(platform::write_whole_file(file, std::string_view("plain text\n")));
    SystemOpener opener;
    ASSERT_TRUE(opener.open_with_default_program(file));
    ASSERT_TRUE(FakeDesktop::instance->wait_until_opened(file)) << file << " was not opened within 30 s";
}

TEST(SystemOpener, refuses_a_file_that_no_program_handles_and_a_relative_path) {
    const auto& scratch = FakeDesktop::instance->scratch();
    const path file = scratch / "data.bin";
    // Bytes that are not text, so the file's type is neither of the two the recorder claims and no
    // default program exists.
    const std::array<std::byte, 4> bytes{std::byte{0}, std::byte{1}, std::byte{0xfe}, std::byte{0xff}};
    ASSERT_TRUE(platform::write_whole_file(file, bytes));
    SystemOpener opener;
    EXPECT_FALSE(opener.open_with_default_program(file));
    // A relative path is refused as well.
    EXPECT_FALSE(opener.open_with_default_program("relative.txt"));
}

TEST(SystemOpener, without_a_session_bus_shows_a_file_by_opening_its_folder) {
    const auto& scratch = FakeDesktop::instance->scratch();
    // Points the session bus at a socket path that was never created, so no file manager can
    // answer; the old value comes back when the test ends.
    ScopedEnvironment bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (scratch / "no-bus").string());
    const path folder = scratch / "Ergebnisse 1";
    ASSERT_TRUE(platform::create_folders(folder));
    ASSERT_TRUE(platform::write_whole_file(folder / "result.csv", std::string_view("a,b\n")));
    // Confirms that the ShowItems route fails here, so the success below must come from opening
    // the containing folder.
    EXPECT_FALSE(desktop::show_items_in_file_manager(*desktop::file_uri(folder / "result.csv")));
    SystemOpener opener;
    ASSERT_TRUE(opener.show_in_folder(folder / "result.csv"));
    // The recorder gets the folder, not the file inside it.
    ASSERT_TRUE(FakeDesktop::instance->wait_until_opened(folder)) << folder << " was not opened within 30 s";
}

// A private message bus with no services of its own.
class PrivateBus {
public:
    PrivateBus() {
        const path config = folder_ / "bus.conf";
        // unix:dir lets the daemon choose a socket inside the scratch folder. The policy allows
        // any send, receive and name ownership, so the fake file manager can claim its well-known
        // name.
        EXPECT_TRUE(platform::write_whole_file(
            config, "<busconfig><type>session</type><listen>unix:dir=" + folder_.path().string() +
                        "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                        "<allow send_destination=\"*\"/><allow receive_sender=\"*\"/><allow own=\"*\"/>"
                        "</policy></busconfig>"));
        SpawnOptions options;
        options.program = "dbus-daemon";
        // --print-address=1 writes the bus address to standard output, which is piped here;
        // --nofork keeps the daemon as this child.
        options.arguments = {"--nofork", "--print-address=1", "--config-file=" + config.string()};
        options.standard_output = StreamTarget::Pipe;
        daemon_ = ChildProcess::spawn(options);
        // If the spawn fails, the address stays empty, which the test checks.
        if (!daemon_) return;
        std::array<std::byte, 256> buffer;
        // Reads in chunks until the first newline; end of output or a read error returns with
        // whatever has arrived.
        while (address_.find('\n') == std::string::npos) {
            auto count = daemon_->standard_output().read(buffer);
            if (!count || *count == 0) return;
            address_.append(reinterpret_cast<const char*>(buffer.data()), *count);
        }
        // Keeps only the address and drops the newline.
        address_.resize(address_.find('\n'));
    }
    const std::string& address() const { return address_; }

private:
    // Members are destroyed in reverse order, so daemon_ goes before folder_.
    ScratchFolder folder_;
    std::optional<ChildProcess> daemon_;
    std::string address_;
};

// A stand-in file manager on its own thread and main context: records the arguments of each
// ShowItems call.
class FakeFileManager {
public:
    // thread_ is declared last, so the mutex, condition variable and state already exist when
    // serve starts. The constructor blocks until serve leaves starting.
    explicit FakeFileManager(const std::string& address) : thread_([this, address] { serve(address); }) {
        std::unique_lock lock(mutex_);
        ready_changed_.wait(lock, [this] { return state_ != State::starting; });
    }
    // The quit is queued on the server's own context so that it runs on that thread. When loop_ is
    // null, serve never started a loop and returns on its own, and join simply waits for it.
    ~FakeFileManager() {
        // loop_ is assigned before the locked state change that the constructor waited for, so its
        // value is visible here.
        if (loop_ != nullptr) {
            g_main_context_invoke(
                context_,
                [](gpointer loop) {
                    g_main_loop_quit(static_cast<GMainLoop*>(loop));
                    return G_SOURCE_REMOVE;
                },
                loop_);
        }
        thread_.join();
    }
    // state_ no longer changes once the constructor has returned.
    bool serving() const { return state_ == State::serving; }
    // Returns a copy under the lock, because the handler appends from the server thread.
    std::vector<std::string> calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    enum class State { starting, serving, failed };

    void serve(const std::string& address) {
        context_ = g_main_context_new();
        // Making this context the thread default ties the connection's method dispatch to this
        // thread's loop instead of the test thread.
        g_main_context_push_thread_default(context_);
        // Authenticates and registers on the bus as a client; returns null on failure, which leads
        // to the failed state.
        GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        // Declares one method, ShowItems, with an array of URIs and a startup id.
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(
            "<node><interface name='org.freedesktop.FileManager1'><method name='ShowItems'>"
            "<arg type='as' name='URIs' direction='in'/><arg type='s' name='StartupId' direction='in'/>"
            "</method></interface></node>",
            nullptr);
        static const GDBusInterfaceVTable vtable = {
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
               GDBusMethodInvocation* invocation, gpointer self) {
                gchar* printed = g_variant_print(parameters, FALSE);
                {
                    auto* manager = static_cast<FakeFileManager*>(self);
                    std::lock_guard lock(manager->mutex_);
                    manager->calls_.emplace_back(printed);
                }
                g_free(printed);
                g_dbus_method_invocation_return_value(invocation, nullptr);
            },
            nullptr,
            nullptr,
            {}};
        // A registration id of 0 means the object was not registered.
        bool registered = connection != nullptr &&
                          g_dbus_connection_register_object(connection, "/org/freedesktop/FileManager1",
                                                            node->interfaces[0], &vtable, this, nullptr, nullptr) != 0;
        // A non-null result only means RequestName was answered; the reply value itself is not
        // examined.
        GVariant* owned = registered
                              ? g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                            "org.freedesktop.DBus", "RequestName",
                                                            g_variant_new("(su)", "org.freedesktop.FileManager1", 4u),
                                                            nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr)
                              : nullptr;
        if (owned != nullptr) {
            g_variant_unref(owned);
            // The loop exists only when serving, and the destructor relies on that.
            loop_ = g_main_loop_new(context_, FALSE);
        }
        {
            std::lock_guard lock(mutex_);
            // Set under the lock before notifying, so the constructor's predicate sees the change.
            state_ = owned != nullptr ? State::serving : State::failed;
        }
        ready_changed_.notify_all();
        // Runs until the destructor's queued quit.
        if (loop_ != nullptr) g_main_loop_run(loop_);
        if (loop_ != nullptr) g_main_loop_unref(loop_);
        // Teardown runs in reverse order of setup, and the context is popped on the same thread
        // that pushed it.
        if (connection != nullptr) {
            g_dbus_connection_close_sync(connection, nullptr, nullptr);
            g_object_unref(connection);
        }
        g_dbus_node_info_unref(node);
        g_main_context_pop_thread_default(context_);
        g_main_context_unref(context_);
    }

    std::mutex mutex_;
    std::condition_variable ready_changed_;
    State state_ = State::starting;
    std::vector<std::string> calls_;
    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    std::thread thread_;
};

TEST(ShowItemsInFileManager, asks_the_file_manager_for_exactly_one_uri_and_no_startup_id) {
    PrivateBus bus;
    if (bus.address().empty()) GTEST_FAIL() << "dbus-daemon could not be started";
    ScopedEnvironment session("DBUS_SESSION_BUS_ADDRESS", bus.address());
    // Before any owner of FileManager1 exists, the call has to fail.
    EXPECT_FALSE(desktop::show_items_in_file_manager("file:///tmp/before-the-file-manager-runs"));

    FakeFileManager file_manager(bus.address());
    ASSERT_TRUE(file_manager.serving());
    SystemOpener opener;
    EXPECT_TRUE(opener.show_in_folder("/home/ana/Meine Ergebnisse/Bericht März.pdf"));
    // Exactly one call, with one percent-encoded URI and an empty startup id.
    EXPECT_EQ(file_manager.calls(),
              std::vector<std::string>{"(['file:///home/ana/Meine%20Ergebnisse/Bericht%20M%C3%A4rz.pdf'], '')"});
}

}  // namespace
}  // namespace larkspire::platform
