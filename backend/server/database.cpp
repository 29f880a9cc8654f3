/*
 * Turns libpq calls into DatabaseResult values. Connection::execute sends every statement through
 * PQexecParams in text form and copies the rows out. ConnectionPool lends a fixed set of
 * connections under a mutex and condition variable, and Transaction wraps begin, commit and
 * rollback around one borrowed connection. Transaction holds a plain pointer into the leased
 * connection, so the transaction must end before its lease does.
 */
#include "database.h"

namespace larkspire::backend {

namespace {

// libpq answers null for a field the error lacks, and that becomes the empty text.
std::string field(const PGresult* result, int code) {
    const char* value = PQresultErrorField(result, code);
    return value ? value : "";
}

DatabaseError connection_error(PGconn* connection) {
    return {"", connection ? PQerrorMessage(connection) : "out of memory", "", ""};
}

}  // namespace

std::string Rows::text(std::size_t row, std::size_t column) const {
    // at() throws std::out_of_range for a row or column outside the result.
    const auto& value = values.at(row).at(column);
    return value ? *value : std::string();
}

bool Rows::is_null(std::size_t row, std::size_t column) const { return !values.at(row).at(column).has_value(); }

DatabaseResult<Connection> Connection::open(const std::string& url) {
    PGconn* raw = PQconnectdb(url.c_str());
    if (!raw || PQstatus(raw) != CONNECTION_OK) {
        auto error = connection_error(raw);
        PQfinish(raw);
        return std::unexpected(error);
    }
    PQsetClientEncoding(raw, "UTF8");
    return Connection(raw);
}

bool Connection::healthy() {
    if (PQstatus(connection_.get()) == CONNECTION_OK) return true;
    PQreset(connection_.get());
    return PQstatus(connection_.get()) == CONNECTION_OK;
}

DatabaseResult<Rows> Connection::execute(std::string_view sql, const Parameters& parameters) {
    const std::string statement(sql);
    // libpq reads text parameters up to their first NUL, which would cut the value without a word.
    for (const auto& parameter : parameters) {
        if (parameter && parameter->find('\0') != std::string::npos) {
            // SQLSTATE 22021 is PostgreSQL's own code for a character not in the repertoire, so
            // callers can handle it like a server error.
            return std::unexpected(DatabaseError{"22021", "Text may not hold the character U+0000", "", ""});
        }
    }
    std::vector<const char*> values;
    values.reserve(parameters.size());
    // The pointers stay valid while `parameters` lives, and nullptr makes libpq send SQL null.
    for (const auto& parameter : parameters) values.push_back(parameter ? parameter->c_str() : nullptr);
    struct Clear {
        void operator()(PGresult* result) const { PQclear(result); }
    };
    // No parameter types, lengths or formats are passed: the server infers the types, all values
    // travel as text, and result format 0 asks for text back.
    std::unique_ptr<PGresult, Clear> result(PQexecParams(connection_.get(), statement.c_str(),
                                                         static_cast<int>(values.size()), nullptr, values.data(),
                                                         nullptr, nullptr, 0));
    if (!result) return std::unexpected(connection_error(connection_.get()));
    const auto status = PQresultStatus(result.get());
    // TUPLES_OK covers queries and returning clauses; COMMAND_OK covers plain updates, begin and
    // commit.
    if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
        DatabaseError error{field(result.get(), PG_DIAG_SQLSTATE), field(result.get(), PG_DIAG_MESSAGE_PRIMARY),
                            field(result.get(), PG_DIAG_MESSAGE_DETAIL), field(result.get(), PG_DIAG_MESSAGE_HINT)};
        if (error.message.empty()) error.message = PQerrorMessage(connection_.get());
        return std::unexpected(error);
    }
    Rows rows;
    const int row_count = PQntuples(result.get());
    const int column_count = PQnfields(result.get());
    rows.values.resize(static_cast<std::size_t>(row_count));
    for (int row = 0; row < row_count; ++row) {
        auto& out = rows.values[static_cast<std::size_t>(row)];
        out.reserve(static_cast<std::size_t>(column_count));
        for (int column = 0; column < column_count; ++column) {
            if (PQgetisnull(result.get(), row, column)) {
                out.emplace_back(std::nullopt);
            } else {
                out.emplace_back(std::string(PQgetvalue(result.get(), row, column),
                                             static_cast<std::size_t>(PQgetlength(result.get(), row, column))));
            }
        }
    }
    return rows;
}

ConnectionPool::Lease::~Lease() {
    if (connection_) pool_->give_back(std::move(*connection_));
}

DatabaseResult<std::unique_ptr<ConnectionPool>> ConnectionPool::open(const std::string& url, std::size_t size) {
    auto pool = std::make_unique<ConnectionPool>();
    for (std::size_t index = 0; index < size; ++index) {
        auto connection = Connection::open(url);
        // A connection that fails to open drops the pool, which closes the connections already
        // opened.
        if (!connection) return std::unexpected(connection.error());
        pool->idle_.push_back(std::move(*connection));
    }
    return pool;
}

DatabaseResult<ConnectionPool::Lease> ConnectionPool::acquire(std::chrono::milliseconds wait) {
    std::unique_lock lock(mutex_);
    // The predicate guards against spurious wake-ups; the connection returned last is lent first.
    if (!returned_.wait_for(lock, wait, [this] { return !idle_.empty(); })) {
        return std::unexpected(DatabaseError{"", "no database connection came free", "", ""});
    }
    Connection connection = std::move(idle_.back());
    idle_.pop_back();
    // The lock is released before the health check, so a reset does not hold up other threads; if
    // the check fails, the lease goes out of scope and hands the connection back.
    lock.unlock();
    Lease lease(*this, std::move(connection));
    if (!lease->healthy()) return std::unexpected(DatabaseError{"", "the database connection is broken", "", ""});
    return lease;
}

void ConnectionPool::give_back(Connection connection) {
    {
        std::lock_guard lock(mutex_);
        idle_.push_back(std::move(connection));
    }
    // Notifies after the lock is released, so the woken thread can take the mutex at once.
    returned_.notify_one();
}

DatabaseResult<Transaction> Transaction::begin(Connection& connection) {
    auto begun = connection.execute("begin");
    if (!begun) return std::unexpected(begun.error());
    return Transaction(connection);
}

Transaction::~Transaction() {
    // Also ends a transaction that failed: after an error PostgreSQL accepts only a rollback.
    if (connection_) (void)connection_->execute("rollback");
}

DatabaseResult<Rows> Transaction::execute(std::string_view sql, const Parameters& parameters) {
    return connection_->execute(sql, parameters);
}

DatabaseResult<void> Transaction::act_as(std::string_view role, std::string_view claims_json) {
    // The third argument true makes both settings local to the transaction, so they end with
    // commit or rollback and never reach the connection's next user.
    auto set = execute("select set_config('role', $1, true), set_config('request.jwt.claims', $2, true)",
                       {std::string(role), std::string(claims_json)});
    if (!set) return std::unexpected(set.error());
    return {};
}

DatabaseResult<void> Transaction::commit() {
    auto committed = connection_->execute("commit");
    // Cleared before the result is checked, so the destructor sends no rollback after any commit
    // attempt.
    connection_ = nullptr;
    if (!committed) return std::unexpected(committed.error());
    return {};
}

}  // namespace larkspire::backend
