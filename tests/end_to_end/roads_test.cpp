// The main road end to end: a person signs in, picks an automation, fills its form, runs it and
// opens its results, in the program itself, against the local backend with its demo data. Each
// road is one ctest test (tests/end_to_end/CMakeLists.txt) in a private world of its own.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <regex>
#include <thread>

#include "desktop_session.h"
#include "keyring.h"
#include "road.h"
#include "testing/file_text.h"

namespace larkspire::testing {
namespace {

using Roads = Road;

// The sign-in screen's lead text. The roads wait for it to know the sign-in screen is up, and the
// restart check watches for it to catch even a brief showing.
constexpr const char* sign_in_line = "Melden Sie sich mit Ihrer E-Mail-Adresse und Ihrem Passwort an.";
// The automation list's heading. The roads wait for it as the sign that the shell has loaded after
// sign-in, or that the list is back after leaving a card.
constexpr const char* list_heading = "Ihre Automationen";

// Parent folders are created first, so nested files such as documents/quelle/eins.txt can be
// written directly. An empty text still creates the file, which is how the hold-uv marker is made.
void write_text(const std::filesystem::path& file, const std::string& text) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

// Polls check every 100 ms until it returns true (result true) or the limit has passed (result
// false). The check runs at least once even with a zero limit, and a 10 s limit allows roughly 100
// checks.
template <class Check>
bool eventually(std::chrono::milliseconds limit, Check check) {
    // The deadline uses the steady clock, so a change to the wall clock during a road neither
    // stretches nor cuts the wait.
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!check()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(100ms);
    }
    return true;
}

// The number N of the last "Schritt N von 240" on the screen (0 when none shows).
int step_shown(const std::string& text) {
    // The regex is built once on first use. Only counters out of 240 are recognised.
    static const std::regex step(R"(Schritt (\d+) von 240)");
    int shown = 0;
    // Every match is visited and the last one wins. For example, "Schritt 1 von 240 … Schritt 3
    // von 240" gives 3, and a text with no match keeps 0.
    for (std::sregex_iterator match(text.begin(), text.end(), step), end; match != end; ++match)
        shown = std::stoi((*match)[1].str());
    return shown;
}

// Seeds the demo data once for all roads of a run (ctest fixture end_to_end_demo_data).
TEST(DemoData, prepare) {
    // The folder comes from a build-time macro. Removing it first makes every seeding start from
    // an empty folder rather than from an earlier run's data.
    const std::filesystem::path seeded = LARKSPIRE_ROAD_DEMO_DATA_DIR;
    std::filesystem::remove_all(seeded);
    LocalBackend backend(seeded);
    // start returns an empty optional on success or a failure message, hence ASSERT_FALSE.
    auto started = backend.start();
    // gtest only evaluates the streamed message when the assertion fails, so *started is read only
    // when a message exists.
    ASSERT_FALSE(started) << "demo data, step \"seed the local backend\" failed: " << *started;
    backend.stop();
    // Both the seeded marker and the database under db/pgdata must be inside the folder after the
    // backend has stopped, because the roads copy this folder as their starting data.
    EXPECT_TRUE(std::filesystem::is_regular_file(seeded / "seeded"));
    EXPECT_TRUE(std::filesystem::is_directory(seeded / "db" / "pgdata"))
        << "the database is not inside the data folder, so the roads cannot copy it";
}

// Checks four things in order: a refused password stores no session, the right one opens the
// shell, the session lands in the keyring, and a restart reuses it without showing sign-in.
TEST_F(Roads, road_1_sign_in) {
    step("a wrong password is refused");
    sign_in(demo_email, "Falsches-Passwort-1");
    EXPECT_TRUE(page_->wait_for_text("E-Mail oder Passwort stimmt nicht.")) << page_->text();
    // A refusal must leave no entry under session_key, which the later keyring checks depend on.
    EXPECT_FALSE(stored_secret(application_id(), session_key)) << "a refused sign-in stored a session";

    step("the right password opens the shell");
    // Only the password is filled again: the refused attempt left the form and its e-mail field on
    // screen.
    ASSERT_TRUE(page_->fill("Passwort", demo_password));
    ASSERT_TRUE(page_->press("Anmelden"));
    // Only the user's name is asserted, since nothing after it makes sense without the shell. The
    // other labels are expected, so all their failures get reported.
    ASSERT_TRUE(page_->wait_for_text("Dana Demo")) << page_->text();
    EXPECT_TRUE(page_->wait_for_text("Beispiel AG")) << page_->text();
    EXPECT_TRUE(page_->wait_for_text("Version 0.1.2")) << page_->text();
    EXPECT_TRUE(page_->wait_for_text(list_heading)) << page_->text();

    step("the session is in the keyring");
    std::optional<std::string> stored;
    // The keyring write can trail the page, so the road polls for up to 10 s. The assignment
    // inside the lambda keeps the last read value for parsing, and on failure all stored entries
    // are printed.
    ASSERT_TRUE(eventually(10s, [&] { return (stored = stored_secret(application_id(), session_key)).has_value(); }))
        << "no " << session_key
        << " in the keyring; entries: " << ::testing::PrintToString(stored_entries(application_id()));
    // With a null callback and exceptions off, malformed JSON yields a discarded value instead of
    // throwing. That value is not an object, so the next assertion reports the raw text.
    auto session = nlohmann::json::parse(*stored, nullptr, false);
    ASSERT_TRUE(session.is_object()) << *stored;
    // Both tokens must be strings and non-empty; a missing key reads as null and fails the string
    // test.
    EXPECT_TRUE(session["access_token"].is_string() && !session["access_token"].get<std::string>().empty());
    EXPECT_TRUE(session["refresh_token"].is_string() && !session["refresh_token"].get<std::string>().empty());
    EXPECT_EQ(session["user"]["email"], demo_email);

    step("a restart opens the shell without the sign-in screen");
    ASSERT_TRUE(driver_->restart_program()) << driver_->failure();
    bool sign_in_shown = false;
    // Polls for up to 60 s. sign_in_shown latches once any poll sees the sign-in line, so a
    // sign-in screen that flashes before the shell still fails the road.
    ASSERT_TRUE(eventually(60s, [&] {
        const std::string text = page_->text();
        sign_in_shown = sign_in_shown || text.find(sign_in_line) != std::string::npos;
        return text.find("Dana Demo") != std::string::npos && text.find(list_heading) != std::string::npos;
    })) << page_->text();
    EXPECT_FALSE(sign_in_shown) << "the sign-in screen showed after the restart";
    // Exactly one process must run the program with this road's world root in its environment,
    // which shows the first instance ended rather than a second one starting beside it.
    EXPECT_EQ(processes_with(LARKSPIRE_END_TO_END_PROGRAM, "LARKSPIRE_WORLD_ROOT=" + root_.string()).size(), 1u)
        << "the first program is still running";
}

// An invitation e-mail's code sets a first password. The password then signs in, the used code is
// refused, and a new code can be requested only once per minute.
TEST_F(Roads, road_2_invitation) {
    const std::string invited = "neu@larkspire.test";
    const std::string password = "Ein-neues-Passwort-7";

    step("the organisation invites a new member");
    // Takes the first organisation by name; its id is row 0, column 0 of the result.
    auto org = backend_->query("select id from public.organizations order by name limit 1");
    ASSERT_TRUE(org && !org->empty());
    auto invitation = backend_->admin({"invite", invited, "--org", (*org)[0][0], "--name", "Nora Neu"});
    ASSERT_TRUE(invitation) << "the invite command failed";
    std::vector<MailMessage> mail;
    // The mail can arrive after the command returns, so the mailbox is polled. The newest message
    // to the address is the one used.
    ASSERT_TRUE(eventually(10s, [&] { return !(mail = backend_->mail_to(invited)).empty(); }))
        << "no invitation in the mailbox";
    const std::string code = mail.back().code;
    ASSERT_EQ(code.size(), 6u) << "no six-digit code in: " << mail.back().body;

    step("the code sets the password and signs in");
    ASSERT_TRUE(page_->wait_for_text(sign_in_line));
    ASSERT_TRUE(page_->press("Einladung oder Code einlösen"));
    ASSERT_TRUE(page_->wait_for_text("Code einlösen"));
    ASSERT_TRUE(page_->fill("E-Mail", invited));
    // The code is typed with a space in the middle ("123456" becomes "123 456"), so this step also
    // checks that the form accepts a grouped code.
    ASSERT_TRUE(page_->fill("Code aus der E-Mail", code.substr(0, 3) + " " + code.substr(3)));
    ASSERT_TRUE(page_->fill("Neues Passwort", password));
    ASSERT_TRUE(page_->press("Passwort festlegen und anmelden"));
    ASSERT_TRUE(page_->wait_for_text("Nora Neu")) << page_->text();
    EXPECT_TRUE(page_->wait_for_text("Beispiel AG")) << page_->text();
    EXPECT_TRUE(page_->wait_for_text(list_heading)) << page_->text();

    step("the new password signs in");
    ASSERT_TRUE(page_->press("Abmelden"));
    sign_in(invited, password);
    ASSERT_TRUE(page_->wait_for_text("Nora Neu")) << page_->text();

    step("the same code a second time is refused");
    ASSERT_TRUE(page_->press("Abmelden"));
    ASSERT_TRUE(page_->wait_for_text(sign_in_line));
    ASSERT_TRUE(page_->press("Einladung oder Code einlösen"));
    ASSERT_TRUE(page_->fill("E-Mail", invited));
    // Typed without the space this time. The refusal must come from the code already being used,
    // not from its format.
    ASSERT_TRUE(page_->fill("Code aus der E-Mail", code));
    ASSERT_TRUE(page_->fill("Neues Passwort", "Noch-ein-Passwort-8"));
    ASSERT_TRUE(page_->press("Passwort festlegen und anmelden"));
    EXPECT_TRUE(page_->wait_for_text("Der Code stimmt nicht oder ist abgelaufen. Fordern Sie unten einen neuen an."))
        << page_->text();

    step("a new code, then a second one within the minute");
    // The demo account, which has had no code yet.
    const auto before = backend_->mail_to(demo_email).size();
    ASSERT_TRUE(page_->fill("E-Mail", demo_email));
    ASSERT_TRUE(page_->press("Neuen Code anfordern"));
    EXPECT_TRUE(
        page_->wait_for_text("Falls es zu dieser Adresse ein Konto gibt, ist ein neuer Code unterwegs. Prüfen "
                             "Sie auch den Spam-Ordner."))
        << page_->text();
    // Exactly one new mail must arrive, not merely at least one.
    EXPECT_TRUE(eventually(10s, [&] { return backend_->mail_to(demo_email).size() == before + 1; }))
        << "the requested code is not in the mailbox";
    // The second request comes straight after the first, so it falls inside the one-minute window.
    ASSERT_TRUE(page_->press("Neuen Code anfordern"));
    EXPECT_TRUE(page_->wait_for_text("Bitte warten Sie eine Minute, bevor Sie einen weiteren Code anfordern."))
        << page_->text();
    EXPECT_EQ(backend_->mail_to(demo_email).size(), before + 1) << "a second code went out within the minute";
}

// Checks each demo card's availability label, and the reason shown or the run button offered on
// its detail page. It then checks that a blocked account sees even a runnable automation locked.
TEST_F(Roads, road_3_availability) {
    // One expected card, with the exact reason text its detail page must show.
    struct Card {
        std::string name;
        std::string reason;  // empty: runnable
    };
    // The expiry date as the page writes it (de-CH, long month), in the road's time zone (UTC).
    auto expiry = backend_->query(
        "select extract(day from t)::int, extract(month from t)::int, extract(year from t)::int from (select "
        "g.expires_at at time zone 'UTC' as t from public.grants g join public.automations a on a.id = "
        "g.automation_id where a.slug = 'abgelaufen') as expiry");
    // Exactly one grant row with three columns (day, month, year) is needed to build the expected
    // sentence.
    ASSERT_TRUE(expiry && expiry->size() == 1u && expiry->front().size() == 3u);
    // Indexed by month minus one. Day 5, month 3 and year Y become "5. März Y"; the day has no
    // leading zero because the query casts it to int.
    const char* months[] = {"Januar", "Februar", "März",      "April",   "Mai",      "Juni",
                            "Juli",   "August",  "September", "Oktober", "November", "Dezember"};
    const auto& date = expiry->front();
    const std::string expiry_date = date[0] + ". " + months[std::stoi(date[1]) - 1] + " " + date[2];
    // Only the first two cards are runnable; each of the others carries the exact reason its
    // detail page must show.
    const std::vector<Card> cards = {
        {"Demo-Bericht", ""},
        {"Quartalsabschluss", ""},
        {"Belege erfassen", "Diese Automation wird gerade für Sie vorbereitet und ist in Kürze verfügbar."},
        {"Fotos sortieren", "Diese Automation gibt es nicht für Linux."},
        {"Rechnungen versenden",
         "Diese Automation braucht eine neuere Version von Larkspire. Bitte aktualisieren Sie die App."},
        {"Lohnlauf", "Diese Automation ist zurzeit pausiert. Bei Fragen melden Sie sich bei Ostrel Forge."},
        {"Inventur", "Die Freischaltung ist am " + expiry_date +
                         " abgelaufen. Für eine Verlängerung melden Sie sich bei Ostrel Forge."},
    };

    step("sign in and see the list");
    sign_in(demo_email, demo_password);
    ASSERT_TRUE(page_->wait_for_text(list_heading)) << page_->text();
    ASSERT_TRUE(page_->wait_for_text("Inventur")) << page_->text();

    // For each card, "Nicht verfügbar" must show on the card exactly when it has a reason. The
    // detail page must show the run button only for runnable cards and the reason otherwise. The
    // road returns to the list before the next card.
    for (const auto& card : cards) {
        step("the card \"" + card.name + "\"");
        const std::string text = page_->card_text(card.name);
        ASSERT_FALSE(text.empty()) << "no card: " << page_->text();
        EXPECT_EQ(text.find("Nicht verfügbar") != std::string::npos, !card.reason.empty()) << text;
        ASSERT_TRUE(page_->press_card(card.name));
        // The back link "Alle Automationen" is the sign that the detail page has opened.
        ASSERT_TRUE(page_->wait_for_text("Alle Automationen")) << page_->text();
        if (card.reason.empty()) {
            EXPECT_TRUE(page_->has_button("Ausführen")) << page_->text();
        } else {
            EXPECT_TRUE(page_->wait_for_text(card.reason)) << page_->text();
            EXPECT_FALSE(page_->has_button("Ausführen")) << page_->text();
        }
        ASSERT_TRUE(page_->press("Alle Automationen"));
        ASSERT_TRUE(page_->wait_for_text(list_heading));
    }

    step("a blocked account sees every automation locked");
    ASSERT_TRUE(page_->press("Abmelden"));
    // The blocked account shares the demo password, so only the address differs.
    sign_in(blocked_email, demo_password);
    ASSERT_TRUE(page_->wait_for_text("Gerd Gesperrt")) << page_->text();
    ASSERT_TRUE(page_->wait_for_text("Demo-Bericht")) << page_->text();
    EXPECT_NE(page_->card_text("Demo-Bericht").find("Nicht verfügbar"), std::string::npos);
    ASSERT_TRUE(page_->press_card("Demo-Bericht"));
    EXPECT_TRUE(page_->wait_for_text("Ihr Konto ist zurzeit gesperrt. Bitte melden Sie sich bei Ostrel Forge."))
        << page_->text();
    EXPECT_FALSE(page_->has_button("Ausführen"));
}

// Fills every input type of the demo automation, runs it with its installation held back, and
// checks the install, the report file, the log and the desktop hand-offs. It then checks the
// keyring secret, the recorded run and the refilled secret.
TEST_F(Roads, road_4_demo_automation) {
    // The files hold 4, 8, 1 and 2 bytes: two attachments plus two files in the source folder,
    // which makes the four files the report lists.
    const auto documents = home_ / "Documents";
    write_text(documents / "vorlage.txt", "Vorlagenzeile eins\nVorlagenzeile zwei\n");
    write_text(documents / "anhang-a.txt", "aaaa");
    write_text(documents / "anhang-b.txt", "bbbbbbbb");
    write_text(documents / "quelle" / "eins.txt", "1");
    write_text(documents / "quelle" / "zwei.txt", "22");
    // The keyring key under which the run stores the secret input's value.
    const std::string secret_key = "input.demo-bericht.zugang";

    step("sign in and open the demo automation");
    sign_in(demo_email, demo_password);
    ASSERT_TRUE(page_->wait_for_text("Demo-Bericht")) << page_->text();
    open_card("Demo-Bericht");
    ASSERT_TRUE(page_->wait_for_text("Titel des Berichts")) << page_->text();

    step("fill every input type");
    ASSERT_TRUE(page_->fill("Titel des Berichts", "Bericht von Ende zu Ende"));
    ASSERT_TRUE(page_->fill("Notizen", "Erste Notiz"));
    ASSERT_TRUE(page_->fill("Zugangsschlüssel", "geheim-4711"));
    // Typed as the date field shows its parts in the road's locale: month, day, year.
    ASSERT_TRUE(page_->fill("Stichtag", "03/31/2026"));
    ASSERT_TRUE(page_->fill("Dauer in Sekunden", "2"));
    // Each choice and checkbox is set one way and then back. This exercises both states while
    // leaving Text format and no forced error, so the run ends in success.
    ASSERT_TRUE(page_->choose("Format der Ergebnisdatei", "csv"));
    ASSERT_TRUE(page_->choose("Format der Ergebnisdatei", "Text"));
    ASSERT_TRUE(page_->set_checked("Lauf mit einem Fehler beenden", true));
    ASSERT_TRUE(page_->set_checked("Lauf mit einem Fehler beenden", false));
    ASSERT_TRUE(page_->set_checked("Dateien einzeln aufführen", true));

    step("choose the paths in the native file dialog");
    choose_path("Vorlage", "Datei wählen", documents / "vorlage.txt");
    choose_path("Anhänge", "Datei wählen", documents / "anhang-a.txt");
    choose_path("Anhänge", "Datei wählen", documents / "anhang-b.txt");
    choose_path("Quellordner", "Ordner wählen", documents / "quelle");
    // A fatal assertion inside a helper only leaves the helper, so the road checks for one here
    // and stops.
    if (HasFatalFailure()) return;

    step("run: the package installs");
    // Noting must start before the run, so that has_shown can later confirm texts that only
    // flashed by.
    page_->start_noting_texts();
    // The road relies on this empty file holding the installation back until it is removed below.
    // That keeps the setup message visible and the ready marker absent while they are checked.
    write_text(root_ / "tools" / "hold-uv", "");
    ASSERT_TRUE(page_->press("Ausführen"));
    EXPECT_TRUE(page_->wait_for_text("Automation wird eingerichtet. Das dauert beim ersten Mal einen Moment …"))
        << page_->text();
    EXPECT_TRUE(page_->has_shown("Automation wird geladen …"));
    // "Herkunft wird geprüft …" is not looked for: the check of a small package ends before the
    // page draws, so its step reaches the page together with the next one.
    EXPECT_FALSE(std::filesystem::exists(package_folder("demo-bericht", "1.0.0") / ".kavri-ready"));
    // Removing the marker lets the held installation go on.
    std::filesystem::remove(root_ / "tools" / "hold-uv");

    step("run: progress");
    // The wait covers both the installation and the run, hence the long limit.
    ASSERT_TRUE(page_->wait_for_text("Nochmals ausführen", 60s)) << page_->text();
    // Progress steps flash by, so this asks whether the first one was ever shown, not whether it
    // shows now.
    EXPECT_TRUE(page_->has_shown("Schritt 1 von 8")) << "no progress showed";
    step("run: the package came from the signed address, unpacked, with its environment");
    const auto package = package_folder("demo-bericht", "1.0.0");
    auto listed = backend_->query(
        "select v.sha256 from public.automation_versions v join public.automations a on a.id = v.automation_id "
        "where a.slug = 'demo-bericht' and v.version = '1.0.0'");
    ASSERT_TRUE(listed && listed->size() == 1u);
    // The ready marker must hold exactly the sha256 the backend lists for this version.
    EXPECT_EQ(read_text(package / ".kavri-ready"), listed->front()[0]) << "the ready marker names the listed digest";
    EXPECT_TRUE(std::filesystem::is_regular_file(package / "main.py"));
    EXPECT_TRUE(std::filesystem::exists(package / ".venv" / "bin" / "python"));
    // The backend's request log must contain a fetch from the signed storage path for packages.
    EXPECT_NE(read_text(backend_->data_dir() / "instance.log").find("GET /storage/v1/object/sign/packages/"),
              std::string::npos)
        << "the package was not fetched through a signed address";

    step("run: outcome and result file");
    // The count 4 comes from the two attachments plus the two files in the source folder.
    EXPECT_TRUE(page_->wait_for_text("4 Dateien im Bericht „Bericht von Ende zu Ende“. Dauer: ")) << page_->text();
    EXPECT_TRUE(page_->wait_for_text("Bericht")) << page_->text();
    // The result row carries its full path in a title attribute. The script returns the first
    // title containing "bericht-", or null when there is none, which the next assertion catches.
    auto result_path = driver_->execute(
        "return [...document.querySelectorAll('[title]')].map((e) => e.getAttribute('title'))"
        ".find((t) => t.includes('bericht-')) || null;");
    ASSERT_TRUE(result_path.is_string()) << "no result file row: " << page_->text();
    const std::filesystem::path report = result_path.get<std::string>();
    const std::string text = read_text(report);
    // "Zugang: hinterlegt" stands where the secret would be. The date appears in ISO form, even
    // though it was typed month first.
    for (const std::string expected :
         {"Bericht von Ende zu Ende", "Stichtag: 2026-03-31", "Abteilung: Buchhaltung", "Zugang: hinterlegt",
          "Erste Notiz", "Vorlagenzeile eins", "Dateien: 4", "anhang-a.txt (4 Bytes)", "anhang-b.txt (8 Bytes)",
          "eins.txt (1 Bytes)", "zwei.txt (2 Bytes)"})
        EXPECT_NE(text.find(expected), std::string::npos) << expected << " missing from " << report << ":\n" << text;
    EXPECT_EQ(text.find("geheim-4711"), std::string::npos) << "the secret reached the report";

    step("the log");
    ASSERT_TRUE(page_->open_disclosure("Protokoll anzeigen"));
    EXPECT_TRUE(page_->wait_for_text("beginnt, Dauer 2 s", 5s)) << page_->text();

    step("Öffnen and Im Ordner zeigen reach the desktop");
    ASSERT_TRUE(page_->press("Öffnen"));
    // Exactly one file, the report, must have been handed to the desktop opener.
    EXPECT_TRUE(eventually(10s, [&] { return opened_files() == std::vector<std::string>{report.string()}; }))
        << ::testing::PrintToString(opened_files());
    ASSERT_TRUE(page_->press("Im Ordner zeigen"));
    EXPECT_TRUE(eventually(10s, [&] {
        return file_manager_->shown_items() == std::vector<std::string>{"file://" + report.string()};
    })) << ::testing::PrintToString(file_manager_->shown_items());

    step("the secret input is in the keyring");
    EXPECT_EQ(stored_secret(application_id(), secret_key), "geheim-4711");

    step("the run is recorded");
    std::optional<std::vector<std::vector<std::string>>> runs;
    // The run row can be written after the page shows the outcome, so the road polls. The joins
    // turn ids into names, addresses and slugs that can be compared.
    ASSERT_TRUE(eventually(10s, [&] {
        runs = backend_->query(
            "select o.name, u.email, a.slug, r.version, r.trigger, r.status, r.duration_ms, "
            "coalesce(r.error_type, '(null)') from public.runs r join public.organizations o on o.id = r.org_id "
            "join auth.users u on u.id = r.user_id join public.automations a on a.id = r.automation_id");
        return runs && !runs->empty();
    })) << "no runs row";
    // Exactly one run row must exist.
    ASSERT_EQ(runs->size(), 1u);
    const auto& row = runs->front();
    EXPECT_EQ(std::vector<std::string>(row.begin(), row.begin() + 6),
              (std::vector<std::string>{"Beispiel AG", demo_email, "demo-bericht", "1.0.0", "manual", "success"}));
    // The run was set to last 2 seconds, so at least 2000 ms must be recorded.
    EXPECT_GE(std::stoi(row[6]), 2000) << "duration_ms";
    // coalesce turns a NULL error_type into the text "(null)", so the absence of an error can be
    // compared as a string.
    EXPECT_EQ(row[7], "(null)") << "error_type";

    step("the secret is filled in on the next visit");
    ASSERT_TRUE(page_->press("Alle Automationen"));
    ASSERT_TRUE(page_->wait_for_text(list_heading));
    open_card("Demo-Bericht");
    // On return the secret field must be refilled from the keyring; the road polls because the
    // value can arrive after the form draws.
    EXPECT_TRUE(eventually(10s, [&] { return page_->value_of("Zugangsschlüssel") == "geheim-4711"; }))
        << page_->value_of("Zugangsschlüssel");
}

// Cancels a long-running automation mid-run, then checks that its processes end, the page offers a
// rerun and the run is recorded as cancelled.
TEST_F(Roads, road_5_cancel) {
    step("start the long automation");
    sign_in(demo_email, demo_password);
    ASSERT_TRUE(page_->wait_for_text("Quartalsabschluss")) << page_->text();
    open_card("Quartalsabschluss");
    ASSERT_TRUE(page_->press("Ausführen"));
    // A step shows for a quarter of a second only, so wait for any step past the first.
    ASSERT_TRUE(eventually(60s, [&] { return step_shown(page_->text()) >= 2; })) << page_->text();
    // Processes of this automation are found by the package folder appearing in their command
    // line.
    const std::string package = package_folder("quartalsabschluss", "1.0.0").string();
    // At least one process must exist before cancelling, so the later emptiness check proves the
    // cancel took effect.
    ASSERT_FALSE(processes_with(package).empty()) << "no automation process runs in " << package;

    step("cancel it");
    ASSERT_TRUE(page_->press("Abbrechen"));
    EXPECT_TRUE(page_->wait_for_text("Der Lauf wurde abgebrochen.", 20s)) << page_->text();
    // All processes of the package must be gone within 5 s of the cancel message.
    EXPECT_TRUE(eventually(5s, [&] { return processes_with(package).empty(); }))
        << "the automation's processes are still there: " << ::testing::PrintToString(processes_with(package));
    EXPECT_TRUE(page_->has_button("Nochmals ausführen"));

    step("the cancelled run is recorded");
    std::optional<std::vector<std::vector<std::string>>> runs;
    ASSERT_TRUE(eventually(10s, [&] {
        runs = backend_->query("select r.status, r.trigger, r.version from public.runs r");
        return runs && !runs->empty();
    })) << "no runs row";
    // Exactly one run row, with these three values.
    EXPECT_EQ(*runs, (std::vector<std::vector<std::string>>{{"cancelled", "manual", "1.0.0"}}));
}

// Publishes badly signed and mismatched packages and lets a signed address expire while its
// installation waits. It checks that each fault leaves no package folder, then that correct
// packages still install.
TEST_F(Roads, road_6_package_faults) {
    const std::string refused =
        "Das Paket stammt nicht nachweislich von Ostrel Forge und wurde nicht installiert. Bitte melden Sie sich bei "
        "uns.";
    const std::string gone = "Die Automation ist für Ihr Konto nicht mehr verfügbar.";
    // The seed folder supplies the demo package and its manifest. signing_key is the test key,
    // while other_key is generated during the road.
    const auto seed = std::filesystem::path(LARKSPIRE_SOURCE_DIR) / "backend" / "seed";
    const auto signing_key =
        std::filesystem::path(LARKSPIRE_SOURCE_DIR) / "tests/fixtures/package-signing-test-key.pem";
    const auto other_key = root_ / "other-signing-key.pem";
    auto org = backend_->query("select id from public.organizations order by name limit 1");
    ASSERT_TRUE(org && org->size() == 1u);
    // Two more automations of the demo package, granted to the organisation, published badly.
    auto offer = [&](const std::string& slug, const std::string& name) {
        // Creates the automation and grants it to the first organisation; && skips the grant when
        // creation failed.
        return backend_->admin({"create-automation", slug, "--name", name, "--icon", "file"}) &&
               backend_->admin({"grant", "--org", (*org)[0][0], "--automation", slug});
    };
    // Every slug published this way carries the demo package's manifest and files, signed with the
    // given key.
    auto publish = [&](const std::string& slug, const std::string& version, const std::filesystem::path& key) {
        return backend_
            ->admin({"publish", "--key", key.string(), "--manifest",
                     (seed / "manifests" / "demo-bericht.json").string(), slug, version,
                     (seed / "automations" / "demo-bericht").string()})
            .has_value();
    };
    auto open_and_run = [&](const std::string& name) {
        ASSERT_TRUE(page_->press("Automationen"));
        ASSERT_TRUE(page_->wait_for_text(list_heading));
        open_card(name);
        ASSERT_TRUE(page_->press("Ausführen"));
    };

    step("publish a package signed with another key and one whose listed digest is not its own");
    // A freshly generated key, used to sign a package that should be refused.
    ASSERT_TRUE(backend_->admin({"keygen", "--out", other_key.string()})) << "keygen failed";
    ASSERT_TRUE(offer("signatur-falsch", "Falsch signiert") && publish("signatur-falsch", "1.0.0", other_key));
    ASSERT_TRUE(offer("pruefsumme-falsch", "Falsche Prüfsumme") && publish("pruefsumme-falsch", "1.0.0", signing_key));
    // Replaces the listed digest with the digest of unrelated text, so the published package no
    // longer matches its listing.
    ASSERT_TRUE(backend_->query(
        "update public.automation_versions set sha256 = encode(extensions.digest('anderes Paket', 'sha256'), 'hex') "
        "where automation_id = (select id from public.automations where slug = 'pruefsumme-falsch')"));

    step("an address that expires while its installation waits for another");
    // Waiting for the last-added card shows that the new automations are listed.
    sign_in(demo_email, demo_password);
    ASSERT_TRUE(page_->wait_for_text("Falsche Prüfsumme")) << page_->text();
    // The held installation of the first automation keeps the lock while the demo automation waits
    // behind it.
    write_text(root_ / "tools" / "hold-uv", "");
    open_card("Quartalsabschluss");
    ASSERT_TRUE(page_->press("Ausführen"));
    ASSERT_TRUE(page_->wait_for_text("Automation wird eingerichtet. Das dauert beim ersten Mal einen Moment …"))
        << page_->text();
    open_and_run("Demo-Bericht");
    ASSERT_TRUE(page_->wait_for_text("Automation wird geladen …")) << page_->text();
    // The page's signed address lives 120 seconds; the installation before it holds the lock longer.
    std::this_thread::sleep_for(122s);
    // Releasing the hold only after the sleep means the demo automation's wait has outlasted its
    // address.
    std::filesystem::remove(root_ / "tools" / "hold-uv");
    // The expired address must end in the message that the automation is no longer available. The
    // run button must stay offered, and no package folder may be left behind.
    EXPECT_TRUE(page_->wait_for_text(gone, 60s)) << page_->text();
    EXPECT_TRUE(page_->has_button("Ausführen"));
    EXPECT_FALSE(std::filesystem::exists(package_folder("demo-bericht", "1.0.0")));

    step("a package whose signature does not verify");
    open_and_run("Falsch signiert");
    EXPECT_TRUE(page_->wait_for_text(refused, 60s)) << page_->text();
    EXPECT_FALSE(std::filesystem::exists(package_folder("signatur-falsch", "1.0.0")));

    step("a package whose digest does not match");
    open_and_run("Falsche Prüfsumme");
    EXPECT_TRUE(page_->wait_for_text(refused, 60s)) << page_->text();
    EXPECT_FALSE(std::filesystem::exists(package_folder("pruefsumme-falsch", "1.0.0")));

    step("the next correct packages install and run");
    open_and_run("Demo-Bericht");
    EXPECT_TRUE(page_->wait_for_text("Nochmals ausführen", 90s)) << page_->text();
    EXPECT_TRUE(page_->wait_for_text("Dateien im Bericht")) << page_->text();
    EXPECT_TRUE(std::filesystem::is_regular_file(package_folder("demo-bericht", "1.0.0") / ".kavri-ready"));
    // A correctly signed version 1.0.1 is published for the slug whose 1.0.0 was refused. The road
    // restarts the program before opening the card and expects the new version to show.
    ASSERT_TRUE(publish("signatur-falsch", "1.0.1", signing_key));
    ASSERT_TRUE(driver_->restart_program()) << driver_->failure();
    ASSERT_TRUE(page_->wait_for_text("Falsch signiert", 60s)) << page_->text();
    open_card("Falsch signiert");
    ASSERT_TRUE(page_->wait_for_text("Version 1.0.1")) << page_->text();
    ASSERT_TRUE(page_->press("Ausführen"));
    EXPECT_TRUE(page_->wait_for_text("Nochmals ausführen", 90s)) << page_->text();
    EXPECT_TRUE(std::filesystem::is_regular_file(package_folder("signatur-falsch", "1.0.1") / ".kavri-ready"));
    // Neither refused version may have a ready marker, even after the later successes.
    for (const auto& [slug, version] : {std::pair{"signatur-falsch", "1.0.0"}, std::pair{"pruefsumme-falsch", "1.0.0"}})
        EXPECT_FALSE(std::filesystem::exists(package_folder(slug, version) / ".kavri-ready")) << slug;
}

// Checks that signing out while the backend is unreachable still returns to sign-in and removes
// every session entry from the keyring.
TEST_F(Roads, road_7_sign_out_offline) {
    step("sign in");
    sign_in(demo_email, demo_password);
    ASSERT_TRUE(page_->wait_for_text("Dana Demo")) << page_->text();
    // The road waits for the session to be stored first, so its later absence proves sign-out
    // removed it.
    ASSERT_TRUE(eventually(10s, [&] { return stored_secret(application_id(), session_key).has_value(); }));

    step("the backend goes away");
    // answers() returning false confirms that the backend is really unreachable before sign-out.
    backend_->stop();
    ASSERT_FALSE(backend_->answers());

    step("sign-out ends the session on this computer");
    ASSERT_TRUE(page_->press("Abmelden"));
    EXPECT_TRUE(page_->wait_for_text(sign_in_line, 30s)) << page_->text();
    EXPECT_TRUE(eventually(10s, [&] { return !stored_secret(application_id(), session_key).has_value(); }))
        << "the session is still in the keyring";
    // rfind(session_key, 0) is 0 only when an entry starts with session_key, so no entry with that
    // prefix may remain.
    for (const auto& entry : stored_entries(application_id()))
        EXPECT_NE(entry.rfind(session_key, 0), 0u) << "left in the keyring: " << entry;
}

}  // namespace
}  // namespace larkspire::testing
