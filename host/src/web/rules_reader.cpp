/*
 * Turns the service's answer to a rules listing into rows, and keeps a listing that failed
 * (nullopt) apart from one that is empty (no rows).
 */
#include "web/rules_reader.h"

#include "json.h"

namespace slhost::web {

std::optional<std::vector<RuleRow>> rulesOf(const Reply &r, std::string *error) {
    std::string text = r.err;
    while (!text.empty() && text.back() == '\n') text.pop_back();
    if (r.exitCode != 0) {
        *error = text.empty() ? "the service could not list the rules" : text;
        return std::nullopt;
    }
    // list --json answers with its JSON as a value (reply.h).
    const Json &list = r.json;
    if (!list.is_array()) {
        *error = "the service's list of rules is not JSON";
        return std::nullopt;
    }
    std::vector<RuleRow> rows;
    for (const Json &item : list) {
        // An item without an integer instance is skipped; it does not fail the whole listing.
        if (!item.is_object() || !item.contains("instance") || !item["instance"].is_number_integer()) continue;
        RuleRow row;
        row.instance = item["instance"].get<int>();
        for (const auto &[name, value] : item.items()) {
            // Values that are not strings are dropped, so instance, a number, is not repeated in
            // values.
            if (value.is_string()) row.values[name] = value.get<std::string>();
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

}  // namespace slhost::web
