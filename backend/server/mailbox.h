// Outgoing e-mail of the local instance: nothing is sent. Each message becomes one text file in
// the mailbox folder (To:, Subject:, Date:, a blank line, the body) and is appended to the log
// beside the folder (mailbox.log next to mailbox/), where a person or a test reads it.
// Thread-safe within one process; files are created exclusively, so processes do not collide.
#pragma once

#include <expected>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

namespace larkspire::backend {

struct MailMessage {
    std::string to;
    std::string subject;
    std::string body;
};

// The message that carries a one-time code of `kind` ("invite" or "recovery").
[[nodiscard]] MailMessage code_message(std::string_view kind, std::string_view email, std::string_view code);

class Mailbox {
public:
    // Messages go into `folder` and onto the log `folder`.log.
    explicit Mailbox(std::filesystem::path folder);

    // Writes the message; the error names what could not be written.
    [[nodiscard]] std::expected<std::filesystem::path, std::string> deliver(const MailMessage& message);

private:
    std::filesystem::path folder_;
    std::filesystem::path log_;
    std::mutex mutex_;
};

}  // namespace larkspire::backend
