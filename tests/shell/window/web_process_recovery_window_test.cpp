// A window whose page's web process ends, in this process (no WebDriver): the page is loaded again
// and answers; when the process keeps ending, the window shows its native message instead.
#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "common/user_message.h"
#include "main_loop.h"
#include "shell/webkitgtk/web_process_recovery.h"

namespace larkspire::shell {
namespace {

using testing::run_until;

// The page that the window loads, again after each end of its web process.
constexpr const char* start_address = "data:text/html,<!doctype html><title>start</title><p id=p>answering</p>";

// A toplevel window whose view is reloaded whenever its web process ends. It counts finished loads
// and give-ups, and the tests wait on those two counters through run_until.
class RecoveringWindow {
public:
    // The load-changed handler is connected before the first load_uri, so loads counts every
    // finished load, the first one included.
    RecoveringWindow() {
        view = WEBKIT_WEB_VIEW(webkit_web_view_new());
        g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
        window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_title(GTK_WINDOW(window), "Recovering");
        gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
        // The callback only counts, so a test can check when the recovery gives up: after the user
        // closes its message, not when the message appears.
        reload_when_web_process_ends(view, start_address, ReloadPolicy(), [this] { ++given_up; });
        gtk_widget_show_all(window);
        webkit_web_view_load_uri(view, start_address);
    }
    RecoveringWindow(const RecoveringWindow&) = delete;
    RecoveringWindow& operator=(const RecoveringWindow&) = delete;
    // Destroying the window also destroys the view it contains.
    ~RecoveringWindow() { gtk_widget_destroy(window); }

    // What the page's script answers, or "" when the page does not answer.
    std::string ask_page() {
        // The callback writes through pointers into this stack frame. run_until keeps ask_page
        // waiting until finished is set.
        std::string answer;
        bool finished = false;
        struct Ask {
            std::string* answer;
            bool* finished;
        } ask{&answer, &finished};
        webkit_web_view_evaluate_javascript(
            view, "document.getElementById('p').textContent", -1, nullptr, nullptr, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                auto* asked = static_cast<Ask*>(data);
                // When the evaluation fails, for example while no page answers, answer stays
                // empty. finished is set either way, so the wait ends.
                if (JSCValue* value =
                        webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr)) {
                    gchar* text = jsc_value_to_string(value);
                    *asked->answer = text;
                    g_free(text);
                    g_object_unref(value);
                }
                *asked->finished = true;
            },
            &ask);
        // The failure is recorded but the test goes on; the empty answer then fails its
        // comparison.
        if (!run_until([&] { return finished; })) ADD_FAILURE() << "the page's answer did not come";
        return answer;
    }

    // The message dialogs over this window.
    std::vector<GtkMessageDialog*> messages() const {
        std::vector<GtkMessageDialog*> found;
        // gtk_window_list_toplevels does not reference the windows, so only the list itself is
        // freed.
        GList* toplevels = gtk_window_list_toplevels();
        // A dialog must be a message dialog, transient for this window and visible to count. A
        // dialog hidden or destroyed after its response therefore no longer counts.
        for (GList* item = toplevels; item != nullptr; item = item->next)
            if (GTK_IS_MESSAGE_DIALOG(item->data) &&
                gtk_window_get_transient_for(GTK_WINDOW(item->data)) == GTK_WINDOW(window) &&
                gtk_widget_get_visible(GTK_WIDGET(item->data)))
                found.push_back(GTK_MESSAGE_DIALOG(item->data));
        g_list_free(toplevels);
        return found;
    }

    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    int loads = 0;
    int given_up = 0;

private:
    // Only finished loads count. The initial load makes 1, and each reload after an end adds 1.
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
        if (event == WEBKIT_LOAD_FINISHED) ++static_cast<RecoveringWindow*>(data)->loads;
    }
};

// Copies a string property of the dialog; a null property comes back as "".
std::string text_property(GtkMessageDialog* dialog, const char* name) {
    gchar* value = nullptr;
    g_object_get(dialog, name, &value, nullptr);
    std::string text = value ? value : "";
    g_free(value);
    return text;
}

class WebProcessRecovery : public ::testing::Test {
protected:
    // gtk_init_check runs once for the whole suite. Without a display it answers false, and each
    // test then fails in SetUp instead of crashing in GTK.
    static void SetUpTestSuite() { display = gtk_init_check(nullptr, nullptr); }
    void SetUp() override { ASSERT_TRUE(display) << "no display: run under xvfb-run"; }
    static inline bool display = false;
};

// The first load gives loads 1; ends 1 and 2 must bring loads to 2 and then 3. Two ends stay below
// the three that raise the message.
TEST_F(WebProcessRecovery, loads_the_page_again_after_its_web_process_ended_and_the_page_answers) {
    RecoveringWindow window;
    ASSERT_TRUE(run_until([&] { return window.loads == 1; })) << "the first load did not finish";
    ASSERT_EQ(window.ask_page(), "answering");
    for (int end = 1; end <= 2; ++end) {
        webkit_web_view_terminate_web_process(window.view);
        ASSERT_TRUE(run_until([&] { return window.loads == end + 1; })) << "no load after end " << end;
        EXPECT_EQ(window.ask_page(), "answering") << "after end " << end;
    }
    EXPECT_TRUE(window.messages().empty());
    EXPECT_EQ(window.given_up, 0);
}

// Ends 1 and 2 reload, taking loads to 3. The third end, coming within well under a minute, must
// show the message instead of a fourth load.
TEST_F(WebProcessRecovery, shows_its_message_at_the_third_end_within_a_minute_and_gives_up_when_it_is_closed) {
    RecoveringWindow window;
    ASSERT_TRUE(run_until([&] { return window.loads == 1; })) << "the first load did not finish";
    for (int end = 1; end <= 2; ++end) {
        webkit_web_view_terminate_web_process(window.view);
        ASSERT_TRUE(run_until([&] { return window.loads == end + 1; })) << "no load after end " << end;
    }
    webkit_web_view_terminate_web_process(window.view);
    ASSERT_TRUE(run_until([&] { return !window.messages().empty(); })) << "no message after the third end";
    auto shown = window.messages();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(text_property(shown[0], "text"), messages::interface_keeps_failing);
    EXPECT_EQ(text_property(shown[0], "secondary-text"), messages::interface_keeps_failing_detail);
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(shown[0])), "Recovering");
    EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(shown[0])));
    EXPECT_EQ(window.given_up, 0) << "given up before the user closed the message";

    // No fourth load comes meanwhile: the window has stopped trying.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    // The condition depends only on time, so this just runs the loop for 2 s and gives any late
    // reload the chance to show.
    run_until([&] { return std::chrono::steady_clock::now() > until; });
    EXPECT_EQ(window.loads, 3);

    // gtk_dialog_response emits "response" at once, so the give-up count and the closed dialog can
    // be checked right after it.
    gtk_dialog_response(GTK_DIALOG(shown[0]), GTK_RESPONSE_CLOSE);
    EXPECT_EQ(window.given_up, 1);
    EXPECT_TRUE(window.messages().empty());
}

}  // namespace
}  // namespace larkspire::shell
