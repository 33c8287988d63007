// gaugebench: a stand-in panel host that loads real gauge modules through
// the Windows loader, drives them and draws them, without the simulator.
#include <cstdio>
#include <exception>

#include "commands.h"

namespace {

// Every failure is one line.
std::string one_line(const CLI::App*, const CLI::Error& e) {
    return std::string("gaugebench: ") + e.what() + " (see --help)\n";
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Loads gauge modules (.gau) as the panel host does, drives them from a simulated aircraft, "
                 "and renders, clicks, checks and measures them.",
                 "gaugebench"};
    app.require_subcommand(1);
    app.allow_windows_style_options(false);  // "/path/x.gau" is a path, never an option
    app.failure_message(one_line);
    gb::add_render_command(app);
#ifdef GB_HAVE_CMD_CHECK
    gb::add_inspect_command(app);
    gb::add_check_command(app);
#endif
#ifdef GB_HAVE_CMD_PANEL
    gb::add_panel_command(app);
    gb::add_run_command(app);
    gb::add_bench_command(app);
#endif
    int status = 0;
    try {
        app.parse(argc, argv);
    } catch (const CLI::RuntimeError& e) {
        status = e.get_exit_code();  // the command has said why
    } catch (const CLI::ParseError& e) {
        status = app.exit(e);
        if (status != 0) status = 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "gaugebench: %s\n", e.what());
        status = 1;
    }
    std::fflush(stdout);
    std::fflush(stderr);
    return status;
}
