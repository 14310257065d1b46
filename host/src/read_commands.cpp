// The requests that read: list, show, status, drift, daemon-log, tail.
#include <algorithm>
#include <fstream>
#include <sstream>

#include "file_history.h"
#include "proc_scan.h"
#include "request_parts.h"
#include "rule_params.h"

namespace slhost {

// A missing file and an empty one both return empty text; only found, set from whether the open
// succeeded, tells them apart. Callers that treat absence differently must pass it.
std::string readFile(const std::string &path, bool *found) {
    std::ifstream in(path, std::ios::binary);
    if (found != nullptr) *found = static_cast<bool>(in);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}


// One leading minus is allowed but needs a digit after it: both "" and "-" fail the size test.
bool isWholeNumber(const std::string &s) {
    const size_t from = !s.empty() && s[0] == '-' ? 1 : 0;
    return s.size() > from && s.find_first_not_of("0123456789", from) == std::string::npos;
}

std::vector<int> ruleBlocksIn(const std::string &confText) {
    // "#>>N>>": web blocks ("#>>N_C_web>>") are no rule's.
    std::vector<int> out;
    std::istringstream in(confText);
    for (std::string line; std::getline(in, line);) {
        // Six characters is the shortest marker, "#>>1>>". The limit also keeps the opening and
        // closing signs from overlapping, as they would in "#>>>".
        if (line.size() < 6 || line.compare(0, 3, "#>>") != 0 || line.compare(line.size() - 2, 2, ">>") != 0) continue;
        // Five characters are signs, three before the number and two after: "#>>12>>" has 7, so 2
        // are taken from position 3, giving "12".
        const std::string n = line.substr(3, line.size() - 5);
        if (isWholeNumber(n)) out.push_back(atoi(n.c_str()));
    }
    return out;
}

// The words include the command itself at index 0, so "--json" is looked for at index 1.
Reply RequestHandler::list(const Request &request) {
    const Message &args = request.words;
    try {
        const std::vector<StoredRule> rules = store_.rules();
        return listReply(rules, args.size() > 1 && args[1] == "--json", destinationStates(rules));
    } catch (const StoreError &e) {
        // Nothing was asked to change: the fault alone, by its name.
        return fail(std::string("cannot read the rules: ") + e.what() + " (status tells the rest)");
    }
}

Reply RequestHandler::show(const Request &) {
    bool found = false;
    // An empty file is still shown, as empty text; only one that cannot be opened is a failure.
    const std::string text = readFile(confPath_, &found);
    if (!found) return fail("no configuration file " + confPath_ + " (send init first)");
    return ok(text);
}

// Collects everything in one StatusFacts and renders it last, so the text and the JSON tell the
// same facts. The configuration is read once and that copy serves the block comparison, the drift
// check and the rule values, which therefore cannot disagree because the file changed in between.
Reply RequestHandler::status(const Request &request) {
    const Message &args = request.words;
    StatusFacts f;
    // The one command that must answer whatever is broken: a database that
    // cannot be read is a fact among the others.
    try {
        f.stored = store_.instances();
    } catch (const StoreError &e) {
        f.dbFault = e.what();
    }
    const std::string confText = readFile(confPath_, &f.confFound);
    const std::vector<int> blocks = ruleBlocksIn(confText);
    // With rules 1 and 2 stored and blocks 2 and 5 in the file, 1 is missing and 5 is extra. After
    // a database fault f.stored is empty, so nothing counts as missing, and the test on dbFault
    // below keeps every block from being called extra.
    for (int n : f.stored) {
        if (std::find(blocks.begin(), blocks.end(), n) == blocks.end()) f.missing.push_back(n);
    }
    for (int n : blocks) {
        if (f.dbFault.empty() && std::find(f.stored.begin(), f.stored.end(), n) == f.stored.end()) {
            f.extra.push_back(n);
        }
    }
    for (const ProcessInfo &p : processesNamed(slhost::kDaemonName, "/proc", &f.procFault)) f.pids.push_back(p.pid);
    // With no daemon running the list is empty and the size is -1, not 0.
    f.residentKb = residentKilobytes(std::vector<pid_t>(f.pids.begin(), f.pids.end()));
    f.last = watch_.last();
    f.drift = driftNow(confText, f.confFound, f.pids, f.procFault);
    // The rules are read separately from the instances above and can fail on their own. The fault
    // is then recorded here, and what was gathered before it still goes into the answer.
    if (f.dbFault.empty()) {
        try {
            const std::vector<StoredRule> rules = store_.rules();
            // Each rule's values as its block says them, beside the stored ones as the module reads them.
            const std::map<int, RuleValues> written = ruleBlockValues(confText);
            for (const StoredRule &r : rules) {
                const auto block = written.find(r.instance);
                if (block == written.end()) continue;  // missing, said above
                // Both sides are in the module's reading, so a stored value that the module itself
                // changes while reading does not show up as a difference.
                std::vector<ValueDifference> d = differences(storedValuesAsRead(r), block->second);
                if (!d.empty()) f.differing[r.instance] = std::move(d);
            }
            f.destinations = destinationStates(rules);
            // Stays true when no separate daemon file is set, since confText then stands for what
            // the daemon reads and confFound alone decides.
            bool daemonFileRead = true;
            const std::string daemonText =
                facts_.daemonFile.empty() ? confText : readFile(facts_.daemonFile, &daemonFileRead);
            f.capacity = capacityOf(rules, ruleBlockValues(daemonText), f.confFound && daemonFileRead);
        } catch (const StoreError &e) {
            f.dbFault = e.what();
        }
    }
    if (facts_.liveViews) f.views = facts_.liveViews();
    const bool json = args.size() > 1 && args[1] == "--json";
    if (!json) return ok(statusText(f, facts_, confPath_));
    return ok("", statusJson(f, facts_, confPath_));
}

// Shared by status and drift, so both give the same verdict for the same facts. procFault travels
// with pids because an empty list means "no daemon" only if the scan itself worked.
Drift RequestHandler::driftNow(const std::string &confText, bool found, const std::vector<long> &pids,
                               const std::string &procFault) {
    if (!facts_.drift) {
        Drift none;
        none.why = "this service has no way to ask the daemon";
        return none;
    }
    return facts_.drift->check(confPath_, confText, found, pids, procFault);
}

// Only whether the daemon runs the file: light enough for a page to ask each second.
Reply RequestHandler::drift(const Request &request) {
    const Message &args = request.words;
    bool found = false;
    const std::string confText = readFile(confPath_, &found);
    std::string procFault;
    std::vector<long> pids;
    // Neither the database nor the memory figures are touched here, so this answers even when the
    // store cannot be read.
    for (const ProcessInfo &p : processesNamed(slhost::kDaemonName, "/proc", &procFault)) pids.push_back(p.pid);
    const Drift d = driftNow(confText, found, pids, procFault);
    if (args.size() > 1 && args[1] == "--json") return ok("", driftJson(d));
    return ok(driftText(d));
}

Reply RequestHandler::daemonLog(const Request &request) {
    const Message &args = request.words;
    long lines = 20;
    if (args.size() > 1) {
        const std::optional<long> n = number(args[1], 1, 100000);
        // Only the first 64 characters are echoed, since the word comes from the client and may be
        // far longer.
        if (!n) return fail("daemon-log: \"" + args[1].substr(0, 64) + "\" is not a number of lines above 0");
        lines = *n;
    }
    if (facts_.daemonLog.empty()) return fail("no record of the daemon's messages here (--system)");
    bool found = false;
    const std::string text = readFile(facts_.daemonLog, &found);
    // A missing record is a normal answer, not a failure: the file may not exist before the first
    // message.
    if (!found) return ok("the daemon has said nothing yet (" + facts_.daemonLog + ")\n");
    size_t at = text.size();
    // The newline that ends the last line must not count as a line of its own.
    if (at > 0 && text[at - 1] == '\n') --at;
    // Each step goes back to the previous newline. For "a\nb\nc\n" and 2 lines, at moves from 5 to
    // 3 to 1, and the text from position 2, "b\nc\n", is returned. When there are fewer lines than
    // asked, rfind gives npos and the whole text goes out.
    for (long n = 0; n < lines && at != std::string::npos && at > 0; ++n) at = text.rfind('\n', at - 1);
    return ok(text.substr(at == std::string::npos || at == 0 ? 0 : at + 1));
}

// The caller must have set request.stored, because the rule is taken from there. The third word is
// either a line count or "--json"; without a count, kTailLines applies.
Reply RequestHandler::tail(const Request &request) {
    const Message &args = request.words;
    long lines = kTailLines;
    if (args.size() > 2 && args[2] != "--json") {
        const std::optional<long> n = number(args[2], 1, static_cast<long>(kHistoryMaxLines));
        if (!n) return fail(tailLinesRefusal(args[2]), "tail");
        lines = *n;
    }
    // The rule as the module reads it, and so as the daemon was told it.
    const RuleValues v = storedValuesAsRead(*request.stored);
    // The destination has to be among the values, as at() throws otherwise. The other parts go
    // through valueOf, which turns an absent one into empty text.
    const std::string dest = v.values.at(paramNameOf(kDestinationId));
    const auto valueOf = [&v](uint16_t id) {
        const auto at = v.values.find(paramNameOf(id));
        return at == v.values.end() ? std::string() : at->second;
    };
    const std::string target = destinationTargetOf(dest, valueOf(kLocationId), valueOf(kNameId),
                                                   valueOf(kRemoteHostId), valueOf(kRemotePortId));
    if (dest != "file") {
        // Lines can be read back only from a file. The "kept" field lets a reader of the JSON tell
        // this case from other failures without parsing the words.
        Reply r = fail(notKeptWords(request.rule, dest, target), "tail");
        r.json["kept"] = false;
        return r;
    }
    const FileHistory h = readFileHistory(target, facts_.history, static_cast<size_t>(lines));
    if (!h.refusal.empty()) return fail(h.refusal, "tail");
    return ok(tailText(h), tailJson(request.rule, target, h));
}

}  // namespace slhost
