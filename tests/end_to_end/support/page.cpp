/*
 * Drives the program's window through a WebDriver session the way a person would. Every lookup
 * goes through find, which reruns find_script in the page through poll until it returns an element
 * or the limit passes. The element references it returns feed the click, key and value commands
 * below. Reads go through scripts run in the page, and actions through the session's element
 * endpoints. click and send_keys report failure only when the driver answers with an error object.
 * has_shown answers true only after start_noting_texts has run.
 */
#include "page.h"

#include <glib.h>

#include <fstream>
#include <memory>
#include <thread>

namespace larkspire::testing {

namespace {

// Key under which the driver wraps an element reference in JSON, both in what scripts return and
// in the arguments passed back to them.
constexpr const char* element_key = "element-6066-11e4-a52e-4f735466cecf";

// The driver's codes for keys that have no character (UTF-8 of U+E000, U+E003, U+E007, U+E009).
constexpr const char* release_modifiers = "\xEE\x80\x80";
constexpr const char* backspace = "\xEE\x80\x83";
constexpr const char* enter = "\xEE\x80\x87";
constexpr const char* control = "\xEE\x80\x89";

// Finds a control as a person names it. Labels are compared with blanks folded; a field's label may
// carry a marker ("optional") in an element of its own after its text. Only what is shown counts.
constexpr const char* find_script = R"JS(
const [kind, name] = arguments;
const fold = (text) => (text || "").replace(/\s+/g, " ").trim();
const shown = (element) => !!(element.offsetWidth || element.offsetHeight || element.getClientRects().length);
if (kind === "field") {
  for (const label of document.querySelectorAll("label")) {
    const text = fold(label.textContent);
    const own = fold([...label.childNodes].filter((node) => node.nodeType === Node.TEXT_NODE).map((node) => node.textContent).join(" "));
    if ((text === name || own === name) && label.control && shown(label.control)) return label.control;
  }
  return null;
}
if (kind === "button") {
  for (const element of document.querySelectorAll("button, [role=button], summary")) {
    const label = fold(element.getAttribute("aria-label")) || fold(element.innerText);
    if (label === name && shown(element)) return element;
  }
  return null;
}
if (kind === "card") {
  for (const element of document.querySelectorAll("button")) {
    if (element.innerText.split("\n").map(fold).includes(name) && shown(element)) return element;
  }
  return null;
}
return null;
)JS";

// Empty for anything that is not an element, such as the null that find_script or the option
// lookup returns.
std::string reference_of(const nlohmann::json& value) {
    if (value.is_object() && value.contains(element_key)) return value[element_key].get<std::string>();
    return {};
}

// Checks at least once even with a zero limit, then again every 100 ms; a limit of 0 therefore
// means a single try.
template <class Check>
bool poll(std::chrono::milliseconds limit, Check check) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (true) {
        if (check()) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(100ms);
    }
}

}  // namespace

std::string Page::text() const {
    // Empty when the page has no body yet or the driver returns something other than a string.
    auto text = session_->execute("return document.body ? document.body.innerText : '';");
    return text.is_string() ? text.get<std::string>() : std::string();
}

bool Page::wait_for_text(const std::string& wanted, std::chrono::milliseconds limit) const {
    return poll(limit, [&] { return text().find(wanted) != std::string::npos; });
}

bool Page::wait_until_gone(const std::string& unwanted, std::chrono::milliseconds limit) const {
    return poll(limit, [&] { return text().find(unwanted) == std::string::npos; });
}

std::string Page::find(const std::string& kind, const std::string& name, std::chrono::milliseconds limit) const {
    std::string element;
    poll(limit, [&] {
        // Reruns the whole search on each try, so an element that appears late or is redrawn is
        // found again.
        element = reference_of(session_->execute(find_script, {kind, name}));
        return !element.empty();
    });
    return element;
}

bool Page::click(const std::string& element) {
    auto clicked = session_->command("POST", "/element/" + element + "/click", nlohmann::json::object());
    return !(clicked.is_object() && clicked.contains("error"));
}

bool Page::fill(const std::string& label, const std::string& text) {
    // Waits up to 10 s for the field to show.
    const std::string element = find("field", label, 10s);
    if (element.empty()) return false;
    // Only plain text reads back as typed: a date field shows "03/31/2026" but holds "2026-03-31".
    auto reads_back = session_->execute(
        "const field = arguments[0];"
        "return field.tagName === 'TEXTAREA' || ['text', 'password', 'email', 'search', 'url', 'tel', 'number']"
        ".includes(field.type);",
        {{{element_key, element}}});
    // Any answer other than JSON true, including an error, takes the driver-clear path, and there
    // the typed text is not checked afterwards.
    if (reads_back != true) {
        session_->command("POST", "/element/" + element + "/clear", nlohmann::json::object());
        return send_keys(element, text);
    }
    // The driver's own clear sets the value behind the page's back: the page keeps the old text in its
    // state and may draw it again before the first key arrives. Keys (Control+A, Backspace) keep both
    // in step, as a person's do; another try mends a field that still reads wrong.
    const std::string select_all_and_erase = std::string(control) + "a" + release_modifiers + backspace;
    // Erasing is skipped when the field is already empty. An attempt succeeds only when the value
    // reads back exactly as text, and three misses give false.
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (!value_of_element(element).empty() && !send_keys(element, select_all_and_erase)) return false;
        if (send_keys(element, text) && value_of_element(element) == text) return true;
    }
    return false;
}

std::string Page::value_of(const std::string& label) const {
    // No waiting: a field that is not shown yet gives "".
    const std::string element = find("field", label, 0ms);
    return element.empty() ? std::string() : value_of_element(element);
}

std::string Page::value_of_element(const std::string& element) const {
    auto value = session_->execute("return arguments[0].value;", {{{element_key, element}}});
    return value.is_string() ? value.get<std::string>() : std::string();
}

bool Page::send_keys(const std::string& element, const std::string& keys) {
    auto typed = session_->command("POST", "/element/" + element + "/value", {{"text", keys}});
    return !(typed.is_object() && typed.contains("error"));
}

bool Page::set_checked(const std::string& label, bool checked) {
    const std::string element = find("field", label, 10s);
    if (element.empty()) return false;
    auto state = session_->execute("return arguments[0].checked;", {{{element_key, element}}});
    // Clicks only when the state differs; a non-boolean answer, such as from a control without
    // checked, still leads to a click.
    if (state.is_boolean() && state.get<bool>() == checked) return true;
    return click(element);
}

bool Page::choose(const std::string& label, const std::string& choice) {
    const std::string element = find("field", label, 10s);
    if (element.empty()) return false;
    // Options match on their trimmed text exactly; the list is clicked open before the option is
    // clicked.
    auto option = reference_of(session_->execute(
        "return [...arguments[0].options].find((option) => option.textContent.trim() === arguments[1]) || null;",
        {{{element_key, element}}, choice}));
    return !option.empty() && click(element) && click(option);
}

bool Page::press_labelled(const std::string& label) {
    const std::string element = find("field", label, 10s);
    return !element.empty() && click(element);
}

bool Page::press(const std::string& name, std::chrono::milliseconds limit) {
    std::string element;
    // A shown but disabled button keeps the wait going; the press fails if the button never
    // enables within limit.
    bool enabled = poll(limit, [&] {
        element = find("button", name, 0ms);
        if (element.empty()) return false;
        auto disabled = session_->execute("return arguments[0].disabled === true;", {{{element_key, element}}});
        // Compared with JSON false, so an error reply counts as not enabled.
        return disabled == false;
    });
    return enabled && click(element);
}

bool Page::press_card(const std::string& name) {
    const std::string element = find("card", name, 10s);
    return !element.empty() && click(element);
}

std::string Page::card_text(const std::string& name) const {
    const std::string element = find("card", name, 10s);
    if (element.empty()) return {};
    auto text = session_->execute("return arguments[0].innerText;", {{{element_key, element}}});
    return text.is_string() ? text.get<std::string>() : std::string();
}

bool Page::has_button(const std::string& name) const { return !find("button", name, 0ms).empty(); }

bool Page::button_enabled(const std::string& name) const {
    const std::string element = find("button", name, 0ms);
    if (element.empty()) return false;
    return session_->execute("return arguments[0].disabled === true;", {{{element_key, element}}}) == false;
}

// Works because find_script treats summary elements as buttons.
bool Page::open_disclosure(const std::string& summary) { return press(summary, 10s); }

bool Page::press_enter_in(const std::string& label) {
    const std::string element = find("field", label, 10s);
    // Sends the driver's Enter key code to the field, as a key press.
    return !element.empty() && send_keys(element, enter);
}

std::vector<std::string> Page::notices() const {
    // Notices in document order; empty ones are dropped.
    auto texts = session_->execute(
        "return [...document.querySelectorAll('[role=alert], [role=status]')].map((n) => n.innerText.trim())"
        ".filter((t) => t.length > 0);");
    std::vector<std::string> found;
    if (texts.is_array())
        for (const auto& text : texts)
            if (text.is_string()) found.push_back(text.get<std::string>());
    return found;
}

void Page::start_noting_texts() {
    // The Set lives on window, so a reload drops it and has_shown then answers false. Lines are
    // noted trimmed, and the observer catches text that shows and vanishes between polls.
    session_->execute(R"JS(
        const seen = (window.__roadSeen = new Set());
        const note = () => { for (const line of document.body.innerText.split("\n")) seen.add(line.trim()); };
        note();
        new MutationObserver(note).observe(document.body, { subtree: true, childList: true, characterData: true });
    )JS");
}

bool Page::has_shown(const std::string& text) const {
    // Substring match against every noted line; false when noting never started.
    return session_->execute("return [...(window.__roadSeen || [])].some((line) => line.includes(arguments[0]));",
                             {text}) == true;
}

bool Page::screenshot(const std::filesystem::path& file) const {
    auto image = session_->command("GET", "/screenshot");
    if (!image.is_string()) return false;
    gsize length = 0;
    // The driver answers in base64; the unique_ptr frees the decoded buffer with g_free.
    std::unique_ptr<guchar, decltype(&g_free)> png(g_base64_decode(image.get<std::string>().c_str(), &length), &g_free);
    // An empty or undecodable answer writes no file.
    if (length == 0) return false;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(png.get()), static_cast<std::streamsize>(length));
    return true;
}

}  // namespace larkspire::testing
