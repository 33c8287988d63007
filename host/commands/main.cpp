// gaugebench: a stand-in panel host that loads real gauge modules through
// the Windows loader, drives them and draws them, without the simulator.
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
#include <regex>
#include <string>
#include <vector>

#include "command.h"
#include "files.h"
#include "text.h"
#include "turn.h"

namespace {

// A bound of a range as CLI11 prints it ("0.001000"), as a person writes it.
std::string plain_number(const std::string& text) {
    char s[32];
    std::snprintf(s, sizeof s, "%.15g", std::strtod(text.c_str(), nullptr));
    return s;
}

// The command-line parser's reasons in the words of the program's other
// messages: what was given and what was expected.
std::string own_words(const CLI::App* command, const CLI::Error& e) {
    const std::string what = e.what();
    std::smatch m;
    static const std::regex range("^(\\S+): Value (.*) not in range (\\S+) to (\\S+)$");
    static const std::regex choice("^(\\S+): (.*) not in \\{(.*)\\}$");
    static const std::regex missing("^(\\S+): \\d+ required \\S+ missing$");
    static const std::regex repeated("^(\\S+): At Most 1 required but received \\d+$");
    if (std::regex_match(what, m, range)) {
        const CLI::Option* o = command ? command->get_option_no_throw(m[1].str()) : nullptr;
        const bool whole = o && o->get_type_name().rfind("INT", 0) == 0;
        return m[1].str() + " " + m[2].str() + ": expected " + (whole ? "a whole number" : "a number") + " from " +
               plain_number(m[3]) + " to " + plain_number(m[4]);
    }
    if (std::regex_match(what, m, choice)) {
        std::string list;
        for (const char c : m[3].str()) list += c == ',' ? std::string(", ") : std::string(1, c);
        return m[1].str() + " " + m[2].str() + ": expected one of " + list;
    }
    static const std::regex no_folder("^(\\S+): no such folder (.*)$");
    if (std::regex_match(what, m, missing)) return m[1].str() + " needs a value";
    if (std::regex_match(what, m, no_folder)) return m[1].str() + " " + m[2].str() + ": no such folder";
    if (std::regex_match(what, m, repeated)) return m[1].str() + " takes one value; give it once";
    if (dynamic_cast<const CLI::ExtrasError*>(&e)) {
        const std::vector<std::string> extra = command ? command->remaining() : std::vector<std::string>{};
        if (!extra.empty()) {
            const bool options = std::all_of(extra.begin(), extra.end(),
                                             [](const std::string& a) { return a.size() > 1 && a[0] == '-'; });
            return std::string(options ? "unknown option" : "unexpected argument") + (extra.size() > 1 ? "s " : " ") +
                   gb::join(extra, " ");
        }
    }
    if (what == "A subcommand is required") return "no command given";
    return what;
}

// Every failure is one line, pointing at the help of the command it was in.
std::string one_line(const CLI::App* app, const CLI::Error& e) {
    std::string help = "gaugebench";
    const CLI::App* command = nullptr;
    for (const CLI::App* sub : app->get_subcommands()) help += " " + sub->get_name(), command = sub;
    return gb::error_line("", own_words(command, e) + " (see " + help + " --help)");
}

// GAUGEBENCH_TURN=plain (or scalar, sse2, avx2, avx512) makes every
// turned needle be drawn by that routine instead of the fastest this CPU
// has: each draws the same pixels, which the tests prove by playing the
// same golden pictures through them. False for a name this CPU cannot run.
bool force_turn_path() {
    const char* forced = std::getenv("GAUGEBENCH_TURN");
    if (!forced || !*forced) return true;
    std::vector<std::string> names;
    for (const gb::TurnPath p : gb::available_turn_paths()) {
        if (forced == std::string(gb::path_name(p))) return gb::set_turn_path(p), true;
        names.push_back(gb::path_name(p));
    }
    gb::print_error("", "GAUGEBENCH_TURN=" + gb::printable(forced) + ": this CPU runs " + gb::join(names));
    return false;
}

}  // namespace

// The arguments come wide (wmain), so that every file name arrives whole:
// the narrow ones are in the ANSI code page, which holds few of them. They
// are UTF-8 from here on, as every path is inside the program.
int wmain(int argc, wchar_t** wide_argv) {
    // Lines end in "\n" alone, as on the terminal that runs us under Wine;
    // a Windows console shows what is printed as the UTF-8 it is.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    SetConsoleOutputCP(CP_UTF8);
    if (!force_turn_path()) return gb::exit_usage;
    std::vector<std::string> given;
    for (int i = 0; i < argc; ++i) given.push_back(gb::narrow(wide_argv[i]));
    std::vector<std::string> args = gb::expand_wildcards(given);
    std::vector<char*> words;
    for (std::string& a : args) words.push_back(a.data());
    words.push_back(nullptr);
    argc = int(args.size());
    char** argv = words.data();
    CLI::App app{
        "Loads gauge modules (.gau) as the panel host does, drives them from a simulated aircraft, "
        "and renders, clicks, checks and measures them.",
        "gaugebench"};
    gb::use_help_layout(app);
    app.require_subcommand(1);
    app.allow_windows_style_options(false);  // "/path/x.gau" is a path, never an option
    app.failure_message(one_line);
    // Handled before the commands are parsed; listed here for the help.
    bool version_flag = false;
    app.add_flag("--version", version_flag,
                 "Print the version of gaugebench, then of each MODULE named after it "
                 "(gaugebench --version [MODULE...] [--gauges DIR]), and exit");
    app.footer(
        "Exit status of every command: 0 done, 1 the work failed, 2 the command line is wrong. "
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
    gb::add_test_command(app);
    if (argc > 1 && std::string(argv[1]) == "--version") return gb::print_versions({argv + 2, argv + argc});
    // A first word that names no command gets a plain answer, and so does
    // an option before the command other than those listed above.
    if (argc > 1) {
        const std::string first = argv[1];
        std::vector<std::string> names;
        for (const CLI::App* c : app.get_subcommands({})) names.push_back(c->get_name());
        if (first[0] != '-' && std::find(names.begin(), names.end(), first) == names.end()) {
            gb::print_error("", "unknown command '" + first + "' (commands: " + gb::join(names) + ")");
            return gb::exit_usage;
        }
        if (first[0] == '-' && first != "-h" && first != "--help") {
            gb::print_error("", "unknown option " + first + " before the command (see gaugebench --help)");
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
