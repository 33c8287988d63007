/*
 * Turns finished test results into four output forms: a JUnit document, TAP lines, a JSON document
 * and an HTML page. Each builder takes the results by const reference and returns its whole
 * output, so nothing is shared between calls and printing is left to the caller. Text from a
 * result passes through visible_text or terminal_text before it enters markup or TAP, so control
 * characters and broken UTF-8 cannot upset the format. The HTML page also reads picture files from
 * disk while it is built.
 */
#include "test_report.h"

#include <cstdio>

#include "files.h"
#include "report.h"
#include "text.h"

namespace gb {
namespace {

// Text as XML and HTML hold it: valid UTF-8 without control characters
// (visible_text), and the five characters that mean markup escaped.
std::string escaped(std::string_view text) {
    std::string out;
    for (const char c : visible_text(text)) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&apos;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// Each line escaped, a line break between them.
std::string lines(const std::vector<std::string>& text) {
    std::string out;
    for (const std::string& line : text) out += (out.empty() ? "" : "\n") + escaped(line);
    return out;
}

std::string seconds_text(double s) {
    char t[32];
    std::snprintf(t, sizeof t, "%.3f", s);
    return t;
}

// Standard base64 with padding: three bytes make 24 bits, read out as four digits of six bits. No
// bytes give an empty string.
std::string base64(const std::vector<uint8_t>& bytes) {
    static constexpr char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        // Bytes past the end count as zero, and '=' then takes the place of digits that hold none
        // of the input. The single byte 0x4D gives n = 0x4D0000, digits 19 and 16, so "TQ==".
        const uint32_t n = uint32_t(bytes[i]) << 16 | (i + 1 < bytes.size() ? uint32_t(bytes[i + 1]) << 8 : 0) |
                           (i + 2 < bytes.size() ? bytes[i + 2] : 0);
        out += digits[n >> 18 & 63];
        out += digits[n >> 12 & 63];
        out += i + 1 < bytes.size() ? digits[n >> 6 & 63] : '=';
        out += i + 2 < bytes.size() ? digits[n & 63] : '=';
    }
    return out;
}

// A picture of the page, from its file: "<figure>...</figure>".
std::string figure(const std::string& caption, const std::string& path) {
    // An empty path means no such picture was made, as the diff is for a missing golden, so
    // callers can pass the field without checking it.
    if (path.empty()) return "";
    const auto bytes = read_file(path);
    // The image is embedded as a data URI, so the page still shows it after the file is moved or
    // removed. An unreadable file becomes a line of text and the rest of the page is still built.
    const std::string body =
        bytes ? "<img src=\"data:image/png;base64," + base64(*bytes) + "\" alt=\"" + escaped(caption) + "\">"
              : "<p>(" + escaped(path) + " cannot be read)</p>";
    return "<figure>" + body + "<figcaption>" + escaped(caption) + "<br><code>" + escaped(path) +
           "</code></figcaption></figure>";
}

}  // namespace

std::string junit_xml(const std::vector<TestResult>& results, double seconds) {
    size_t failed = 0;
    for (const TestResult& r : results) failed += !r.passed;
    // One string serves both <testsuites> and <testsuite>: there is a single suite, so their
    // totals are equal.
    const std::string counts = " tests=\"" + std::to_string(results.size()) + "\" failures=\"" +
                               std::to_string(failed) + "\" errors=\"0\" time=\"" + seconds_text(seconds) + "\"";
    std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites name=\"gaugebench\"" + counts +
                    ">\n  <testsuite name=\"gaugebench test\"" + counts + ">\n";
    for (const TestResult& r : results) {
        // Without a separator find_last_of gives npos, and npos + 1 wraps to 0, which keeps the
        // whole path as the name.
        const std::string name = r.scenario.substr(r.scenario.find_last_of("/\\") + 1);
        x += "    <testcase classname=\"" + escaped(folder_of(r.scenario)) + "\" name=\"" + escaped(name) +
             "\" file=\"" + escaped(r.scenario) + "\" time=\"" + seconds_text(r.seconds) + "\"";
        if (r.passed) {
            x += "/>\n";
            continue;
        }
        // passed and failures are separate fields, and from_json reads them independently, so a
        // failed result may carry no lines; front() on an empty vector would be undefined.
        const std::string first = r.failures.empty() ? "failed" : r.failures.front();
        x += ">\n      <failure message=\"" + escaped(first) + "\" type=\"expectation\">" + lines(r.failures) +
             "</failure>\n    </testcase>\n";
    }
    return x + "  </testsuite>\n</testsuites>\n";
}

std::string tap_lines(const TestResult& r, size_t number) {
    std::string t =
        std::string(r.passed ? "ok " : "not ok ") + std::to_string(number) + " - " + terminal_text(r.scenario) + "\n";
    if (r.passed) return t;
    t += "  ---\n  failures:\n";
    // A JSON string is also a valid double-quoted YAML scalar, so dump() does the quoting.
    // visible_text has to come first, because dump() throws on invalid UTF-8.
    for (const std::string& f : r.failures) t += "    - " + nlohmann::json(visible_text(f)).dump() + "\n";
    return t + "  ...\n";
}

nlohmann::ordered_json results_json(const std::vector<TestResult>& results, double seconds) {
    // The ordered type keeps keys in the order they are inserted, so the assignments below set the
    // order in the output.
    nlohmann::ordered_json j = json_document();
    size_t failed = 0;
    nlohmann::json list = nlohmann::json::array();
    // The comma joins both actions into the loop's one statement: count the failure, then append
    // the result.
    for (const TestResult& r : results) failed += !r.passed, list.push_back(r.to_json());
    j["tests"] = results.size();
    j["passed"] = results.size() - failed;
    j["failed"] = failed;
    j["seconds"] = seconds;
    j["results"] = list;
    return j;
}

std::string html_report(const std::vector<TestResult>& results, double seconds) {
    size_t failed = 0;
    for (const TestResult& r : results) failed += !r.passed;
    std::string h =
        "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>gaugebench test</title>\n"
        "<style>body{font:14px sans-serif;margin:2em;background:#f4f4f4}"
        "section{background:#fff;padding:1em;margin:1em 0;border-left:6px solid #3a3}"
        "section.failed{border-color:#c22}h2{font-size:16px;margin:0 0 .5em}"
        "figure{display:inline-block;margin:0 1em 1em 0;vertical-align:top}"
        "img{image-rendering:pixelated;border:1px solid #888;max-width:100%}"
        "pre{white-space:pre-wrap}</style></head><body>\n<h1>gaugebench test: " +
        std::to_string(results.size() - failed) + " of " + std::to_string(results.size()) + " passed in " +
        seconds_text(seconds) + " s</h1>\n";
    // Failures first, each in the order the tests were given.
    for (const bool failures : {true, false})
        for (const TestResult& r : results) {
            // The first pass skips passed tests and the second skips failed ones, so each result
            // is written exactly once.
            if (r.passed == failures) continue;
            h += std::string("<section class=\"") + (r.passed ? "passed" : "failed") + "\"><h2>" +
                 (r.passed ? "PASS " : "FAIL ") + escaped(r.scenario) + "</h2>\n";
            if (!r.failures.empty()) h += "<pre>" + lines(r.failures) + "</pre>\n";
            for (const TestPicture& p : r.pictures) {
                // Pictures that matched, or whose golden was just written or replaced, have
                // nothing to compare.
                if (p.outcome != "differs" && p.outcome != "missing") continue;
                // The golden is shown only for "differs"; for "missing" it could not be read. A
                // "missing" picture has an empty diff path too, so it ends up with the actual
                // picture alone.
                h += "<div>" + escaped(p.step) + ": " + escaped(p.detail) + "<br>\n" +
                     (p.outcome == "differs" ? figure("expected (golden)", p.golden) : "") +
                     figure("actual", p.actual) + figure("diff: differing pixels in magenta", p.diff) + "</div>\n";
            }
            h += "</section>\n";
        }
    return h + "</body></html>\n";
}

}  // namespace gb
