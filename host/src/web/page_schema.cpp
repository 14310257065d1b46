/*
 * Joins a fixed list of column headings with the module's keyword and parameter tables into one
 * JSON value. The keyword lists are built first because they serve twice, as lists of their own
 * and as the choices of a parameter. Nothing is kept between calls, and the levels come from the
 * caller.
 */
#include "web/page_schema.h"

#include <iterator>

#include "rule_params.h"

namespace slhost::web {

namespace {

using json = slhost::Json;

// The rules table of the page, left to right: each parameter's heading.
struct PageColumn {
    uint16_t id;
    const char *label;
};
const PageColumn kPageColumns[] = {
    {SL_PARAM_DESTINATION, "Destination"}, {SL_PARAM_SOURCE, "Source"},
    {SL_PARAM_LEVEL, "Level"},             {SL_PARAM_FILTER_TEXT, "Filter text"},
    {SL_PARAM_NAME, "File name"},          {SL_PARAM_LOCATION, "Location"},
    {SL_PARAM_MAXIMUM_SIZE, "Max size (KiB)"}, {SL_PARAM_PERSISTENT, "Persistent"},
    {SL_PARAM_REMOTE_HOST, "Remote host"}, {SL_PARAM_REMOTE_PORT, "Port"},
};
#define SLHOST_ONE(id, name) +1
// Each parameter expands to +1, so the right side is the number of parameters, set against the ten
// rows above. A parameter added to the macro without a row here stops the build; the check
// compares counts, not ids.
static_assert(std::size(kPageColumns) == 0 SL_RULE_PARAMS(SLHOST_ONE), "a column for every parameter");
#undef SLHOST_ONE

}  // namespace

json pageSchema(const std::vector<std::string> &levels) {
    json sources = json::array();
    for (const slhost::Keyword &k : slhost::kSourceKeywords) sources.push_back(k.word);
    json destinations = json::array();
    for (const slhost::Keyword &k : slhost::kDestinationKeywords) destinations.push_back(k.word);
    // The page builds its table and its form from these, in this order.
    json params = json::array();
    for (const PageColumn &c : kPageColumns) {
        json uses = json::array();
        for (const slhost::Keyword &k : slhost::kDestinationKeywords) {
            if (usedByDestination(c.id, k.word)) uses.push_back(k.word);
        }
        // Stays null for a parameter without a fixed list of words, such as the port.
        json choices = nullptr;
        if (c.id == SL_PARAM_SOURCE) choices = sources;
        if (c.id == SL_PARAM_DESTINATION) choices = destinations;
        if (c.id == SL_PARAM_LEVEL) choices = levels;
        if (c.id == SL_PARAM_PERSISTENT) choices = {"0", "1"};  // the values it is stored as
        params.push_back({{"id", c.id},
                          {"name", paramNameOf(c.id)},
                          {"label", c.label},
                          {"default", defaultValueOf(c.id)},
                          {"accepted", acceptedValuesOf(c.id)},
                          {"uses", uses},
                          {"choices", choices}});
    }
    json changeable = json::array();
    // Sent as names, so that they can be matched with the "name" of each entry in params.
    for (uint16_t id : slhost::kProtectedChangeable) changeable.push_back(paramNameOf(id));
    return {{"levels", levels},
            {"sources", sources},
            {"destinations", destinations},
            {"params", params},
            {"protected", {{"rule", slhost::kProtectedRule}, {"changeable", changeable}}}};
}

}  // namespace slhost::web
