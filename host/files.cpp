/*
 * Wraps the Windows file calls for callers that hold paths as UTF-8: a path is widened just before
 * a system call, and names that come back are narrowed. Whole-file reads share one routine that
 * checks the size before it allocates. Writes go to a temporary file beside the target, which is
 * moved over the target only once its content is written and closed. Failures come back as false,
 * nullopt or an empty result, and the writing functions also fill an error line when given a place
 * for it.
 */
#include "files.h"

#include <algorithm>

#include <windows.h>

#include <bcrypt.h>

#include <fcntl.h>
#include <io.h>

#include <cctype>
#include <cstdio>
#include <cstring>

namespace gb {

// The first call measures and the second fills. The length is passed explicitly, so no terminating
// null is counted, and empty input returns early because the system call treats a length of 0 as
// an error.
std::wstring widen(const std::string& utf8) {
    if (utf8.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
    std::wstring w(size_t(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), w.data(), n);
    return w;
}

std::string narrow(const std::wstring& utf16) {
    if (utf16.empty()) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), int(utf16.size()), nullptr, 0, nullptr, nullptr);
    std::string s(size_t(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, utf16.data(), int(utf16.size()), s.data(), n, nullptr, nullptr);
    return s;
}

// "a/b.txt" gives "a", "b.txt" gives "." and "/b.txt" gives "/", so the result is never empty.
std::string folder_of(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    if (slash == std::string::npos) return ".";
    if (slash == 0) return path.substr(0, 1);
    return path.substr(0, slash);
}

std::string file_name(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A leading slash of either kind, or a letter and a colon, is enough; the path need not exist.
bool absolute_path(const std::string& p) {
    return (!p.empty() && (p[0] == '/' || p[0] == '\\')) ||
           (p.size() >= 2 && std::isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':');
}

// An absolute second part wins over the folder, and "." adds nothing, so both return `relative`
// untouched.
std::string join_path(const std::string& folder, const std::string& relative) {
    if (absolute_path(relative) || folder.empty() || folder == ".") return relative;
    const char last = folder.back();
    if (last == '/' || last == '\\') return folder + relative;
    // The folder's own separator, so that a Windows path reads as one.
    const bool backslashes = folder.find('\\') != std::string::npos && folder.find('/') == std::string::npos;
    // "C:\panels" and "a.bmp" give "C:\panels\a.bmp"; "C:/panels", or a folder with no separator
    // at all, is joined with "/".
    return folder + (backslashes ? "\\" : "/") + relative;
}

namespace {

DWORD attributes_of(const std::string& path) { return GetFileAttributesW(widen(path).c_str()); }

// A file opened for reading, shared as readers share it.
HANDLE open_for_reading(const std::string& path) {
    // Sharing reads, writes and deletes lets the open succeed while another program holds the file
    // open for writing, provided that program shares reading.
    return CreateFileW(widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// The rest of an open file, `size` bytes as its size says; nullopt when a read fails.
template <typename Bytes>
std::optional<Bytes> read_all(HANDLE h, uint64_t size) {
    Bytes bytes(static_cast<size_t>(size), 0);
    for (size_t done = 0; done < bytes.size();) {
        DWORD got = 0;
        // ReadFile counts in 32 bits, so a large file is read in pieces of at most 1 GiB, the loop
        // carrying on from `done`.
        const DWORD want = DWORD(std::min<size_t>(bytes.size() - done, 1u << 30));
        if (!ReadFile(h, bytes.data() + done, want, &got, nullptr)) return std::nullopt;
        if (got == 0) {
            bytes.resize(done);  // the file shrank as it was read
            break;
        }
        done += got;
    }
    return bytes;
}

// A whole file of at most `limit` bytes.
template <typename Bytes>
std::optional<Bytes> read_whole(const std::string& path, uint64_t limit, bool* too_large) {
    // Cleared before anything can fail, so a caller that gets nullopt can tell a file over the
    // limit from one that could not be read.
    if (too_large) *too_large = false;
    const HANDLE h = open_for_reading(path);
    if (h == INVALID_HANDLE_VALUE) return std::nullopt;
    LARGE_INTEGER size;
    std::optional<Bytes> bytes;
    // Nothing to do when the size is unknown: `bytes` stays nullopt and the handle is still closed
    // below.
    if (!GetFileSizeEx(h, &size) || size.QuadPart < 0) {
    } else if (uint64_t(size.QuadPart) > limit) {
        if (too_large) *too_large = true;
    } else {
        bytes = read_all<Bytes>(h, uint64_t(size.QuadPart));
    }
    CloseHandle(h);
    return bytes;
}

}  // namespace

std::string full_path(const std::string& path) {
    wchar_t full[MAX_PATH * 4];
    const DWORD n = GetFullPathNameW(widen(path).c_str(), DWORD(std::size(full)), full, nullptr);
    // On success the count leaves out the terminating null; when the buffer is too small it is the
    // size needed, which is not below the buffer's. Either failure returns the path as given.
    return n > 0 && n < std::size(full) ? narrow(std::wstring(full, n)) : path;
}

bool file_exists(const std::string& path) {
    const DWORD attributes = attributes_of(path);
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool folder_exists(const std::string& path) {
    const DWORD attributes = attributes_of(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// The attributes are those of the link itself, not of its target, which is why the reparse flag
// can be seen here.
bool is_link(const std::string& path) {
    const DWORD attributes = attributes_of(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

bool make_folders(const std::string& path, std::string* error) {
    std::string partial;
    // Runs one step past the end so that the last folder is made too. For "C:\a\b", "C:" is
    // skipped as a drive, then "C:\a" and "C:\a\b" are each checked and made if absent.
    for (size_t i = 0; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/' || path[i] == '\\') {
            if (!partial.empty() && partial.back() != ':') {
                const DWORD a = attributes_of(partial);
                if (a == INVALID_FILE_ATTRIBUTES) {
                    // A folder that appeared between the check and this call, made by another
                    // program perhaps, counts as success.
                    if (!CreateDirectoryW(widen(partial).c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
                        if (error)
                            *error = partial + ": cannot create the folder (" + system_error_text(GetLastError()) + ")";
                        return false;
                    }
                } else if (!(a & FILE_ATTRIBUTE_DIRECTORY)) {
                    if (error) *error = partial + ": is a file, not a folder";
                    return false;
                }
            }
        }
        if (i < path.size()) partial += path[i];
    }
    return true;
}

namespace {

// The names a pattern matches ("folder/*" for a folder's), with their attributes, without "." and "..".
std::vector<std::pair<std::string, DWORD>> found_names(const std::string& pattern) {
    std::vector<std::pair<std::string, DWORD>> names;
    WIN32_FIND_DATAW found;
    HANDLE h = FindFirstFileW(widen(pattern).c_str(), &found);
    // No match and a folder that cannot be listed both give an empty list.
    if (h == INVALID_HANDLE_VALUE) return names;
    do {
        const std::string name = narrow(found.cFileName);
        if (name != "." && name != "..") names.emplace_back(name, found.dwFileAttributes);
    } while (FindNextFileW(h, &found));
    FindClose(h);
    return names;
}

}  // namespace

// Folders are marked by a trailing "/", and the order is whatever the system returns.
std::vector<std::string> folder_entries(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& [name, attributes] : found_names(join_path(folder, "*")))
        names.push_back(name + (attributes & FILE_ATTRIBUTE_DIRECTORY ? "/" : ""));
    return names;
}

std::vector<std::string> matching_paths(const std::string& pattern) {
    std::vector<std::string> names;
    for (const auto& found : found_names(pattern)) names.push_back(found.first);
    std::sort(names.begin(), names.end());
    const size_t slash = pattern.find_last_of("/\\");
    const std::string folder = slash == std::string::npos ? "" : pattern.substr(0, slash + 1);
    for (std::string& name : names) name = folder + name;
    return names;
}

std::string system_error_text(unsigned long code) {
    switch (code) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            return "no such file";
        case ERROR_ACCESS_DENIED:
            return "access denied";
        case ERROR_SHARING_VIOLATION:
            return "another program has it open for writing";
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY:
            return "out of memory";
        case ERROR_BAD_EXE_FORMAT:
            return "not a valid 32-bit library";
        case ERROR_MOD_NOT_FOUND:
            return "a library it needs is missing";
        case ERROR_DLL_INIT_FAILED:
            return "its entry routine failed";
        case ERROR_INVALID_NAME:
            return "not a valid file name";
    }
    wchar_t text[512] = {};
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text,
                                   sizeof text / sizeof text[0], nullptr);
    // System messages end in a full stop and a line break, which would spoil a text placed inside
    // brackets, so the tail is trimmed.
    std::string s = narrow(std::wstring(text, n));
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ' || s.back() == '.')) s.pop_back();
    // A text with inserts left in it ("%1") says less than the number.
    if (s.empty() || s.find('%') != std::string::npos) return "Windows error " + std::to_string(code);
    return s;
}

// Meant for after a failed read: it looks at the path afresh, so the reason describes the path as
// it is now.
std::string unreadable_reason(const std::string& path) {
    const DWORD attributes = attributes_of(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) return system_error_text(GetLastError());
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return "it is a folder";
    return "it does not open";
}

// The limit is compared in 64 bits before the size is narrowed to size_t, so a file too big to
// address gives nullopt and not a truncated buffer.
std::optional<std::vector<uint8_t>> read_file(const std::string& path) {
    return read_whole<std::vector<uint8_t>>(path, SIZE_MAX, nullptr);
}

std::optional<std::string> read_text_file(const std::string& path) {
    return read_whole<std::string>(path, SIZE_MAX, nullptr);
}

std::optional<std::vector<uint8_t>> read_file_at_most(const std::string& path, size_t limit, bool* too_large) {
    return read_whole<std::vector<uint8_t>>(path, limit, too_large);
}

// Sixteen random bytes become 32 lower-case hex digits, high half first (0xA5 gives "a5"). Empty
// means the system gave no random bytes, so callers must check for it.
std::string random_id() {
    uint8_t bytes[16];
    if (BCryptGenRandom(nullptr, bytes, sizeof bytes, BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0) return {};
    std::string id;
    for (const uint8_t b : bytes) {
        id += "0123456789abcdef"[b >> 4];
        id += "0123456789abcdef"[b & 15];
    }
    return id;
}

// Keeping the temporary file in the target's own folder lets the later move be a rename within one
// volume. In process 1234, "out.png" gives "out.png.tmp1234".
std::string temp_path_for(const std::string& path) { return path + ".tmp" + std::to_string(GetCurrentProcessId()); }

std::FILE* create_temp(const std::string& path, std::string* temp, std::string* error) {
    DWORD code = 0;
    for (int attempt = 0; attempt < 16; ++attempt) {
        *temp = temp_path_for(path) + (attempt ? "." + std::to_string(attempt) : "");
        // CREATE_NEW refuses a name already taken, so a file left there is never overwritten; the
        // next attempt adds ".1", and so on up to ".15". Any other error ends the loop at once.
        const HANDLE h =
            CreateFileW(widen(*temp).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            code = GetLastError();
            if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) continue;
            break;
        }
        const int fd = _open_osfhandle(intptr_t(h), _O_WRONLY | _O_BINARY);
        if (std::FILE* f = fd >= 0 ? _fdopen(fd, "wb") : nullptr) return f;
        code = GetLastError();
        // Once the descriptor exists it owns the handle, so closing the descriptor closes both;
        // only without one is the handle closed directly.
        fd >= 0 ? _close(fd) : CloseHandle(h);
        DeleteFileW(widen(*temp).c_str());
        break;
    }
    if (error) *error = path + ": cannot be written (" + system_error_text(code) + ")";
    return nullptr;
}

// Moves an empty temporary file over the path, then deletes the path. If that move fails, the file
// is left in place and the result is false; if no temporary file can be made, the path is deleted
// directly.
bool remove_file(const std::string& path) {
    std::string temp;
    if (std::FILE* f = create_temp(path, &temp, nullptr)) {
        std::fclose(f);
        if (!MoveFileExW(widen(temp).c_str(), widen(path).c_str(), MOVEFILE_REPLACE_EXISTING)) {
            DeleteFileW(widen(temp).c_str());
            return false;
        }
    }
    return DeleteFileW(widen(path).c_str());
}

std::optional<std::string> write_temp(const std::string& path, const std::string& content, std::string* error) {
    std::string temp;
    std::FILE* f = create_temp(path, &temp, error);
    if (!f) return std::nullopt;
    // Cleared so that a nonzero value afterwards comes from this write or close.
    _doserrno = 0;
    const bool wrote = std::fwrite(content.data(), 1, content.size(), f) == content.size();
    // Buffered bytes may reach the disk only at the close, so a full disk can show up here though
    // fwrite succeeded.
    const bool closed = std::fclose(f) == 0;
    if (!wrote || !closed) {
        const unsigned long why = _doserrno;  // the system's, of the write or of the close that flushed it
        DeleteFileW(widen(temp).c_str());
        if (error)
            *error = path + ": write failed (" + (why ? system_error_text(why) : "the system gave no reason") + ")";
        return std::nullopt;
    }
    // The caller now owns the temporary file and must hand it to commit_temp or delete it.
    return temp;
}

// The temporary file is used up either way: renamed on success, deleted on failure. Write-through
// makes the call wait until the move has reached the disk.
bool commit_temp(const std::string& temp, const std::string& path, std::string* error) {
    if (!MoveFileExW(widen(temp).c_str(), widen(path).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const DWORD code = GetLastError();  // before the clean-up can change it
        DeleteFileW(widen(temp).c_str());
        if (error)
            *error = path + (folder_exists(path) ? ": is a folder, not a file"
                                                 : ": cannot be written (" + system_error_text(code) + ")");
        return false;
    }
    return true;
}

// The target is not touched until the whole content is in the temporary file, so a failed write
// leaves the old file as it was.
bool write_file_atomic(const std::string& path, const std::string& content, std::string* error) {
    const auto temp = write_temp(path, content, error);
    return temp && commit_temp(*temp, path, error);
}

}  // namespace gb
