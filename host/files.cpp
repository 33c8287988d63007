#include "files.h"

#include <algorithm>

#include <windows.h>

#include <bcrypt.h>

#include <fcntl.h>
#include <io.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

namespace gb {

std::string folder_of(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    if (slash == std::string::npos) return ".";
    if (slash == 0) return path.substr(0, 1);
    return path.substr(0, slash);
}

std::string join_path(const std::string& folder, const std::string& relative) {
    const bool absolute =
        (!relative.empty() && (relative[0] == '/' || relative[0] == '\\')) ||
        (relative.size() >= 2 && std::isalpha(static_cast<unsigned char>(relative[0])) && relative[1] == ':');
    if (absolute || folder.empty() || folder == ".") return relative;
    const char last = folder.back();
    return folder + (last == '/' || last == '\\' ? "" : "/") + relative;
}

bool file_exists(const std::string& path) {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool folder_exists(const std::string& path) {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool make_folders(const std::string& path, std::string* error) {
    std::string partial;
    for (size_t i = 0; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/' || path[i] == '\\') {
            if (!partial.empty() && partial.back() != ':') {
                const DWORD a = GetFileAttributesA(partial.c_str());
                if (a == INVALID_FILE_ATTRIBUTES) {
                    if (!CreateDirectoryA(partial.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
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

std::vector<std::string> folder_entries(const std::string& folder) {
    std::vector<std::string> names;
    WIN32_FIND_DATAA found;
    HANDLE h = FindFirstFileA(join_path(folder, "*").c_str(), &found);
    if (h == INVALID_HANDLE_VALUE) return names;
    do {
        const std::string name = found.cFileName;
        if (name == "." || name == "..") continue;
        names.push_back(name + (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY ? "/" : ""));
    } while (FindNextFileA(h, &found));
    FindClose(h);
    return names;
}

std::vector<std::string> matching_paths(const std::string& pattern) {
    std::vector<std::string> names;
    WIN32_FIND_DATAA found;
    HANDLE h = FindFirstFileA(pattern.c_str(), &found);
    if (h == INVALID_HANDLE_VALUE) return names;
    do {
        const std::string name = found.cFileName;
        if (name != "." && name != "..") names.push_back(name);
    } while (FindNextFileA(h, &found));
    FindClose(h);
    std::sort(names.begin(), names.end());
    const size_t slash = pattern.find_last_of("/\\");
    const std::string folder = slash == std::string::npos ? "" : pattern.substr(0, slash + 1);
    for (std::string& name : names) name = folder + name;
    return names;
}

std::string system_error_text(unsigned long code) {
    char text[512] = {};
    const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text,
                                   sizeof text, nullptr);
    std::string s(text, n);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ' || s.back() == '.')) s.pop_back();
    // A text with inserts left in it ("%1") says less than the number.
    if (s.empty() || s.find('%') != std::string::npos) return "Windows error " + std::to_string(code);
    return s;
}

std::string unreadable_reason(const std::string& path) {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD code = GetLastError();
        return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ? "no such file" : system_error_text(code);
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return "it is a folder";
    return "it does not open";
}

std::optional<std::vector<uint8_t>> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::optional<std::string> read_text_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::optional<std::vector<uint8_t>> read_file_at_most(const std::string& path, size_t limit, bool* too_large) {
    if (too_large) *too_large = false;
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return std::nullopt;
    const std::streamoff size = in.tellg();
    if (size < 0) return std::nullopt;
    if (uint64_t(size) > limit) {
        if (too_large) *too_large = true;
        return std::nullopt;
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    in.seekg(0);
    if (!in.read(reinterpret_cast<char*>(bytes.data()), size)) return std::nullopt;
    return bytes;
}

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

std::string temp_path_for(const std::string& path) { return path + ".tmp" + std::to_string(GetCurrentProcessId()); }

std::FILE* create_temp(const std::string& path, std::string* temp, std::string* error) {
    DWORD code = 0;
    for (int attempt = 0; attempt < 16; ++attempt) {
        *temp = temp_path_for(path) + (attempt ? "." + std::to_string(attempt) : "");
        const HANDLE h =
            CreateFileA(temp->c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            code = GetLastError();
            if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) continue;
            break;
        }
        const int fd = _open_osfhandle(intptr_t(h), _O_WRONLY | _O_BINARY);
        if (std::FILE* f = fd >= 0 ? _fdopen(fd, "wb") : nullptr) return f;
        code = GetLastError();
        fd >= 0 ? _close(fd) : CloseHandle(h);
        DeleteFileA(temp->c_str());
        break;
    }
    if (error) *error = path + ": cannot be written (" + system_error_text(code) + ")";
    return nullptr;
}

bool remove_file(const std::string& path) {
    std::string temp;
    if (std::FILE* f = create_temp(path, &temp, nullptr)) {
        std::fclose(f);
        if (!MoveFileExA(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) {
            DeleteFileA(temp.c_str());
            return false;
        }
    }
    return DeleteFileA(path.c_str());
}

std::optional<std::string> write_temp(const std::string& path, const std::string& content, std::string* error) {
    std::string temp;
    std::FILE* f = create_temp(path, &temp, error);
    if (!f) return std::nullopt;
    errno = 0;
    const bool wrote = std::fwrite(content.data(), 1, content.size(), f) == content.size();
    const bool closed = std::fclose(f) == 0;
    if (!wrote || !closed) {
        const int why = errno;  // of the write, or of the close that flushed it
        std::remove(temp.c_str());
        if (error) *error = path + ": write failed (" + (why ? std::strerror(why) : "the system gave no reason") + ")";
        return std::nullopt;
    }
    return temp;
}

bool commit_temp(const std::string& temp, const std::string& path, std::string* error) {
    if (!MoveFileExA(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const DWORD code = GetLastError();  // before the clean-up can change it
        std::remove(temp.c_str());
        if (error)
            *error = path + (folder_exists(path) ? ": is a folder, not a file"
                                                 : ": cannot be written (" + system_error_text(code) + ")");
        return false;
    }
    return true;
}

bool write_file_atomic(const std::string& path, const std::string& content, std::string* error) {
    const auto temp = write_temp(path, content, error);
    return temp && commit_temp(*temp, path, error);
}

}  // namespace gb
