// gaugebench inspect X.gau...: prints every record of each module; --json
// for one JSON document per module. Exit 1 when a module cannot be loaded or
// is unsafe to run, 2 when no module is named.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "command.h"
#include "inspect.h"
#include "panel.h"

namespace gb {
namespace {

int inspect_modules(const std::vector<std::string>& names, const std::string& gauges, bool as_json) {
    int failed = 0;
    for (const std::string& name : names) {
        const std::string path = locate_module(name, gauges);
        std::string error;
        auto module = Module::load(path, &error);
        if (!module) {
            print_error("inspect", path + ": " + load_failure(path, error));
            ++failed;
            continue;
        }
        const nlohmann::ordered_json doc = inspect_module(*module);
        if (as_json) std::printf("%s\n", doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
        else std::printf("%s%s", &name != &names.front() ? "\n" : "", inspect_text(doc).c_str());
        std::fflush(stdout);
        if (doc.contains("findings")) ++failed;
    }
    return failed;
}

}  // namespace

void add_inspect_command(CLI::App& app) {
    struct Args {
        std::vector<std::string> paths;
        std::string gauges = default_gauges_folder();
        bool as_json = false;
    };
    auto a = std::make_shared<Args>();
    CLI::App* cmd = app.add_subcommand("inspect", "Print every record of gauge modules: header, element tree, needle tables, "
                                                  "slider axes, icon states, mouse list, resources, version");
    cmd->add_option("modules", a->paths, "Gauge module files (.gau)");
    cmd->add_flag("--json", a->as_json, "One JSON document per module instead of text");
    cmd->add_option("--gauges", a->gauges, module_search_help)->capture_default_str();
    cmd->footer("Addresses of records and routines are offsets into the module (+0x...). Exit status: 0 shown, "
                "1 a module cannot be loaded or is unsafe to run, 2 usage error.");
    cmd->callback([a] {
        if (a->paths.empty()) usage_error("inspect", "no module given");
        if (inspect_modules(a->paths, a->gauges, a->as_json) != 0) exit_with(exit_failure);
    });
}

}  // namespace gb
