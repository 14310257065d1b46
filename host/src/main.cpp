// slhost: drives the syslog-ng service module on a PC as the gateway's
// service daemon does. `serve` runs the service; `send` writes a message into
// the sandbox's logs; every other command is one request to the service.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "client.h"
#include "file_history.h"
#include "paths.h"
#include "rule_params.h"
#include "service.h"

namespace {

constexpr char kVersion[] = "slhost 1.1";

// What the parsed command line asks for: set by the callback of the
// subcommand that was given.
struct Action {
    // Empty until a subcommand's callback fills it; run() tests for that before calling.
    std::function<int()> run;
};

// The words joined by single blanks, for the help of send's priority option.
std::string levelWords() {
    std::string out;
    for (const std::string &w : slhost::levelKeywords()) out += (out.empty() ? "" : " ") + w;
    return out;
}

// The distance between two words in single-character edits.
size_t editDistance(const std::string &a, const std::string &b) {
    // One row of the usual table is enough: after round i, row[j] is the distance between the
    // first i characters of a and the first j of b.
    std::vector<size_t> row(b.size() + 1);
    // Round 0: from an empty word it takes j insertions to reach j characters.
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        // The value up and to the left, saved before row[0] is overwritten.
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            // Kept because the next column needs it as its diagonal, and the next line overwrites
            // it.
            const size_t above = row[j];
            // The cheapest of dropping a's character, inserting b's, or replacing one by the
            // other, which is free when they match. "lst" to "list" costs 1, the inserted "i".
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// "unknown command 'lst'; did you mean 'list'?" or the list of commands.
std::string unknownCommandWords(const std::string &word, const std::vector<std::string> &known) {
    std::string best;
    size_t bestDistance = 3;  // more edits than two is no typing slip
    std::string all;
    for (const std::string &k : known) {
        all += (all.empty() ? "" : ", ") + k;
        // A word of two letters or more that begins a command counts as one edit away: "dae" finds
        // "daemon-log", though seven letters are missing. A single letter would fit too many
        // commands, so it goes by edit distance alone.
        const size_t d = k.rfind(word, 0) == 0 && word.size() >= 2 ? 1 : editDistance(word, k);
        // Strictly less, so of two equally near commands the one listed first stays.
        if (d < bestDistance) {
            bestDistance = d;
            best = k;
        }
    }
    // The word is echoed up to 64 bytes, so a long argument cannot flood the line.
    const std::string shown = word.substr(0, 64);
    if (!best.empty()) return "unknown command '" + shown + "'; did you mean '" + best + "'?";
    return "unknown command '" + shown + "'; the commands are " + all + " (slhost --help says more)";
}

// The footer that add and set share in their help, built from the same parameter list the program
// uses.
std::string paramTable() {
    std::string out = "Parameters (NAME=VALUE; names in any case; every value at most " +
                      std::to_string(slhost::kMaxValueBytes) + " bytes):\n";
    for (const slhost::RuleParam &p : slhost::ruleParams()) {
        // snprintf() cuts a longer line to 511 characters, and its newline goes with the rest.
        char line[512];
        // Held in a variable because its c_str() must stay valid through the snprintf() below.
        const std::string def = slhost::defaultValueOf(p.id);
        snprintf(line, sizeof line, "  %-12s %s (default: %s)\n", p.name, slhost::acceptedValuesOf(p.id).c_str(),
                 def.empty() ? "empty" : def.c_str());
        out += line;
    }
    return out;
}

// A whole number from 1, with words for what a smaller one would mean.
CLI::Validator fromOne(const std::string &words) {
    // CLI11 takes the returned text as the error and an empty text as acceptance. words is
    // captured by copy, since the validator lives on after this function has returned.
    return CLI::Validator(
        [words](std::string &v) -> std::string {
            char *end = nullptr;
            const long n = strtol(v.c_str(), &end, 10);
            // strtol() leaves end at the first character it could not read, so "5x" is refused
            // here although it starts with a number. An empty word leaves end at the terminator
            // and needs its own test.
            if (v.empty() || *end != '\0' || n < 1) return "\"" + v + "\": " + words;
            return "";
        },
        "INT>=1");
}

CLI::Validator secondsAboveZero() {
    return CLI::Validator(
        [](std::string &v) -> std::string {
            char *end = nullptr;
            const double s = strtod(v.c_str(), &end);
            // Written as !(s > 0) so that "nan" is refused too: every comparison with it is false,
            // and s <= 0 would let it through.
            if (v.empty() || *end != '\0' || !(s > 0)) return "\"" + v + "\": give a number of seconds above 0";
            return "";
        },
        "SECONDS>0");
}

// The directories every subcommand shares. runtime() is worked out at each call and not stored, so
// the default follows a --state-dir given on the command line, while an explicit --runtime-dir
// wins.
struct Common {
    std::string stateDir = slhost::defaultStateDir();
    std::string runtimeDir;
    std::string runtime() const { return runtimeDir.empty() ? slhost::runtimeDirOf(stateDir) : runtimeDir; }
};

// A subcommand that is one request to the service; build makes the request.
CLI::App *requestCommand(CLI::App &app, Action &action, const Common &common, const char *name, const char *help,
                         std::function<slhost::Message()> build) {
    CLI::App *sub = app.add_subcommand(name, help);
    // action and common are captured by reference and must live as long as the app; build is
    // copied, as the parameter ends with this function. build() runs only inside the action, when
    // the options it reads have been parsed.
    sub->callback([&action, &common, build] {
        action.run = [&common, build] { return slhost::runClient(common.runtime(), build()); };
    });
    return sub;
}

// The command line: every option's storage, and one function per group of
// subcommands that registers them. Each subcommand's callback sets the action.
class CommandLine {
public:
    CommandLine() {
        // Exactly one subcommand: none, or a second one, is a parse error.
        app_.require_subcommand(1);
        // Lets slhost's own options stand after the subcommand too, as in "slhost list --state-dir
        // DIR". Subcommands inherit the setting when they are added, so it must come before the
        // add functions below.
        app_.fallthrough();
        app_.set_version_flag("--version", kVersion);
        app_.add_option("--state-dir", common_.stateDir,
                        "Directory of the database, the socket's directory (run) and the sandbox (sandbox)")
            ->capture_default_str();
        app_.add_option("--runtime-dir", common_.runtimeDir,
                        "Directory of the service's socket and pid file, made with mode 0700 (default: <state dir>/run)");
        addServe();
        addRuleCommands();
        addReadCommands();
        addLive();
        addSend();
        addModuleLog();
        requestCommand(app_, action_, common_, "shutdown", "Send the stop request and end the service",
                       [] { return slhost::Message{"shutdown"}; });
    }

    int run(int argc, char **argv);

private:
    void addServe();
    void addRuleCommands();
    void addReadCommands();
    void addLive();
    void addSend();
    void addModuleLog();
    void checkAssignments(CLI::App *sub, bool numbered);
    std::string assignmentProblem() const;
    std::vector<std::string> commandNames() const;
    std::string misplacedCommand(int argc, char **argv) const;

    CLI::App app_{"slhost: runs the syslog-ng service module on a PC, as the gateway's service daemon does.\n"
                  "Exit codes: 0 applied; 1 refused (bad input or a rule the module refused); 2 no service;\n"
                  "3 the module wrote the file but the daemon did not take it;\n"
                  "4 the daemon applied the change but reports the changed rule's destination failing."};
    Action action_;
    Common common_;
    slhost::ServeOptions serveOpts_;
    // Storage that several subcommands bind to: assignments_ serves add and set, rule_ serves set
    // and del, json_ serves list, status, drift and tail. That works because only one subcommand
    // is accepted per run.
    std::vector<std::string> assignments_;
    // Kept as typed and sent on as text, unlike tailRule_, which is parsed as a number here.
    std::string rule_;
    bool json_ = false;
    long logLines_ = 20;
    long tailRule_ = 0;
    long tailLines_ = slhost::kTailLines;
    slhost::LiveOptions liveOpts_;
    slhost::SendOptions sendOpts_;
    std::vector<std::string> sendWords_;
    std::string level_;
    std::string sinks_;
    std::vector<std::pair<CLI::App *, bool>> assignmentChecks_;  // add and set: is a rule number first
};

void CommandLine::addServe() {
    // Set before the option is added, because capture_default_str() copies the value into the help
    // at that moment.
    serveOpts_.modulePath = slhost::defaultModulePath();
    CLI::App *serve = app_.add_subcommand("serve", "Run the service: load the module and answer requests");
    serve->add_option("--module", serveOpts_.modulePath, "Module to load")->capture_default_str();
    serve->add_option("--db", serveOpts_.dbPath, "SQLite file of the data model (default: <state dir>/datamodel.db)");
    serve->add_flag("--detach", serveOpts_.detach,
                    "Run in the background once ready; prints the service's pid and writes <runtime dir>/slhost.pid");
    serve->add_option("--http", serveOpts_.http,
                      "Serve the page on [ADDR:]PORT (127.0.0.1 when only a port; 0 picks a free port)");
    serve->add_option("--http-name", serveOpts_.httpNames,
                      "A host name the page answers as, beside the addresses it is bound to (repeatable)");
    serve->add_option("--live-keep", serveOpts_.liveKeepMiB,
                      "MiB each live view of the page keeps, for a paused page above all (at most 4 views)")
        ->check(CLI::Range(1, 16))
        ->capture_default_str();
    serve->add_flag("--system", serveOpts_.system, "No sandbox: act on the real paths and processes of this machine");
    serve->callback([this] {
        action_.run = [this] {
            // Filled in when the action runs, not at registration: only then are the shared
            // directories final.
            serveOpts_.stateDir = common_.stateDir;
            serveOpts_.runtimeDir = common_.runtime();
            // Empty means that no --db was given, so the database goes under the state directory
            // that was finally chosen.
            if (serveOpts_.dbPath.empty()) serveOpts_.dbPath = slhost::dbPathOf(common_.stateDir);
            return slhost::serve(serveOpts_);
        };
    });
}

void CommandLine::addRuleCommands() {
    requestCommand(app_, action_, common_, "init", "Send the startup request (rebuild the file, start syslog-ng)",
                   [] { return slhost::Message{"init"}; });
    requestCommand(app_, action_, common_, "stop", "Send the stop request (kill syslog-ng, delete the file)",
                   [] { return slhost::Message{"stop"}; });
    CLI::App *add = requestCommand(app_, action_, common_, "add",
                                   "Add a rule; parameters not given take their defaults", [this] {
                                       slhost::Message m{"add"};
                                       // The words go on unparsed: "add Name=app.log Level=err"
                                       // becomes the message add, Name=app.log, Level=err.
                                       m.insert(m.end(), assignments_.begin(), assignments_.end());
                                       return m;
                                   });
    // Not marked required: assignmentProblem() reports an empty list in its own words, with an
    // example.
    add->add_option("NAME=VALUE", assignments_, "A data-model parameter and its value, e.g. Name=app.log");
    add->footer(paramTable());
    checkAssignments(add, false);
    CLI::App *set = requestCommand(app_, action_, common_, "set",
                                   "Change parameters of rule N (FilterText= clears the filter)", [this] {
                                       slhost::Message m{"set", rule_};
                                       m.insert(m.end(), assignments_.begin(), assignments_.end());
                                       return m;
                                   });
    // Positionals fill in the order they are added, so N must be registered before the open-ended
    // list; otherwise the list would take the rule number.
    set->add_option("N", rule_, "Rule number")->required();
    set->add_option("NAME=VALUE", assignments_, "A data-model parameter and its value, e.g. Level=err");
    set->footer(paramTable());
    checkAssignments(set, true);
    CLI::App *del = requestCommand(app_, action_, common_, "del", "Delete rule N (rule 1 is protected)",
                                   [this] { return slhost::Message{"del", rule_}; });
    del->add_option("N", rule_, "Rule number")->required();
}

// add and set take NAME=VALUE words only: a word written as an option
// ("--Name=x") or none at all is told how it is written, before any request.
void CommandLine::checkAssignments(CLI::App *sub, bool numbered) {
    // With extras allowed, CLI11 does not refuse the subcommand's unknown words itself but keeps
    // them in remaining(), where assignmentProblem() finds them.
    sub->allow_extras();
    assignmentChecks_.push_back({sub, numbered});
}

// Returns the one line to print, or an empty text when neither add nor set was given or nothing is
// wrong with their words. run() calls it both after a parse that failed on extras and after one
// that succeeded.
std::string CommandLine::assignmentProblem() const {
    for (const auto &[sub, numbered] : assignmentChecks_) {
        // A count of 0 means that this subcommand is not on the command line.
        if (sub->count() == 0) continue;
        const std::string name = sub->get_name();
        // Unknown options pass up to slhost itself (fallthrough).
        std::vector<std::string> extras = sub->remaining();
        for (const std::string &up : app_.remaining()) extras.push_back(up);
        // Both branches return, so only the first odd word is reported.
        for (const std::string &extra : extras) {
            const size_t eq = extra.find('=');
            const size_t dashes = extra.find_first_not_of('-');
            // For "--Name=x" the first character that is no dash is at 2 and the "=" at 6, so the
            // answer shows "Name=x". "--force" has no "=" and "--=x" has no name before it; both
            // get the plainer words below.
            if (dashes != std::string::npos && dashes > 0 && eq != std::string::npos && eq > dashes) {
                return "\"" + extra.substr(0, 64) + "\" is no option: parameters are given as NAME=VALUE, here " +
                       extra.substr(dashes, 64);
            }
            return "\"" + extra.substr(0, 64) + "\" is no option of " + name + "; parameters are given as NAME=VALUE";
        }
        // Tested after the extras: "add --Name=x" also leaves the list empty, but how to write the
        // word helps more than being told that one is missing.
        if (assignments_.empty()) {
            return name + " needs at least one NAME=VALUE, e.g. slhost " + name +
                   (numbered ? " 2 Level=err" : " Name=app.log") + " (slhost " + name +
                   " --help lists the parameters)";
        }
    }
    return "";
}

void CommandLine::addReadCommands() {
    CLI::App *list = app_.add_subcommand("list", "Print the rules as the database holds them (no service needed)");
    list->add_flag("--json", json_, "All parameters of every rule as JSON");
    // list and show do not use requestCommand(): runOffline() needs the state directory as well as
    // the runtime directory.
    list->callback([this] {
        action_.run = [this] {
            // json_ is read inside the action, since at registration it still has its initial
            // value.
            return slhost::runOffline(common_.stateDir, common_.runtime(),
                                      json_ ? slhost::Message{"list", "--json"} : slhost::Message{"list"});
        };
    });
    CLI::App *show = app_.add_subcommand("show", "Print the configuration file the module wrote (no service needed)");
    show->callback([this] {
        action_.run = [this] { return slhost::runOffline(common_.stateDir, common_.runtime(), {"show"}); };
    });
    CLI::App *status = requestCommand(
        app_, action_, common_, "status",
        "The service, the module, the database, the daemon and its last verdict, "
        "whether the file agrees with the database, the live views",
        [this] { return json_ ? slhost::Message{"status", "--json"} : slhost::Message{"status"}; });
    status->add_flag("--json", json_, "As JSON");
    CLI::App *drift = requestCommand(
        app_, action_, common_, "drift", "Whether the daemon runs the file the module wrote, as the daemon judges it",
        [this] { return json_ ? slhost::Message{"drift", "--json"} : slhost::Message{"drift"}; });
    drift->add_flag("--json", json_, "As JSON");
    CLI::App *daemonLog = requestCommand(app_, action_, common_, "daemon-log", "The daemon's last messages",
                                         [this] { return slhost::Message{"daemon-log", std::to_string(logLines_)}; });
    // The default shown in the help is logLines_'s initial value, 20. A count below 1 is refused
    // while parsing, before any request is made.
    daemonLog->add_option("-n,--lines", logLines_, "How many lines")
        ->capture_default_str()
        ->check(fromOne("give 1 or more lines"));
    CLI::App *tail = requestCommand(
        app_, action_, common_, "tail",
        "The last lines of file rule N's file, newest last (only a file in the log directories that the daemon writes)",
        [this] {
            // "tail 3 -n 50 --json" becomes the message tail, 3, 50, --json; the line count is
            // always sent, also when it is the default.
            slhost::Message m{"tail", std::to_string(tailRule_), std::to_string(tailLines_)};
            if (json_) m.push_back("--json");
            return m;
        });
    // Rule 0 or a word that is no number is refused here, without a request to the service.
    tail->add_option("N", tailRule_, "Rule number (from 1)")
        ->required()
        ->check(fromOne("rules are numbered from 1; there is no rule 0"));
    // The help names the upper limit, but the check attached here holds only the lower one.
    tail->add_option("-n,--lines", tailLines_, "How many lines (at most " + std::to_string(slhost::kHistoryMaxLines) + ")")
        ->capture_default_str()
        ->check(fromOne("give 1 or more lines"));
    tail->add_flag("--json", json_, "As JSON, each line with its own date");
}

// Registered by hand because runLive() takes the whole option set, with the count and the timeout,
// and not just a message.
void CommandLine::addLive() {
    CLI::App *live = app_.add_subcommand("live", "Watch rule N's messages live, one line each, until Ctrl-C");
    live->add_option("N", liveOpts_.rule, "Rule number (from 1)")
        ->required()
        ->check(fromOne("rules are numbered from 1; there is no rule 0"));
    live->add_option("--count", liveOpts_.count, "End after K messages (K from 1)")
        ->check(fromOne("a count of 0 would end before the first message; give 1 or more, or no --count"));
    live->add_option("--timeout", liveOpts_.timeout, "End after S seconds (S above 0)")->check(secondsAboveZero());
    live->callback([this] { action_.run = [this] { return slhost::runLive(common_.runtime(), liveOpts_); }; });
}

void CommandLine::addSend() {
    CLI::App *send = app_.add_subcommand("send", "Write one message into the sandbox's log socket or kernel log");
    send->add_flag("--kernel", sendOpts_.kernel, "Into the kernel log (/proc/kmsg inside) instead of /dev/log");
    send->add_option("-p,--priority", sendOpts_.priority,
                     "FACILITY.LEVEL or LEVEL, e.g. user.err (default: user.notice; kern.notice with --kernel);\n"
                     "LEVEL a rule's word (" + levelWords() + ") or syslog's (warning, error, panic);\n"
                     "FACILITY kern user mail daemon auth syslog lpr news uucp cron authpriv ftp local0-local7");
    send->add_option("-t,--tag", sendOpts_.tag, "The tag, the program name (default: slhost; none in the kernel log)");
    // Words after the options make one message, as logger takes them.
    send->add_option("TEXT", sendWords_,
                     "The message, its words joined by blanks (a kernel line \"<N>text\" keeps its own level N)")
        ->required();
    send->callback([this] {
        // "send disk is full" gives the text "disk is full". Blanks inside a quoted word stay as
        // they are; between words there is one, whatever the shell was given.
        for (const std::string &word : sendWords_) {
            if (!sendOpts_.text.empty()) sendOpts_.text += ' ';
            sendOpts_.text += word;
        }
        // Takes the state directory and not the runtime one, unlike the commands that go to the
        // service through its socket.
        action_.run = [this] { return slhost::runSend(common_.stateDir, sendOpts_); };
    });
}

void CommandLine::addModuleLog() {
    // "log 7 both" becomes the message log, 7, both. Level and sinks stay text, and no range is
    // checked on this side.
    CLI::App *log = requestCommand(app_, action_, common_, "log",
                                   "Set the module's log: level 0-7, sinks none|syslog|console|both or 0-3",
                                   [this] { return slhost::Message{"log", level_, sinks_}; });
    log->add_option("LEVEL", level_, "Log level 0-7")->required();
    log->add_option("SINKS", sinks_, "none, syslog, console, both, or the mask 0-3")->required();
}

std::vector<std::string> CommandLine::commandNames() const {
    std::vector<std::string> names;
    // With a filter CLI11 goes through all registered subcommands; without one it would return
    // only those parsed, and none has been parsed when this is called.
    for (const CLI::App *sub : app_.get_subcommands([](const CLI::App *) { return true; })) names.push_back(sub->get_name());
    return names;
}

// The words of an unknown command word; empty when the command is known or
// none is given (CLI11 says what is missing then).
std::string CommandLine::misplacedCommand(int argc, char **argv) const {
    const std::vector<std::string> names = commandNames();
    // Starts at 1 to pass over the program's name.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // These two take their value from the next word, which is skipped too: in "slhost
        // --state-dir work list", "work" would otherwise be reported as an unknown command. A
        // further option of slhost's own that takes a value must be added here.
        if (arg == "--state-dir" || arg == "--runtime-dir") {
            ++i;
            continue;
        }
        if (arg.empty() || arg[0] == '-') continue;  // slhost's own options (--help, --state-dir=DIR)
        // The first known command ends the search, as the words after it are its own arguments.
        if (std::find(names.begin(), names.end(), arg) != names.end()) return "";
        return unknownCommandWords(arg, names);
    }
    return "";
}

int CommandLine::run(int argc, char **argv) {
    // An unknown command gets one line, not the whole help.
    const std::string unknown = misplacedCommand(argc, argv);
    if (!unknown.empty()) {
        std::fprintf(stderr, "slhost: %s\n", unknown.c_str());
        return slhost::kExitRefused;
    }
    try {
        // The callbacks that run during the parse only prepare the action; the work itself starts
        // at the end of this function.
        app_.parse(argc, argv);
    } catch (const CLI::CallForHelp &e) {
        // Help and version requests arrive as exceptions derived from ParseError, so they must be
        // caught before it. exit() prints the text and returns 0 for them.
        return app_.exit(e);
    } catch (const CLI::CallForAllHelp &e) {
        return app_.exit(e);
    } catch (const CLI::CallForVersion &e) {
        return app_.exit(e);
    } catch (const CLI::ParseError &e) {
        // A parameter written as an option: how it is written, in one line.
        const std::string problem = dynamic_cast<const CLI::ExtrasError *>(&e) != nullptr ? assignmentProblem() : "";
        // Only a parse that failed on extra words can have a text here; other errors, and extras
        // of other commands, go on to the usage below.
        if (!problem.empty()) {
            std::fprintf(stderr, "slhost: %s\n", problem.c_str());
            return slhost::kExitRefused;
        }
        // One line, then the usage of the command that was being parsed.
        std::fprintf(stderr, "slhost: %s\n", e.what());
        // Without a filter get_subcommands() gives those found on the command line, so at ends on
        // the command being parsed, or stays on slhost itself if none was reached.
        const CLI::App *at = &app_;
        for (const CLI::App *sub : app_.get_subcommands()) at = sub;
        std::fprintf(stderr, "%s", at->help("", CLI::AppFormatMode::Normal).c_str());
        return slhost::kExitRefused;
    }
    // Needed again after a parse that succeeded: extras left with add or set, or an empty
    // parameter list, are no error to CLI11.
    const std::string problem = assignmentProblem();
    if (!problem.empty()) {
        std::fprintf(stderr, "slhost: %s\n", problem.c_str());
        return slhost::kExitRefused;
    }
    // Calling an empty std::function would throw, so a missing action ends with the refusal code
    // instead.
    return action_.run ? action_.run() : slhost::kExitRefused;
}

}  // namespace

// The object must stay alive until run() returns, because the callbacks and the action point into
// its members.
int main(int argc, char **argv) {
    CommandLine commandLine;
    return commandLine.run(argc, argv);
}
