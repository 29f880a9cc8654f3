/*
 * Delivers mail by writing each message as its own text file in a folder and appending a copy to a
 * log file beside it. `code_message` builds the German text of an invitation or code message.
 * `deliver` stamps the message once, creates the folder if needed, and claims a free file name
 * with exclusive creation. It writes the file, then appends to the log, with one mutex per Mailbox
 * around all of it.
 */
#include "mailbox.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>

namespace larkspire::backend {

namespace {

// Loops over partial writes; any failed write, EINTR included, returns false.
bool write_all(int descriptor, std::string_view text) {
    while (!text.empty()) {
        const auto written = ::write(descriptor, text.data(), text.size());
        if (written < 0) return false;
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// The UTC time in `pattern` (strftime).
std::string utc_text(std::time_t time, const char* pattern) {
    std::tm parts{};
    gmtime_r(&time, &parts);
    char text[64];
    // strftime returns 0 when the text does not fit in 64 bytes, which gives an empty string.
    const auto size = std::strftime(text, sizeof text, pattern, &parts);
    return std::string(text, size);
}

}  // namespace

MailMessage code_message(std::string_view kind, std::string_view email, std::string_view code) {
    // Any kind other than "invite" gets the code text.
    const bool invite = kind == "invite";
    MailMessage message;
    message.to = std::string(email);
    message.subject = invite ? "Ihre Einladung zu Larkspire" : "Ihr Code für Larkspire";
    message.body = std::string("Guten Tag\n\n") +
                   (invite ? "Ostrel Forge hat Sie zu Larkspire eingeladen."
                           : "Sie haben einen neuen Code für Larkspire angefordert.") +
                   "\n\nCode: " + std::string(code) +
                   "\n\nGeben Sie den Code in Larkspire unter \"Einladung oder Code einlösen\" ein und legen Sie dort "
                   "Ihr Passwort fest. Der Code gilt eine Stunde und nur einmal.\n\nOstrel Forge\n";
    return message;
}

// The log sits beside the folder: a folder "mail" logs to "mail.log".
Mailbox::Mailbox(std::filesystem::path folder) : folder_(std::move(folder)), log_(folder_.string() + ".log") {}

std::expected<std::filesystem::path, std::string> Mailbox::deliver(const MailMessage& message) {
    // One timestamp serves both the Date line and the file name.
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    const std::string text = "To: " + message.to + "\nSubject: " + message.subject +
                             "\nDate: " + utc_text(now, "%Y-%m-%dT%H:%M:%SZ") + "\n\n" + message.body;
    std::lock_guard lock(mutex_);
    std::error_code error;
    // Runs on every delivery; an existing folder is not an error.
    std::filesystem::create_directories(folder_, error);
    if (error) return std::unexpected("cannot create the mailbox folder " + folder_.string());
    // Names sort by time; the counter keeps two messages of the same second apart.
    for (int attempt = 0; attempt < 1000; ++attempt) {
        char counter[8];
        std::snprintf(counter, sizeof counter, "%03d", attempt);
        const auto path = folder_ / (utc_text(now, "%Y%m%dT%H%M%SZ-") + counter + ".txt");
        // O_EXCL makes the open fail if the name exists, so no file is overwritten and EEXIST
        // moves to the next counter. Example: a second message in the same second gets "-001.txt".
        const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (descriptor < 0) {
            if (errno == EEXIST) continue;
            return std::unexpected("cannot write " + path.string());
        }
        const bool written = write_all(descriptor, text);
        ::close(descriptor);
        // The log is written only after the message file is complete. If the log write then fails,
        // the file stays and an error is returned.
        if (!written) return std::unexpected("cannot write " + path.string());
        const int log = ::open(log_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (log < 0) return std::unexpected("cannot write " + log_.string());
        // Each log entry starts with "===" and the file's name, followed by the text.
        const bool logged = write_all(log, "=== " + path.filename().string() + "\n" + text + "\n");
        ::close(log);
        if (!logged) return std::unexpected("cannot write " + log_.string());
        return path;
    }
    // Reached only when all 1000 counters of that second are taken.
    return std::unexpected("no free name in " + folder_.string());
}

}  // namespace larkspire::backend
