// gaugebench check X.gau... PANEL.cfg...: prints "OK  X.gau" for a module
// that keeps the contract (with --conventions, and this project's
// conventions for its seven gauges), else one line "X.gau: where: message"
// per finding; for a panel file (named .cfg), every problem of it
// (panel_check.h), one line "FILE:LINE: severity: message" each, then a
// count, or "OK  FILE" when it has only notes; --masks DIR writes the mask
// pictures of its art check. --json for one JSON array holding a document
// per module and panel. Exit 0 when all pass, 1 when any finding, error or
// warning (a file that cannot be loaded is one), 2 when nothing is named.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "command.h"
#include "contract.h"
#include "files.h"
#include "panel_check.h"
#include "png.h"
#include "text.h"
#include "panel.h"
#include "report.h"

namespace gb {
namespace {

// The mask pictures of a panel's art check, in DIR (made when missing),
// none of them a file the check read.
void write_masks(const std::string& panel, const std::string& folder, const PanelCheck& checked) {
    FileRoles roles;
    roles.read("the panel file", panel);
    for (const std::string& path : checked.read) roles.read("a file the panel names", path);
    for (const PanelMask& m : checked.masks) roles.write("--masks", join_path(folder, m.name));
    check_outputs("check", roles);
    std::string e;
    if (!make_folders(folder, &e)) fail("check", e);
    for (const PanelMask& m : checked.masks)
        if (!write_png(m.picture, join_path(folder, m.name), &e)) fail("check", e);
}

bool panel_file(const std::string& name) {
    return name.size() > 4 && same_name(std::string_view(name).substr(name.size() - 4), ".cfg");
}

// One panel file: its problems printed or put in `docs`; true when it passes.
bool check_panel_file(const std::string& path, const std::vector<std::string>& gauges, bool as_json, Rules rules,
                      const std::string& masks, nlohmann::ordered_json& docs) {
    PanelError error;
    auto config = read_panel_config(path, &error);
    PanelCheck checked;
    if (config)
        checked =
            check_panel(*config, {.gauge_folders = gauge_folders(gauges), .rules = rules, .masks = !masks.empty()});
    else
        checked.problems.push_back(error);
    size_t counts[3] = {};
    for (const PanelError& p : checked.problems) ++counts[size_t(p.severity)];
    const bool ok = counts[size_t(Severity::error)] == 0 && counts[size_t(Severity::warning)] == 0;
    if (!masks.empty() && config) write_masks(path, masks, checked);
    if (as_json) {
        nlohmann::ordered_json doc = json_document(), list = nlohmann::ordered_json::array();
        for (const PanelError& p : checked.problems)
            list.push_back({{"line", p.line}, {"severity", severity_name(p.severity)}, {"message", p.message}});
        doc["panel"] = path;
        doc["ok"] = ok;
        doc["problems"] = list;
        docs.push_back(doc);
        return ok;
    }
    for (const PanelError& p : checked.problems) {
        const std::string at = p.file + ":" + (p.line > 0 ? std::to_string(p.line) + ":" : "");
        std::printf("%s %s: %s\n", at.c_str(), severity_name(p.severity), terminal_text(p.message).c_str());
    }
    if (ok && counts[size_t(Severity::note)] == 0)
        std::printf("OK  %s\n", path.c_str());
    else if (ok)
        std::printf("OK  %s (%s)\n", path.c_str(), counted(long(counts[size_t(Severity::note)]), "note").c_str());
    else
        std::printf("%s: %s, %s, %s\n", path.c_str(), counted(long(counts[0]), "error").c_str(),
                    counted(long(counts[1]), "warning").c_str(), counted(long(counts[2]), "note").c_str());
    std::fflush(stdout);
    return ok;
}

int check_modules(const std::vector<std::string>& names, const std::vector<std::string>& gauges, bool as_json,
                  Rules rules, const std::string& masks) {
    int failed = 0;
    nlohmann::ordered_json docs = nlohmann::ordered_json::array();
    for (const std::string& name : names) {
        if (panel_file(name)) {
            failed += !check_panel_file(name, gauges, as_json, rules, masks, docs);
            continue;
        }
        const std::string path = locate_module(name, gauge_folders(gauges));
        std::string error;
        auto module = Module::load(path, &error);
        std::vector<Finding> findings;
        if (!module)
            findings.push_back({"file", load_failure(path, error)});
        else
            findings = check_contract_apart(*module, rules);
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
                           "--conventions adds this project's own for its seven gauges. Check a panel file (.cfg): "
                           "every problem of its lines, backgrounds, placements, modules and art, in one run");
    add_module_list_options(cmd, *a);
    auto masks = std::make_shared<std::string>();
    cmd->add_option("--masks", *masks,
                    "DIR: for a panel file, write a mask picture of each background and module bitmap it shows: "
                    "clear pixels as a grey checkerboard, those clear only at 16 bits a pixel in magenta");
    cmd->add_flag("--conventions", *conventions,
                  "Also hold them to this project's conventions for its seven gauges: no imports, bitmap ids by "
                  "role, 5-point needle tables, 2-state icons, the seven's flags, cursors and version resource");
    set_help_footer(cmd,
                    "Prints \"OK  X.gau\" or one line \"X.gau: where: message\" per finding. For a panel file, "
                    "one line \"FILE:LINE: error|warning|note: message\" per problem, then a count or \"OK  FILE\". "
                    "Each JSON document has \"format\", \"version\", \"module\" (as given), \"file\" (the file "
                    "read), \"ok\" and \"findings\" ({\"where\", \"message\"}); a panel's has \"panel\", \"ok\" and "
                    "\"problems\" ({\"line\", \"severity\", \"message\"}).",
                    {"gaugebench check --conventions build/Gauges/*.gau", "gaugebench check my/panel.cfg --masks masks",
                     "gaugebench check --json zemags ovtrim"},
                    "Exit status: 0 all pass (notes aside), 1 any finding, error or warning (a file that cannot be "
                    "loaded is one), 2 the command line is wrong.");
    cmd->callback([a, conventions, masks] {
        if (a->paths.empty()) usage_error("check", "no module or panel file given");
        const Rules rules = *conventions ? Rules::WithConventions : Rules::Contract;
        if (check_modules(a->paths, a->gauges, a->as_json, rules, *masks) != 0) exit_with(exit_failure);
    });
}

}  // namespace gb
