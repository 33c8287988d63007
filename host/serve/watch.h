// Notices files that change on disk, by polling their size and write time:
// a file is reported once its new stamp has held for one poll, so a file
// caught half-written (a module while the linker writes it) is read whole.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace gb {

class FileWatch {
public:
    // Watches these paths from now on, as they are now (a missing file too:
    // its appearing is a change).
    void watch(const std::vector<std::string>& paths);
    // The paths whose change has settled since the last call.
    std::vector<std::string> poll();
    // Takes one watched file as it is now for the one known, as after
    // writing it oneself: no change is reported for it.
    void accept(const std::string& path);

private:
    struct Stamp {
        bool exists = false;
        uint64_t size = 0, written = 0;
        bool operator==(const Stamp&) const = default;
    };
    struct Entry {
        Stamp seen;  // as last reported (or when watching began)
        Stamp last;  // at the last poll
    };
    static Stamp stamp_of(const std::string& path);
    std::map<std::string, Entry> files_;
};

}  // namespace gb
