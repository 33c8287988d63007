/*
 * Finds settled changes by comparing each file's present stamp with two remembered ones. A missing
 * file has the default stamp, so appearing and vanishing count as changes too.
 */
#include "serve/watch.h"

#include <windows.h>

#include "files.h"

namespace gb {

FileWatch::Stamp FileWatch::stamp_of(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    Stamp s;
    if (!GetFileAttributesExW(widen(path).c_str(), GetFileExInfoStandard, &data)) return s;
    s.exists = true;
    s.size = uint64_t(data.nFileSizeHigh) << 32 | data.nFileSizeLow;
    s.written = uint64_t(data.ftLastWriteTime.dwHighDateTime) << 32 | data.ftLastWriteTime.dwLowDateTime;
    return s;
}

void FileWatch::watch(const std::vector<std::string>& paths) {
    files_.clear();
    for (const std::string& p : paths) {
        const Stamp s = stamp_of(p);
        files_[p] = {s, s};
    }
}

std::vector<std::string> FileWatch::poll() {
    std::vector<std::string> settled;
    for (auto& [path, e] : files_) {
        const Stamp now = stamp_of(path);
        // With stamp A known, a write giving B is only noted at the first poll and reported at the
        // second if still B. A return to A before then reports nothing.
        if (now == e.last && !(now == e.seen)) {
            e.seen = now;
            settled.push_back(path);
        }
        e.last = now;
    }
    return settled;
}

void FileWatch::accept(const std::string& path) {
    if (auto it = files_.find(path); it != files_.end()) it->second.seen = it->second.last = stamp_of(path);
}

}  // namespace gb
