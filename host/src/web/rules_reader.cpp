#include "web/rules_reader.h"

#include <sqlite3.h>

#include "rule_params.h"

namespace slhost::web {

std::optional<std::vector<RuleRow>> readRules(const std::string &dbPath, std::string *error) {
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(dbPath.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        *error = "cannot open the database " + dbPath + ": " + (db != nullptr ? sqlite3_errmsg(db) : "no memory");
        sqlite3_close(db);
        return std::nullopt;
    }
    sqlite3_busy_timeout(db, 3000);
    std::vector<RuleRow> rows;
    sqlite3_stmt *stmt = nullptr;
    const char *sql =
        "SELECT instance.num, param.id, param.value FROM instance LEFT JOIN param ON param.instance = instance.num "
        "ORDER BY instance.num, param.id;";
    int rc = sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
    while (rc == SQLITE_OK || rc == SQLITE_ROW) {
        if ((rc = sqlite3_step(stmt)) != SQLITE_ROW) break;
        const int n = sqlite3_column_int(stmt, 0);
        if (rows.empty() || rows.back().instance != n) rows.push_back({n, {}});
        if (sqlite3_column_type(stmt, 1) == SQLITE_NULL) continue;
        const char *name = paramNameOf(static_cast<uint16_t>(sqlite3_column_int(stmt, 1)));
        const auto *text = reinterpret_cast<const char *>(sqlite3_column_blob(stmt, 2));
        const int len = sqlite3_column_bytes(stmt, 2);
        if (name != nullptr) rows.back().values[name] = text == nullptr ? "" : std::string(text, static_cast<size_t>(len));
    }
    const bool good = rc == SQLITE_DONE;
    if (!good) *error = "cannot read the database " + dbPath + ": " + sqlite3_errmsg(db);
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    if (!good) return std::nullopt;
    return rows;
}

}  // namespace slhost::web
