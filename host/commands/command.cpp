#include "command.h"

#include <cstdio>

#include "aircraft.h"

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

std::pair<uint32_t, double> setting_option(std::string_view command, const std::string& item) {
    std::string error;
    const auto setting = Aircraft::parse_setting(item, &error);
    if (!setting) fail(command, "--set " + item + ": " + error);
    return *setting;
}

std::string load_failure(const std::string& path, const std::string& error) {
    const std::string reason = error.rfind(path + ": ", 0) == 0 ? error.substr(path.size() + 2) : error;
    return reason.rfind("cannot be loaded", 0) == 0 ? reason : "cannot be loaded: " + reason;
}

}  // namespace gb
