// slhost: drives the syslog-ng service module on a PC as the gateway's
// service daemon does. `serve` runs the service; every other command is one
// request to it.
#include <CLI/CLI.hpp>

#include <string>
#include <vector>

#include "client.h"
#include "paths.h"
#include "service.h"

int main(int argc, char **argv) {
    CLI::App app{"slhost: runs the syslog-ng service module on a PC, as the gateway's service daemon does"};
    app.require_subcommand(1);
    app.fallthrough();
    std::string stateDir = slhost::defaultStateDir();
    app.add_option("--state-dir", stateDir,
                   "Directory of the database, the socket's directory (run) and the sandbox (sandbox)")
        ->capture_default_str();
    std::string runtimeDir;
    app.add_option("--runtime-dir", runtimeDir,
                   "Directory of the service's socket, made with mode 0700 (default: <state dir>/run)");

    slhost::ServeOptions serveOpts;
    serveOpts.modulePath = slhost::defaultModulePath();
    CLI::App *serve = app.add_subcommand("serve", "Run the service: load the module and answer requests");
    serve->add_option("--module", serveOpts.modulePath, "Module to load")->capture_default_str();
    serve->add_option("--db", serveOpts.dbPath, "SQLite file of the data model (default: <state dir>/datamodel.db)");
    serve->add_flag("--detach", serveOpts.detach, "Run in the background once ready");
    serve->add_option("--http", serveOpts.http,
                      "Serve the page on [ADDR:]PORT (127.0.0.1 when only a port; 0 picks a free port)");
    serve->add_flag("--system", serveOpts.system, "No sandbox: act on the real paths and processes of this machine");

    std::vector<std::string> assignments;
    std::string rule;
    std::string level;
    std::string sinks;
    CLI::App *init = app.add_subcommand("init", "Send the startup request (rebuild the file, start syslog-ng)");
    CLI::App *stop = app.add_subcommand("stop", "Send the stop request (kill syslog-ng, delete the file)");
    CLI::App *add = app.add_subcommand("add", "Add a rule; parameters not given take their defaults");
    add->add_option("assignments", assignments, "NAME=VALUE with a data-model parameter name")->required();
    CLI::App *set = app.add_subcommand("set", "Change parameters of rule N");
    set->add_option("N", rule, "Rule number")->required();
    set->add_option("assignments", assignments, "NAME=VALUE with a data-model parameter name")->required();
    CLI::App *del = app.add_subcommand("del", "Delete rule N");
    del->add_option("N", rule, "Rule number")->required();
    CLI::App *list = app.add_subcommand("list", "Print the rules as the database holds them");
    CLI::App *show = app.add_subcommand("show", "Print the configuration file the module wrote");
    slhost::LiveOptions liveOpts;
    CLI::App *live = app.add_subcommand("live", "Watch rule N's messages live, one line each, until Ctrl-C");
    live->add_option("N", liveOpts.rule, "Rule number")->required()->check(CLI::PositiveNumber);
    live->add_option("--count", liveOpts.count, "End after K messages")->check(CLI::PositiveNumber);
    live->add_option("--timeout", liveOpts.timeout, "End after S seconds")->check(CLI::PositiveNumber);
    CLI::App *log = app.add_subcommand("log", "Set the module's log: level 0-7, sinks none|syslog|console|both or 0-3");
    log->add_option("LEVEL", level, "Log level 0-7")->required();
    log->add_option("SINKS", sinks, "none, syslog, console, both, or the mask 0-3")->required();
    CLI::App *shutdown = app.add_subcommand("shutdown", "Send the stop request and end the service");

    CLI11_PARSE(app, argc, argv);

    if (runtimeDir.empty()) runtimeDir = slhost::runtimeDirOf(stateDir);
    if (serve->parsed()) {
        serveOpts.stateDir = stateDir;
        serveOpts.runtimeDir = runtimeDir;
        if (serveOpts.dbPath.empty()) serveOpts.dbPath = slhost::dbPathOf(stateDir);
        return slhost::serve(serveOpts);
    }
    if (live->parsed()) return slhost::runLive(runtimeDir, liveOpts);
    slhost::Message request;
    if (init->parsed()) request = {"init"};
    if (stop->parsed()) request = {"stop"};
    if (add->parsed()) {
        request = {"add"};
        request.insert(request.end(), assignments.begin(), assignments.end());
    }
    if (set->parsed()) {
        request = {"set", rule};
        request.insert(request.end(), assignments.begin(), assignments.end());
    }
    if (del->parsed()) request = {"del", rule};
    if (list->parsed()) request = {"list"};
    if (show->parsed()) request = {"show"};
    if (log->parsed()) request = {"log", level, sinks};
    if (shutdown->parsed()) request = {"shutdown"};
    return slhost::runClient(runtimeDir, request);
}
