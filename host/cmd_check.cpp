// gaugebench check and gaugebench inspect.
//
//   gaugebench check X.gau...     prints "OK  X.gau" for a module that keeps the
//                                 contract, else one line "X.gau: where: message"
//                                 per finding; exit 0 when all pass, 1 when any
//                                 finding (a file that cannot be loaded is one),
//                                 2 when no module is named.
//   gaugebench inspect X.gau...   prints every record of each module; --json
//                                 for one JSON document per module. Exit 1 when
//                                 a module cannot be loaded or is unsafe to run.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "check.h"
#include "commands.h"
#include "panel_config.h"
#include "inspect.h"

namespace gb {
namespace {

// Module::load's reason without the path it starts with.
std::string load_reason(const std::string& path, const std::string& error) {
    // rfind with position 0 matches only at the start, so it tests for a prefix. With path
    // "X.gau", "X.gau: bad header" becomes "bad header"; an error without that prefix comes back
    // unchanged.
    return error.rfind(path + ": ", 0) == 0 ? error.substr(path.size() + 2) : error;
}

// Never returns: callers rely on the throw to skip the work that follows. CLI11 turns a
// RuntimeError into its exit code without printing more, so the message has to be written here
// first.
void usage_error(const std::string& command, const std::string& line) {
    std::fprintf(stderr, "gaugebench %s: %s (see gaugebench %s --help)\n", command.c_str(), line.c_str(), command.c_str());
    std::fflush(stderr);
    throw CLI::RuntimeError(2);
}

// Returns how many modules had findings, not how many findings there were; a module with five
// counts once. A module that fails to load gets one finding under "file" and the loop goes on to
// the next name.
int check_modules(const std::vector<std::string>& names, const std::string& gauges) {
    int failed = 0;
    for (const std::string& name : names) {
        const std::string path = locate_module(name, gauges);
        std::string error;
        auto module = Module::load(path, &error);
        std::vector<Finding> findings;
        if (!module) {
            const std::string reason = load_reason(path, error);
            // The phrase is added only when the reason lacks it, so it never shows twice: "bad
            // header" prints as "X.gau: file: cannot be loaded: bad header".
            findings.push_back({"file", reason.rfind("cannot be loaded", 0) == 0 ? reason : "cannot be loaded: " + reason});
        }
        else findings = check_contract(*module);
        if (findings.empty()) std::printf("OK  %s\n", path.c_str());
        for (const Finding& f : findings) std::printf("%s: %s: %s\n", path.c_str(), f.where.c_str(), f.message.c_str());
        // Flushed after each module, so its result is out before the next one is loaded.
        std::fflush(stdout);
        if (!findings.empty()) ++failed;
    }
    return failed;
}

// Load errors go to stderr, so stdout carries nothing but the modules' documents or text. With
// JSON these are separate documents one after another, not one array.
int inspect_modules(const std::vector<std::string>& names, const std::string& gauges, bool as_json) {
    int failed = 0;
    for (const std::string& name : names) {
        const std::string path = locate_module(name, gauges);
        std::string error;
        auto module = Module::load(path, &error);
        if (!module) {
            const std::string reason = load_reason(path, error);
            std::fprintf(stderr, "gaugebench inspect: %s: %s%s\n", path.c_str(), reason.rfind("cannot be loaded", 0) == 0 ? "" : "cannot be loaded: ",
                         reason.c_str());
            ++failed;
            continue;
        }
        const nlohmann::ordered_json doc = inspect_module(*module);
        // By default dump throws on a string that is not valid UTF-8; the replace handler writes a
        // substitution character instead, so odd bytes in a module cannot stop the output. The
        // text form puts a blank line before each module but the first, telling them apart by
        // address, so a name given twice is still separated.
        if (as_json) std::printf("%s\n", doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
        else std::printf("%s%s", &name != &names.front() ? "\n" : "", inspect_text(doc).c_str());
        std::fflush(stdout);
        // A document with a "findings" key counts as a failure even though it has just been
        // printed.
        if (doc.contains("findings")) ++failed;
    }
    return failed;
}

}  // namespace

constexpr const char* gauges_help = "Where a module named without a folder is looked for when it is not in the current one";

void add_check_command(CLI::App& app) {
    struct Args {
        std::vector<std::string> paths;
        std::string gauges = default_gauges_folder();
    };
    // Parsing happens after this function has returned, and the options write straight into these
    // fields. The callback's copy of the shared_ptr keeps them alive until then.
    auto a = std::make_shared<Args>();
    CLI::App* cmd = app.add_subcommand("check", "Check gauge modules against the module contract: safety (pointers, lists, kinds, "
                                                "bitmaps), records, tables and clamps, lifecycle calls, mouse list, resources, version");
    // Not marked as required, so an empty list reaches the callback, which reports it with status
    // 2 instead of CLI11's own error code.
    cmd->add_option("modules", a->paths, "Gauge module files (.gau)");
    // capture_default_str copies the field's present value into the help text, so the default has
    // to be set before this call.
    cmd->add_option("--gauges", a->gauges, gauges_help)->capture_default_str();
    cmd->footer("Prints \"OK  X.gau\" or one line \"X.gau: where: message\" per finding.\n"
                "Exit status: 0 all pass, 1 any finding (including a file that cannot be loaded), 2 usage error.");
    // Returning normally leaves the exit status at 0; the other statuses leave as exceptions. The
    // count of failed modules is reduced to 1, which keeps it from being mistaken for the usage
    // status 2.
    cmd->callback([a] {
        if (a->paths.empty()) usage_error("check", "no module given");
        if (check_modules(a->paths, a->gauges) != 0) throw CLI::RuntimeError(1);
    });
}

void add_inspect_command(CLI::App& app) {
    struct Args {
        std::vector<std::string> paths;
        std::string gauges = default_gauges_folder();
        bool as_json = false;
    };
    // Shared for the same reason as in add_check_command: the option bindings and the callback
    // outlive this call.
    auto a = std::make_shared<Args>();
    CLI::App* cmd = app.add_subcommand("inspect", "Print every record of gauge modules: header, element tree, needle tables, "
                                                  "slider axes, icon states, mouse list, resources, version");
    cmd->add_option("modules", a->paths, "Gauge module files (.gau)");
    cmd->add_flag("--json", a->as_json, "One JSON document per module instead of text");
    cmd->add_option("--gauges", a->gauges, gauges_help)->capture_default_str();
    cmd->footer("Addresses of records and routines are offsets into the module (+0x...). Exit status: 0 shown, "
                "1 a module cannot be loaded or is unsafe to run, 2 usage error.");
    // An empty list has to be caught here, since inspect_modules would return 0 for it and the
    // command would pass as a success.
    cmd->callback([a] {
        if (a->paths.empty()) usage_error("inspect", "no module given");
        if (inspect_modules(a->paths, a->gauges, a->as_json) != 0) throw CLI::RuntimeError(1);
    });
}

}  // namespace gb
