// gaugebench inspect X.gau...: prints every record of each module; --json
// for one JSON array holding a document per module, in the order given.
// Exit 1 when a module cannot be loaded or is unsafe to run, 2 when no
// module is named.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "command.h"
#include "inspect.h"
#include "panel.h"
#include "report.h"

namespace gb {
namespace {

// Returns how many modules failed to load or have findings; the caller only asks whether that is
// zero. One bad module does not stop the loop, so the modules named after it are still read.
int inspect_modules(const std::vector<std::string>& names, const std::vector<std::string>& gauges, bool as_json) {
    int failed = 0;
    nlohmann::ordered_json docs = nlohmann::ordered_json::array();
    for (const std::string& name : names) {
        const std::string path = locate_module(name, gauge_folders(gauges));
        nlohmann::ordered_json doc = json_document();
        doc["module"] = name;
        std::string error;
        auto module = Module::load(path, &error);
        // A module that does not load still gets its own document, with "error" in place of
        // records, so the array keeps one entry per name, in order.
        if (!module) {
            print_error("inspect", path + ": " + load_failure(path, error));
            ++failed;
            doc["file"] = path;
            doc["error"] = load_failure(path, error);
            docs.push_back(doc);
            continue;
        }
        const nlohmann::ordered_json records = inspect_module(*module);
        // Copied key by key into the document begun above, so that "module" and what json_document
        // put there stay in front of the records.
        for (auto it = records.begin(); it != records.end(); ++it) doc[it.key()] = it.value();
        // Findings count as a failure, yet the records are still shown below.
        if (records.contains("findings")) ++failed;
        if (as_json)
            docs.push_back(doc);
        else
            std::printf("%s%s", &name != &names.front() ? "\n" : "", inspect_text(records).c_str());
        // Puts this module's text out before the next one is loaded, whose error line would go to
        // stderr.
        std::fflush(stdout);
    }
    // With --json nothing is printed until every module has been read. A string that is not valid
    // UTF-8 would make a strict dump throw; here its bad bytes are replaced.
    if (as_json) std::printf("%s\n", docs.dump(2, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
    return failed;
}

}  // namespace

void add_inspect_command(CLI::App& app) {
    auto a = std::make_shared<ModuleListArgs>();
    CLI::App* cmd = app.add_subcommand("inspect",
                                       "Print every record of gauge modules: header, element tree, needle tables, "
                                       "slider axes, icon states, mouse list, resources, version");
    add_module_list_options(cmd, *a);
    set_help_footer(cmd,
                    "Addresses of records and routines are offsets into the module (+0x...). Each JSON document has "
                    "\"format\", \"version\", \"module\" (as given) and \"file\" (the file read); ids are \"0x...\" "
                    "strings; a module that cannot be loaded has \"error\".",
                    {"gaugebench inspect zemags", "gaugebench inspect --json zemap2 zerpm1 > records.json"},
                    "Exit status: 0 shown, 1 a module cannot be loaded or is unsafe to run, 2 the command line is "
                    "wrong.");
    // The callback runs during parsing, after this function has returned. Its copy of the shared
    // pointer keeps alive the arguments that the options write into.
    cmd->callback([a] {
        if (a->paths.empty()) usage_error("inspect", "no module given");
        if (inspect_modules(a->paths, a->gauges, a->as_json) != 0) exit_with(exit_failure);
    });
}

}  // namespace gb
