// Private copies of the modules a live panel loads, so that the originals
// can be rebuilt or replaced while the copies are loaded (Windows locks a
// loaded library's file; copies keep the originals free).
//
// Every copy lies in a folder the host made for it, under a name of the
// host's own: TEMP/gaugebench-serve-PID/N/K.gau, N counting loads and K the
// copies of a load. No name in a panel file has any say in where a copy
// goes, nothing is ever written over a file that is there, and clean-up
// removes only the files and folders made, never following a link. What a
// serve that did not end (killed) left is removed by the next one, as far
// as it has the host's own names and is no link.
#pragma once
#include <string>
#include <vector>

namespace gb {

class PrivateCopies {
public:
    PrivateCopies();   // removes what a serve that did not end cleanly left
    ~PrivateCopies();  // removes every copy it made (their libraries must be unloaded by then)
    PrivateCopies(const PrivateCopies&) = delete;
    PrivateCopies& operator=(const PrivateCopies&) = delete;

    // A new, empty folder for the next load; empty with the reason on failure.
    std::string new_folder(std::string* error);
    // A copy of the file `from` in `folder` (one of new_folder's); the copy's
    // path, or empty with the reason ("cannot be copied to load it (...)").
    std::string copy(const std::string& from, const std::string& folder, std::string* error);
    // Removes the folders made before `folder` and the copies in them.
    void remove_before(const std::string& folder);

private:
    struct Folder {
        std::string path;
        std::vector<std::string> files;  // made in it
    };
    bool make_root(std::string* error);
    static void remove(const Folder&);
    std::string root_;  // made on the first new_folder
    int made_ = 0;
    std::vector<Folder> folders_;
};

}  // namespace gb
