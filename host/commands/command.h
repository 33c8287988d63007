// What every gaugebench command shares: how it ends, how it says what went
// wrong, and the options several of them take. Each command lives in the
// file named after it and registers itself through its add_..._command.
#pragma once
#include <CLI/CLI.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "aircraft.h"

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

// Prints the error line and ends the command with `status`.
[[noreturn]] void fail(std::string_view command, std::string_view text, ExitStatus status = exit_failure);

// Ends the command with `status` once it has said why (or when there is
// nothing more to say, as when check has listed its findings).
[[noreturn]] void exit_with(ExitStatus status);

// A usage error of a command: "gaugebench COMMAND: TEXT (see gaugebench COMMAND --help)", status 2.
[[noreturn]] void usage_error(std::string_view command, std::string_view text);

// A --set NAME=VALUE option, or a usage error naming the option.
Setting setting_option(std::string_view command, const std::string& item);

// After the gauges have run: a warning for each setting of a token that the
// aircraft does not list or that no gauge read, naming the nearest names.
void warn_about_settings(std::string_view command, const std::vector<Setting>& settings, const Aircraft& aircraft);

// "gaugebench COMMAND: warning: TEXT" on stderr.
void print_warning(std::string_view command, std::string_view text);

// Module::load's reason why `path` did not load, without the path it starts
// with, and saying that it cannot be loaded.
std::string load_failure(const std::string& path, const std::string& error);

// Help of --gauges for the commands that name modules.
inline constexpr const char* module_search_help =
    "Where a module named without a folder is looked for when it is not in the current one";

void add_render_command(CLI::App& app);
void add_inspect_command(CLI::App& app);
void add_check_command(CLI::App& app);
void add_panel_command(CLI::App& app);
void add_run_command(CLI::App& app);
void add_bench_command(CLI::App& app);
void add_vars_command(CLI::App& app);
void add_serve_command(CLI::App& app);

}  // namespace gb
