// gaugebench check X.gau...: prints "OK  X.gau" for a module that keeps the
// contract (with --conventions, and this project's conventions for its seven
// gauges), else one line "X.gau: where: message" per finding; --json for
// one JSON array holding a document per module. Exit 0 when all pass, 1
// when any finding (a file that cannot be loaded is one), 2 when no module
// is named.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "command.h"
#include "contract.h"
#include "panel.h"
#include "report.h"

namespace gb {
namespace {

int check_modules(const std::vector<std::string>& names, const std::vector<std::string>& gauges, bool as_json,
                  Rules rules) {
    int failed = 0;
    nlohmann::ordered_json docs = nlohmann::ordered_json::array();
    for (const std::string& name : names) {
        const std::string path = locate_module(name, gauge_folders(gauges));
        std::string error;
        auto module = Module::load(path, &error);
        std::vector<Finding> findings;
        if (!module)
            findings.push_back({"file", load_failure(path, error)});
        else
            findings = check_contract(*module, rules);
        if (!findings.empty()) ++failed;
        if (as_json) {
            nlohmann::ordered_json doc = json_document(), list = nlohmann::ordered_json::array();
            for (const Finding& f : findings) list.push_back({{"where", f.where}, {"message", f.message}});
            doc["module"] = name;
            doc["file"] = path;
            doc["ok"] = findings.empty();
            doc["findings"] = list;
            docs.push_back(doc);
            continue;
        }
        if (findings.empty()) std::printf("OK  %s\n", path.c_str());
        for (const Finding& f : findings) std::printf("%s: %s: %s\n", path.c_str(), f.where.c_str(), f.message.c_str());
        std::fflush(stdout);
    }
    if (as_json) std::printf("%s\n", docs.dump(2, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
    return failed;
}

}  // namespace

void add_check_command(CLI::App& app) {
    auto a = std::make_shared<ModuleListArgs>();
    auto conventions = std::make_shared<bool>(false);
    CLI::App* cmd =
        app.add_subcommand("check",
                           "Check gauge modules against the panel system's contract: safety (pointers, lists, "
                           "kinds, bitmaps), records, tables and clamps, lifecycle calls, mouse list, version; "
                           "--conventions adds this project's own for its seven gauges");
    add_module_list_options(cmd, *a);
    cmd->add_flag("--conventions", *conventions,
                  "Also hold them to this project's conventions for its seven gauges: no imports, bitmap ids by "
                  "role, 5-point needle tables, 2-state icons, the seven's flags, cursors and version resource");
    set_help_footer(cmd,
                    "Prints \"OK  X.gau\" or one line \"X.gau: where: message\" per finding. Each JSON document has "
                    "\"format\", \"version\", \"module\" (as given), \"file\" (the file read), \"ok\" and "
                    "\"findings\" ({\"where\", \"message\"}).",
                    {"gaugebench check --conventions build/Gauges/*.gau", "gaugebench check my_gauge.gau",
                     "gaugebench check --json zemags ovtrim"},
                    "Exit status: 0 all pass, 1 any finding (a file that cannot be loaded is one), 2 the command line "
                    "is wrong.");
    cmd->callback([a, conventions] {
        if (a->paths.empty()) usage_error("check", "no module given");
        const Rules rules = *conventions ? Rules::WithConventions : Rules::Contract;
        if (check_modules(a->paths, a->gauges, a->as_json, rules) != 0) exit_with(exit_failure);
    });
}

}  // namespace gb
