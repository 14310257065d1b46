// slhost: drives the syslog-ng service module on a PC as the gateway's
// service daemon does. `serve` runs the service; `send` writes a message into
// the sandbox's logs; every other command is one request to the service.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "client.h"
#include "paths.h"
#include "rule_params.h"
#include "service.h"

namespace {

constexpr char kVersion[] = "slhost 1.1";

// What the parsed command line asks for: set by the callback of the
// subcommand that was given.
struct Action {
    std::function<int()> run;
};

std::string paramTable() {
    std::string out = "Parameters (NAME=VALUE; names in any case):\n";
    for (const slhost::RuleParam &p : slhost::ruleParams()) {
        char line[512];
        const std::string def = slhost::defaultValueOf(p.id);
        snprintf(line, sizeof line, "  %-12s %s (default: %s)\n", p.name, slhost::acceptedValuesOf(p.id).c_str(),
                 def.empty() ? "empty" : def.c_str());
        out += line;
    }
    return out;
}

// A whole number from 1, with words for what a smaller one would mean.
CLI::Validator fromOne(const std::string &words) {
    return CLI::Validator(
        [words](std::string &v) -> std::string {
            char *end = nullptr;
            const long n = strtol(v.c_str(), &end, 10);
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
            if (v.empty() || *end != '\0' || !(s > 0)) return "\"" + v + "\": give a number of seconds above 0";
            return "";
        },
        "SECONDS>0");
}

struct Common {
    std::string stateDir = slhost::defaultStateDir();
    std::string runtimeDir;
    std::string runtime() const { return runtimeDir.empty() ? slhost::runtimeDirOf(stateDir) : runtimeDir; }
};

// A subcommand that is one request to the service; build makes the request.
CLI::App *requestCommand(CLI::App &app, Action &action, const Common &common, const char *name, const char *help,
                         std::function<slhost::Message()> build) {
    CLI::App *sub = app.add_subcommand(name, help);
    sub->callback([&action, &common, build] {
        action.run = [&common, build] { return slhost::runClient(common.runtime(), build()); };
    });
    return sub;
}

}  // namespace

int main(int argc, char **argv) {
    CLI::App app{"slhost: runs the syslog-ng service module on a PC, as the gateway's service daemon does.\n"
                 "Exit codes: 0 applied; 1 refused (bad input or a rule the module refused); 2 no service;\n"
                 "3 the module wrote the file but the daemon did not take it."};
    app.require_subcommand(1);
    app.fallthrough();
    app.set_version_flag("--version", kVersion);
    Action action;
    Common common;
    app.add_option("--state-dir", common.stateDir,
                   "Directory of the database, the socket's directory (run) and the sandbox (sandbox)")
        ->capture_default_str();
    app.add_option("--runtime-dir", common.runtimeDir,
                   "Directory of the service's socket and pid file, made with mode 0700 (default: <state dir>/run)");

    slhost::ServeOptions serveOpts;
    serveOpts.modulePath = slhost::defaultModulePath();
    CLI::App *serve = app.add_subcommand("serve", "Run the service: load the module and answer requests");
    serve->add_option("--module", serveOpts.modulePath, "Module to load")->capture_default_str();
    serve->add_option("--db", serveOpts.dbPath, "SQLite file of the data model (default: <state dir>/datamodel.db)");
    serve->add_flag("--detach", serveOpts.detach,
                    "Run in the background once ready; prints the service's pid and writes <runtime dir>/slhost.pid");
    serve->add_option("--http", serveOpts.http,
                      "Serve the page on [ADDR:]PORT (127.0.0.1 when only a port; 0 picks a free port)");
    serve->add_flag("--system", serveOpts.system, "No sandbox: act on the real paths and processes of this machine");
    serve->callback([&] {
        action.run = [&] {
            serveOpts.stateDir = common.stateDir;
            serveOpts.runtimeDir = common.runtime();
            if (serveOpts.dbPath.empty()) serveOpts.dbPath = slhost::dbPathOf(common.stateDir);
            return slhost::serve(serveOpts);
        };
    });

    std::vector<std::string> assignments;
    std::string rule;
    requestCommand(app, action, common, "init", "Send the startup request (rebuild the file, start syslog-ng)",
                   [] { return slhost::Message{"init"}; });
    requestCommand(app, action, common, "stop", "Send the stop request (kill syslog-ng, delete the file)",
                   [] { return slhost::Message{"stop"}; });
    CLI::App *add = requestCommand(app, action, common, "add", "Add a rule; parameters not given take their defaults",
                                   [&] {
                                       slhost::Message m{"add"};
                                       m.insert(m.end(), assignments.begin(), assignments.end());
                                       return m;
                                   });
    add->add_option("assignments", assignments, "NAME=VALUE with a data-model parameter name")->required();
    add->footer(paramTable());
    CLI::App *set = requestCommand(app, action, common, "set",
                                   "Change parameters of rule N (FilterText= clears the filter)", [&] {
                                       slhost::Message m{"set", rule};
                                       m.insert(m.end(), assignments.begin(), assignments.end());
                                       return m;
                                   });
    set->add_option("N", rule, "Rule number")->required();
    set->add_option("assignments", assignments, "NAME=VALUE with a data-model parameter name")->required();
    set->footer(paramTable());
    CLI::App *del = requestCommand(app, action, common, "del", "Delete rule N (rule 1 is protected)",
                                   [&] { return slhost::Message{"del", rule}; });
    del->add_option("N", rule, "Rule number")->required();

    bool json = false;
    CLI::App *list = app.add_subcommand("list", "Print the rules as the database holds them (no service needed)");
    list->add_flag("--json", json, "All parameters of every rule as JSON");
    list->callback([&] { action.run = [&] { return slhost::runOffline(common.stateDir, common.runtime(), json ? slhost::Message{"list", "--json"} : slhost::Message{"list"}); }; });
    CLI::App *show = app.add_subcommand("show", "Print the configuration file the module wrote (no service needed)");
    show->callback([&] { action.run = [&] { return slhost::runOffline(common.stateDir, common.runtime(), {"show"}); }; });
    CLI::App *status = requestCommand(app, action, common, "status",
                                      "The service, the module, the database, the daemon and its last verdict, "
                                      "whether the file agrees with the database, the live views",
                                      [&] { return json ? slhost::Message{"status", "--json"} : slhost::Message{"status"}; });
    status->add_flag("--json", json, "As JSON");
    long logLines = 20;
    CLI::App *daemonLog = requestCommand(app, action, common, "daemon-log", "The daemon's last messages",
                                         [&] { return slhost::Message{"daemon-log", std::to_string(logLines)}; });
    daemonLog->add_option("-n,--lines", logLines, "How many lines")
        ->capture_default_str()
        ->check(fromOne("give 1 or more lines"));

    slhost::LiveOptions liveOpts;
    CLI::App *live = app.add_subcommand("live", "Watch rule N's messages live, one line each, until Ctrl-C");
    live->add_option("N", liveOpts.rule, "Rule number (from 1)")
        ->required()
        ->check(fromOne("rules are numbered from 1; there is no rule 0"));
    live->add_option("--count", liveOpts.count, "End after K messages (K from 1)")
        ->check(fromOne("a count of 0 would end before the first message; give 1 or more, or no --count"));
    live->add_option("--timeout", liveOpts.timeout, "End after S seconds (S above 0)")->check(secondsAboveZero());
    live->callback([&] { action.run = [&] { return slhost::runLive(common.runtime(), liveOpts); }; });

    slhost::SendOptions sendOpts;
    CLI::App *send = app.add_subcommand("send", "Write one message into the sandbox's log socket or kernel log");
    send->add_flag("--kernel", sendOpts.kernel, "Into the kernel log (/proc/kmsg inside) instead of /dev/log");
    send->add_option("-p,--priority", sendOpts.priority,
                     "FACILITY.LEVEL, e.g. user.err (default: user.notice; kern.notice with --kernel)");
    send->add_option("-t,--tag", sendOpts.tag, "The tag, the program name (default: slhost; none in the kernel log)");
    // Words after the options make one message, as logger takes them.
    std::vector<std::string> sendWords;
    send->add_option("TEXT", sendWords, "The message, its words joined by blanks (a kernel line \"<N>text\" keeps its own level N)")
        ->required();
    send->callback([&] {
        for (const std::string &word : sendWords) {
            if (!sendOpts.text.empty()) sendOpts.text += ' ';
            sendOpts.text += word;
        }
        action.run = [&] { return slhost::runSend(common.stateDir, sendOpts); };
    });

    std::string level;
    std::string sinks;
    CLI::App *log = requestCommand(app, action, common, "log",
                                   "Set the module's log: level 0-7, sinks none|syslog|console|both or 0-3",
                                   [&] { return slhost::Message{"log", level, sinks}; });
    log->add_option("LEVEL", level, "Log level 0-7")->required();
    log->add_option("SINKS", sinks, "none, syslog, console, both, or the mask 0-3")->required();
    requestCommand(app, action, common, "shutdown", "Send the stop request and end the service",
                   [] { return slhost::Message{"shutdown"}; });

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp &e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp &e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion &e) {
        return app.exit(e);
    } catch (const CLI::ParseError &e) {
        // One line, then the usage of the command that was being parsed.
        std::fprintf(stderr, "slhost: %s\n", e.what());
        const CLI::App *at = &app;
        for (const CLI::App *sub : app.get_subcommands()) at = sub;
        std::fprintf(stderr, "%s", at->help("", CLI::AppFormatMode::Normal).c_str());
        return slhost::kExitRefused;
    }
    return action.run ? action.run() : slhost::kExitRefused;
}
