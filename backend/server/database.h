// The instance's way into PostgreSQL: a bounded pool of libpq connections and parameterised
// statements. Every statement goes through PQexecParams; SQL text never carries a value.
#pragma once

#include <libpq-fe.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace larkspire::backend {

// A failed statement as PostgreSQL reported it. `sqlstate` is empty when the connection failed.
struct DatabaseError {
    std::string sqlstate;
    std::string message;
    std::string detail;
    std::string hint;
};

// Rows of text values; a SQL null is std::nullopt.
struct Rows {
    std::vector<std::vector<std::optional<std::string>>> values;

    [[nodiscard]] bool empty() const { return values.empty(); }
    [[nodiscard]] std::size_t size() const { return values.size(); }
    // Value of row `row`, column `column`, or the empty text for null.
    [[nodiscard]] std::string text(std::size_t row, std::size_t column) const;
    [[nodiscard]] bool is_null(std::size_t row, std::size_t column) const;
};

template <class T>
using DatabaseResult = std::expected<T, DatabaseError>;

// Parameters of one statement; std::nullopt is sent as SQL null.
using Parameters = std::vector<std::optional<std::string>>;

// One open libpq connection. Movable, not copyable; closed by the destructor.
class Connection {
public:
    [[nodiscard]] static DatabaseResult<Connection> open(const std::string& url);

    Connection(Connection&&) noexcept = default;
    Connection& operator=(Connection&&) noexcept = default;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Runs one statement with text parameters ($1, $2, ...) and answers its rows.
    [[nodiscard]] DatabaseResult<Rows> execute(std::string_view sql, const Parameters& parameters = {});
    // True when the connection is usable; a broken one is reset once.
    [[nodiscard]] bool healthy();

private:
    struct Closer {
        void operator()(PGconn* connection) const { PQfinish(connection); }
    };
    explicit Connection(PGconn* connection) : connection_(connection) {}
    std::unique_ptr<PGconn, Closer> connection_;
};

// A fixed number of connections shared by the request threads. `acquire` waits while all are lent
// out; the lease hands its connection back when it ends. Thread-safe.
class ConnectionPool {
public:
    class Lease {
    public:
        Lease(ConnectionPool& pool, Connection connection) : pool_(&pool), connection_(std::move(connection)) {}
        Lease(Lease&& other) noexcept = default;
        Lease& operator=(Lease&&) = delete;
        Lease(const Lease&) = delete;
        ~Lease();
        Connection& operator*() { return *connection_; }
        Connection* operator->() { return &*connection_; }

    private:
        ConnectionPool* pool_;
        std::optional<Connection> connection_;
    };

    // Opens `size` connections at once, so a wrong address fails at start and not on a request.
    [[nodiscard]] static DatabaseResult<std::unique_ptr<ConnectionPool>> open(const std::string& url, std::size_t size);

    // A connection, or an error when none came free within `wait`.
    [[nodiscard]] DatabaseResult<Lease> acquire(std::chrono::milliseconds wait = std::chrono::seconds(10));

private:
    void give_back(Connection connection);

    std::mutex mutex_;
    std::condition_variable returned_;
    std::vector<Connection> idle_;
};

// One transaction on a leased connection: `begin` opens it, `commit` ends it, and a transaction
// that was neither committed nor failed is rolled back when it goes out of scope.
class Transaction {
public:
    [[nodiscard]] static DatabaseResult<Transaction> begin(Connection& connection);
    Transaction(Transaction&& other) noexcept : connection_(other.connection_) { other.connection_ = nullptr; }
    Transaction& operator=(Transaction&&) = delete;
    Transaction(const Transaction&) = delete;
    ~Transaction();

    [[nodiscard]] DatabaseResult<Rows> execute(std::string_view sql, const Parameters& parameters = {});
    // Runs the rest of the transaction as `role` with the request's claims (JSON text) set as hosted
    // projects set them, so that row-level security decides.
    [[nodiscard]] DatabaseResult<void> act_as(std::string_view role, std::string_view claims_json);
    [[nodiscard]] DatabaseResult<void> commit();

private:
    explicit Transaction(Connection& connection) : connection_(&connection) {}
    Connection* connection_;
};

}  // namespace larkspire::backend
