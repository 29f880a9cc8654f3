/*
 * Implements the operator commands that run_admin dispatches by the first word of the command
 * line, using a static table of handlers that each receive a Command wrapper. Each handler checks
 * its words and options, then does its SQL through with_database, which opens --database, runs the
 * work in one transaction and commits only when the work succeeded. Failures travel back as an
 * error string, which run_admin prints with the command name. Work outside the database happens
 * around that transaction: invite delivers its mail after commit, while publish and
 * publish-release put files in the object store before it.
 */
#include "admin.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <span>

#include "auth_store.h"
#include "build_settings.h"
#include "crypto.h"
#include "database.h"
#include "mailbox.h"
#include "object_store.h"
#include "package_archive.h"
#include "packages/digest.h"
#include "packages/signature.h"
#include "signing_key.h"

namespace larkspire::backend {

namespace {

using Outcome = std::expected<void, std::string>;

// Wraps the parsed line; word(i) answers an empty string past the end, so handlers test empty()
// for a missing positional argument instead of checking the word count.
struct Command {
    const CommandLine& line;
    std::string word(std::size_t index) const { return index < line.words.size() ? line.words[index] : std::string(); }
};

// Builds "database: MESSAGE (DETAIL)", adding the parenthesis only when the detail is non-empty;
// with message "duplicate key" and no detail the text is "database: duplicate key".
Outcome failed_sql(const DatabaseError& error) {
    return std::unexpected("database: " + error.message + (error.detail.empty() ? "" : " (" + error.detail + ")"));
}

// Runs `work` in one transaction on a connection to --database.
Outcome with_database(const CommandLine& line, const std::function<Outcome(Transaction&)>& work) {
    const auto url = line.option("database");
    if (!url) return std::unexpected("--database URL is required");
    auto connection = Connection::open(*url);
    if (!connection) return std::unexpected("cannot connect to the database: " + connection.error().message);
    auto transaction = Transaction::begin(*connection);
    if (!transaction) return failed_sql(transaction.error());
    // An error from work returns before commit, so none of its writes are committed.
    if (auto done = work(*transaction); !done) return done;
    if (auto committed = transaction->commit(); !committed) return failed_sql(committed.error());
    return {};
}

// Reads in binary mode so the bytes are exactly those on disk, which matters because they are
// hashed; an empty file gives an empty string, and only a failed open is an error.
std::expected<std::string, std::string> read_whole_file(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return std::unexpected("cannot read " + path.string());
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Checks only that the option was given, not that the folder exists; for name "mailbox" the error
// reads "--mailbox DIR (WHAT) is required".
std::expected<std::filesystem::path, std::string> folder_option(const CommandLine& line, const std::string& name,
                                                                const std::string& what) {
    const auto folder = line.option(name);
    if (!folder) return std::unexpected("--" + name + " DIR (" + what + ") is required");
    return std::filesystem::path(*folder);
}

// Records the stored object as the storage service would, after its bytes are in place.
Outcome record_object(Transaction& transaction, const std::string& bucket, const std::string& name,
                      const std::string& bytes, const std::string& mimetype) {
    // The size and SHA-256 describe the bytes passed in, so callers must pass the same content
    // they stored under this name.
    const nlohmann::json metadata = {{"size", bytes.size()},
                                     {"mimetype", mimetype},
                                     {"sha256", packages::sha256_hex(std::as_bytes(std::span(bytes)))}};
    // The upsert makes a repeated store replace the metadata and bump updated_at instead of
    // failing on the (bucket_id, name) key.
    auto rows = transaction.execute(
        "insert into storage.objects (bucket_id, name, metadata) values ($1, $2, $3::jsonb) "
        "on conflict (bucket_id, name) do update set metadata = excluded.metadata, updated_at = now()",
        {bucket, name, metadata.dump()});
    if (!rows) return failed_sql(rows.error());
    return {};
}

// Prints only the first column of the first row. An empty result means the statement matched
// nothing, such as an unknown grant id or automation slug, and is reported as "no such record".
Outcome print_single(const DatabaseResult<Rows>& rows) {
    if (!rows) return failed_sql(rows.error());
    if (rows->empty()) return std::unexpected("no such record");
    std::printf("%s\n", rows->text(0, 0).c_str());
    return {};
}

Outcome create_org(const Command& command) {
    const auto name = command.word(1);
    if (name.empty()) return std::unexpected("usage: create-org NAME");
    return with_database(command.line, [&](Transaction& transaction) {
        return print_single(
            transaction.execute("insert into public.organizations (name) values ($1) returning id::text", {name}));
    });
}

// The conflict clause makes re-running with the same slug update name, description and icon and
// print the existing id; absent options are stored as empty strings.
Outcome create_automation(const Command& command) {
    const auto slug = command.word(1);
    const auto name = command.line.option("name");
    if (slug.empty() || !name) {
        return std::unexpected("usage: create-automation SLUG --name NAME [--description TEXT] [--icon NAME]");
    }
    return with_database(command.line, [&](Transaction& transaction) {
        return print_single(transaction.execute(
            "insert into public.automations (slug, name, description, icon) values ($1, $2, $3, $4) "
            "on conflict (slug) do update set name = excluded.name, description = excluded.description, "
            "icon = excluded.icon returning id::text",
            {slug, *name, command.line.option_or("description", ""), command.line.option_or("icon", "")}));
    });
}

Outcome invite(const Command& command) {
    const auto email = command.word(1);
    const auto org = command.line.option("org");
    if (email.empty() || !org) {
        return std::unexpected("usage: invite EMAIL --org ORGANISATION_ID [--name FULL_NAME] [--role ROLE]");
    }
    // The mailbox folder is checked before any database work, so a missing --mailbox fails without
    // creating a user.
    auto folder = folder_option(command.line, "mailbox", "the local instance's mailbox folder");
    if (!folder) return std::unexpected(folder.error());
    // The message is built inside the transaction but delivered only after commit, so no mail goes
    // out for rows that were not kept; a delivery failure still leaves the committed user, profile
    // and code.
    std::optional<MailMessage> message;
    auto done = with_database(command.line, [&](Transaction& transaction) -> Outcome {
        auto user = transaction.execute(
            "insert into auth.users (email, invited_at) values (lower($1), now()) returning id::text", {email});
        if (!user) return failed_sql(user.error());
        const auto user_id = user->text(0, 0);
        auto profile = transaction.execute(
            "insert into public.profiles (id, org_id, full_name, role) values ($1::uuid, $2::uuid, $3, $4)",
            {user_id, *org, command.line.option("name"), command.line.option_or("role", "member")});
        if (!profile) return failed_sql(profile.error());
        auto code = issue_code(transaction, user_id, email, CodeKind::Invite);
        if (!code) return failed_sql(code.error());
        message = code_message("invite", email, *code);
        // Standard output gets the new user id first, then whatever deliver answers.
        std::printf("%s\n", user_id.c_str());
        return {};
    });
    if (!done) return done;
    Mailbox mailbox(*folder);
    auto delivered = mailbox.deliver(*message);
    if (!delivered) return std::unexpected(delivered.error());
    std::printf("%s\n", delivered->c_str());
    return {};
}

Outcome grant(const Command& command) {
    const auto org = command.line.option("org");
    const auto slug = command.line.option("automation");
    if (!org || !slug) {
        return std::unexpected(
            "usage: grant --org ORGANISATION_ID --automation SLUG [--expires TIMESTAMP] [--config JSON]");
    }
    // The insert selects from automations by slug, so an unknown slug inserts nothing and
    // print_single reports no such record; config defaults to an empty JSON object.
    return with_database(command.line, [&](Transaction& transaction) {
        return print_single(transaction.execute(
            "insert into public.grants (org_id, automation_id, status, expires_at, config) "
            "select $1::uuid, a.id, 'active', $3::timestamptz, $4::jsonb from public.automations a where a.slug = $2 "
            "returning id::text",
            {*org, *slug, command.line.option("expires"), command.line.option_or("config", "{}")}));
    });
}

Outcome pause(const Command& command) {
    const auto id = command.word(1);
    if (id.empty()) return std::unexpected("usage: pause GRANT_ID");
    return with_database(command.line, [&](Transaction& transaction) {
        return print_single(transaction.execute(
            "update public.grants set status = 'paused' where id = $1::uuid returning id::text", {id}));
    });
}

Outcome expire(const Command& command) {
    const auto id = command.word(1);
    if (id.empty()) return std::unexpected("usage: expire GRANT_ID [--at TIMESTAMP]");
    // Without --at, coalesce sets the expiry to now; the stored expires_at is printed back.
    return with_database(command.line, [&](Transaction& transaction) {
        return print_single(transaction.execute(
            "update public.grants set expires_at = coalesce($2::timestamptz, now()) where id = $1::uuid "
            "returning expires_at::text",
            {id, command.line.option("at")}));
    });
}

Outcome publish(const Command& command) {
    const auto slug = command.word(1);
    const auto version = command.word(2);
    const auto folder = command.word(3);
    const auto key_file = command.line.option("key");
    if (folder.empty() || !key_file) {
        return std::unexpected(
            "usage: publish --key PRIVATE_KEY.pem [--manifest FILE] (--storage DIR | --archive-out FILE) "
            "SLUG VERSION FOLDER");
    }
    auto key = read_signing_key(*key_file);
    if (!key) return std::unexpected(key.error());
    // Without --manifest the manifest is read from the package folder; for FOLDER "build/report"
    // that is "build/report/manifest.json".
    const auto manifest_path =
        command.line.option_or("manifest", (std::filesystem::path(folder) / "manifest.json").string());
    auto manifest_text = read_whole_file(manifest_path);
    if (!manifest_text) return std::unexpected(manifest_text.error());
    // Parsing with exceptions disabled yields a discarded value for malformed text, which is not
    // an object, so malformed text and valid non-object JSON both fail the next check.
    const auto manifest = nlohmann::json::parse(*manifest_text, nullptr, false);
    if (!manifest.is_object()) return std::unexpected(manifest_path + " holds no JSON object");

    const auto storage = command.line.option("storage");
    const auto archive_out = command.line.option("archive-out");
    if (!storage && !archive_out) return std::unexpected("publish needs --storage DIR or --archive-out FILE");
    // With --archive-out the archive is written there; otherwise it goes to a temporary file named
    // after the process id, for pid 4242 "larkspire-publish-4242.zip" in the temp directory.
    const std::filesystem::path archive = archive_out ? std::filesystem::path(*archive_out)
                                                      : std::filesystem::temp_directory_path() /
                                                            ("larkspire-publish-" + std::to_string(getpid()) + ".zip");
    if (auto written = write_package_archive(folder, archive); !written) return written;
    // The archive is read back so the digest covers exactly the bytes that will be stored or
    // uploaded.
    auto bytes = read_whole_file(archive);
    if (!bytes) return std::unexpected(bytes.error());
    const auto digest = packages::sha256_hex(std::as_bytes(std::span(*bytes)));
    // The signed statement is built from the build's context tag, the slug, the version and the
    // archive digest.
    const auto statement = package_statement(build_settings::package_context_tag, slug, version, digest);
    const auto signature = sign_base64(*key, statement);
    // What the program will check: the signature over exactly this statement, by this key.
    auto signature_bytes = packages::decode_base64_strict(signature);
    // The fresh signature is checked against the key's public half before anything is stored or
    // recorded, so a bad key stops the command here.
    if (!signature_bytes || !packages::verify_ed25519_strict(std::as_bytes(std::span(key->public_key)),
                                                             std::as_bytes(std::span(statement)), *signature_bytes)) {
        return std::unexpected("the signature does not verify");
    }
    // For slug "report" and version "1.2.0" the object name is "report/1.2.0.zip".
    const std::string package_path = slug + "/" + version + ".zip";
    if (storage) {
        ObjectStore objects(*storage);
        auto stored = objects.put("packages", package_path, archive);
        // The local archive is removed whether or not the put succeeded.
        std::filesystem::remove(archive);
        if (!stored) return stored;
    }
    // The object record and the version row are written in one transaction; the file is already
    // stored, so a failing transaction leaves it in storage without those rows.
    auto done = with_database(command.line, [&](Transaction& transaction) -> Outcome {
        if (storage) {
            if (auto recorded = record_object(transaction, "packages", package_path, *bytes, "application/zip");
                !recorded) {
                return recorded;
            }
        }
        auto rows = transaction.execute(
            "insert into public.automation_versions (automation_id, version, manifest, package_path, sha256, "
            "signature, published_at) select a.id, $2, $3::jsonb, $4, $5, $6, now() from public.automations a "
            "where a.slug = $1 returning id::text",
            {slug, version, manifest.dump(), package_path, digest, signature});
        if (!rows) return failed_sql(rows.error());
        if (rows->empty()) return std::unexpected("no automation has the slug " + slug + " (create-automation first)");
        return {};
    });
    if (!done) return done;
    std::printf("package_path %s\nsha256 %s\nsignature %s\n", package_path.c_str(), digest.c_str(), signature.c_str());
    // Without --storage nothing is uploaded; the operator is told where to put the archive by
    // hand.
    if (!storage) std::printf("upload %s to the bucket packages as %s\n", archive.c_str(), package_path.c_str());
    return {};
}

Outcome publish_release(const Command& command) {
    const auto file = command.word(1);
    const auto name = command.line.option("name");
    if (file.empty() || !name) return std::unexpected("usage: publish-release --storage DIR --name NAME FILE");
    auto folder = folder_option(command.line, "storage", "the local instance's stored objects");
    if (!folder) return std::unexpected(folder.error());
    // The file is read for its size and digest; the object store is given the path, not these
    // bytes.
    auto bytes = read_whole_file(file);
    if (!bytes) return std::unexpected(bytes.error());
    ObjectStore objects(*folder);
    if (auto stored = objects.put("releases", *name, file); !stored) return stored;
    // Only a name ending in ".json" is recorded as JSON; anything else is
    // application/octet-stream.
    const std::string mimetype = name->ends_with(".json") ? "application/json" : "application/octet-stream";
    auto done = with_database(command.line, [&](Transaction& transaction) {
        return record_object(transaction, "releases", *name, *bytes, mimetype);
    });
    if (!done) return done;
    std::printf("/storage/v1/object/public/releases/%s\n", name->c_str());
    return {};
}

// Writes a new private key to --out and prints its public half in base64.
Outcome keygen(const Command& command) {
    const auto out = command.line.option("out");
    if (!out) return std::unexpected("usage: keygen --out PRIVATE_KEY.pem");
    auto key = create_signing_key(*out);
    if (!key) return std::unexpected(key.error());
    // The public half is the program's build setting LARKSPIRE_PACKAGE_PUBLIC_KEY.
    std::printf("%s\n", public_key_base64(*key).c_str());
    return {};
}

}  // namespace

// Exit codes: 2 for a missing or unknown command, 1 when libsodium cannot start or the command
// fails, 0 otherwise.
int run_admin(const CommandLine& line) {
    static const std::map<std::string, Outcome (*)(const Command&)> commands = {
        {"create-org", create_org}, {"create-automation", create_automation},
        {"invite", invite},         {"grant", grant},
        {"pause", pause},           {"expire", expire},
        {"publish", publish},       {"publish-release", publish_release},
        {"keygen", keygen},
    };
    // The crypto library is initialised before any command, since keygen and publish sign and
    // verify.
    if (!crypto_ready()) {
        std::fprintf(stderr, "larkspire-backend admin: libsodium cannot be initialised\n");
        return 1;
    }
    const Command command{line};
    // An empty command line gives an empty first word, which is not in the table and so gets the
    // usage text.
    const auto found = commands.find(command.word(0));
    if (found == commands.end()) {
        std::fprintf(stderr,
                     "usage: larkspire-backend admin [--database URL] [--storage DIR] [--mailbox DIR] COMMAND ...\n"
                     "commands: create-org, create-automation, invite, grant, pause, expire, publish, "
                     "publish-release, keygen\n");
        return 2;
    }
    auto outcome = found->second(command);
    if (!outcome) {
        std::fprintf(stderr, "larkspire-backend admin %s: %s\n", found->first.c_str(), outcome.error().c_str());
        return 1;
    }
    return 0;
}

}  // namespace larkspire::backend
