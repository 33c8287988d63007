#include "serve/copies.h"

#include <windows.h>

#include <cwctype>
#include <utility>

#include "files.h"

namespace gb {
namespace {

constexpr std::wstring_view root_prefix = L"gaugebench-serve-";

// A folder, and not a link to one (a symbolic link, a junction or any other
// reparse point, which is never followed).
bool own_folder(DWORD attributes) {
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}
bool own_file(DWORD attributes) { return !(attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)); }

// Digits only, at least one.
bool digits(std::wstring_view s) {
    if (s.empty()) return false;
    for (wchar_t c : s)
        if (c < L'0' || c > L'9') return false;
    return true;
}

// "gaugebench-serve-PID" or "gaugebench-serve-PID-N": the process's id, else 0.
DWORD root_process(std::wstring_view name) {
    if (name.substr(0, root_prefix.size()) != root_prefix) return 0;
    name.remove_prefix(root_prefix.size());
    const std::wstring_view pid = name.substr(0, name.find(L'-'));
    if (!digits(pid) || pid.size() > 10) return 0;
    if (pid.size() < name.size() && !digits(name.substr(pid.size() + 1))) return 0;
    return DWORD(std::wcstoul(std::wstring(pid).c_str(), nullptr, 10));
}

// Deletes what the host itself made there, never what a link in its place
// names: Wine marks no link to a file as a reparse point, and deletes the
// file a link names rather than the link (remove_file replaces the entry).
void remove_copy(const std::wstring& path) { remove_file(narrow(path)); }

// "K.gau", the name of a copy.
bool copy_name(std::wstring_view name) {
    return name.size() > 4 && name.substr(name.size() - 4) == L".gau" && digits(name.substr(0, name.size() - 4));
}

// The names in a folder with their attributes, without "." and "..".
std::vector<std::pair<std::wstring, DWORD>> entries(const std::wstring& folder) {
    std::vector<std::pair<std::wstring, DWORD>> out;
    WIN32_FIND_DATAW found;
    HANDLE h = FindFirstFileW((folder + L"\\*").c_str(), &found);
    if (h == INVALID_HANDLE_VALUE) return out;
    do {
        const std::wstring name = found.cFileName;
        if (name != L"." && name != L"..") out.emplace_back(name, found.dwFileAttributes);
    } while (FindNextFileW(h, &found));
    FindClose(h);
    return out;
}

bool running(DWORD pid) {
    HANDLE p = OpenProcess(SYNCHRONIZE, FALSE, pid);
    if (!p) return false;
    const bool alive = WaitForSingleObject(p, 0) == WAIT_TIMEOUT;
    CloseHandle(p);
    return alive;
}

// What a serve that did not end left in its folder: the copies it made
// (N/K.gau), and the folders they empty. Anything of another name, and
// every link, stays where it is.
void remove_left(const std::wstring& root) {
    for (const auto& [name, attributes] : entries(root)) {
        if (!own_folder(attributes) || !digits(name)) continue;
        const std::wstring folder = root + L"\\" + name;
        for (const auto& [file, a] : entries(folder))
            if (own_file(a) && copy_name(file)) remove_copy(folder + L"\\" + file);
        RemoveDirectoryW(folder.c_str());  // only when empty
    }
    RemoveDirectoryW(root.c_str());
}

// The folders of serves whose process is gone.
void remove_abandoned(const std::wstring& temp) {
    for (const auto& [name, attributes] : entries(temp)) {
        const DWORD pid = root_process(name);
        if (!pid || pid == GetCurrentProcessId() || !own_folder(attributes) || running(pid)) continue;
        remove_left(temp + name);
    }
}

// The temporary folder, with its separator at the end; empty if none.
std::wstring temp_folder() {
    wchar_t temp[MAX_PATH + 1];
    const DWORD n = GetTempPathW(MAX_PATH + 1, temp);
    return n > 0 && n <= MAX_PATH ? std::wstring(temp, n) : std::wstring();
}

}  // namespace

PrivateCopies::PrivateCopies() {
    if (const std::wstring temp = temp_folder(); !temp.empty()) remove_abandoned(temp);
}

PrivateCopies::~PrivateCopies() {
    for (auto f = folders_.rbegin(); f != folders_.rend(); ++f) remove(*f);
    if (!root_.empty() && folder_exists(root_) && !is_link(root_)) RemoveDirectoryW(widen(root_).c_str());
}

// A folder of the host's own under the temporary folder: made here, so that
// nothing that was there (a link placed where it would go) is taken for it.
bool PrivateCopies::make_root(std::string* error) {
    const std::wstring temp = temp_folder();
    if (temp.empty()) {
        if (error) *error = "no temporary folder for the private copies of the modules";
        return false;
    }
    const std::wstring base = temp + std::wstring(root_prefix) + std::to_wstring(GetCurrentProcessId());
    for (int n = 0; n < 100; ++n) {
        const std::wstring path = n ? base + L"-" + std::to_wstring(n) : base;
        if (CreateDirectoryW(path.c_str(), nullptr)) {
            root_ = narrow(path);
            return true;
        }
        if (GetLastError() != ERROR_ALREADY_EXISTS) break;
    }
    if (error)
        *error = narrow(base) + ": cannot make a folder for the private copies of the modules (" +
                 system_error_text(GetLastError()) + ")";
    return false;
}

std::string PrivateCopies::new_folder(std::string* error) {
    if (root_.empty() && !make_root(error)) return {};
    const std::string path = join_path(root_, std::to_string(++made_));
    if (!CreateDirectoryW(widen(path).c_str(), nullptr)) {
        if (error)
            *error = path + ": cannot make a folder for the private copies of the modules (" +
                     system_error_text(GetLastError()) + ")";
        return {};
    }
    folders_.push_back({path, {}});
    return path;
}

std::string PrivateCopies::copy(const std::string& from, const std::string& folder, std::string* error) {
    Folder* f = nullptr;
    for (Folder& x : folders_)
        if (x.path == folder) f = &x;
    if (!f) {
        if (error) *error = "no private folder " + folder;
        return {};
    }
    const std::string to = join_path(folder, std::to_string(f->files.size() + 1) + ".gau");
    // Never over a file that is there: a copy goes only where nothing was.
    if (!CopyFileW(widen(from).c_str(), widen(to).c_str(), TRUE)) {
        if (error) *error = "cannot be copied to load it (" + system_error_text(GetLastError()) + ")";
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

void PrivateCopies::remove(const Folder& f) {
    if (!folder_exists(f.path) || is_link(f.path)) return;
    // A copy that became a link is left: deleting a link can reach the file it names.
    for (auto p = f.files.rbegin(); p != f.files.rend(); ++p)
        if (file_exists(*p) && !is_link(*p)) remove_file(*p);
    RemoveDirectoryW(widen(f.path).c_str());
}

}  // namespace gb
