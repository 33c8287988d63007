/*
 * Makes a folder ready for a run's output and keeps a marker file there that names the files the
 * run writes. prepare must be called first: it sets the folder, the plot choice and the id that
 * write_marker uses, and finish then rewrites the marker with the final frame count. The marker is
 * what lets a later prepare tell an earlier run's files, which it deletes, from other files, which
 * it leaves alone. Its refusals all come before the first deletion.
 */
#include "run_folder.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <set>
#include <vector>

#include "files.h"
#include "text.h"

namespace gb {
namespace {

// Must equal the number of names run_files(0) returns, since the limit on a marker's list is built
// from it.
constexpr size_t fixed_files = 6;
constexpr size_t max_frames = 10000;  // as a scenario takes at most (scenario.cpp)
// Ample for the longest list: 10000 frame names at about 21 bytes a line come to some 210 kB.
constexpr size_t max_marker_bytes = 1 << 20;

// Pads to four digits at least: 1 gives frames/0001.png, and 10000 gives frames/10000.png.
std::string frame_file(size_t n) {
    char s[32];
    std::snprintf(s, sizeof s, "frames/%04lu.png", static_cast<unsigned long>(n));
    return s;
}

// The files a run of `frames` frames writes, in the order listed; with
// `plot`, readings.png too.
std::vector<std::string> run_files(size_t frames, bool plot = true) {
    std::vector<std::string> names = {"animation.png", "panel.png", "events.jsonl", "report.json", "readings.csv"};
    if (plot) names.push_back("readings.png");
    for (size_t n = 1; n <= frames; ++n) names.push_back(frame_file(n));
    return names;
}

// An empty string is refused, so a name with nothing where its number belongs does not pass.
bool digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A name a run writes: one of the fixed six, or frames/NNNN.png.
bool run_file_name(std::string_view name) {
    // run_files defaults to including the plot, so readings.png counts as a run's name even when
    // the present run makes none.
    for (const std::string& fixed : run_files(0))
        if (name == fixed) return true;
    // 15 is 7 for "frames/", 4 digits and 4 for ".png". The middle is the size less 11, so longer
    // numbers pass too.
    return name.starts_with("frames/") && name.ends_with(".png") && name.size() >= 15 &&
           digits(name.substr(7, name.size() - 11));
}

// What a run stopped while it wrote leaves behind: NAME.tmpPID or
// NAME.tmpPID.N of its own file names (files.h), or of its marker.
bool left_behind(std::string_view name) {
    const size_t tmp = name.rfind(".tmp");
    if (tmp == std::string_view::npos) return false;
    // For "panel.png.tmp412.3", pid is "412.3" and number "412". The tail after the dot must be
    // digits as well, so "panel.png.tmp412." is not taken for a leftover.
    const std::string_view pid = name.substr(tmp + 4), number = pid.substr(0, pid.find('.'));
    if (!digits(number) || (number.size() < pid.size() && !digits(pid.substr(number.size() + 1)))) return false;
    const std::string_view base = name.substr(0, tmp);
    return run_file_name(base) || base == run_marker_name;
}

// The files an earlier run's marker lists; nullopt and the reason when the
// marker is there but no run's.
std::optional<std::set<std::string>> marked(const std::string& out, std::string* why) {
    const std::string path = join_path(out, run_marker_name);
    bool too_large = false;
    const auto bytes = read_file_at_most(path, max_marker_bytes, &too_large);
    if (!bytes) {
        // No marker at all is no error: the empty set means no earlier run. Something at that path
        // that cannot be read, a folder included, is refused with a reason.
        if (!too_large && !file_exists(path) && !folder_exists(path)) return std::set<std::string>{};
        *why = too_large ? "is larger than a run's marker" : "cannot be read";
        return std::nullopt;
    }
    // With exceptions turned off, text that does not parse gives a discarded value, which fails
    // the is_object test below.
    const nlohmann::json m = nlohmann::json::parse(bytes->begin(), bytes->end(), nullptr, false);
    if (!m.is_object() || m.value("format", "") != "gaugebench-run/1" || !m.contains("run") || !m["run"].is_string() ||
        !m.contains("files") || !m["files"].is_array()) {
        *why = "is not a run's marker";
        return std::nullopt;
    }
    const nlohmann::json& files = m["files"];
    if (files.size() > fixed_files + max_frames) {
        *why = "lists " + std::to_string(files.size()) + " files; a run writes at most " +
               std::to_string(fixed_files + max_frames);
        return std::nullopt;
    }
    std::set<std::string> names;
    for (const nlohmann::json& f : files) {
        // prepare deletes files this list names, so one name that a run would not write rejects
        // the whole marker.
        if (!f.is_string() || !run_file_name(f.get_ref<const std::string&>())) {
            *why = "lists " + f.dump().substr(0, 40) + ", which is not a file a run writes";
            return std::nullopt;
        }
        names.insert(f.get<std::string>());
    }
    return names;
}

// Sorted so that the message does not depend on the folder's order; three names at most, then ",
// ..." if there are more.
std::string some_of(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    const size_t shown = std::min<size_t>(names.size(), 3);
    return join(std::vector<std::string>(names.begin(), names.begin() + long(shown))) +
           (names.size() > shown ? ", ..." : "");
}

}  // namespace

bool RunFolder::prepare(const std::string& out, bool force, FileRoles inputs, int frames, bool plot,
                        std::string* error) {
    out_ = out;
    plot_ = plot;
    if (!make_folders(out, error)) return false;
    const std::string frames_folder = join_path(out, "frames");
    // Tested before anything under frames is listed or removed, as both would otherwise act on the
    // folder the link leads to.
    if (is_link(frames_folder)) {
        *error = frames_folder + ": is a link; a run writes only into a folder of its own, never through a link";
        return false;
    }
    if (file_exists(frames_folder)) {
        *error = frames_folder + ": is a file, not a folder";
        return false;
    }

    std::string why;
    const auto earlier = marked(out, &why);
    std::set<std::string> ours;  // what the earlier run wrote that is there now
    std::vector<std::string> others;
    // Leftover temporary files count as the run's own even without a usable marker. The marker
    // itself is in neither list, because it is replaced at the end.
    const auto sort_out = [&](const std::string& name) {
        if (name == run_marker_name) return;
        if (left_behind(name) || (earlier && earlier->count(name)))
            ours.insert(name);
        else
            others.push_back(name);
    };
    for (const std::string& name : folder_entries(out)) {
        // Of the subfolders, just frames is looked into; another one is judged by its own name and
        // lands in `others`.
        if (name != "frames/")
            sort_out(name);
        else
            for (const std::string& frame : folder_entries(frames_folder)) sort_out("frames/" + frame);
    }
    // A marker that is there but not a run's is treated as someone else's file, so replacing it
    // takes `force`.
    if (!earlier) others.push_back(run_marker_name);

    // No output may be an input: a file of a run's name there, or its marker.
    FileRoles& roles = inputs;
    // The fixed names are entered whether or not they exist yet, the frames below just where a
    // file is there. `inputs` came by value, so the caller's roles stay unchanged.
    for (const std::string& name : run_files(0)) roles.write("the run's " + name, join_path(out, name));
    roles.write("the run's marker", join_path(out, run_marker_name));
    for (const std::string& name : folder_entries(frames_folder))
        if (run_file_name("frames/" + name)) roles.write("the run's frames/" + name, join_path(frames_folder, name));
    // Comes before the `force` test, so `force` does not let a run overwrite its own input.
    if (const std::string clash = roles.clash(); !clash.empty()) {
        *error = clash;
        return false;
    }

    if (!others.empty() && !force) {
        *error = out + ": holds files that no run wrote there (" + some_of(others) + ")" +
                 (earlier ? "" : "; its " + std::string(run_marker_name) + " " + why) +
                 "; name an empty or new folder, or give --force to write beside them";
        return false;
    }
    // Removes what was sorted as the run's own; with `force` the other files stay where they are.
    for (const std::string& name : ours) remove_file(join_path(out, name));
    id_ = random_id();
    // Written before the outputs, with the planned number of frames, so a run that stops midway
    // leaves files the next prepare can recognise.
    return write_marker(frames, error);
}

// Keeps the id from prepare and replaces the planned frame count with the one given here.
bool RunFolder::finish(int frames, std::string* error) { return write_marker(frames, error); }

bool RunFolder::write_marker(int frames, std::string* error) {
    // The clamp turns a negative count into 0 and holds the list to the 10000 frames that `marked`
    // accepts on reading it back.
    const nlohmann::json m = {{"format", "gaugebench-run/1"},
                              {"run", id_},
                              {"files", run_files(size_t(std::clamp(frames, 0, int(max_frames))), plot_)}};
    return write_file_atomic(join_path(out_, run_marker_name), m.dump(1) + "\n", error);
}

}  // namespace gb
