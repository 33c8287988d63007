// The files a command reads and the files it writes, held apart: before
// anything is written, every output is compared with every input and with
// the other outputs by the file it is (the volume's serial number and the
// file's index, as the system gives them), not by its name, so that no
// second name, link, relative path or case of a name lets a write land on a
// file the command reads, or two outputs on one file.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace gb {

// Which file a path names: an existing file by its volume and index; a path
// where there is no file yet by the folder it would be made in (its volume
// and index, when the folder exists) and its name, or else its full path.
struct FileIdentity {
    bool exists = false;
    uint32_t volume = 0;
    uint64_t index = 0;
    std::string name;  // of a file not there yet: its name in the folder, or its full path
};
FileIdentity file_identity(const std::string& path);
bool same_file(const FileIdentity& a, const FileIdentity& b);

class FileRoles {
public:
    // `role` says what the file is to the user ("the panel file", "-o").
    void read(const std::string& role, const std::string& path);
    void write(const std::string& role, const std::string& path);

    // The first clash in one line ("-o panel.cfg is the panel file, which
    // is read: ..."); empty when there is none.
    std::string clash() const;

private:
    struct Role {
        std::string role, path;
        FileIdentity id;
    };
    std::vector<Role> reads_, writes_;
};

}  // namespace gb
