/*
 * Serves three REST paths by checking each request against fixed allowlists before anything
 * reaches the database: unlisted query parameters, selected columns or inserted keys are answered
 * 400 at once. Only then does data_caller turn the token into a role, and in_data_transaction runs
 * the handler's statement in a transaction acting as that role, committing only when the handler
 * left a 2xx status. Successful bodies are JSON text built by PostgreSQL and passed through
 * unparsed.
 */
#include "rest_routes.h"

#include <array>
#include <cstdio>
#include <functional>

#include "json_body.h"
#include "jwt.h"
#include "replies.h"

namespace larkspire::backend {

namespace {

// The only column names that reach generated SQL: select items and inserted keys are compared with
// these lists, and only exact matches are added to the SQL text.
constexpr std::array<std::string_view, 5> profile_columns{"id", "org_id", "full_name", "role", "blocked"};
constexpr std::array<std::string_view, 2> organization_columns{"id", "name"};
constexpr std::array<std::string_view, 8> run_columns{"org_id",  "user_id", "automation_id", "version",
                                                      "trigger", "status",  "duration_ms",   "error_type"};

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

std::string trimmed(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    return std::string(text);
}

// Splits at commas outside parentheses.
std::vector<std::string> select_items(std::string_view select) {
    std::vector<std::string> items;
    int depth = 0;
    std::size_t start = 0;
    // The loop runs one past the end to flush the last item: "id, organizations(id,name)" gives
    // "id" and "organizations(id,name)", while "id," gives "id" and an empty item, which later
    // fails as an unlisted name.
    for (std::size_t index = 0; index <= select.size(); ++index) {
        if (index == select.size() || (select[index] == ',' && depth == 0)) {
            items.push_back(trimmed(select.substr(start, index - start)));
            start = index + 1;
        } else if (select[index] == '(') {
            ++depth;
        } else if (select[index] == ')') {
            --depth;
        }
    }
    return items;
}

void reply_unsupported(httplib::Response& response, std::string_view what) {
    reply_rest_error(response, 400, "PGRST100", "The local instance does not serve " + std::string(what),
                     "It answers only the requests the Larkspire interface makes");
}

void reply_invalid_body(httplib::Response& response, JsonProblem problem) {
    reply_rest_error(response, 400, "PGRST102",
                     problem == JsonProblem::NotJson ? "Empty or invalid json" : describe(problem));
}

// True when no item is named twice. Repeats would let one request build more columns or more
// arguments than PostgreSQL takes.
// An embedding counts by its name: organizations(id) and organizations(name) are one name twice.
bool names_each_once(const std::vector<std::string>& items) {
    std::vector<std::string_view> names;
    // Sorting puts equal names next to each other, so a single adjacent_find detects any repeat.
    for (const auto& item : items) names.push_back(std::string_view(item).substr(0, item.find('(')));
    std::sort(names.begin(), names.end());
    return std::adjacent_find(names.begin(), names.end()) == names.end();
}

// SQL for the profile columns the select names, or nullopt when it names anything else or a name
// twice. The names come only from the lists above, never from the request.
std::optional<std::string> profile_select_sql(std::string_view select) {
    std::string sql;
    auto add = [&sql](const std::string& part) { sql += (sql.empty() ? "" : ", ") + part; };
    // A missing select means "*", which expands to all five profile columns.
    const auto items = select_items(select.empty() ? "*" : select);
    if (!names_each_once(items)) return std::nullopt;
    for (const auto& item : items) {
        if (item == "*") {
            for (auto column : profile_columns) add("p." + std::string(column));
        } else if (listed(profile_columns, item)) {
            add("p." + item);
        } else if (item.starts_with("organizations(") && item.ends_with(")")) {
            std::string fields;
            // 14 is the length of "organizations(" and 15 adds the closing ")", so
            // "organizations(id,name)" yields the inner text "id,name".
            const auto inner_items = select_items(std::string_view(item).substr(14, item.size() - 15));
            if (!names_each_once(inner_items)) return std::nullopt;
            for (const auto& inner : inner_items) {
                if (!listed(organization_columns, inner)) return std::nullopt;
                // Each inner name appears once as a quoted key and once as a column: "id,name"
                // builds "'id', o.id, 'name', o.name".
                fields += (fields.empty() ? "'" : ", '") + inner + "', o." + inner;
            }
            if (fields.empty()) return std::nullopt;
            // The embedded organisation is one JSON object from a scalar subquery, which gives
            // null when no organisation row matches p.org_id.
            add("(select json_build_object(" + fields +
                ") from public.organizations o where o.id = p.org_id) "
                "as organizations");
        } else {
            return std::nullopt;
        }
    }
    return sql;
}

void in_data_transaction(Instance& instance, const Caller& caller, httplib::Response& response,
                         const std::function<void(Transaction&)>& work) {
    auto lease = instance.pool.acquire();
    // Setup failures pass anonymous as false, so a permission failure here answers 403 even for
    // the anonymous role.
    if (!lease) return reply_database_error(response, lease.error(), false);
    auto transaction = Transaction::begin(**lease);
    if (!transaction) return reply_database_error(response, transaction.error(), false);
    // The role and claims are set before work runs, so the handler's statement is checked as the
    // caller.
    if (auto acting = transaction->act_as(caller.role, caller.claims.dump()); !acting) {
        return reply_database_error(response, acting.error(), false);
    }
    work(*transaction);
    // Only a handler that answered 2xx has its transaction committed; an error reply leaves it
    // uncommitted.
    if (response.status >= 200 && response.status < 300) {
        if (auto committed = transaction->commit(); !committed) {
            reply_database_error(response, committed.error(), false);
        }
    }
}

void read_profiles(Instance& instance, const httplib::Request& request, httplib::Response& response) {
    std::optional<std::string> id_filter;
    std::string limit = "all";
    // params is a multimap, so every repeat is seen: a second id filter finds id_filter already
    // set and is refused, while a later limit replaces an earlier one.
    for (const auto& [name, value] : request.params) {
        if (name == "select" || name == "apikey") continue;
        if (name == "id" && value.starts_with("eq.") && !id_filter) {
            id_filter = value.substr(3);
        } else if (name == "limit" && !value.empty() && value.size() < 10 &&
                   value.find_first_not_of("0123456789") == std::string::npos) {
            // Digits only and under ten characters, so the limit is at most 999999999 and can go
            // into the SQL text unquoted; "limit=-1" or "limit=10abc" is refused.
            limit = value;
        } else {
            return reply_unsupported(response, "the query parameter " + name + " on profiles");
        }
    }
    // Parameters and select are checked before the token, so an unsupported request gets 400
    // whatever its credentials.
    const auto columns = profile_select_sql(request.get_param_value("select"));
    if (!columns) return reply_unsupported(response, "this select on profiles");
    auto caller = data_caller(instance, request, response);
    if (!caller) return;
    in_data_transaction(instance, *caller, response, [&](Transaction& transaction) {
        // A filter value that is no id matches nothing; PostgREST would answer the cast error.
        const std::string sql = "select coalesce(json_agg(t), '[]')::text from (select " + *columns +
                                " from public.profiles p where ($1::text is null or p.id::text = $1) "
                                "order by p.id limit " +
                                limit + ") t";
        // The id travels as the bound parameter $1, not in the SQL text; the "$1 is null" branch
        // is what lets a request without a filter match every row.
        auto rows = transaction.execute(sql, {id_filter});
        if (!rows) return reply_database_error(response, rows.error(), caller->role == "anon");
        // coalesce turns an empty result into "[]", since json_agg over no rows gives null; the
        // single cell is the whole reply.
        reply_json_text(response, 200, rows->text(0, 0));
    });
}

void call_my_entitlements(Instance& instance, const httplib::Request& request, httplib::Response& response) {
    auto body = json_object_body(request);
    if (!body) return reply_invalid_body(response, body.error());
    // Only an empty object, "{}", calls the function; any argument is refused.
    if (!body->empty()) return reply_unsupported(response, "arguments to my_entitlements");
    for (const auto& [name, value] : request.params) {
        if (name != "apikey") return reply_unsupported(response, "query parameters on my_entitlements");
    }
    auto caller = data_caller(instance, request, response);
    if (!caller) return;
    in_data_transaction(instance, *caller, response, [&](Transaction& transaction) {
        // json_agg keeps the columns in the order the function declares them, and the rows in the
        // order the function returns them (one aggregate over one function scan); it is much cheaper
        // than jsonb_agg(to_jsonb(e)) (docs/performance.md).
        auto rows = transaction.execute("select coalesce(json_agg(e), '[]')::text from public.my_entitlements() e");
        if (!rows) return reply_database_error(response, rows.error(), caller->role == "anon");
        reply_json_text(response, 200, rows->text(0, 0));
    });
}

void insert_runs(Instance& instance, const httplib::Request& request, httplib::Response& response) {
    for (const auto& [name, value] : request.params) {
        // The gateway's key may come as a parameter; the client names the inserted columns.
        if (name != "columns" && name != "apikey") {
            return reply_unsupported(response, "the query parameter " + name + " on runs");
        }
    }
    const auto prefer = request.get_header_value("Prefer");
    // Only the minimal reply is served: success is 201 with no body.
    if (prefer.find("return=representation") != std::string::npos) {
        return reply_unsupported(response, "return=representation on runs");
    }
    auto parsed = parse_client_json(request.body);
    if (!parsed) return reply_invalid_body(response, parsed.error());
    nlohmann::json body = nlohmann::json::array();
    // A single object is treated as a one-row array, an array is kept, and any other JSON value
    // fails the is_array check below.
    if (parsed->is_object()) {
        body.push_back(std::move(*parsed));
    } else {
        body = std::move(*parsed);
    }
    if (!body.is_array() || body.empty()) return reply_rest_error(response, 400, "PGRST102", "Empty or invalid json");
    std::vector<std::string> columns;
    for (const auto& row : body) {
        if (!row.is_object()) return reply_rest_error(response, 400, "PGRST102", "All object keys must match");
        for (const auto& [name, value] : row.items()) {
            if (!listed(run_columns, name)) {
                return reply_rest_error(response, 400, "PGRST204",
                                        "Could not find the '" + name + "' column of 'runs' in the schema cache");
            }
            // Columns collect across all rows in first-seen order: rows {"org_id":1,"status":"ok"}
            // and {"org_id":2,"version":3} give "org_id, status, version".
            if (std::find(columns.begin(), columns.end(), name) == columns.end()) columns.push_back(name);
        }
    }
    // Rows that are all "{}" name no column and are refused.
    if (columns.empty()) return reply_unsupported(response, "a run without columns");
    std::string names;
    for (const auto& column : columns) names += (names.empty() ? "" : ", ") + column;
    auto caller = data_caller(instance, request, response);
    if (!caller) return;
    in_data_transaction(instance, *caller, response, [&](Transaction& transaction) {
        // Each column named in any row is inserted for every row; json_populate_recordset gives a
        // row's missing keys null, so such a column gets null there, not its default. All rows
        // travel as one JSON text in $1.
        auto rows = transaction.execute("insert into public.runs (" + names + ") select " + names +
                                            " from json_populate_recordset(null::public.runs, $1::json)",
                                        {body.dump()});
        if (!rows) return reply_database_error(response, rows.error(), caller->role == "anon");
        response.status = 201;
    });
}

}  // namespace

std::optional<Caller> data_caller(const Instance& instance, const httplib::Request& request,
                                  httplib::Response& response) {
    const auto token = bearer_token(request);
    // No token, or the publishable key itself, acts as anon with the claims {"role":"anon"}; only
    // other tokens are verified.
    if (token.empty() || token == instance.settings.publishable_key) return Caller{"anon", {{"role", "anon"}}};
    auto claims = verify_jwt(token, instance.settings.jwt_secret, unix_now());
    if (!claims) {
        // An expired token answers PGRST303; every other verification failure answers PGRST301
        // with the invalid-signature message.
        const bool expired = claims.error() == TokenProblem::Expired;
        reply_rest_error(response, 401, expired ? "PGRST303" : "PGRST301",
                         expired ? "JWT expired" : "JWSError JWSInvalidSignature");
        return std::nullopt;
    }
    const auto role = claims->value("role", "");
    // A token without a role claim yields "" and is refused like any role other than these two.
    if (role != "authenticated" && role != "anon") {
        reply_rest_error(response, 401, "PGRST301", "The local instance accepts only the roles authenticated and anon");
        return std::nullopt;
    }
    return Caller{role, std::move(*claims)};
}

void add_rest_routes(httplib::Server& server, Instance& instance) {
    // The handlers capture instance by reference, so it must outlive the server.
    server.Get("/rest/v1/profiles", [&instance](const httplib::Request& request, httplib::Response& response) {
        read_profiles(instance, request, response);
    });
    server.Post("/rest/v1/rpc/my_entitlements",
                [&instance](const httplib::Request& request, httplib::Response& response) {
                    call_my_entitlements(instance, request, response);
                });
    server.Post("/rest/v1/runs", [&instance](const httplib::Request& request, httplib::Response& response) {
        insert_runs(instance, request, response);
    });
}

}  // namespace larkspire::backend
