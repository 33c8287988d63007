// gaugebench: a stand-in panel host that loads real gauge modules through
// the Windows loader, drives them and draws them, without the simulator.
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "command.h"
#include "text.h"

namespace {

// Every failure is one line, pointing at the help of the command it was in.
std::string one_line(const CLI::App* app, const CLI::Error& e) {
    std::string help = "gaugebench";
    for (const CLI::App* sub : app->get_subcommands()) help += " " + sub->get_name();
    return gb::error_line("", std::string(e.what()) + " (see " + help + " --help)");
}

}  // namespace

int main(int argc, char** argv) {
    // Lines end in "\n" alone, as on the terminal that runs us under Wine.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    CLI::App app{"Loads gauge modules (.gau) as the panel host does, drives them from a simulated aircraft, "
                 "and renders, clicks, checks and measures them.",
                 "gaugebench"};
    gb::use_help_layout(app);
    app.require_subcommand(1);
    app.allow_windows_style_options(false);  // "/path/x.gau" is a path, never an option
    app.failure_message(one_line);
    // Handled before the commands are parsed; listed here for the help.
    bool version_flag = false;
    app.add_flag("--version", version_flag, "Print the version of gaugebench, then of each MODULE named after it "
                              "(gaugebench --version [MODULE...] [--gauges DIR]), and exit");
    app.footer("Exit status of every command: 0 done, 1 the work failed, 2 the command line is wrong. "
               "Each command has --help.\n\nExamples:\n"
               "  gaugebench render zerpm1 --set rpm=2450 -o rpm.png\n"
               "  gaugebench vars\n"
               "  gaugebench --version zemap2 ovtrim");
    gb::add_render_command(app);
    gb::add_inspect_command(app);
    gb::add_check_command(app);
    gb::add_panel_command(app);
    gb::add_run_command(app);
    gb::add_bench_command(app);
    gb::add_vars_command(app);
    gb::add_serve_command(app);
    if (argc > 1 && std::string(argv[1]) == "--version") return gb::print_versions({argv + 2, argv + argc});
    // A first word that names no command gets a plain answer.
    if (argc > 1 && argv[1][0] != '-') {
        std::vector<std::string> names;
        for (const CLI::App* c : app.get_subcommands({})) names.push_back(c->get_name());
        if (std::find(names.begin(), names.end(), argv[1]) == names.end()) {
            gb::print_error("", std::string("unknown command '") + argv[1] + "' (commands: " + gb::join(names) + ")");
            return gb::exit_usage;
        }
    }
    int status = gb::exit_success;
    try {
        app.parse(argc, argv);
    } catch (const CLI::RuntimeError& e) {
        status = e.get_exit_code();  // the command has said why
    } catch (const CLI::ParseError& e) {
        status = app.exit(e);  // prints help (status 0) or the error line
        if (status != gb::exit_success) status = gb::exit_usage;
    } catch (const std::bad_alloc&) {
        gb::print_error("", "out of memory");
        status = gb::exit_failure;
    } catch (const std::exception&) {
        // A library's own text would name its insides, not what went wrong for the user.
        gb::print_error("", "internal error: the command failed in a way it does not describe");
        status = gb::exit_failure;
    }
    std::fflush(stdout);
    std::fflush(stderr);
    return status;
}
