// The program as WebDriver drives it in the window tests: the real start-up, with the fixture pages
// instead of the interface, WebDriver allowed, and two test commands beside the program's own.
// Built twice: under the production policy, and under the development policy of a development run
// (LARKSPIRE_AUTOMATED_DEVELOPMENT_POLICY).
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

using larkspire::shell::CommandCall;
using larkspire::shell::Dispatch;

// test_echo {value}: answers the value. test_channel {count, onEvent, size?}: sends 0..count-1 (with
// a size: count texts of that many letters) on the channel from a task thread, then answers count.
// test_channel_values {values, onEvent}: sends each of the values, then answers their number.
// test_heap_in_use: the C heap's bytes in use.
Dispatch test_commands(CommandCall& call) {
    if (call.command == "test_echo") {
        auto value = call.arguments.member(call.command, "value");
        if (!value)
            call.responder->reject(value.error());
        else
            call.responder->resolve(**value);
        return Dispatch::Handled;
    }
    if (call.command == "test_channel") {
        std::thread([call = std::move(call)]() mutable {
            auto count = call.arguments.member(call.command, "count");
            auto reference = call.arguments.member(call.command, "onEvent");
            if (!count || !reference) return call.responder->reject("bad test_channel call");
            auto channel = call.app->channel(**reference);
            if (!channel) return call.responder->reject(channel.error());
            const int total = (*count)->get<int>();
            // With a size: texts of that many letters instead of the numbers.
            const auto size = call.arguments.member(call.command, "size");
            const std::string text(size ? (*size)->get<std::size_t>() : 0, 'x');
            for (int i = 0; i < total; ++i) (void)(*channel)->send(size ? nlohmann::json(text) : nlohmann::json(i));
            channel->reset();
            call.responder->resolve(total);
        }).detach();
        return Dispatch::Handled;
    }
    if (call.command == "test_channel_values") {
        std::thread([call = std::move(call)]() mutable {
            auto values = call.arguments.member(call.command, "values");
            auto reference = call.arguments.member(call.command, "onEvent");
            if (!values || !reference || !(*values)->is_array()) return call.responder->reject("bad call");
            auto channel = call.app->channel(**reference);
            if (!channel) return call.responder->reject(channel.error());
            for (const auto& value : **values) (void)(*channel)->send(value);
            channel->reset();
            call.responder->resolve((*values)->size());
        }).detach();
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
