/*
 * Shared plumbing for the commands: error and warning lines on stderr, help layout, common
 * options, parsing of option values, and checks made around the work. A command binds its options
 * here first, then turns the parsed text into values with helpers that either return a good value
 * or end the command. Every fatal path goes through fail or exit_with, which throw instead of
 * returning, so code after them may rely on what was checked. Warnings and notes use the same line
 * format but never stop anything.
 */
#include "command.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>

#include "aircraft.h"
#include "draw.h"
#include "files.h"
#include "module.h"
#include "panel.h"
#include "png.h"
#include "report.h"
#include "text.h"
#include "version_resource.h"
#include "guard.h"

namespace gb {

// An empty command leaves out the name, giving "gaugebench: text"; with "check" the line begins
// "gaugebench check: ".
std::string error_line(std::string_view command, std::string_view text) {
    std::string line = "gaugebench";
    if (!command.empty()) line.append(" ").append(command);
    line.append(": ");
    // One line of printable ASCII, whatever bytes a file or a module put in the text.
    line += terminal_text(text);
    return line.append("\n");
}

void print_error(std::string_view command, std::string_view text) {
    std::fputs(error_line(command, text).c_str(), stderr);
    std::fflush(stderr);
}

void print_warning(std::string_view text) { print_warning("", text); }

// Does not return: the message is written before the throw, since the exception carries only the
// status.
void fail(std::string_view command, std::string_view text, ExitStatus status) {
    print_error(command, text);
    exit_with(status);
}

// Throws rather than calling exit, so destructors on the way up still run. Code that catches
// everything between a command and its top level would swallow the exit status.
void exit_with(ExitStatus status) { throw CLI::RuntimeError(status); }

// The hint names the command unless help gives another name to look under: usage_error("check",
// "no module or panel file given") ends in "(see gaugebench check --help)".
void usage_error(std::string_view command, std::string_view text, std::string_view help) {
    std::string line(text);
    line.append(" (see gaugebench ").append(help.empty() ? command : help).append(" --help)");
    fail(command, line, exit_usage);
}

namespace {

constexpr size_t help_width = 80;

// CLI11's layout with every text wrapped to the width.
class HelpLayout : public CLI::Formatter {
public:
    // Names take 26 columns, which leaves 80 - 26 = 54 for the wrapped descriptions beside them.
    HelpLayout() { column_width(26); }
    std::string make_option(const CLI::Option* opt, bool positional) const override {
        std::stringstream out;
        CLI::detail::format_help(out, make_option_name(opt, positional) + make_option_opts(opt),
                                 wrap(make_option_desc(opt), help_width - column_width_), column_width_);
        return out.str();
    }
    std::string make_subcommand(const CLI::App* sub) const override {
        std::stringstream out;
        CLI::detail::format_help(out, sub->get_name(), wrap(sub->get_description(), help_width - column_width_),
                                 column_width_);
        return out.str();
    }
    std::string make_description(const CLI::App* app) const override {
        return wrap(CLI::Formatter::make_description(app), help_width) + "\n";
    }
    std::string make_footer(const CLI::App* app) const override {
        const std::string footer = app->get_footer();
        return footer.empty() ? std::string() : wrap(footer, help_width) + "\n";
    }
};

}  // namespace

// Call this before adding subcommands: CLI11 copies the formatter to a subcommand when it is
// created, so those added earlier would keep the old layout.
void use_help_layout(CLI::App& app) { app.formatter(std::make_shared<HelpLayout>()); }

// The footer is what the command prints, then the exit status, then the examples. An empty prints
// drops its paragraph and the blank line after it; an empty status puts in the usual three codes.
void set_help_footer(CLI::App* command, std::string_view prints, const std::vector<std::string>& examples,
                     std::string_view status) {
    std::string footer(prints);
    if (!footer.empty()) footer += "\n\n";
    footer += status.empty() ? "Exit status: 0 done, 1 the work failed (a module, panel, scenario or output file "
                               "that is not right), 2 the command line is wrong."
                             : std::string(status);
    footer += "\n\nExamples:";
    for (const std::string& e : examples) footer += "\n  " + e;
    command->footer(footer);
}

namespace {

// Takes the whole text or nothing: "12x" stops at the x and fails, as does empty text. The limit
// of a million either way also keeps the narrowing from long to int exact. On failure out is left
// as it was.
bool parse_int(const std::string& text, int& out) {
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    // errno must be cleared first, because strtol sets it on overflow but never resets it.
    const long v = std::strtol(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || v < -1000000 || v > 1000000) return false;
    out = int(v);
    return true;
}

}  // namespace

// Both ends are allowed. NaN fails both comparisons and so is refused. The description is borrowed
// from CLI::Range so that help shows the limits in CLI11's usual form.
CLI::Validator within(double low, double high) {
    return CLI::Validator(
        [low, high](std::string& input) {
            double v = 0;
            if (CLI::detail::lexical_cast(input, v) && v >= low && v <= high) return std::string();
            return "Value " + input + " not in range " + std::to_string(low) + " to " + std::to_string(high);
        },
        CLI::Range(low, high).get_description());
}

// Splits at the first comma only, so "10,20,30" leaves "20,30" for y and is refused; "10," is
// refused for its empty half. The final return is reached only with both numbers parsed, as
// usage_error throws.
std::pair<int, int> click_option(std::string_view command, const std::string& item, std::string_view help) {
    const size_t comma = item.find(',');
    int x = 0, y = 0;
    if (comma == std::string::npos || !parse_int(item.substr(0, comma), x) || !parse_int(item.substr(comma + 1), y))
        usage_error(command, "--click " + item + ": expected X,Y in whole pixels", help);
    return {x, y};
}

// Empty text means no backdrop was asked for, and is not an error.
std::optional<Rgba> backdrop_option(std::string_view command, const std::string& text, std::string_view help) {
    if (text.empty()) return std::nullopt;
    char* end = nullptr;
    const unsigned long v = std::strtoul(text.c_str(), &end, 16);
    // The test of the first character is needed because strtoul skips leading spaces and accepts a
    // sign, either of which could still make six characters.
    if (text.size() != 6 || *end != '\0' || !std::isxdigit(static_cast<unsigned char>(text[0])))
        usage_error(command, "--backdrop " + text + ": expected a colour as RRGGBB in hex", help);
    // Each cast keeps the low eight bits: FF8000 gives 255, 128, 0, always fully opaque.
    return Rgba{uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v), 255};
}

// The sides are widened to 64 bits before multiplying; 50000 pixels at scale 50000 is 2.5 billion,
// which would overflow an int before the size test saw it.
void check_picture_size(std::string_view command, int width, int height, int scale) {
    if (const std::string e = picture_size_error(int64_t(width) * scale, int64_t(height) * scale); !e.empty())
        fail(command, e + (scale > 1 ? " (--scale " + std::to_string(scale) + ")" : ""));
}

void check_outputs(std::string_view command, const FileRoles& roles) {
    if (const std::string clash = roles.clash(); !clash.empty()) fail(command, clash);
}

// The drawing itself is left unchanged. The backdrop goes under at the original size and enlarging
// comes last, so the blending is done once per drawn pixel. A scale of 1 or less returns the
// picture unenlarged.
Canvas finish_picture(const Canvas& drawing, const std::optional<Rgba>& backdrop, int scale) {
    Canvas picture = drawing;
    if (backdrop) {
        Canvas under(picture.width, picture.height, *backdrop);
        draw_canvas(surface_of(under), picture, 0, 0, picture.width, picture.height);
        picture = std::move(under);
    }
    return scale > 1 ? enlarge(picture, scale) : picture;
}

// Each folder is checked while the command line is parsed, so a wrong one stops the command before
// any module is looked for. The list is bound by reference and must outlive parsing.
CLI::Option* add_gauges_option(CLI::App* command, std::vector<std::string>& folders, const std::string& help) {
    return add_repeatable(command, "--gauges", folders, help)
        ->check(CLI::Validator(
            [](std::string& folder) { return folder_exists(folder) ? std::string() : "no such folder " + folder; },
            "DIR"));
}

// An argument that starts with a dash, has no wildcard or matches nothing is passed on as given,
// so a pattern without matches is still there to be reported by name. Matches take the place of
// their pattern, keeping the order of the arguments.
std::vector<std::string> expand_wildcards(const std::vector<std::string>& args) {
    std::vector<std::string> out;
    for (const std::string& a : args) {
        const std::vector<std::string> paths = a.find_first_of("*?") == std::string::npos || a.starts_with("-")
                                                   ? std::vector<std::string>{}
                                                   : matching_paths(a);
        if (paths.empty())
            out.push_back(a);
        else
            out.insert(out.end(), paths.begin(), paths.end());
    }
    return out;
}

CLI::Option* add_repeatable(CLI::App* command, const std::string& name, std::vector<std::string>& values,
                            const std::string& help) {
    // Without this, an option bound to a vector would go on taking the values after it, and
    // "--gauges DIR name" would treat the module name as a second folder.
    return command->add_option(name, values, help + " (one value each time; repeat the option for more)")
        ->allow_extra_args(false);
}

// Works on plain arguments, not CLI11 options, so --gauges is picked out by hand. All arguments
// are sorted before any module is located, which lets a --gauges at the end serve names before it.
// A module that fails is reported and the rest still run; the status remembers the failure.
int print_versions(const std::vector<std::string>& args) {
    std::vector<std::string> modules, given;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] != "--gauges")
            modules.push_back(args[i]);
        else if (i + 1 < args.size())
            given.push_back(args[++i]);
        else
            return print_error("", "--gauges needs a folder (see gaugebench --help)"), exit_usage;
    }
    std::printf("gaugebench %s\n", tool_version());
    int status = exit_success;
    for (const std::string& name : modules) {
        const std::string path = locate_module(name, gauge_folders(given));
        std::string error;
        auto module = Module::load(path, &error);
        if (!module) {
            print_error("", path + ": " + load_failure(path, error));
            status = exit_failure;
            continue;
        }
        std::string text;
        for (const Resource& r : module->resources()) {
            // The first version resource that parses wins. One that cannot be parsed leaves text
            // empty, so a later one still gets its turn.
            if (r.type != version_resource_type || !text.empty()) continue;
            auto v = parse_version(r.bytes, &error);
            if (!v) continue;
            std::string product;
            // The string blocks may be several; the first ProductName that is not empty is used,
            // and without one the version stands alone.
            for (const auto& [block, strings] : v->strings)
                if (auto it = strings.find("ProductName"); it != strings.end() && product.empty()) product = it->second;
            text = (product.empty() ? "" : product + " ") + version_text(v->file_version);
        }
        if (text.empty()) {
            print_error("", path + ": holds no version resource that can be read");
            status = exit_failure;
            continue;
        }
        std::printf("%s: %s\n", path.c_str(), text.c_str());
    }
    std::fflush(stdout);
    return status;
}

// Meant to run before the picture is written, since it makes the folder for it. A name not ending
// in .png, in either case, only earns a warning. Standard output needs neither step.
void prepare_png_output(std::string_view command, const std::string& path) {
    if (standard_output(path)) return;
    const std::string name = lower(path);
    // The length test comes first because size() is unsigned, and subtracting 4 from a shorter
    // length would wrap.
    if (name.size() < 4 || name.compare(name.size() - 4, 4, ".png") != 0)
        print_warning(command, path + ": the picture is written as PNG whatever the name; call it .png");
    std::string error;
    if (!make_folders(folder_of(path), &error)) fail(command, error);
}

Setting setting_option(std::string_view command, const std::string& item, std::string_view help) {
    std::string error;
    const auto setting = Aircraft::parse_setting(item, &error);
    if (!setting) usage_error(command, "--set " + item + ": " + error, help);
    // Dereferencing is sound only because usage_error throws when nothing was parsed.
    return *setting;
}

void print_warning(std::string_view command, std::string_view text) {
    print_error(command, "warning: " + std::string(text));
}

// Replays the settings in order on a copy, so the caller's aircraft does not change and each
// setting is judged with the earlier ones in force. A value equal to a limit passes; with limits 0
// to 100, a value of 120 is reported as held at 100.
void warn_about_ranges(std::string_view command, const std::vector<Setting>& settings, const Aircraft& aircraft) {
    Aircraft trial = aircraft;
    const auto number = [](double v) {
        char s[32];
        // %g prints 0.5 as "0.5", where std::to_string would give "0.500000".
        std::snprintf(s, sizeof s, "%g", v);
        return std::string(s);
    };
    for (const Setting& s : settings) {
        const auto limits = trial.limits(s);
        // Applied before the test below, which may skip to the next setting; otherwise settings
        // within range would be missing from the copy.
        trial.set(s);
        if (!limits || (s.value >= limits->first && s.value <= limits->second)) continue;
        const VariableName* host = find_variable(Aircraft::name_of(s.token));
        const std::string name = s.name ? s.name->name : host->name + " (token " + std::to_string(s.token) + ")";
        const std::string unit = s.name ? s.name->unit : host->unit;
        print_warning(command, "--set " + s.text + ": beyond the range of " + name + ", " + number(limits->first) +
                                   " to " + number(limits->second) + " " + unit + "; held at " +
                                   number(s.value < limits->first ? limits->first : limits->second));
    }
}

// Depends on the tokens the aircraft has recorded as read, so call it once the gauges have done
// their reading; with none recorded, every setting is warned about.
void warn_about_settings(std::string_view command, const std::vector<Setting>& settings, const Aircraft& aircraft) {
    std::vector<std::string> read;
    // The names offered in the warning are variables that were read and have no dial_unit.
    for (const VariableName& v : variables())
        if (aircraft.read_tokens().count(v.token) && !v.dial_unit) read.push_back(v.name);
    for (const Setting& s : settings) {
        std::vector<std::string> why;
        // When name_of gives back only the number as text, the token has no name, so the nearest
        // known ones are offered. Both reasons can hold for one setting and are then joined in one
        // warning.
        if (!s.name && Aircraft::name_of(s.token) == std::to_string(s.token)) {
            const auto near = nearest_variable_names(std::to_string(s.token));
            why.push_back("token " + std::to_string(s.token) + " is none of the aircraft's variables (nearest: " +
                          join(near) + "; gaugebench vars lists them)");
        }
        if (!aircraft.read_tokens().count(s.token)) {
            const VariableName* v = s.name ? s.name : find_variable(Aircraft::name_of(s.token));
            std::string line = "no gauge here reads it";
            if (v && !v->gauges.empty()) line += " (it is read by " + join(v->gauges) + ")";
            line +=
                read.empty() ? "; these gauges read none of the listed variables" : "; these gauges read " + join(read);
            why.push_back(line);
        }
        if (!why.empty()) print_warning(command, "--set " + s.text + ": " + join(why, "; "));
    }
}

// default_str sets only the text shown in help; the timeout is changed solely when the option is
// given, after the range check.
void add_call_timeout_option(CLI::App* command) {
    command
        ->add_option_function<double>(
            "--call-timeout", [](double seconds) { set_call_timeout(seconds); },
            "Seconds a call into a module may take before it is stopped as hung")
        ->default_str("2")
        ->check(within(min_call_timeout, max_call_timeout));
}

// The options write straight into args, so it must live until parsing and the command's callback
// are done; the check command holds it in a shared pointer for this.
void add_module_list_options(CLI::App* command, ModuleListArgs& args) {
    command->add_option("modules", args.paths, "Gauge module files (.gau), or their names in the gauges folder");
    command->add_flag("--json", args.as_json,
                      "Print one JSON array with a document per module, in the order given, instead of text");
    add_gauges_option(command, args.gauges, module_search_help);
    add_call_timeout_option(command);
}

// Returns true when there was something to print, so the caller can use the result as its failure
// flag.
bool print_problems(std::string_view command, const std::vector<std::string>& lines) {
    for (const std::string& line : lines) print_error(command, line);
    return !lines.empty();
}

void print_note(std::string_view command, std::string_view text) { print_error(command, "note: " + std::string(text)); }

// Only an error in the chosen window makes this return true. An error belonging to another window
// is shown as a warning, like a real warning, so it cannot fail work on this one.
bool print_panel_problems(std::string_view command, const std::vector<PanelError>& problems, int window) {
    bool failed = false;
    for (const PanelError& p : problems) {
        if (p.severity == Severity::error && p.window == window) {
            print_error(command, p.text());
            failed = true;
        } else if (p.severity == Severity::note) {
            print_note(command, p.text());
        } else {
            print_warning(command, p.text());
        }
    }
    return failed;
}

// Placements refused for other reasons are passed over without a word here.
void warn_about_missing(std::string_view command, const std::vector<RefusedPlacement>& refused) {
    for (const RefusedPlacement& r : refused)
        if (r.missing) print_warning(command, r.reason);
}

// Set value to its default before calling: capture_default_str reads it at this moment for the
// help text.
void add_missing_option(CLI::App* command, std::string& value) {
    command
        ->add_option("--missing", value,
                     "ok: a gauge whose module is not there is drawn as a placeholder and warned about, and the "
                     "command does not fail for it; fail: it fails the command once its work is written")
        ->capture_default_str()
        ->check(CLI::IsMember({"fail", "ok"}));
}

// Drops a leading path, since callers print it themselves, and adds "cannot be loaded: " unless
// the reason already opens with that or with "refused". For a.gau, "a.gau: refused: x" becomes
// "refused: x", and "a.gau: bad header" becomes "cannot be loaded: bad header".
std::string load_failure(const std::string& path, const std::string& error) {
    const std::string reason = error.rfind(path + ": ", 0) == 0 ? error.substr(path.size() + 2) : error;
    return reason.rfind("cannot be loaded", 0) == 0 || reason.rfind("refused", 0) == 0 ? reason
                                                                                       : "cannot be loaded: " + reason;
}

}  // namespace gb
