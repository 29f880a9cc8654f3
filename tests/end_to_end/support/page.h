// The window as a person meets it: fields found by their visible labels, buttons by their names,
// texts read off the screen. No test ids: what a person cannot see, the roads cannot use either.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "webdriver_client.h"

namespace larkspire::testing {

using namespace std::chrono_literals;

class Page {
public:
    explicit Page(WebDriverSession& session) : session_(&session) {}

    // The visible text of the whole window.
    [[nodiscard]] std::string text() const;
    // Waits until the visible text contains `text` (true) or the time is up (false).
    bool wait_for_text(const std::string& text, std::chrono::milliseconds limit = 60s) const;
    bool wait_until_gone(const std::string& text, std::chrono::milliseconds limit = 60s) const;

    // Types into the control that the label `label` names (its text before any "optional"), in place
    // of what it holds. Answers false when no such field shows within the time, or when a text field
    // does not hold `text` afterwards.
    bool fill(const std::string& label, const std::string& text);
    // The current value of the control named by `label` ("" when none shows).
    [[nodiscard]] std::string value_of(const std::string& label) const;
    // Ticks or clears the checkbox of `label`.
    bool set_checked(const std::string& label, bool checked);
    // Picks the entry `choice` of the drop-down list named by `label`.
    bool choose(const std::string& label, const std::string& choice);
    // Presses the control named by `label` (a path chooser's button, for instance).
    bool press_labelled(const std::string& label);
    // Presses the button named `name` (its text or accessible name) once it shows and is enabled.
    bool press(const std::string& name, std::chrono::milliseconds limit = 30s);
    // Presses the card (a button) that shows `name` as one of its lines.
    bool press_card(const std::string& name);
    // The whole text of that card ("" when none shows).
    [[nodiscard]] std::string card_text(const std::string& name) const;
    [[nodiscard]] bool has_button(const std::string& name) const;
    [[nodiscard]] bool button_enabled(const std::string& name) const;
    // Opens the disclosure whose summary reads `summary`.
    bool open_disclosure(const std::string& summary);
    // Presses the key Enter in the control named by `label`.
    bool press_enter_in(const std::string& label);
    // Texts of the notices (role alert or status) in screen order.
    [[nodiscard]] std::vector<std::string> notices() const;

    // From now on, notes every line of text that shows, however briefly (until the page reloads).
    void start_noting_texts();
    // Whether `text` showed as a line (or within one) since `start_noting_texts`.
    [[nodiscard]] bool has_shown(const std::string& text) const;

    // A PNG of the window's content; false when the driver gives none.
    bool screenshot(const std::filesystem::path& file) const;

private:
    // The element reference of the first visible control of `kind` ("field", "button" or "card") named
    // `name`, waiting up to `limit`; empty when none.
    [[nodiscard]] std::string find(const std::string& kind, const std::string& name,
                                   std::chrono::milliseconds limit) const;
    bool click(const std::string& element);
    [[nodiscard]] std::string value_of_element(const std::string& element) const;
    // Types `keys` (characters and the driver's key codes) into `element`.
    bool send_keys(const std::string& element, const std::string& keys);

    WebDriverSession* session_;
};

}  // namespace larkspire::testing
