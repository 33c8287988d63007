#include "serve/copies.h"

#include <windows.h>

#include "files.h"
#include "serve/wide.h"

namespace gb {
namespace {

// Removes a folder and everything in it.
void remove_tree(const std::wstring& folder) {
    WIN32_FIND_DATAW found;
    HANDLE h = FindFirstFileW((folder + L"\\*").c_str(), &found);
    if (h != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = found.cFileName;
            if (name == L"." || name == L"..") continue;
            const std::wstring path = folder + L"\\" + name;
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                remove_tree(path);
            else
                DeleteFileW(path.c_str());
        } while (FindNextFileW(h, &found));
        FindClose(h);
    }
    RemoveDirectoryW(folder.c_str());
}

// Copies left by a serve that did not end cleanly (killed): their process is gone.
void remove_abandoned(const std::wstring& temp) {
    WIN32_FIND_DATAW found;
    HANDLE h = FindFirstFileW((temp + L"gaugebench-serve-*").c_str(), &found);
    if (h == INVALID_HANDLE_VALUE) return;
    do {
        const DWORD pid = wcstoul(found.cFileName + wcslen(L"gaugebench-serve-"), nullptr, 10);
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || pid == 0 || pid == GetCurrentProcessId()) continue;
        if (HANDLE p = OpenProcess(SYNCHRONIZE, FALSE, pid)) {
            const bool running = WaitForSingleObject(p, 0) == WAIT_TIMEOUT;
            CloseHandle(p);
            if (running) continue;
        }
        remove_tree(temp + found.cFileName);
    } while (FindNextFileW(h, &found));
    FindClose(h);
}

}  // namespace

PrivateCopies::PrivateCopies() {
    wchar_t temp[MAX_PATH + 1];
    const DWORD n = GetTempPathW(MAX_PATH + 1, temp);
    std::string base = ".";
    if (n > 0 && n <= MAX_PATH) {
        const int bytes = WideCharToMultiByte(CP_UTF8, 0, temp, int(n), nullptr, 0, nullptr, nullptr);
        base.assign(size_t(bytes), '\0');
        WideCharToMultiByte(CP_UTF8, 0, temp, int(n), base.data(), bytes, nullptr, nullptr);
        remove_abandoned(std::wstring(temp, n));
    }
    root_ = join_path(base, "gaugebench-serve-" + std::to_string(GetCurrentProcessId()));
}

PrivateCopies::~PrivateCopies() {
    for (auto f = folders_.rbegin(); f != folders_.rend(); ++f) remove(*f);
    RemoveDirectoryW(widen(root_).c_str());
}

std::string PrivateCopies::new_folder(std::string* error) {
    const std::string path = join_path(root_, std::to_string(++made_));
    if (!make_folders(path, error)) return {};
    folders_.push_back({path, {}, {}});
    return path;
}

std::string PrivateCopies::copy(const std::string& from, const std::string& folder, const std::string& name,
                                std::string* error) {
    Folder* f = nullptr;
    for (Folder& x : folders_)
        if (x.path == folder) f = &x;
    const std::string to = join_path(folder, name);
    if (!f) {
        if (error) *error = "no private folder " + folder;
        return {};
    }
    // A name with folders in it ("art/panel.bmp") gets them made first.
    for (size_t slash = name.find_first_of("/\\"); slash != std::string::npos;
         slash = name.find_first_of("/\\", slash + 1)) {
        const std::string sub = join_path(folder, name.substr(0, slash));
        if (!folder_exists(sub)) {
            if (!make_folders(sub, error)) return {};
            f->subfolders.push_back(sub);
        }
    }
    if (!CopyFileW(widen(from).c_str(), widen(to).c_str(), FALSE)) {
        if (error) *error = from + ": cannot be copied to " + to + " (error " + std::to_string(GetLastError()) + ")";
        return {};
    }
    f->files.push_back(to);
    return to;
}

void PrivateCopies::remove_before(const std::string& folder) {
    size_t keep = 0;
    while (keep < folders_.size() && folders_[keep].path != folder) ++keep;
    if (keep == folders_.size()) return;
    for (size_t i = 0; i < keep; ++i) remove(folders_[i]);
    folders_.erase(folders_.begin(), folders_.begin() + long(keep));
}

void PrivateCopies::remove(Folder& f) {
    for (auto p = f.files.rbegin(); p != f.files.rend(); ++p) DeleteFileW(widen(*p).c_str());
    for (auto p = f.subfolders.rbegin(); p != f.subfolders.rend(); ++p) RemoveDirectoryW(widen(*p).c_str());
    RemoveDirectoryW(widen(f.path).c_str());
    f.files.clear();
    f.subfolders.clear();
}

}  // namespace gb
