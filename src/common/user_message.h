// Errors as values: every failure a user can see is one fixed German text.
#pragma once

#include <expected>
#include <string_view>

namespace larkspire {

// A fixed text the interface shows verbatim. Always points at one of the constants in
// `messages`, so it is cheap to copy and safe to keep.
struct UserMessage {
    std::string_view text;
    friend bool operator==(UserMessage, UserMessage) = default;
};

template <class T>
using Result = std::expected<T, UserMessage>;

// Shorthand for the error side: `return fail(messages::invalid_package_ref);`
inline std::unexpected<UserMessage> fail(UserMessage message) { return std::unexpected(message); }

namespace messages {

// Package reference and folders
inline constexpr UserMessage invalid_package_ref{"Ungültige Paketangabe."};
inline constexpr UserMessage app_data_unreachable{"Der Datenordner der App ist nicht erreichbar."};

// Installation
inline constexpr UserMessage download_failed{
    "Die Automation liess sich nicht laden. Bitte prüfen Sie die Internetverbindung."};
inline constexpr UserMessage no_longer_available{"Die Automation ist für Ihr Konto nicht mehr verfügbar."};
inline constexpr UserMessage package_too_large{"Das Paket ist zu gross."};
inline constexpr UserMessage provenance_unproven{
    "Das Paket stammt nicht nachweislich von Ostrel Forge und wurde nicht installiert. Bitte melden Sie "
    "sich bei uns."};
inline constexpr UserMessage package_folder_locked{"Der Paketordner ist gesperrt. Läuft die Automation noch?"};
inline constexpr UserMessage unpack_failed{"Das Paket liess sich nicht entpacken."};
inline constexpr UserMessage package_damaged{"Das Paket ist beschädigt."};
inline constexpr UserMessage data_folder_not_writable{"Kein Schreibzugriff auf den Datenordner."};
inline constexpr UserMessage python_environment_unstartable{
    "Die Python-Umgebung liess sich nicht starten. Bitte installieren Sie die App neu."};
inline constexpr UserMessage setup_failed{
    "Die Automation liess sich nicht einrichten. Bitte prüfen Sie die Internetverbindung und versuchen Sie "
    "es erneut."};

// Runs
inline constexpr UserMessage invalid_run_arguments{"Ungültige Angaben zum Lauf."};
inline constexpr UserMessage automation_incomplete{"Die Automation ist nicht vollständig eingerichtet."};
inline constexpr UserMessage documents_folder_missing{"Der Ordner «Dokumente» wurde nicht gefunden."};
inline constexpr UserMessage folder_not_writable{"Kein Schreibzugriff auf den Ordner."};
inline constexpr UserMessage automation_unstartable{"Die Automation liess sich nicht starten."};

// Short commands
inline constexpr UserMessage file_not_found{"Die Datei wurde nicht gefunden. Wurde sie verschoben oder gelöscht?"};
inline constexpr UserMessage file_not_openable{"Die Datei liess sich nicht öffnen."};
inline constexpr UserMessage folder_not_openable{"Der Ordner liess sich nicht öffnen."};

// Secrets
inline constexpr UserMessage invalid_secret_key{"Ungültiger Schlüsselname."};
inline constexpr UserMessage secret_too_large{"Der Wert ist zu gross für den Schlüsselbund."};
inline constexpr UserMessage keyring_unreachable{"Der Schlüsselbund des Systems ist nicht erreichbar."};

// The window, in a native message when the page's web process keeps ending (the page is gone)
inline constexpr std::string_view interface_keeps_failing = "Die Oberfläche von Larkspire ist wiederholt abgestürzt.";
inline constexpr std::string_view interface_keeps_failing_detail =
    "Laufende Automationen wurden abgebrochen. Bitte starten Sie Larkspire neu.";
inline constexpr std::string_view close_button = "Schliessen";

// Start-up (written to standard error before a fatal stop, never shown in the window)
inline constexpr std::string_view startup_failed = "Larkspire konnte nicht gestartet werden";

}  // namespace messages
}  // namespace larkspire
