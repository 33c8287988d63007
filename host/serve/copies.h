// Private copies of the files a live panel loads, one folder per load, so
// that the originals can be rebuilt or replaced while the copies are loaded
// (Windows locks a loaded library's file; copies keep the originals free).
#pragma once
#include <string>
#include <vector>

namespace gb {

class PrivateCopies {
public:
    PrivateCopies();   // under the temporary folder, named after this process
    ~PrivateCopies();  // removes every copy it made (their libraries must be unloaded by then)
    PrivateCopies(const PrivateCopies&) = delete;
    PrivateCopies& operator=(const PrivateCopies&) = delete;

    // A new, empty folder for the next load; empty with the reason on failure.
    std::string new_folder(std::string* error);
    // Copies `from` to `name` (a plain file name or a relative path) in `folder`;
    // the copy's path, or empty with the reason.
    std::string copy(const std::string& from, const std::string& folder, const std::string& name, std::string* error);
    // Removes the folders made before `folder` and what they hold.
    void remove_before(const std::string& folder);

    const std::string& root() const { return root_; }

private:
    struct Folder {
        std::string path;
        std::vector<std::string> files, subfolders;  // made in it, removed in reverse
    };
    void remove(Folder&);
    std::string root_;
    int made_ = 0;
    std::vector<Folder> folders_;
};

}  // namespace gb
