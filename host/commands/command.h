// What every gaugebench command shares: how it ends, how it says what went
// wrong, and the options several of them take. Each command lives in the
// file named after it and registers itself through its add_..._command.
#pragma once
#include <CLI/CLI.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "aircraft.h"
#include "canvas.h"
#include "file_roles.h"
#include "host.h"
#include "panel_config.h"
#include "png.h"

namespace gb {

// The exit status of every command.
enum ExitStatus : int {
    exit_success = 0,
    exit_failure = 1,  // the work failed: a bad module, panel or scenario, a file that cannot be written
    exit_usage = 2,    // the command line was wrong
};

// One error line as gaugebench prints it: "gaugebench COMMAND: TEXT", or
// "gaugebench: TEXT" when `command` is empty.
std::string error_line(std::string_view command, std::string_view text);

// Prints the error line on stderr and goes on (a command that reports on
// several inputs says what is wrong with one and turns to the next).
void print_error(std::string_view command, std::string_view text);

// Prints "gaugebench: warning: TEXT" on stderr and goes on.
void print_warning(std::string_view text);
// "gaugebench COMMAND: warning: TEXT" on stderr.
void print_warning(std::string_view command, std::string_view text);

// Prints the error line and ends the command with `status`.
[[noreturn]] void fail(std::string_view command, std::string_view text, ExitStatus status = exit_failure);

// Ends the command with `status` once it has said why (or when there is
// nothing more to say, as when check has listed its findings).
[[noreturn]] void exit_with(ExitStatus status);

// A usage error of a command: "gaugebench COMMAND: TEXT (see gaugebench
// HELP --help)", status 2; HELP is the command unless given (panel, run and
// bench print their errors without their name).
[[noreturn]] void usage_error(std::string_view command, std::string_view text, std::string_view help = {});

// Help laid out for an 80-column terminal: every description and footer
// wrapped. Installed on the program before its commands are added.
void use_help_layout(CLI::App& app);

// The end of a command's help: what it prints, its exit statuses (`status`,
// or the usual three) and two or three examples, one command line each.
void set_help_footer(CLI::App* command, std::string_view prints, const std::vector<std::string>& examples,
                     std::string_view status = {});

// The check of an option that takes a number with a fraction: from `low` to
// `high`, which NaN is not (CLI::Range lets NaN through, as every comparison
// with it is false), and refused in CLI::Range's words.
CLI::Validator within(double low, double high);

// A --click X,Y option (whole pixels), or a usage error naming it.
std::pair<int, int> click_option(std::string_view command, const std::string& item, std::string_view help = {});

// A --backdrop RRGGBB option: nullopt when not given, or a usage error.
std::optional<Rgba> backdrop_option(std::string_view command, const std::string& text, std::string_view help = {});

// Fails the command, before anything of the size is made, when a drawing of
// `width` x `height` enlarged `scale` times would be beyond the host's limit
// of a picture (canvas.h).
void check_picture_size(std::string_view command, int width, int height, int scale);

// Fails the command when an output is one of the files it read or another
// output (file_roles.h), before anything is written.
void check_outputs(std::string_view command, const FileRoles& roles);

// A drawing as render and panel write it: over the backdrop, if any, and
// enlarged `scale` times.
Canvas finish_picture(const Canvas& drawing, const std::optional<Rgba>& backdrop, int scale);

// An option that takes one value each time it is given ("--set a=1 --set
// b=2"), so that it never swallows the words after it.
CLI::Option* add_repeatable(CLI::App* command, const std::string& name, std::vector<std::string>& values,
                            const std::string& help);

// gaugebench --version [MODULE...] [--gauges DIR]: the program's version,
// then each module's from its version resource. The exit status.
int print_versions(const std::vector<std::string>& args);

// The output file's folder is made when missing, as run makes its folder;
// a warning when the name does not end in .png (PNG is written whatever it
// is called). Fails naming the folder and the reason. Nothing for "-".
void prepare_png_output(std::string_view command, const std::string& path);

// A --set NAME=VALUE option, or a usage error naming the option. (Here and
// below, `help` as for usage_error.)
Setting setting_option(std::string_view command, const std::string& item, std::string_view help = {});

// A warning for each setting beyond the range of its variable, to which
// the aircraft holds it, as they would be set in order on `aircraft` (which
// is left as it is: the runner sets them).
void warn_about_ranges(std::string_view command, const std::vector<Setting>& settings, const Aircraft& aircraft);

// After the gauges have run: a warning for each setting of a token that the
// aircraft does not list or that no gauge read, naming the nearest names.
void warn_about_settings(std::string_view command, const std::vector<Setting>& settings, const Aircraft& aircraft);

// Module::load's reason why `path` did not load, without the path it starts
// with, and saying that it cannot be loaded.
std::string load_failure(const std::string& path, const std::string& error);

// --call-timeout SECONDS on a command that runs module code: the guard's
// limit for one call (guard.h).
void add_call_timeout_option(CLI::App* command);

// The host's problems (Host::problems) as error lines of the command, one
// each; true when there were any, and the command then fails once it has
// written what it writes.
bool print_problems(std::string_view command, const std::vector<std::string>& lines);

// "gaugebench COMMAND: note: TEXT" on stderr: worth knowing, nothing wrong.
void print_note(std::string_view command, std::string_view text);

// A panel file's problems on stderr, as they are to a command that draws
// `window`: a line of it that could not be read is an error, a line of
// another section that could not be read a warning (it stops nothing
// here), every other problem a warning or a note. True when there was an
// error, and the command then fails once it has written what it writes.
bool print_panel_problems(std::string_view command, const std::vector<PanelError>& problems, int window);

// --missing ok: each gauge whose module is not there (a placeholder among
// `refused`) as a warning, which the command does not fail for.
void warn_about_missing(std::string_view command, const std::vector<RefusedPlacement>& refused);
// Adds --missing fail|ok to a command that draws a panel.
void add_missing_option(CLI::App* command, std::string& value);

// The arguments of the commands that read modules one after another (check,
// inspect): the modules as given, the folder searched, and --json.
struct ModuleListArgs {
    std::vector<std::string> paths;
    std::vector<std::string> gauges;  // --gauges, in order
    bool as_json = false;
};
// Adds the modules, --json, --gauges and --call-timeout to `command`.
void add_module_list_options(CLI::App* command, ModuleListArgs& args);

// The command line with each argument that holds a wildcard (* or ?, and
// is no option) replaced by the paths it matches, in name order, as a
// shell would; one that matches nothing stays as it is. On Windows nothing
// expands them before the program sees them.
std::vector<std::string> expand_wildcards(const std::vector<std::string>& args);

// --gauges DIR, repeatable: folders that must exist, searched in order.
CLI::Option* add_gauges_option(CLI::App* command, std::vector<std::string>& folders, const std::string& help);

// Help of --gauges for the commands that name modules.
inline constexpr const char* module_search_help =
    "Where a module named without a folder is looked for when it is not in the current one; the folders in "
    "order, then the Gauges folder beside the program (or $GAUGEBENCH_GAUGES)";
// Help of --gauges for the commands that read a panel.
inline constexpr const char* gauges_folder_help =
    "Searched for modules after the panel's own folder; the folders in order, then the Gauges folder beside "
    "the program (or $GAUGEBENCH_GAUGES)";

void add_render_command(CLI::App& app);
void add_inspect_command(CLI::App& app);
void add_check_command(CLI::App& app);
void add_panel_command(CLI::App& app);
void add_run_command(CLI::App& app);
void add_bench_command(CLI::App& app);
void add_vars_command(CLI::App& app);
void add_serve_command(CLI::App& app);
void add_test_command(CLI::App& app);

}  // namespace gb
