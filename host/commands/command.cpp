#include "command.h"

#include <cstdio>

#include "aircraft.h"
#include "text.h"

namespace gb {

std::string error_line(std::string_view command, std::string_view text) {
    std::string line = "gaugebench";
    if (!command.empty()) line.append(" ").append(command);
    return line.append(": ").append(text).append("\n");
}

void print_error(std::string_view command, std::string_view text) {
    std::fputs(error_line(command, text).c_str(), stderr);
    std::fflush(stderr);
}

void print_warning(std::string_view text) { print_error("", std::string("warning: ").append(text)); }

void fail(std::string_view command, std::string_view text, ExitStatus status) {
    print_error(command, text);
    exit_with(status);
}

void exit_with(ExitStatus status) { throw CLI::RuntimeError(status); }

void usage_error(std::string_view command, std::string_view text) {
    std::string line(text);
    line.append(" (see gaugebench ").append(command).append(" --help)");
    fail(command, line, exit_usage);
}

Setting setting_option(std::string_view command, const std::string& item) {
    std::string error;
    const auto setting = Aircraft::parse_setting(item, &error);
    if (!setting) usage_error(command, "--set " + item + ": " + error);
    return *setting;
}

void print_warning(std::string_view command, std::string_view text) {
    print_error(command, "warning: " + std::string(text));
}

void warn_about_settings(std::string_view command, const std::vector<Setting>& settings, const Aircraft& aircraft) {
    std::vector<std::string> read;
    for (const VariableName& v : variables())
        if (aircraft.read_tokens.count(v.token) && !v.dial_unit) read.push_back(v.name);
    for (const Setting& s : settings) {
        std::vector<std::string> why;
        if (!s.name && Aircraft::name_of(s.token) == std::to_string(s.token)) {
            const auto near = nearest_variable_names(std::to_string(s.token));
            why.push_back("token " + std::to_string(s.token) + " is none of the aircraft's variables (nearest: " +
                          join(near) + "; gaugebench vars lists them)");
        }
        if (!aircraft.read_tokens.count(s.token)) {
            const VariableName* v = s.name ? s.name : find_variable(Aircraft::name_of(s.token));
            std::string line = "no gauge here reads it";
            if (v && !v->gauges.empty()) line += " (it is read by " + join(v->gauges) + ")";
            line += read.empty() ? "; these gauges read no variable" : "; these gauges read " + join(read);
            why.push_back(line);
        }
        if (!why.empty()) print_warning(command, "--set " + s.text + ": " + join(why, "; "));
    }
}

std::string load_failure(const std::string& path, const std::string& error) {
    const std::string reason = error.rfind(path + ": ", 0) == 0 ? error.substr(path.size() + 2) : error;
    return reason.rfind("cannot be loaded", 0) == 0 ? reason : "cannot be loaded: " + reason;
}

}  // namespace gb
