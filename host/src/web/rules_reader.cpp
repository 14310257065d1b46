#include "web/rules_reader.h"

#include <nlohmann/json.hpp>

namespace slhost::web {

std::optional<std::vector<RuleRow>> rulesOf(const Reply &r, std::string *error) {
    using json = nlohmann::json;
    std::string text = r.err;
    while (!text.empty() && text.back() == '\n') text.pop_back();
    if (text.rfind("slhost: ", 0) == 0) text.erase(0, 8);
    if (r.exitCode != 0) {
        *error = text.empty() ? "the service could not list the rules" : text;
        return std::nullopt;
    }
    // Stored values hold any bytes: bytes that are not UTF-8 become U+FFFD
    // before the answer is read.
    const std::string valid = json(r.out).dump(-1, ' ', false, json::error_handler_t::replace);
    const json list = json::parse(json::parse(valid).get<std::string>(), nullptr, false);
    if (!list.is_array()) {
        *error = "the service's list of rules is not JSON";
        return std::nullopt;
    }
    std::vector<RuleRow> rows;
    for (const json &item : list) {
        if (!item.is_object() || !item.contains("instance") || !item["instance"].is_number_integer()) continue;
        RuleRow row;
        row.instance = item["instance"].get<int>();
        for (const auto &[name, value] : item.items()) {
            if (value.is_string()) row.values[name] = value.get<std::string>();
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

}  // namespace slhost::web
