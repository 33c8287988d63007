// Paths and files: the parts of a path, and files of any name (any script,
// spaces) made, written, read, listed and removed under their UTF-8 names.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>

#include "files.h"
#include "program.h"

namespace {

TEST(Paths, FolderNameAndAbsoluteOfEveryForm) {
    struct Case {
        const char* path;
        const char* folder;
        const char* name;
        bool absolute;
    };
    const Case cases[] = {
        {"zerpm1.gau", ".", "zerpm1.gau", false},
        {"panels/twin/panel.cfg", "panels/twin", "panel.cfg", false},
        {"panels\\twin\\panel.cfg", "panels\\twin", "panel.cfg", false},
        {"/root/a.png", "/root", "a.png", true},
        {"/a.png", "/", "a.png", true},
        {"\\a.png", "\\", "a.png", true},
        {"C:\\Gauges\\x.gau", "C:\\Gauges", "x.gau", true},
        {"c:x.gau", ".", "c:x.gau", true},  // a drive's own folder
        {"../art/bg.bmp", "../art", "bg.bmp", false},
        {"dossier é/日本.png", "dossier é", "日本.png", false},
        {"folder/", "folder", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(gb::folder_of(c.path), c.folder);
        EXPECT_EQ(gb::file_name(c.path), c.name);
        EXPECT_EQ(gb::absolute_path(c.path), c.absolute);
        EXPECT_EQ(gb::join_path("base", c.path), c.absolute ? std::string(c.path) : std::string("base/") + c.path);
    }
    EXPECT_EQ(gb::join_path(".", "a.png"), "a.png");
    EXPECT_EQ(gb::join_path("base/", "a.png"), "base/a.png");
    // A Windows folder is joined with its own separator; a mixed one with /.
    EXPECT_EQ(gb::join_path("Z:\\work\\build", "Gauges"), "Z:\\work\\build\\Gauges");
    EXPECT_EQ(gb::join_path("Z:\\work/build", "Gauges"), "Z:\\work/build/Gauges");
}

// Names the ANSI code page cannot hold (Cyrillic, Japanese) beside one it
// can (é): each goes through the wide calls and comes back as it was.
TEST(Files, AnyNameIsMadeWrittenReadListedAndRemoved) {
    const std::string dir = test::scratch_folder("files ж");
    const std::string folder = dir + "/dossier é/папка 日本";
    std::string error;
    ASSERT_TRUE(gb::make_folders(folder, &error)) << error;
    EXPECT_TRUE(gb::folder_exists(dir + "/dossier é"));
    const std::string names[] = {"fichier é.txt", "файл.txt", "日本語.png"};
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const std::string path = folder + "/" + name;
        ASSERT_TRUE(gb::write_file_atomic(path, "content of " + name, &error)) << error;
        EXPECT_TRUE(gb::file_exists(path));
        EXPECT_FALSE(gb::is_link(path));
        EXPECT_EQ(gb::read_text_file(path), "content of " + name);
        bool too_large = true;
        EXPECT_EQ(gb::read_file_at_most(path, 1000, &too_large)->size(), ("content of " + name).size());
        EXPECT_FALSE(too_large);
        EXPECT_FALSE(gb::read_file_at_most(path, 3, &too_large));
        EXPECT_TRUE(too_large);
        // The system's own view of the name: the file is there under it, wide.
        EXPECT_NE(GetFileAttributesW(gb::widen(path).c_str()), INVALID_FILE_ATTRIBUTES);
    }
    std::vector<std::string> listed = gb::folder_entries(folder);
    std::sort(listed.begin(), listed.end());
    std::vector<std::string> expected(std::begin(names), std::end(names));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(listed, expected);
    EXPECT_EQ(gb::matching_paths(folder + "/*.txt"),
              (std::vector<std::string>{folder + "/fichier é.txt", folder + "/файл.txt"}));
    EXPECT_EQ(gb::folder_entries(dir + "/dossier é"), std::vector<std::string>{"папка 日本/"});
    for (const std::string& name : names) EXPECT_TRUE(gb::remove_file(folder + "/" + name)) << name;
    EXPECT_TRUE(gb::folder_entries(folder).empty());
    EXPECT_EQ(gb::unreadable_reason(folder + "/файл.txt"), "no such file");
    EXPECT_EQ(gb::unreadable_reason(folder), "it is a folder");
}

TEST(Files, WindowsErrorsInOneWording) {
    EXPECT_EQ(gb::system_error_text(ERROR_FILE_NOT_FOUND), "no such file");
    EXPECT_EQ(gb::system_error_text(ERROR_ACCESS_DENIED), "access denied");
    const std::string disk_full = gb::system_error_text(ERROR_DISK_FULL);  // the system's words
    EXPECT_FALSE(disk_full.empty());
    EXPECT_NE(disk_full.back(), '.');
    EXPECT_EQ(disk_full.find_first_of("\r\n"), std::string::npos);
    EXPECT_EQ(gb::system_error_text(0x2BADF00D), "Windows error 732819469");
}

}  // namespace
