// Files and folders: paths, reading a file whole, and writing one whole.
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

// The folder part of a path ("." when it has none).
std::string folder_of(const std::string& path);

// `relative` taken from `folder`, unless it is absolute already.
std::string join_path(const std::string& folder, const std::string& relative);

bool file_exists(const std::string& path);
bool folder_exists(const std::string& path);

// Creates the folder and every folder above it that is missing, like mkdir -p.
bool make_folders(const std::string& path, std::string* error);

// The names in `folder`, a folder's with "/" after it; empty when it
// cannot be read.
std::vector<std::string> folder_entries(const std::string& folder);

// The files and folders that a pattern with wildcards (* and ? in its last
// part) matches, each as the pattern's folder part and its name, in name
// order; empty when none does.
std::vector<std::string> matching_paths(const std::string& pattern);

// The system's own words for a Windows error code ("Access denied.").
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
