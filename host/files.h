// Files and folders: paths, reading a file whole, and writing one whole.
//
// Paths are UTF-8 inside the program, whatever the file names hold; every
// call into Windows takes them wide (widen), and what Windows gives back is
// made UTF-8 again (narrow), so any file name is read, written and printed
// as it is.
//
// Every output file is written beside its final name and then renamed over
// it, so a reader never sees half of one and a failed run leaves none.
#pragma once
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace gb {

// UTF-8 to the UTF-16 of the Windows calls, and back.
std::wstring widen(const std::string& utf8);
std::string narrow(const std::wstring& utf16);

// The folder part of a path ("." when it has none).
std::string folder_of(const std::string& path);
// The last part of a path, after its last / or \ ("zerpm1.gau").
std::string file_name(const std::string& path);
// Whether a path is absolute: from a root ("/a", "\a") or a drive ("C:", "C:\a").
bool absolute_path(const std::string& path);

// `relative` taken from `folder`, unless it is absolute already; joined with
// the folder's own separator (\ for a folder written with \ alone, else /).
std::string join_path(const std::string& folder, const std::string& relative);

// The path from the top of its drive, as the system makes it of one taken
// from the current folder; the path as it is when the system cannot.
std::string full_path(const std::string& path);

bool file_exists(const std::string& path);
bool folder_exists(const std::string& path);
// Whether `path` is a link (a symbolic link, a junction: any reparse point).
bool is_link(const std::string& path);

// Creates the folder and every folder above it that is missing, like mkdir -p.
bool make_folders(const std::string& path, std::string* error);

// The names in `folder`, a folder's with "/" after it; empty when it
// cannot be read.
std::vector<std::string> folder_entries(const std::string& folder);

// The files and folders that a pattern with wildcards (* and ? in its last
// part) matches, each as the pattern's folder part and its name, in name
// order; empty when none does.
std::vector<std::string> matching_paths(const std::string& pattern);

// A Windows error code in words: ours for those a user meets ("no such
// file", "access denied"), else the system's own ("The disk is full"),
// else "Windows error 1234".
std::string system_error_text(unsigned long code);

// Why a file that did not open cannot be read, in plain words: "no such
// file", "it is a folder", or the system's reason.
std::string unreadable_reason(const std::string& path);

// A whole file; nullopt if it cannot be read.
std::optional<std::vector<uint8_t>> read_file(const std::string& path);
std::optional<std::string> read_text_file(const std::string& path);

// A whole file of at most `limit` bytes; nullopt if it cannot be read or is
// larger, in which case *too_large says so.
std::optional<std::vector<uint8_t>> read_file_at_most(const std::string& path, size_t limit, bool* too_large);

// Removes the file at `path` itself, never a file that a link there points
// to: Wine's DeleteFile of a link deletes the file it points to and leaves
// the link, so a link is first replaced by an empty file of ours, as a
// rename replaces it. False when nothing was removed.
bool remove_file(const std::string& path);

// 128 random bits from the system's source, in hex: a name no other run
// or server takes; empty when the system gives none.
std::string random_id();

// Writing files whole: `content` goes to a temporary file beside `path`
// (its name, or nullopt and the reason), which commit_temp then renames over
// `path`. write_file_atomic does both.
std::string temp_path_for(const std::string& path);
// A new temporary file beside `path`, opened for writing: made afresh, never
// one already there (a link planted under its name would send the bytes
// elsewhere). Its name goes in *temp; null and the reason otherwise.
std::FILE* create_temp(const std::string& path, std::string* temp, std::string* error);
std::optional<std::string> write_temp(const std::string& path, const std::string& content, std::string* error);
bool commit_temp(const std::string& temp, const std::string& path, std::string* error);
bool write_file_atomic(const std::string& path, const std::string& content, std::string* error);

}  // namespace gb
