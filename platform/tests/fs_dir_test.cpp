/*
 * Runs the pl directory and path calls against a real scratch drive. The wildcard matcher gets a
 * plain table of cases, and the other tests share a fixture that owns one drive and one directory
 * outside it. They lay out files from the native side, call pl with drive-style paths, then check
 * the outcome natively or through a second pl call. After a failed call the error code is read at
 * once, before another pl call can change it.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kaltest/scratch.h"
#include "pl/error.h"
#include "pl/fs.h"

namespace fs = std::filesystem;
using kaltest::ReadFile;
using kaltest::WriteFile;

namespace {

// POSIX offers no call that just reads the umask, so it is set to 0 and put straight back. Between
// the two calls the whole process runs unmasked, so no other thread should be creating files.
mode_t current_umask() {
  mode_t m = ::umask(0);
  ::umask(m);
  return m;
}

// Keeps the order of the listing, so comparing the result checks sorting as well as content.
std::vector<std::string> names(const std::vector<pl::DirEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.name);
  return out;
}

}  // namespace

TEST(WildcardMatch, WindowsRules) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  };
  // Two rows traced: in "a*b*c" against "aXXbYYbZc" the second star must stretch over "YYbZ", past
  // a b, to reach the final c. "?.log" rejects ".log" because the question mark needs one
  // character of its own, and using up the dot leaves "log" to match ".log".
  const Case cases[] = {
      {"*.*", "kalvor.ini", true},
      {"*.*", "README", true},    // no dot at all
      {"*.*", ".profile", true},  // dot file
      {"*.*", ".", true},
      {"*.*", "..", true},
      {"*", "a.b.c", true},
      {"*.ini", "KALVOR.INI", true},  // case ignored
      {"*.ini", "kalvor.ini.bak", false},
      {"*.ini", "ini", false},
      {"kalvor.*", "kalvor", true},  // a final ".*" also matches no extension
      {"kalvor.*", "kalvor.log", true},
      {"kalvor.*", "kalvorx", false},
      {"?.log", "a.log", true},
      {"?.log", "ab.log", false},
      {"?.log", ".log", false},
      {"a*b*c", "aXXbYYbZc", true},  // backtracking past a false start
      {"a*b*c", "aXXbYYc", true},
      {"a*b*c", "aXXcYYb", false},
      {"", "", true},
      {"", "a", false},
      {"name", "NAME", true},
      {"name", "name2", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pl::wildcard_match(c.pattern, c.name), c.match) << c.pattern << " vs " << c.name;
  }
}

class FsDirTest : public ::testing::Test {
 protected:
  // Takes a path without a leading slash: native("d/a.txt") is the host name of what pl reaches as
  // "/d/a.txt".
  std::string native(const std::string& rel) const { return inst_.drive() + "/" + rel; }

  // gtest builds a new fixture for each test, so files made by one test are not seen by the next.
  kaltest::ScratchInstall inst_;
  kaltest::ScratchDir outside_;  // never under the drive root
};

TEST_F(FsDirTest, ListsDotFilesAndLinksAsWindowsDoes) {
  // Nothing creates d beforehand, so this relies on WriteFile making missing parent directories.
  WriteFile(native("d/a.txt"), "a");
  WriteFile(native("d/.hidden"), "h");
  WriteFile(native("d/README"), "r");
  fs::create_directory(native("d/Sub"));
  WriteFile(outside_ / "target/x", "x");
  fs::create_directory_symlink(outside_ / "target", native("d/link"));

  std::vector<pl::DirEntry> entries;
  ASSERT_TRUE(pl::list_dir("/d/*.*", entries));
  // The order ignores case: a plain byte sort would put README and Sub before a.txt, since
  // upper-case letters come first in ASCII.
  EXPECT_EQ(names(entries), (std::vector<std::string>{".", "..", ".hidden", "a.txt", "link", "README", "Sub"}));
  for (const auto& e : entries) {
    if (e.name == "link") {
      EXPECT_TRUE(e.is_symlink);
      // The link points to a directory, yet the directory bit stays clear, so a walk that descends
      // by that bit does not leave through the link.
      EXPECT_EQ(e.attributes & pl::kAttrDirectory, 0u);
    } else if (e.name == "Sub" || e.name == "." || e.name == "..") {
      EXPECT_NE(e.attributes & pl::kAttrDirectory, 0u) << e.name;
    } else {
      // Compared as a whole, not masked: the leading dot of .hidden must not turn into a hidden
      // attribute.
      EXPECT_EQ(e.attributes, pl::kAttrArchive) << e.name;
      EXPECT_EQ(e.size, 1u);
    }
  }

  // The same vector is passed again. The exact match below shows that earlier results are
  // replaced, not added to.
  ASSERT_TRUE(pl::list_dir("\\d\\*.TXT", entries));  // backslashes, case ignored
  EXPECT_EQ(names(entries), (std::vector<std::string>{"a.txt"}));
  // The answer carries the spelling on disk, "Sub", not the "sub" that was asked for.
  ASSERT_TRUE(pl::list_dir("C:/d/sub", entries));  // a plain name finds the entry itself
  EXPECT_EQ(names(entries), (std::vector<std::string>{"Sub"}));
}

TEST_F(FsDirTest, ListingFailures) {
  WriteFile(native("d/a.txt"), "a");
  std::vector<pl::DirEntry> entries;
  // An existing directory with no match gives file-not-found. A directory part that is missing, or
  // is really a file, gives path-not-found, as the next two calls show.
  EXPECT_FALSE(pl::list_dir("/d/*.log", entries));
  EXPECT_EQ(pl::last_error(), pl::kErrFileNotFound);
  EXPECT_FALSE(pl::list_dir("/missing/*.*", entries));
  EXPECT_EQ(pl::last_error(), pl::kErrPathNotFound);
  EXPECT_FALSE(pl::list_dir("/d/a.txt/*.*", entries));
  EXPECT_EQ(pl::last_error(), pl::kErrPathNotFound);
}

TEST_F(FsDirTest, StatNeverFollowsAFinalLink) {
  fs::create_directory(outside_ / "target");
  fs::create_directory_symlink(outside_ / "target", native("link"));
  pl::DirEntry e;
  ASSERT_TRUE(pl::stat_path("/link", e));
  EXPECT_EQ(e.name, "link");
  EXPECT_TRUE(e.is_symlink);
  // Following the link would reach a real directory and set this bit.
  EXPECT_EQ(e.attributes & pl::kAttrDirectory, 0u);

  EXPECT_FALSE(pl::stat_path("/missing", e));
  EXPECT_EQ(pl::last_error(), pl::kErrFileNotFound);
}

TEST_F(FsDirTest, ResolvedPathFollowsLinksAndDots) {
  WriteFile(native("d/a.txt"), "a");
  WriteFile(outside_ / "x.txt", "x");
  fs::create_symlink(outside_ / "x.txt", native("d/out"));
  fs::create_symlink("a.txt", native("d/in"));
  // The expected paths are made canonical too, because the scratch directory may itself be reached
  // through a link and resolved_path returns the path with links followed.
  const std::string root = fs::canonical(inst_.drive()).string();
  const std::string out = fs::canonical(outside_ / "x.txt").string();
  struct Case {
    const char* path;
    std::string resolved;  // empty: fails
    std::uint32_t error;
  };
  // For example "C:\d\.\in" loses its drive letter, gets forward slashes, drops the dot and
  // follows the link, which ends at root + "/d/a.txt".
  for (const Case& c :
       {Case{"/d/a.txt", root + "/d/a.txt", 0}, Case{"C:\\d\\.\\in", root + "/d/a.txt", 0},
        Case{"/d/../d/a.txt", root + "/d/a.txt", 0}, Case{"/d/out", out, 0},
        Case{"/d/missing", "", pl::kErrFileNotFound}, Case{"/d/a.txt/x", "", pl::kErrPathNotFound}}) {
    // The marker text exposes a call that reports success without storing a path.
    std::string got = "unset";
    EXPECT_EQ(pl::resolved_path(c.path, got), !c.resolved.empty()) << c.path;
    if (c.resolved.empty()) {
      EXPECT_EQ(pl::last_error(), c.error) << c.path;
    } else {
      EXPECT_EQ(got, c.resolved) << c.path;
    }
  }
}

TEST_F(FsDirTest, RemovingALinkLeavesItsTarget) {
  WriteFile(outside_ / "target/x", "keep");
  fs::create_directory_symlink(outside_ / "target", native("dirlink"));
  fs::create_symlink(outside_ / "target/x", native("filelink"));

  // A link to a directory counts as a file here: remove_dir refuses it and remove_file takes it.
  EXPECT_FALSE(pl::remove_dir("/dirlink"));  // not a directory
  EXPECT_TRUE(pl::remove_file("/dirlink"));
  EXPECT_TRUE(pl::remove_file("/filelink"));
  // symlink_status looks at the link itself. Plain fs::exists follows links, so a leftover link
  // with a missing target would look removed.
  EXPECT_FALSE(fs::exists(fs::symlink_status(native("dirlink"))));
  EXPECT_FALSE(fs::exists(fs::symlink_status(native("filelink"))));
  EXPECT_EQ(ReadFile(outside_ / "target/x"), "keep");

  fs::create_directory(native("empty"));
  EXPECT_TRUE(pl::remove_dir("/empty"));
  EXPECT_FALSE(pl::remove_file("/missing"));
  EXPECT_EQ(pl::last_error(), pl::kErrFileNotFound);
}

TEST_F(FsDirTest, CopyOverwritesAndKeepsPrivateFilesPrivate) {
  WriteFile(native("src"), "new contents");
  // Longer on purpose: 28 bytes against 12, so a copy that did not truncate would leave 16 old
  // bytes at the end.
  WriteFile(native("dst"), "old contents that are longer");
  ASSERT_TRUE(pl::copy_file("/src", "/dst"));
  EXPECT_EQ(ReadFile(native("dst")), "new contents");

  WriteFile(native("secret"), "pw");
  fs::permissions(native("secret"), fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_TRUE(pl::copy_file("/secret", "/secret.copy"));
  struct stat st;
  ASSERT_EQ(::stat(native("secret.copy").c_str(), &st), 0);
  // Mask 0077 picks the group and other bits. None may appear on the copy, because the source was
  // readable and writable by its owner alone.
  EXPECT_EQ(st.st_mode & 0077, 0u);

  ASSERT_TRUE(pl::set_attributes("/src", pl::kAttrReadOnly));
  ASSERT_TRUE(pl::copy_file("/src", "/dst"));  // the bits travel with the copy
  pl::DirEntry e;
  ASSERT_TRUE(pl::stat_path("/dst", e));
  EXPECT_EQ(e.attributes, pl::kAttrReadOnly);
}

TEST_F(FsDirTest, CopyRefusesLinksAndItself) {
  WriteFile(outside_ / "outside.txt", "outside");
  WriteFile(native("file"), "inside");
  fs::create_symlink(outside_ / "outside.txt", native("link"));

  EXPECT_FALSE(pl::copy_file("/link", "/copy"));  // link as source
  EXPECT_EQ(pl::last_error(), pl::kErrAccessDenied);
  EXPECT_FALSE(fs::exists(native("copy")));

  EXPECT_FALSE(pl::copy_file("/file", "/link"));  // link as destination
  // Writing through the link would have changed this file, which lies outside the drive.
  EXPECT_EQ(ReadFile(outside_ / "outside.txt"), "outside");

  // Opening the destination for truncation would empty the source before it was read. Comparing
  // paths is not enough, since a hard link gives the same file a second name.
  EXPECT_FALSE(pl::copy_file("/file", "/file"));  // onto itself, also through a hard link
  fs::create_hard_link(native("file"), native("hard"));
  EXPECT_FALSE(pl::copy_file("/file", "/hard"));
  EXPECT_EQ(ReadFile(native("file")), "inside");

  fs::create_directory(native("dir"));
  EXPECT_FALSE(pl::copy_file("/dir", "/copy"));  // regular files only
  EXPECT_FALSE(pl::copy_file("/missing", "/copy"));
  EXPECT_EQ(pl::last_error(), pl::kErrFileNotFound);
}

TEST_F(FsDirTest, MakeDirCodesAndMode) {
  ASSERT_TRUE(pl::make_dir("/new"));
  struct stat st;
  ASSERT_EQ(::stat(native("new").c_str(), &st), 0);
  // mkdir takes the umask away from the requested mode, so the expectation does the same: a umask
  // of 022 would clear write permission for group and others.
  EXPECT_EQ(st.st_mode & 0777, pl::kModeDir & ~current_umask());

  EXPECT_FALSE(pl::make_dir("/new"));
  EXPECT_EQ(pl::last_error(), pl::kErrAlreadyExists);
  EXPECT_FALSE(pl::make_dir("/missing/new"));
  EXPECT_EQ(pl::last_error(), pl::kErrPathNotFound);
  WriteFile(native("file"), "");
  // A parent that is a regular file gives the same code as a parent that is missing.
  EXPECT_FALSE(pl::make_dir("/file/new"));
  EXPECT_EQ(pl::last_error(), pl::kErrPathNotFound);
}

TEST_F(FsDirTest, AttributesRoundTrip) {
  WriteFile(native("f"), "");
  fs::create_directory(native("d"));
  pl::DirEntry e;
  struct Case {
    std::uint32_t set;
    std::uint32_t read;
  };
  // The rows run on one file, so each also shows that setting replaces what was there: after
  // hidden, system and archive, the third row must read back as normal.
  const Case cases[] = {
      {pl::kAttrReadOnly, pl::kAttrReadOnly},
      {pl::kAttrHidden | pl::kAttrSystem | pl::kAttrArchive, pl::kAttrHidden | pl::kAttrSystem | pl::kAttrArchive},
      {pl::kAttrNormal, pl::kAttrNormal},                           // no bits at all
      {pl::kAttrReadOnly | pl::kAttrDirectory, pl::kAttrReadOnly},  // the directory bit is not stored
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(pl::set_attributes("/f", c.set));
    ASSERT_TRUE(pl::stat_path("/f", e));
    EXPECT_EQ(e.attributes, c.read) << c.set;
  }
  ASSERT_TRUE(pl::set_attributes("/d", pl::kAttrHidden));
  ASSERT_TRUE(pl::stat_path("/d", e));
  // The directory bit comes back although it was not passed in; the hidden bit joins it.
  EXPECT_EQ(e.attributes, pl::kAttrDirectory | pl::kAttrHidden);

  fs::create_symlink(native("f"), native("link"));
  EXPECT_FALSE(pl::set_attributes("/link", pl::kAttrHidden));
  EXPECT_FALSE(pl::set_attributes("/missing", pl::kAttrHidden));
}

TEST_F(FsDirTest, ChangeDirAndUsableDirectory) {
  fs::create_directory(native("here"));
  WriteFile(native("file"), "");
  // The working directory belongs to the whole process. It is restored right after the check, so
  // that later code does not run inside a scratch directory due for removal.
  const fs::path saved = fs::current_path();
  EXPECT_TRUE(pl::change_dir("/here"));
  EXPECT_EQ(fs::current_path(), fs::canonical(native("here")));
  fs::current_path(saved);
  // A missing directory is path-not-found here, whereas stat_path reports a missing name as
  // file-not-found.
  EXPECT_FALSE(pl::change_dir("/missing"));
  EXPECT_EQ(pl::last_error(), pl::kErrPathNotFound);

  // This call takes host paths, not drive paths, hence native().
  EXPECT_TRUE(pl::native_directory_usable(native("here")));
  EXPECT_FALSE(pl::native_directory_usable(native("file")));
  EXPECT_FALSE(pl::native_directory_usable(native("missing")));
}
