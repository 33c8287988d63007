/*
 * Tells files apart by what the system says they are, so that two spellings of one path compare
 * equal. A command first registers its inputs and outputs, each path being turned into an identity
 * at that moment, and then asks for a clash before it writes anything. The identities are not
 * refreshed later, so files made or moved after registration are not noticed.
 */
#include "file_roles.h"

#include <windows.h>

#include "files.h"
#include "text.h"

namespace gb {
namespace {

// The volume and index of what `path` names (following links), if it opens.
bool identify(const std::string& path, uint32_t* volume, uint64_t* index) {
    // Access 0 asks for attributes only, and the backup flag is what lets a folder be opened,
    // which file_identity needs for a file not there yet.
    const HANDLE h = CreateFileW(widen(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info;
    const bool ok = GetFileInformationByHandle(h, &info);
    CloseHandle(h);
    if (!ok) return false;
    *volume = info.dwVolumeSerialNumber;
    *index = uint64_t(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
    return true;
}

}  // namespace

FileIdentity file_identity(const std::string& path) {
    FileIdentity id;
    if (identify(path, &id.volume, &id.index)) {
        id.exists = true;
        return id;
    }
    const std::string name = file_name(path);
    // With no file at "out/New.PNG", the identity is that of the folder "out" plus "new.png"; a
    // path ending in a slash or a dot name has no usable last part and falls to the full path.
    if (!name.empty() && name != "." && name != ".." && identify(folder_of(path), &id.volume, &id.index))
        id.name = lower(name);
    else
        id.volume = 0, id.index = 0, id.name = lower(full_path(path));
    return id;
}

// Existing files have an empty name here, so volume and index decide; the name counts for absent
// ones.
bool same_file(const FileIdentity& a, const FileIdentity& b) {
    return a.exists == b.exists && a.volume == b.volume && a.index == b.index && a.name == b.name;
}

void FileRoles::read(const std::string& role, const std::string& path) {
    reads_.push_back({role, path, file_identity(path)});
}

void FileRoles::write(const std::string& role, const std::string& path) {
    writes_.push_back({role, path, file_identity(path)});
}

std::string FileRoles::clash() const {
    for (size_t i = 0; i < writes_.size(); ++i) {
        const Role& w = writes_[i];
        for (const Role& r : reads_)
            if (same_file(w.id, r.id))
                return w.role + " " + w.path + " is " + r.role + " (" + r.path +
                       "), which is read: a file read is never written over; name another output";
        // Earlier outputs only, so each pair is compared once and none with itself.
        for (size_t j = 0; j < i; ++j)
            if (same_file(w.id, writes_[j].id))
                return w.role + " " + w.path + " and " + writes_[j].role + " " + writes_[j].path +
                       " are one file: give each output a name of its own";
    }
    return {};
}

}  // namespace gb
