// host/commands.h
#pragma once
#include <CLI/CLI.hpp>
namespace gb {
void add_render_command(CLI::App& app);   // yours
void add_inspect_command(CLI::App& app);  // check engineer
void add_check_command(CLI::App& app);    // check engineer
void add_panel_command(CLI::App& app);    // panel engineer
void add_run_command(CLI::App& app);      // panel engineer
void add_bench_command(CLI::App& app);    // panel engineer
}
