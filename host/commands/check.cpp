// gaugebench check X.gau...: prints "OK  X.gau" for a module that keeps the
// contract, else one line "X.gau: where: message" per finding; exit 0 when
// all pass, 1 when any finding (a file that cannot be loaded is one), 2 when
// no module is named.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "command.h"
#include "contract.h"
#include "panel.h"

namespace gb {
namespace {

int check_modules(const std::vector<std::string>& names, const std::string& gauges) {
    int failed = 0;
    for (const std::string& name : names) {
        const std::string path = locate_module(name, gauges);
        std::string error;
        auto module = Module::load(path, &error);
        std::vector<Finding> findings;
        if (!module) findings.push_back({"file", load_failure(path, error)});
        else findings = check_contract(*module);
        if (findings.empty()) std::printf("OK  %s\n", path.c_str());
        for (const Finding& f : findings) std::printf("%s: %s: %s\n", path.c_str(), f.where.c_str(), f.message.c_str());
        std::fflush(stdout);
        if (!findings.empty()) ++failed;
    }
    return failed;
}

}  // namespace

void add_check_command(CLI::App& app) {
    struct Args {
        std::vector<std::string> paths;
        std::string gauges = default_gauges_folder();
    };
    auto a = std::make_shared<Args>();
    CLI::App* cmd = app.add_subcommand("check", "Check gauge modules against the module contract: safety (pointers, lists, kinds, "
                                                "bitmaps), records, tables and clamps, lifecycle calls, mouse list, resources, version");
    cmd->add_option("modules", a->paths, "Gauge module files (.gau)");
    cmd->add_option("--gauges", a->gauges, module_search_help)->capture_default_str();
    cmd->footer("Prints \"OK  X.gau\" or one line \"X.gau: where: message\" per finding.\n"
                "Exit status: 0 all pass, 1 any finding (including a file that cannot be loaded), 2 usage error.");
    cmd->callback([a] {
        if (a->paths.empty()) usage_error("check", "no module given");
        if (check_modules(a->paths, a->gauges) != 0) exit_with(exit_failure);
    });
}

}  // namespace gb
