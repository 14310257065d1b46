#include "web/page_api.h"

#include <cstdlib>
#include <map>
#include <optional>

#include "ctl_answer.h"
#include "file_history.h"
#include "json.h"
#include "rule_params.h"
#include "web/daemon_counters.h"
#include "web/line_ring.h"
#include "web/page_schema.h"
#include "web/routes.h"
#include "web/rule_probe.h"
#include "web/rules_reader.h"

namespace slhost::web {

namespace {

using json = slhost::Json;

std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

// A rule with, for each value the module reads otherwise than it is stored,
// that reading in words ("read as 5515"), as the command line gives it.
json ruleJson(const RuleRow &r) {
    json readAs = json::object();
    for (const auto &[name, value] : r.values) {
        const auto id = paramIdOf(name);
        if (!id) continue;
        if (const auto n = moduleReadsAs(*id, value)) readAs[name] = readingWords(*id, *n);
    }
    return {{"n", r.instance}, {"values", r.values}, {"read_as", readAs}};
}

// The rules of a list's reply, as the page reads them; null when the
// service could not list them.
json rulesJson(const Reply &list) {
    std::string error;
    const auto rows = rulesOf(list, &error);
    if (!rows) return nullptr;
    json out = json::array();
    for (const RuleRow &r : *rows) out.push_back(ruleJson(r));
    return out;
}

// The rule as the destination watch knows it.
DestinationWatch::Rule destinationOf(const RuleRow &r) {
    const auto valueOf = [&r](const char *name) {
        const auto it = r.values.find(name);
        return it == r.values.end() ? std::string() : it->second;
    };
    return {r.instance, valueOf("Destination"), valueOf("Name"),
            destinationTargetOf(valueOf("Destination"), valueOf("Location"), valueOf("Name"), valueOf("RemoteHost"),
                                valueOf("RemotePort"))};
}

std::string wordsOf(const std::vector<std::string> &words) {
    std::string out;
    for (const std::string &w : words) out += (out.empty() ? "" : ", ") + w;
    return out;
}

}  // namespace

PageApi::PageApi(PageApiOptions options, LiveHub &hub)
    : options_(std::move(options)), hub_(hub),
      destinationWatch_(options_.ctlPath, options_.controlSocket, options_.daemonLog),
      rulesRead_(options_.sharedReadFor), countersRead_(options_.sharedReadFor),
      // The status reads the file too, which a hand may change with no change
      // counted: only a run in flight is shared.
      statusRead_(std::chrono::milliseconds(0)), driftRead_(std::chrono::milliseconds(0)) {}

Answer PageApi::session() const {
    json body = pageSchema(options_.levels);
    body["token"] = options_.token;
    body["max_views"] = hub_.limits().maxViews;
    return jsonAnswer(body);
}

uint64_t PageApi::generation() const { return options_.changes != nullptr ? options_.changes->generation() : 0; }

Answer PageApi::change(const Message &request) const {
    // One hold of the gate: the diff, the rules and the status are the change's own.
    const uint64_t before = generation();
    const std::vector<Reply> replies =
        options_.askTogether({{"show"}, request, {"show"}, {"list", "--json"}, {"status", "--json"}});
    const Reply &reply = replies.at(1);
    // The rules are as new as the count after the change only when no other
    // change moved it; else the count before, and the page's stream tells
    // it of the rest.
    const uint64_t moved = reply.exitCode != kExitRefused ? 1 : 0;
    const uint64_t after = generation();
    json answer = reply.json.is_object() ? reply.json : json::object();
    answer["exit"] = reply.exitCode;
    answer["message"] = trimmed(reply.exitCode == 0 ? reply.out : reply.err);
    const json rules = rulesJson(replies.at(3));
    json rule = nullptr;
    const int changed = answer.value("instance", 0);
    for (const json &r : rules.is_array() ? rules : json::array()) {
        if (r["n"] == changed) rule = r;
    }
    const Reply &status = replies.at(4);
    json body = {{"reply", answer},
                 {"before", replies.at(0).exitCode == 0 ? replies.at(0).out : ""},
                 {"after", replies.at(2).exitCode == 0 ? replies.at(2).out : ""},
                 {"rule", rule},
                 {"rules", rules},
                 {"generation", after == before + moved ? after : before},
                 {"status", status.exitCode == 0 && status.json.is_object() ? status.json : json(nullptr)}};
    return jsonAnswer(body, reply.exitCode == 2 ? 502 : 200);
}

// Every request that waits for one of these reads takes the answer of one run.
Answer PageApi::rules() const {
    // Taken before the list: a change in between shows in the list and, as
    // a newer generation, on the page's stream too; none is missed.
    const uint64_t at = generation();
    return rulesRead_.get(at, [this, at] { return readRules(at); });
}

Answer PageApi::counters() const {
    return countersRead_.get(generation(), [this] { return readCounters(); });
}

Answer PageApi::status() const {
    return statusRead_.get(generation(), [this] { return readStatus(); });
}

uint64_t PageApi::readRuns() const {
    return rulesRead_.runs() + countersRead_.runs() + statusRead_.runs() + driftRead_.runs();
}

Answer PageApi::readRules(uint64_t at) const {
    std::string error;
    const auto rows = rulesOf(options_.ask({"list", "--json"}), &error);
    if (!rows) return errorAnswer(error, 500);
    json list = json::array();
    for (const RuleRow &r : *rows) list.push_back(ruleJson(r));
    return jsonAnswer({{"rules", list}, {"generation", at}});
}

Answer PageApi::readCounters() const {
    std::string error;
    const auto rows = rulesOf(options_.ask({"list", "--json"}), &error);
    if (!rows) return errorAnswer(error, 500);
    std::string out;
    const bool good =
        slhost::ctlAnswer({options_.ctlPath, "query", "get", "*", "--control=" + options_.controlSocket}, &out);
    if (!good) return errorAnswer("the daemon's counters are not available: " + trimmed(out), 200);
    std::vector<DestinationWatch::Rule> asked;
    for (const RuleRow &r : *rows) asked.push_back(destinationOf(r));
    const std::map<int, DestinationState> states =
        options_.daemonLog.empty() ? std::map<int, DestinationState>{} : destinationWatch_.states(asked);
    json body = json::object();
    for (const auto &[n, c] : ruleCounters(out, *rows)) {
        const auto state = states.find(n);
        body[std::to_string(n)] = {
            {"matched", c.matched ? json(*c.matched) : json(nullptr)},
            {"written", c.written ? json(*c.written) : json(nullptr)},
            // The daemon's own word on the destination: delivering, failing (why, since when), not yet used.
            {"destination", state == states.end() ? json(nullptr) : state->second.json()}};
    }
    return jsonAnswer({{"rules", body}});
}

Answer PageApi::probe(int rule) const {
    std::string error;
    const auto rows = rulesOf(options_.ask({"list", "--json"}), &error);
    if (!rows) return errorAnswer(error, 500);
    for (const RuleRow &r : *rows) {
        if (r.instance != rule) continue;
        const DestinationWatch::Rule asked = destinationOf(r);
        const DestinationProbe state = [this, asked]() -> std::optional<DestinationState> {
            if (options_.daemonLog.empty()) return std::nullopt;
            return destinationWatch_.states({asked}).at(asked.instance);
        };
        const ProbeResult p = probeRule(rule, r.values, options_.levels, {}, std::chrono::seconds(5), state);
        return jsonAnswer({{"sent", p.sent},
                           {"checked", p.checked},
                           {"arrived", p.arrived},
                           {"outcome", p.outcome},
                           {"destination", p.destination ? p.destination->json() : json(nullptr)},
                           {"text", p.text},
                           {"where", p.where},
                           {"message", p.message},
                           {"waited_ms", p.waitedMs}});
    }
    return errorAnswer("no rule " + std::to_string(rule), 404);
}

Answer PageApi::readStatus() const {
    const Reply r = options_.ask({"status", "--json"});
    if (r.exitCode != 0) return errorAnswer(trimmed(r.err), 502);
    if (!r.json.is_object()) return errorAnswer("the service's status is not JSON", 502);
    return jsonAnswer(r.json);
}

// Pages in sight each ask every second: those in flight together share a run.
Answer PageApi::drift() const {
    return driftRead_.get(generation(), [this] { return readDrift(); });
}

Answer PageApi::readDrift() const {
    const Reply r = options_.ask({"drift", "--json"});
    if (r.exitCode != 0) return errorAnswer(trimmed(r.err), 502);
    if (!r.json.is_object()) return errorAnswer("the service's answer on the daemon's configuration is not JSON", 502);
    return jsonAnswer(r.json);
}

Answer PageApi::config() const {
    const Reply r = options_.ask({"show"});
    return jsonAnswer({{"exit", r.exitCode}, {"text", r.out}, {"message", trimmed(r.err)}});
}

// The lines the page shows of a rule's history: as many as it keeps of a
// live view would be more than a reader scrolls back through.
constexpr int kPageHistoryLines = 1000;

Answer PageApi::history(int rule, const std::string &floorWord) const {
    const int floor = floorWord.empty() ? -1 : severityOf(floorWord, options_.levels);
    if (floor < 0 && !floorWord.empty()) {
        return errorAnswer("floor takes a level (" + wordsOf(options_.levels) + ") or \"\" for every line", 400);
    }
    const Reply r = options_.ask({"tail", std::to_string(rule), std::to_string(kPageHistoryLines)});
    if (r.exitCode == kExitApplied && r.json.is_object()) {
        json lines = json::array();
        const json read = r.json.value("lines", json::array());
        for (const json &l : read) {
            const std::string text = l.value("text", "");
            const LineHead head = readHead(text);
            if (!passesFloor(head, floor)) continue;
            lines.push_back({{"text", text}, {"sev", head.level}, {"msg", messageOf(text, head)},
                             {"t", l.contains("t") ? l["t"] : json(nullptr)}, {"inferred", l.value("inferred", false)}});
        }
        return jsonAnswer({{"rule", rule}, {"kept", true}, {"file", r.json.value("file", "")},
                           {"earlier", r.json.value("earlier", false)}, {"read", read.size()}, {"floor", floorWord},
                           {"lines", lines}});
    }
    const std::string said = trimmed(r.err);
    if (r.exitCode != kExitRefused) return errorAnswer(said, 502);
    if (said == kHistoryRefusal) return errorAnswer(said, 403);
    if (said.rfind("no rule ", 0) == 0) return errorAnswer(said, 404);
    // Not kept here, or not written yet: an answer, with no lines.
    const bool kept = !r.json.is_object() || r.json.value("kept", true);
    return jsonAnswer({{"rule", rule}, {"kept", kept}, {"message", said}, {"lines", json::array()}});
}

Answer PageApi::openView(const Fields &fields) const {
    const std::string rule = field(fields, "rule");
    const std::optional<int> n = ruleNumberOf(rule);
    if (!n) return errorAnswer("a live view needs a rule number", 400);
    LiveHub::Opened o = hub_.open(*n);
    if (!o.view) return errorAnswer(o.message, static_cast<unsigned>(o.status));
    return jsonAnswer({{"id", o.view->id()}, {"rule", o.view->rule()}, {"message", o.message}});
}

Answer PageApi::viewState(const std::string &id) const {
    std::shared_ptr<LiveView> view = hub_.find(id);
    if (!view) return errorAnswer("no live view " + id + " (it ended)", 404);
    const LiveView::State st = view->state();
    const int floor = st.floor;
    const size_t levels = options_.levels.size();
    const bool named = floor >= 0 && static_cast<size_t>(floor) < levels;
    return jsonAnswer({{"id", view->id()}, {"rule", view->rule()}, {"filter", st.filter},
                       {"invert", st.invert ? "1" : "0"},
                       {"floor", named ? options_.levels[levels - 1 - static_cast<size_t>(floor)] : ""},
                       {"paused", st.paused}, {"first", st.first}, {"last", st.last},
                       {"kept", st.kept}, {"kept_bytes", st.keptBytes}, {"keep_bytes", st.keepBytes},
                       {"lost", st.lost}});
}

Answer PageApi::steerView(const std::string &id, const Fields &fields) const {
    std::shared_ptr<LiveView> view = hub_.find(id);
    if (!view) return errorAnswer("no live view " + id, 404);
    LiveView::Steering st;
    for (const auto &[name, value] : fields) {
        if (name == "paused") st.paused = value == "1";
        if (name == "after") {
            // Bounded: every stream of the view carries on from it.
            std::string refused;
            st.after = view->resumePoint(value, "after", &refused);
            if (!st.after) return errorAnswer(refused, 400);
        }
        if (name == "floor") {
            // A level word of the module's: it and the more severe show.
            st.floor = value.empty() ? -1 : severityOf(value, options_.levels);
            if (*st.floor < 0 && !value.empty()) return errorAnswer("floor takes a level (" + wordsOf(options_.levels) + ") or \"\" for every line", 400);
        }
        if (name == "keep") {
            if (value.empty() || value.size() > 9 || value.find_first_not_of("0123456789") != std::string::npos) {
                return errorAnswer("keep takes a count of rows", 400);
            }
            st.keep = static_cast<size_t>(std::stoul(value));
        }
        if (name == "filter") st.filter = value;
        if (name == "invert") st.invert = value == "1";
        if (name == "clear" && value == "1") st.clear = true;
    }
    view->steer(st);
    return jsonAnswer({{"ok", true}});
}

Answer PageApi::closeView(const std::string &id) const {
    hub_.close(id);
    return jsonAnswer({{"ok", true}});
}

}  // namespace slhost::web
