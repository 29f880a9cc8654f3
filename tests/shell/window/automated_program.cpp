// The program as WebDriver drives it in the window tests: the real start-up, with the fixture pages
// instead of the interface, WebDriver allowed, and two test commands beside the program's own.
// Built twice: under the production policy, and under the development policy of a development run
// (LARKSPIRE_AUTOMATED_DEVELOPMENT_POLICY).
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "app/startup.h"
#include "fixture_assets.h"

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's allocator (its header does not come with GCC).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

namespace {

// Bytes the program has allocated from the C heap and not freed.
std::size_t heap_in_use() {
#if defined(__SANITIZE_ADDRESS__)
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}

// The channel buffers process `pid` has mapped, by their inode numbers.
nlohmann::json channel_buffers_mapped_by(const std::string& pid) {
    std::set<unsigned long> inodes;
    std::ifstream maps("/proc/" + pid + "/maps");
    for (std::string line; std::getline(maps, line);) {
        if (line.find("/memfd:larkspire-channel-batch") == std::string::npos) continue;
        std::istringstream fields(line);
        std::string range, permissions, offset, device;
        unsigned long inode = 0;
        fields >> range >> permissions >> offset >> device >> inode;
        inodes.insert(inode);
    }
    return inodes;
}

// This program's web processes: the descendants WebKit named so.
std::vector<std::string> web_processes() {
    std::map<std::string, std::string> parents;
    std::vector<std::string> named;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::ifstream stat(entry.path() / "stat");
        std::string text;
        if (!std::getline(stat, text) || text.rfind(')') == std::string::npos) continue;
        const std::string pid = entry.path().filename();
        std::istringstream rest(text.substr(text.rfind(')') + 2));
        std::string state, parent;
        rest >> state >> parent;
        parents[pid] = parent;
        if (text.find("(WebKitWebProces") != std::string::npos) named.push_back(pid);
    }
    std::vector<std::string> ours;
    const std::string self = std::to_string(::getpid());
    for (const auto& pid : named)
        for (std::string at = pid; parents.contains(at) && at != "1"; at = parents[at])
            if (parents[at] == self) {
                ours.push_back(pid);
                break;
            }
    return ours;
}

using larkspire::shell::CommandCall;
using larkspire::shell::Dispatch;

// What a channel command answers; nothing for a bad call.
using ChannelAnswer = std::optional<nlohmann::json>;

// On a task thread of its own, as a command's sends are: opens the call's channel `onEvent`, lets
// `send_all` send on it, ends it and answers what `send_all` answers.
template <class SendAll>
void send_on_channel(CommandCall& call, SendAll send_all) {
    std::thread([call = std::move(call), send_all = std::move(send_all)]() mutable {
        auto reference = call.arguments.member(call.command, "onEvent");
        if (!reference) return call.responder->reject("bad " + call.command + " call");
        auto channel = call.app->channel(**reference);
        if (!channel) return call.responder->reject(channel.error());
        const ChannelAnswer answer = send_all(call, **channel);
        channel->reset();
        if (!answer) return call.responder->reject("bad " + call.command + " call");
        call.responder->resolve(*answer);
    }).detach();
}

// Watches of page ends that test_watch_page_end started, and the names of those called.
struct PageEnds {
    std::mutex mutex;
    std::vector<larkspire::shell::PageWatch> watches;
    std::vector<std::string> ended;
};
PageEnds& page_ends() {
    static PageEnds ends;
    return ends;
}

// Each window's page is asked to call test_echo through its bridge; the call answers every page's
// answer (or its error) once all have come. A page still loading into a new web process may never
// answer a script it was handed: after 10 s the calls are cancelled and answer an error, so the
// test asks again instead of waiting for ever.
struct PagesAsked {
    CommandCall call;
    nlohmann::json answers = nlohmann::json::array();
    int waiting = 0;
    GCancellable* cancellable = g_cancellable_new();
    guint time_out = 0;
    ~PagesAsked() {
        if (time_out != 0) g_source_remove(time_out);
        g_object_unref(cancellable);
    }
};

void page_answered(GObject* view, GAsyncResult* result, gpointer data) {
    auto* asked = static_cast<PagesAsked*>(data);
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
    if (value != nullptr) {
        gchar* text = jsc_value_to_json(value, 0);
        asked->answers.push_back(text ? nlohmann::json::parse(text, nullptr, false) : nlohmann::json());
        g_free(text);
        g_object_unref(value);
    } else {
        asked->answers.push_back({{"error", error ? error->message : "no answer"}});
    }
    if (error != nullptr) g_error_free(error);
    if (--asked->waiting > 0) return;
    asked->call.responder->resolve(asked->answers);
    delete asked;
}

void ask_every_page(CommandCall call) {
    auto* asked = new PagesAsked{std::move(call)};
    std::vector<WebKitWebView*> views;
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* item = toplevels; item != nullptr; item = item->next)
        if (GtkWidget* child = gtk_bin_get_child(GTK_BIN(item->data)); child && WEBKIT_IS_WEB_VIEW(child))
            views.push_back(WEBKIT_WEB_VIEW(child));
    g_list_free(toplevels);
    asked->waiting = static_cast<int>(views.size());
    if (views.empty()) {
        asked->call.responder->resolve(asked->answers);
        delete asked;
        return;
    }
    asked->time_out = g_timeout_add_seconds(
        10,
        [](gpointer data) -> gboolean {
            auto* waiting = static_cast<PagesAsked*>(data);
            waiting->time_out = 0;
            g_cancellable_cancel(waiting->cancellable);
            return G_SOURCE_REMOVE;
        },
        asked);
    for (WebKitWebView* view : views)
        webkit_web_view_call_async_javascript_function(
            view, "return await window.__shell.invoke('test_echo', { value: 'answering' });", -1, nullptr, nullptr,
            nullptr, asked->cancellable, page_answered, asked);
}

// test_echo {value}: answers the value. test_channel {count, onEvent, size?}: sends 0..count-1 (with
// a size: count texts of that many letters) on the channel from a task thread, then answers count.
// test_channel_values {values, onEvent}: sends each of the values, then answers their number.
// test_channel_sizes {sizes, onEvent}: sends a text of each size, the n-th of the letter 'a' + n % 26.
// test_heap_in_use: the C heap's bytes in use.
// test_channel_buffers: the channel buffers mapped, {program: [INODE...], page: [INODE...]}.
// test_web_processes: the program's web processes, by their ids. test_pages_answer: what the page
// of each window answers when it calls test_echo through its bridge, in no order.
// test_watch_page_end {name}: watches the calling page's end under that name. test_pages_ended:
// the names of the watches called so far.
Dispatch test_commands(CommandCall& call) {
    if (call.command == "test_watch_page_end") {
        auto name = call.arguments.member(call.command, "name");
        if (!name || !(*name)->is_string()) {
            call.responder->reject("bad test_watch_page_end call");
            return Dispatch::Handled;
        }
        auto watch = call.app->watch_page_end([name = (*name)->get<std::string>()] {
            std::lock_guard lock(page_ends().mutex);
            page_ends().ended.push_back(name);
        });
        std::lock_guard lock(page_ends().mutex);
        page_ends().watches.push_back(std::move(watch));
        call.responder->resolve(nullptr);
        return Dispatch::Handled;
    }
    if (call.command == "test_pages_ended") {
        std::lock_guard lock(page_ends().mutex);
        call.responder->resolve(page_ends().ended);
        return Dispatch::Handled;
    }
    if (call.command == "test_echo") {
        auto value = call.arguments.member(call.command, "value");
        if (!value)
            call.responder->reject(value.error());
        else
            call.responder->resolve(**value);
        return Dispatch::Handled;
    }
    if (call.command == "test_channel") {
        send_on_channel(call, [](const CommandCall& task, larkspire::ProgressSink& channel) -> ChannelAnswer {
            auto count = task.arguments.member(task.command, "count");
            if (!count) return std::nullopt;
            const int total = (*count)->get<int>();
            // With a size: texts of that many letters instead of the numbers.
            const auto size = task.arguments.member(task.command, "size");
            const std::string text(size ? (*size)->get<std::size_t>() : 0, 'x');
            for (int i = 0; i < total; ++i) (void)channel.send(size ? nlohmann::json(text) : nlohmann::json(i));
            return total;
        });
        return Dispatch::Handled;
    }
    if (call.command == "test_channel_values") {
        send_on_channel(call, [](const CommandCall& task, larkspire::ProgressSink& channel) -> ChannelAnswer {
            auto values = task.arguments.member(task.command, "values");
            if (!values || !(*values)->is_array()) return std::nullopt;
            for (const auto& value : **values) (void)channel.send(value);
            return (*values)->size();
        });
        return Dispatch::Handled;
    }
    if (call.command == "test_channel_sizes") {
        send_on_channel(call, [](const CommandCall& task, larkspire::ProgressSink& channel) -> ChannelAnswer {
            auto sizes = task.arguments.member(task.command, "sizes");
            if (!sizes || !(*sizes)->is_array()) return std::nullopt;
            std::size_t sent = 0;
            for (const auto& size : **sizes)
                (void)channel.send(std::string(size.get<std::size_t>(), static_cast<char>('a' + sent++ % 26)));
            return sent;
        });
        return Dispatch::Handled;
    }
    if (call.command == "test_channel_buffers") {
        nlohmann::json page = nlohmann::json::array();
        for (const auto& pid : web_processes())
            for (const auto& inode : channel_buffers_mapped_by(pid)) page.push_back(inode);
        call.responder->resolve({{"program", channel_buffers_mapped_by("self")}, {"page", page}});
        return Dispatch::Handled;
    }
    if (call.command == "test_web_processes") {
        nlohmann::json pids = nlohmann::json::array();
        for (const auto& pid : web_processes()) pids.push_back(std::stoi(pid));
        call.responder->resolve(pids);
        return Dispatch::Handled;
    }
    if (call.command == "test_pages_answer") {
        ask_every_page(std::move(call));
        return Dispatch::Handled;
    }
    if (call.command == "test_heap_in_use") {
        call.responder->resolve(heap_in_use());
        return Dispatch::Handled;
    }
    return Dispatch::Declined;
}

}  // namespace

int main() {
    larkspire::prepare_main_thread();
    larkspire::StartupOptions options;
    options.allow_automation = true;
    options.extra_commands = test_commands;
#if defined(LARKSPIRE_AUTOMATED_DEVELOPMENT_POLICY)
    options.interface_source = larkspire::shell::InterfaceSource::EmbeddedDevelopment;
#endif
    larkspire::run_with(larkspire::testing::fixture_asset_table(), std::move(options));
}
