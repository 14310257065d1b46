// What the service does for each client request: builds the module request,
// keeps the data model in step with the module's answer, learns the daemon's
// verdict, and words the reply (texts, exit code, JSON: protocol.h).
#pragma once

#include <sys/types.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "change_feed.h"
#include "daemon_watch.h"
#include "datamodel_store.h"
#include "destination_state.h"
#include "file_history.h"
#include "drift_check.h"
#include "framework.h"
#include "protocol.h"

namespace slhost {

class RequestHandler;

// What a command takes after its name; read and refused in one place before
// its handler runs.
enum class Shape {
    kNone,             // nothing (words after the name are not read)
    kRule,             // one stored rule's number
    kRuleAssignments,  // a stored rule's number and one NAME=VALUE or more
    kAssignments,      // NAME=VALUE words, any number
    kRuleWords,        // a stored rule's number, then words that the handler reads itself
    kWords,            // words that the handler reads itself
};

// A request as its shape reads it.
struct Request {
    const Message &words;  // the whole request, the command first
    int rule = 0;          // kRule, kRuleAssignments, kRuleWords: the rule's number...
    std::optional<StoredRule> stored;  // ...and the rule as stored
    std::map<uint16_t, std::string> assignments;  // kRuleAssignments, kAssignments: id to value
};

// One request of the wire: its handler, what it takes, whether the
// connection stays open after the answer (a live view: the service's loop
// serves it, never the handler, and run is null), and whether it may change
// the rules or the daemon (open pages are then told).
struct Command {
    const char *name;
    Reply (RequestHandler::*run)(const Request &request);
    Shape shape;
    bool keepsConnection;
    bool changes;
};
const std::vector<Command> &commands();
const Command *findCommand(const std::string &name);

// A live view as the status lists it.
struct LiveViewInfo {
    int rule;
    int connection;
    std::string socket;
};

// What the status tells about the service itself.
struct ServiceFacts {
    pid_t pid = 0;
    std::string modulePath;
    std::string entryName;
    std::string moduleArchitecture;  // "32-bit big-endian MIPS" for the gateway's build
    std::string dbPath;
    std::string socketPath;
    std::string webAddress;  // empty while there is no web page
    std::string daemonLog;   // the stand-in's record of the daemon's messages; empty for none
    bool sandboxed = false;  // the daemon's pids are the sandbox's PID namespace's
    // The file the daemon runs where it is not the module's own (the
    // stand-in's copy, which drops what the stock daemon lacks); "" for the module's file.
    std::string daemonFile;
    std::function<std::vector<LiveViewInfo>()> liveViews;
    // What the daemon does with each rule's destination; null where the
    // service cannot ask it (--system).
    std::shared_ptr<const DestinationWatch> destinations;
    // Where a file rule's history may be read from; none by default.
    HistoryPlaces history;
    // Whether the daemon runs the file; null where nothing can ask (tests).
    std::shared_ptr<DriftCheck> drift;
};

class RequestHandler {
public:
    // watch: a NoVerdictChannel where there is no verdict channel
    // (--system): the answers then say only whether a daemon runs.
    RequestHandler(ModuleSession &session, DataModelStore &store, std::string confPath, DaemonWatch &watch,
                   ServiceFacts facts = {});

    Reply handle(const Message &request);

    // A live view's start or end (notification 99); the reply carries the verdict.
    Reply announce(int rule, int connection, const char *action);
    // "" when rule n is stored, else why not ("no rule 7", or the database's failure).
    std::string ruleMissing(int n);

    // Set once a client asked the service to end; the stop request then has run.
    bool shutdownAsked() const { return shutdownAsked_; }
    ServiceFacts &facts() { return facts_; }
    // Moved on by every request that may change the rules or the daemon.
    ChangeFeed &changes() { return changes_; }

    // The commands' handlers (the table, commands(), names them).
    Reply startup(const Request &request);
    Reply stop(const Request &request);
    Reply add(const Request &request);
    Reply set(const Request &request);
    Reply del(const Request &request);
    Reply list(const Request &request);
    Reply show(const Request &request);
    Reply status(const Request &request);
    Reply drift(const Request &request);
    Reply daemonLog(const Request &request);
    Reply tail(const Request &request);
    Reply logSetting(const Request &request);
    Reply shutdown(const Request &request);

private:
    // The request's words read by the command's shape into r; the refusal
    // when they do not fit it.
    std::optional<Reply> readShape(const Command &c, Request &r);
    using Params = std::vector<std::pair<uint16_t, std::string>>;
    struct Change {
        const char *command;
        int instance;
        std::string done;  // "added rule 2"
        bool reportsDestination = false;  // the answer tells the changed rule's destination state
    };
    // One module request over these objects, the store changed by apply once
    // the module accepted it, all in one write transaction taken first.
    Reply change(const Change &what, ObjectList &objects, const std::function<void()> &apply,
                 const std::function<void()> &undo);
    Reply clearFilter(int instance, const std::map<uint16_t, std::string> &given);
    Reply keptOldFile(const Outcome &o);
    Reply answer(const Change &what, const Outcome &o, const DaemonVerdict &v, const std::string &note = "");
    // Each stored rule's destination as the daemon reports it; empty where
    // the service cannot ask (--system).
    std::map<int, DestinationState> destinationStates(const std::vector<StoredRule> &rules);
    // Whether the daemon runs the file now, for status and drift.
    Drift driftNow(const std::string &confText, bool found, const std::vector<long> &pids, const std::string &procFault);

    ModuleSession &session_;
    DataModelStore &store_;
    std::string confPath_;
    DaemonWatch &watch_;
    ServiceFacts facts_;
    ChangeFeed changes_;
    bool shutdownAsked_ = false;
};

// The words of a rejected change, one line.
// confPath: the module's file, named (with why it cannot be written) when
// the module could not write it.
std::string describeRejection(const Outcome &outcome, int instance = 0, const std::string &confPath = "");

// list's answer: a table with the columns each rule's destination uses, or
// JSON with every parameter.
// states: each rule's destination as the daemon reports it, where known.
Reply listReply(const std::vector<StoredRule> &rules, bool json,
                const std::map<int, DestinationState> &states = {});

// "12", "-3": a decimal number, whole.
bool isWholeNumber(const std::string &s);

// The rule blocks in a configuration file's text: their instance numbers.
std::vector<int> ruleBlocksIn(const std::string &confText);

}  // namespace slhost
