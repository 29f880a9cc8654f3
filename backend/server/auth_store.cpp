/*
 * Keeps accounts, sessions, refresh tokens and one-time codes in the auth schema; each function
 * runs parameterised statements on the caller's transaction and passes any database error straight
 * back. Tokens and codes leave here in plain text only once, from issue_refresh_token and
 * issue_code, and are found again later by hashing what the client sends. Running lock_address,
 * then seconds_until_next_code, then issue_code in one transaction makes two requests for one
 * address wait for each other, so they cannot both pass the 60-second gap.
 */
#include "auth_store.h"

#include "crypto.h"

namespace larkspire::backend {

namespace {

// Six digits give 1,000,000 codes, leading zeros included.
constexpr std::size_t code_digits = 6;
constexpr int seconds_between_codes = 60;

std::string normalised_email(std::string_view email) {
    std::string text(email);
    for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Joins kind, address and code with newlines, so the same digits for another kind or address hash
// differently and a code redeems only where it was issued.
std::string code_digest(std::string_view email, std::string_view code, CodeKind kind) {
    return sha256_text_hex(std::string(code_kind_name(kind)) + "\n" + normalised_email(email) + "\n" +
                           std::string(code));
}

// Passes the error on as std::unexpected, which converts into the caller's own DatabaseResult
// type.
template <class T>
std::unexpected<DatabaseError> failed(const DatabaseResult<T>& result) {
    return std::unexpected(result.error());
}

}  // namespace

// These names are stored in token_type and enter code digests; any kind but Invite is "recovery".
std::string_view code_kind_name(CodeKind kind) { return kind == CodeKind::Invite ? "invite" : "recovery"; }

std::optional<CodeKind> code_kind_named(std::string_view name) {
    if (name == "invite") return CodeKind::Invite;
    if (name == "recovery") return CodeKind::Recovery;
    return std::nullopt;
}

// PostgreSQL builds the record as one JSON text, and an unknown id gives a successful empty
// optional. In app_metadata, raw_app_meta_data is merged over the email provider defaults with
// jsonb ||, so its keys win.
DatabaseResult<std::optional<nlohmann::json>> load_user(Transaction& transaction, std::string_view user_id) {
    auto rows = transaction.execute(
        "select json_build_object('id', u.id, 'aud', u.aud, 'role', u.role, 'email', u.email, 'phone', '', "
        "'email_confirmed_at', u.email_confirmed_at, 'confirmed_at', u.email_confirmed_at, "
        "'invited_at', u.invited_at, 'last_sign_in_at', u.last_sign_in_at, "
        "'app_metadata', '{\"provider\":\"email\",\"providers\":[\"email\"]}'::jsonb || u.raw_app_meta_data, "
        "'user_metadata', u.raw_user_meta_data, 'identities', '[]'::json, 'created_at', u.created_at, "
        "'updated_at', u.updated_at, 'is_anonymous', false)::text "
        "from auth.users u where u.id = $1::uuid",
        {std::string(user_id)});
    if (!rows) return failed(rows);
    if (rows->empty()) return std::optional<nlohmann::json>();
    return std::optional<nlohmann::json>(nlohmann::json::parse(rows->text(0, 0)));
}

// With the stored hash as its salt, crypt reuses that hash's salt and cost, so equal hashes mean
// the password matches; an account without a password never matches.
DatabaseResult<std::optional<PasswordMatch>> match_password(Transaction& transaction, std::string_view email,
                                                            std::string_view password) {
    auto rows = transaction.execute(
        "select id::text, email_confirmed_at is not null from auth.users "
        "where lower(email) = lower($1) and encrypted_password is not null "
        "and encrypted_password = extensions.crypt($2, encrypted_password)",
        {std::string(email), std::string(password)});
    if (!rows) return failed(rows);
    if (rows->empty()) return std::optional<PasswordMatch>();
    // PostgreSQL sends booleans as t or f; when addresses differ only in case, only the first row
    // is used.
    return std::optional<PasswordMatch>(PasswordMatch{rows->text(0, 0), rows->text(0, 1) == "t"});
}

DatabaseResult<bool> password_is(Transaction& transaction, std::string_view user_id, std::string_view password) {
    auto rows = transaction.execute(
        "select 1 from auth.users where id = $1::uuid and encrypted_password is not null "
        "and encrypted_password = extensions.crypt($2, encrypted_password)",
        {std::string(user_id), std::string(password)});
    if (!rows) return failed(rows);
    return !rows->empty();
}

// Each call makes a fresh bcrypt salt with cost 10; an unknown id updates nothing and still
// succeeds.
DatabaseResult<void> set_password(Transaction& transaction, std::string_view user_id, std::string_view password) {
    auto rows = transaction.execute(
        "update auth.users set encrypted_password = extensions.crypt($2, extensions.gen_salt('bf', 10)), "
        "updated_at = now() where id = $1::uuid",
        {std::string(user_id), std::string(password)});
    if (!rows) return failed(rows);
    return {};
}

DatabaseResult<void> record_sign_in(Transaction& transaction, std::string_view user_id) {
    auto rows = transaction.execute("update auth.users set last_sign_in_at = now() where id = $1::uuid",
                                    {std::string(user_id)});
    if (!rows) return failed(rows);
    return {};
}

DatabaseResult<std::string> start_session(Transaction& transaction, std::string_view user_id) {
    auto rows = transaction.execute("insert into auth.sessions (user_id) values ($1::uuid) returning id::text",
                                    {std::string(user_id)});
    if (!rows) return failed(rows);
    return rows->text(0, 0);
}

// Compares the ids as text, so a malformed id answers false rather than raising a cast error.
DatabaseResult<bool> session_exists(Transaction& transaction, std::string_view session_id, std::string_view user_id) {
    auto rows = transaction.execute("select 1 from auth.sessions where id::text = $1 and user_id::text = $2",
                                    {std::string(session_id), std::string(user_id)});
    if (!rows) return failed(rows);
    return !rows->empty();
}

// Global ends every session of the user, Local only session_id, and Others all sessions but that
// one; matching no row still succeeds.
DatabaseResult<void> end_sessions(Transaction& transaction, std::string_view user_id, std::string_view session_id,
                                  LogoutScope scope) {
    // Refresh tokens go with their session (on delete cascade).
    auto rows = scope == LogoutScope::Global
                    ? transaction.execute("delete from auth.sessions where user_id = $1::uuid", {std::string(user_id)})
                : scope == LogoutScope::Local
                    ? transaction.execute("delete from auth.sessions where user_id = $1::uuid and id::text = $2",
                                          {std::string(user_id), std::string(session_id)})
                    : transaction.execute("delete from auth.sessions where user_id = $1::uuid and id::text <> $2",
                                          {std::string(user_id), std::string(session_id)});
    if (!rows) return failed(rows);
    return {};
}

// 24 random bytes make a 32-character token; only its digest is stored, so the returned text is
// the only copy.
DatabaseResult<std::string> issue_refresh_token(Transaction& transaction, std::string_view user_id,
                                                std::string_view session_id, std::optional<std::string> parent) {
    std::string token = random_token(24);
    auto rows = transaction.execute(
        "insert into auth.refresh_tokens (token_hash, user_id, session_id, parent) values ($1, $2::uuid, $3::uuid, $4)",
        {sha256_text_hex(token), std::string(user_id), std::string(session_id), std::move(parent)});
    if (!rows) return failed(rows);
    return token;
}

// One update both finds and revokes a live token; its digest comes back to serve as parent of the
// replacement.
DatabaseResult<std::expected<RefreshedSession, RefreshProblem>> spend_refresh_token(Transaction& transaction,
                                                                                    std::string_view token) {
    using Outcome = std::expected<RefreshedSession, RefreshProblem>;
    const std::string digest = sha256_text_hex(token);
    // The row lock makes a second spender wait and then find the token revoked.
    auto spent = transaction.execute(
        "update auth.refresh_tokens set revoked = true where token_hash = $1 and not revoked "
        "and session_id is not null returning user_id::text, session_id::text",
        {digest});
    if (!spent) return failed(spent);
    if (!spent->empty()) return Outcome(RefreshedSession{spent->text(0, 0), spent->text(0, 1), digest});
    // Otherwise a known, revoked token has its session deleted and answers AlreadyUsed; an unknown
    // digest, or a token without a session, selects no session and answers NotFound.
    auto known = transaction.execute(
        "delete from auth.sessions where id = (select session_id from auth.refresh_tokens where token_hash = $1) "
        "returning id",
        {digest});
    if (!known) return failed(known);
    return Outcome(std::unexpected(known->empty() ? RefreshProblem::NotFound : RefreshProblem::AlreadyUsed));
}

DatabaseResult<std::optional<std::string>> user_id_for_email(Transaction& transaction, std::string_view email) {
    auto rows =
        transaction.execute("select id::text from auth.users where lower(email) = lower($1)", {std::string(email)});
    if (!rows) return failed(rows);
    if (rows->empty()) return std::optional<std::string>();
    return std::optional<std::string>(rows->text(0, 0));
}

// The lock key is a hash of the lower-cased address, so case variants share it, and addresses
// whose hashes collide also wait for each other; the lock is released at commit or rollback.
DatabaseResult<void> lock_address(Transaction& transaction, std::string_view email) {
    auto rows =
        transaction.execute("select pg_advisory_xact_lock(hashtextextended(lower($1), 0))", {std::string(email)});
    if (!rows) return failed(rows);
    return {};
}

// Counts from the newest code of either kind, used or not: a code sent 45.2 s ago gives ceil(14.8)
// = 15. With no codes, max is null and coalesce yields 0. A code sent 70 s ago gives -10, which
// std::max raises to 0.
DatabaseResult<int> seconds_until_next_code(Transaction& transaction, std::string_view email) {
    auto rows = transaction.execute(
        "select coalesce(ceil(extract(epoch from max(created_at) + make_interval(secs => $2::int) - now())), 0)::int "
        "from auth.one_time_tokens where relates_to = lower($1)",
        {std::string(email), std::to_string(seconds_between_codes)});
    if (!rows) return failed(rows);
    return std::max(0, std::stoi(rows->text(0, 0)));
}

DatabaseResult<std::string> issue_code(Transaction& transaction, std::string_view user_id, std::string_view email,
                                       CodeKind kind) {
    // Retires the account's unused codes of this kind first, so only the newest one can be spent.
    auto retired = transaction.execute(
        "update auth.one_time_tokens set used_at = now() where user_id = $1::uuid and token_type = $2 "
        "and used_at is null",
        {std::string(user_id), std::string(code_kind_name(kind))});
    if (!retired) return failed(retired);
    std::string code = random_digits(code_digits);
    // relates_to holds the lower-cased address that seconds_until_next_code and spend_code look
    // up.
    auto rows = transaction.execute(
        "insert into auth.one_time_tokens (user_id, token_type, token_hash, relates_to) "
        "values ($1::uuid, $2, $3, lower($4))",
        {std::string(user_id), std::string(code_kind_name(kind)), code_digest(email, code, kind), std::string(email)});
    if (!rows) return failed(rows);
    return code;
}

DatabaseResult<std::optional<std::string>> spend_code(Transaction& transaction, std::string_view email,
                                                      std::string_view code, CodeKind kind) {
    // Finding and spending happen in one update, so a second try with the same code finds nothing;
    // wrong, spent, retired and expired codes all answer an empty optional.
    auto rows = transaction.execute(
        "update auth.one_time_tokens set used_at = now() where token_type = $1 and relates_to = lower($2) "
        "and token_hash = $3 and used_at is null and created_at > now() - interval '1 hour' "
        "returning user_id::text",
        {std::string(code_kind_name(kind)), std::string(email), code_digest(email, code, kind)});
    if (!rows) return failed(rows);
    if (rows->empty()) return std::optional<std::string>();
    // A spent code proves the address; coalesce keeps an earlier confirmation time.
    auto confirmed = transaction.execute(
        "update auth.users set email_confirmed_at = coalesce(email_confirmed_at, now()) where id = $1::uuid",
        {rows->text(0, 0)});
    if (!confirmed) return failed(confirmed);
    return std::optional<std::string>(rows->text(0, 0));
}

}  // namespace larkspire::backend
