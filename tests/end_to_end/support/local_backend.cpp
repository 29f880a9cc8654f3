/*
 * Helpers around the local backend's data folder and database. take_seeded_data copies a prepared
 * data folder in and points the database socket at the copy. mail_to parses the files in the
 * mailbox folder into messages. query runs SQL through psql against the process's database URL and
 * splits the output into rows.
 */
#include "local_backend.h"

#include <algorithm>
#include <fstream>
#include <regex>
#include <sstream>

#include "testing/ended_program.h"
#include "testing/file_text.h"

namespace larkspire::testing {

std::optional<std::string> LocalBackend::take_seeded_data(const std::filesystem::path& seeded) {
    // Both the marker file and the database folder must exist; otherwise nothing is copied.
    if (!std::filesystem::is_regular_file(seeded / "seeded") ||
        !std::filesystem::is_directory(seeded / "db" / "pgdata"))
        return "no seeded demo data in " + seeded.string();
    if (!output_of({"cp", "-a", seeded.string(), data_dir().string()})) return "the demo data cannot be copied";
    // The database's socket lives in its own folder; a later line of the configuration wins.
    std::ofstream configuration(data_dir() / "db" / "pgdata" / "postgresql.conf", std::ios::app);
    configuration << "unix_socket_directories = '" << (data_dir() / "db" / "socket").string() << "'\n";
    if (!configuration) return std::string("the copied database cannot be configured");
    return std::nullopt;
}

std::vector<MailMessage> LocalBackend::mail_to(const std::string& address) const {
    std::vector<std::filesystem::path> files;
    std::error_code error;
    // A missing mailbox folder sets error and yields no files, so the answer is an empty list.
    for (const auto& entry : std::filesystem::directory_iterator(data_dir() / "mailbox", error))
        if (entry.is_regular_file()) files.push_back(entry.path());
    // The names sort by delivery.
    std::sort(files.begin(), files.end());
    std::vector<MailMessage> messages;
    // Six digits not touching other digits: "Code: 482913." gives 482913, while "1234567" gives no
    // match.
    static const std::regex code_pattern(R"((^|[^0-9])([0-9]{6})([^0-9]|$))");
    for (const auto& file : files) {
        std::istringstream text(read_text(file));
        MailMessage message;
        std::string line;
        bool in_body = false;
        // Headers run until the first empty line. Everything after it is the body, each line
        // stripped of a trailing carriage return and ended with a newline.
        while (std::getline(text, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (in_body) {
                message.body += line + "\n";
            } else if (line.empty()) {
                in_body = true;
            } else if (line.rfind("To:", 0) == 0) {
                message.to = line.substr(line.find_first_not_of(' ', 3));
            } else if (line.rfind("Subject:", 0) == 0) {
                // The min keeps a bare "Subject:" from passing npos to substr; such a subject
                // becomes empty.
                message.subject = line.substr(std::min(line.size(), line.find_first_not_of(' ', 8)));
            }
        }
        if (message.to.find(address) == std::string::npos) continue;
        std::smatch found;
        if (std::regex_search(message.body, found, code_pattern)) message.code = found[2];
        messages.push_back(std::move(message));
    }
    return messages;
}

std::optional<std::vector<std::vector<std::string>>> LocalBackend::query(const std::string& sql,
                                                                         std::string* failure) const {
    // Tuples-only, unaligned, tab-separated output gives one line per row and no header.
    // ON_ERROR_STOP makes a failing statement fail the whole command.
    auto output = output_of({"psql", "--no-psqlrc", "--quiet", "--no-align", "--tuples-only", "--field-separator=\t",
                             "--set", "ON_ERROR_STOP=1", "--dbname", process_.database_url(), "--command", sql});
    if (!output) {
        if (failure) *failure = "psql failed for: " + sql;
        return std::nullopt;
    }
    std::vector<std::vector<std::string>> rows;
    std::istringstream lines(*output);
    std::string line;
    // Example: the line "7\tAnna\t" splits into "7", "Anna" and ""; empty output gives no rows.
    while (std::getline(lines, line)) {
        std::vector<std::string> fields;
        std::size_t start = 0;
        while (true) {
            std::size_t tab = line.find('\t', start);
            fields.push_back(line.substr(start, tab - start));
            if (tab == std::string::npos) break;
            start = tab + 1;
        }
        rows.push_back(std::move(fields));
    }
    return rows;
}

}  // namespace larkspire::testing
