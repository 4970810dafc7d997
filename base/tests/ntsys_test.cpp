/*
 * Runs the nt_sys functions against real files and registry keys and compares both the status
 * codes and what is left on disk. Tests on the fixture get a scratch installation as the drive
 * root and a second directory outside it. The functions under test take paths below the drive
 * root, while set-up and checks reach the same files through native(). The program kind, the drive
 * root and the current directory outlive a single call, so a value changed by one step affects the
 * steps after it. The tests without the fixture need no installation and check filled structures,
 * return values and null arguments.
 */
#include "base/ntsys.h"

#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "kaltest/scratch.h"
#include "pl/fs.h"
#include "pl/paths.h"
#include "pl/registry.h"

namespace fs = std::filesystem;
using kaltest::ReadFile;
using kaltest::WriteFile;
using pl::reg::Hive;

namespace {

const std::string kReleaseKey = std::string(kNtSysSuiteKey) + "\\" + kNtSysSuiteReleaseSubkey;

// The mask can be read only by setting it, so it is set to 0 and put straight back. Between the
// two calls the whole process runs with mask 0, so no other thread may create files meanwhile.
mode_t current_umask() {
  mode_t m = ::umask(0);
  ::umask(m);
  return m;
}

// A failed ASSERT here leaves this helper but not the calling test, which then runs on without the
// value. Tests call it repeatedly for one key, so create_key has to succeed on an existing key and
// write_string has to replace the old value.
void put_install_dir(const std::string& key, const std::string& dir) {
  ASSERT_EQ(pl::reg::create_key(Hive::kLocalMachine, key), 0u);
  ASSERT_EQ(pl::reg::write_string(Hive::kLocalMachine, key, kNtSysInstallValue, dir), 0u);
}

class NtSysTest : public ::testing::Test {
 protected:
  // The program kind decides which registry key is read. Resetting it here, even after a failed
  // ASSERT, keeps a test that switched it from changing the lookups of the next one.
  ~NtSysTest() override { nt_sys_SetProgramKind(NtSysProgram::kSuiteProgram); }

  std::string native(const std::string& rel) const { return inst_.drive() + "/" + rel; }

  // Leaves out untouched on failure, so a caller must look at the status before it uses the path.
  MV_Status get_install(std::string& out, std::uint32_t buffer_size = 260) {
    // Filled with 0xFF so that the terminator found below must have been written by the call.
    std::string buf(buffer_size, '\xff');
    std::uint32_t size = buffer_size;
    MV_Status st = nt_sys_GetInstallDirectory(buf.data(), &size);
    if (st == 0) {
      // The size goes in as the capacity and comes back as the length used, terminator included:
      // "/srv/kalvor" has 11 characters and gives 12.
      EXPECT_EQ(size, std::strlen(buf.c_str()) + 1);
      out = buf.c_str();
    }
    return st;
  }

  kaltest::ScratchInstall inst_;
  kaltest::ScratchDir outside_;  // never under the drive root
};

TEST_F(NtSysTest, InstallDirectoryMovesUpFromTheReleaseSubkey) {
  std::string dir;
  EXPECT_EQ(get_install(dir), NT_SYS_NO_INSTALL_DIR);  // no key at all

  // The value exists only below the release subkey here. The lookup has to find it there and also
  // write it to the suite key, which the direct registry read below confirms.
  put_install_dir(kReleaseKey, "/srv/kalvor");
  ASSERT_EQ(get_install(dir), 0u);
  EXPECT_EQ(dir, "/srv/kalvor");
  std::string copied;
  ASSERT_EQ(pl::reg::read_string(Hive::kLocalMachine, kNtSysSuiteKey, kNtSysInstallValue, copied), 0u);
  EXPECT_EQ(copied, "/srv/kalvor");

  // From now on the key's own value wins.
  put_install_dir(kNtSysSuiteKey, "/opt/kalvor");
  ASSERT_EQ(get_install(dir), 0u);
  EXPECT_EQ(dir, "/opt/kalvor");

  // "/opt/kalvor" needs 12 bytes with its terminator.
  EXPECT_EQ(get_install(dir, 12), 0u);
  // One byte too few gives the same status as a missing value, so a caller can't tell the two
  // apart by the code.
  EXPECT_EQ(get_install(dir, 11), NT_SYS_NO_INSTALL_DIR);
  std::uint32_t size = 10;
  EXPECT_EQ(nt_sys_GetInstallDirectory(nullptr, &size), NT_SYS_NO_INSTALL_DIR);
}

// Both suite keys are filled first, so any fallback to them would return a path instead of the
// expected failure.
TEST_F(NtSysTest, CheckRepairUtilityReadsOnlyItsOwnKey) {
  put_install_dir(kNtSysSuiteKey, "/suite");
  put_install_dir(kReleaseKey, "/suite-release");
  nt_sys_SetProgramKind(NtSysProgram::kCheckRepairUtility);
  std::string dir;
  EXPECT_EQ(get_install(dir), NT_SYS_NO_INSTALL_DIR);

  put_install_dir(kNtSysCheckRepairKey, "/check");
  ASSERT_EQ(get_install(dir), 0u);
  EXPECT_EQ(dir, "/check");

  // Switching back takes effect on the next call: the suite value was neither replaced nor hidden
  // by the other key.
  nt_sys_SetProgramKind(NtSysProgram::kSuiteProgram);
  ASSERT_EQ(get_install(dir), 0u);
  EXPECT_EQ(dir, "/suite");
}

TEST_F(NtSysTest, InstallDriveBecomesTheDriveRoot) {
  // With no value stored the status is NT_SYS_NO_INSTALL_DIR; a stored but unusable value gives
  // NT_SYS_NO_INSTALL_DRIVE instead.
  EXPECT_EQ(nt_sys_chToInstallDrive(), NT_SYS_NO_INSTALL_DIR);

  // Kept for comparison, because a refused value must leave the drive root as it was.
  const std::string before = pl::drive_root();
  fs::create_directory(outside_ / "install");
  WriteFile(outside_ / "file", "");
  const std::string unusable[] = {
      "D:\\kalvor",         // a Windows drive: not a directory here
      "\\\\server\\share",  // a network path
      "install",            // relative
      outside_ / "missing",
      outside_ / "file",
  };
  for (const std::string& value : unusable) {
    put_install_dir(kNtSysSuiteKey, value);
    EXPECT_EQ(nt_sys_chToInstallDrive(), NT_SYS_NO_INSTALL_DRIVE) << value;
    EXPECT_EQ(pl::drive_root(), before) << value;
  }

  put_install_dir(kNtSysSuiteKey, outside_ / "install");
  ASSERT_EQ(nt_sys_chToInstallDrive(), 0u);
  EXPECT_EQ(pl::drive_root(), outside_ / "install");
  // Once the drive root has moved, a path starting with a slash is simply placed below it.
  EXPECT_EQ(pl::native_path("/users/kalvor/misc/kalvor.ini"), outside_ / "install/users/kalvor/misc/kalvor.ini");
  EXPECT_EQ(pl::native_path("C:\\users\\kalvor\\bin"), outside_ / "install/users/kalvor/bin");
}

TEST_F(NtSysTest, MkdirAndChdirCodes) {
  WriteFile(native("file"), "");
  EXPECT_EQ(nt_sys_mkdir("/new"), 0u);
  struct stat st;
  ASSERT_EQ(::stat(native("new").c_str(), &st), 0);
  // The requested mode is 0750 and the umask still applies: a mask of 077 would leave 0700.
  EXPECT_EQ(st.st_mode & 0777, 0750 & ~current_umask());

  struct Case {
    const char* path;
    MV_Status status;
  };
  // An existing name of either type is refused as access denied. A parent that is missing or is a
  // file gives path not found, as do an empty and a null path.
  const Case cases[] = {
      {"/new", NT_SYS_ACCESS_DENIED},   // exists
      {"/file", NT_SYS_ACCESS_DENIED},  // exists as a file
      {"/missing/new", NT_SYS_PATH_NOT_FOUND}, {"/file/new", NT_SYS_PATH_NOT_FOUND}, {"", NT_SYS_PATH_NOT_FOUND},
      {nullptr, NT_SYS_PATH_NOT_FOUND},
  };
  for (const Case& c : cases) EXPECT_EQ(nt_sys_mkdir(c.path), c.status) << (c.path ? c.path : "null");

  // The current directory belongs to the whole process. It is put back before the scratch tree
  // goes away, so that later relative paths still resolve.
  const fs::path saved = fs::current_path();
  EXPECT_EQ(nt_sys_chdir("\\new"), 0u);
  // current_path() reports the resolved directory, so the expected path is made canonical too;
  // otherwise a symbolic link above the scratch directory would make the two differ.
  EXPECT_EQ(fs::current_path(), fs::canonical(native("new")));
  fs::current_path(saved);
  EXPECT_EQ(nt_sys_chdir("/missing"), NT_SYS_PATH_NOT_FOUND);
  EXPECT_EQ(nt_sys_chdir("/file"), NT_SYS_PATH_NOT_FOUND);
}

TEST_F(NtSysTest, RecursiveCopyTwiceStopsAtTheExistingDirectory) {
  WriteFile(native("src/f.txt"), "first");
  WriteFile(native("src/sub/g.txt"), "g");
  WriteFile(native("src/sub/deeper/h"), "h");
  // The destination has to exist beforehand; the copy creates the directories below it, not the
  // destination itself.
  fs::create_directory(native("dst"));

  ASSERT_EQ(nt_sys_copy("/src/*.*", "/dst", 1), 0u);
  EXPECT_EQ(ReadFile(native("dst/f.txt")), "first");
  EXPECT_EQ(ReadFile(native("dst/sub/g.txt")), "g");
  EXPECT_EQ(ReadFile(native("dst/sub/deeper/h")), "h");

  WriteFile(native("src/f.txt"), "second");
  // Files are replaced, but a subdirectory already present stops the copy with the code that
  // nt_sys_mkdir gives for an existing name. Backslashes and a trailing separator in the
  // destination are accepted.
  EXPECT_EQ(nt_sys_copy("\\src\\*.*", "\\dst\\", 1), NT_SYS_ACCESS_DENIED);
  EXPECT_EQ(ReadFile(native("dst/f.txt")), "second");  // overwritten before the failure
}

TEST_F(NtSysTest, CopyFilesAndErrors) {
  WriteFile(native("src/a.ini"), "a");
  WriteFile(native("src/b.log"), "b");
  // Its name fits "*.ini" too, so the first copy below would bring it along if it went into
  // subdirectories.
  WriteFile(native("src/sub/c.ini"), "c");
  WriteFile(native("onto"), "old");
  fs::create_directory(native("dst"));

  // Not recursive: directories are skipped.
  ASSERT_EQ(nt_sys_copy("/src/*.ini", "/dst", 0), 0u);
  EXPECT_EQ(ReadFile(native("dst/a.ini")), "a");
  EXPECT_FALSE(fs::exists(native("dst/b.log")));
  EXPECT_FALSE(fs::exists(native("dst/sub")));

  // A file destination receives the match itself.
  ASSERT_EQ(nt_sys_copy("/src/b.log", "/onto", 0), 0u);
  EXPECT_EQ(ReadFile(native("onto")), "b");

  // A link to a directory is refused as a destination, even though its target is a valid one.
  fs::create_symlink(native("dst"), native("dstlink"));
  struct Case {
    const char* source;
    const char* destination;
    MV_Status status;
  };
  const Case cases[] = {
      {"/src/*.*", "/dst/*.ini", NT_SYS_BAD_DESTINATION}, {"/src/*.*", "/dst/a?.ini", NT_SYS_BAD_DESTINATION},
      {"/src/*.*", "/missing", NT_SYS_BAD_DESTINATION},   {"/src/*.*", "/dstlink", NT_SYS_BAD_DESTINATION},
      {"/src/*.none", "/dst", NT_SYS_NO_MATCH},           {"/missing/*.*", "/dst", NT_SYS_NO_MATCH},
      {"/src/*.*", "/src/a.ini", NT_SYS_COPY_FAILED},  // a file onto itself
  };
  for (const Case& c : cases) {
    EXPECT_EQ(nt_sys_copy(c.source, c.destination, 1), c.status) << c.source << " -> " << c.destination;
  }
  // The self-copy has to be refused before the destination is opened for writing, or the file
  // would now be empty.
  EXPECT_EQ(ReadFile(native("src/a.ini")), "a");
}

TEST_F(NtSysTest, CopyNeverFollowsLinks) {
  WriteFile(outside_ / "secret/key", "outside");
  WriteFile(native("src/plain"), "p");
  fs::create_directory_symlink(outside_ / "secret", native("src/dirlink"));
  fs::create_symlink(outside_ / "secret/key", native("src/filelink"));
  fs::create_directory(native("dst"));

  // Links are left out without an error: the status is still 0 and the ordinary file beside them
  // is copied.
  ASSERT_EQ(nt_sys_copy("/src/*.*", "/dst", 1), 0u);
  EXPECT_EQ(ReadFile(native("dst/plain")), "p");
  // symlink_status looks at the entry itself. A plain exists() follows the link and would miss one
  // whose target is gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(native("dst/dirlink"))));
  EXPECT_FALSE(fs::exists(fs::symlink_status(native("dst/filelink"))));
}

TEST_F(NtSysTest, RmWithoutRecursionKeepsProtectedFiles) {
  struct Case {
    const char* name;
    std::uint32_t attrs;  // 0: never set
    bool removed;
  };
  // Read-only, hidden or system alone keeps a file, but the archive bit beside them lifts that:
  // read-only is kept, read-only with archive is removed.
  const Case cases[] = {
      {"plain", 0, true},
      {"normal", pl::kAttrNormal, true},
      {"archive", pl::kAttrArchive, true},
      {"readonly", pl::kAttrReadOnly, false},
      {"hidden", pl::kAttrHidden, false},
      {"system", pl::kAttrSystem, false},
      {"readonly-archive", pl::kAttrReadOnly | pl::kAttrArchive, true},
      {"hidden-system-archive", pl::kAttrHidden | pl::kAttrSystem | pl::kAttrArchive, true},
  };
  for (const Case& c : cases) {
    WriteFile(native(std::string("d/") + c.name + ".dat"), "x");
    // The zero row leaves the attributes unset, which tests a file that has none recorded, unlike
    // the row that stores kAttrNormal.
    if (c.attrs != 0) {
      ASSERT_TRUE(pl::set_attributes(std::string("/d/") + c.name + ".dat", c.attrs));
    }
  }
  WriteFile(native("d/sub/keep.dat"), "x");
  WriteFile(native("d/other.txt"), "x");

  // The status is 0 although three matching files stay behind, so success doesn't mean that every
  // match is gone.
  ASSERT_EQ(nt_sys_rm("/d/*.dat", 0), 0u);
  for (const Case& c : cases) {
    EXPECT_EQ(!fs::exists(native(std::string("d/") + c.name + ".dat")), c.removed) << c.name;
  }
  EXPECT_TRUE(fs::exists(native("d/sub/keep.dat")));
  EXPECT_TRUE(fs::exists(native("d/other.txt")));

  EXPECT_EQ(nt_sys_rm("/d/*.none", 0), NT_SYS_NO_MATCH);
  EXPECT_EQ(nt_sys_rm("/missing/*.*", 1), NT_SYS_NO_MATCH);
}

TEST_F(NtSysTest, RecursiveRmRemovesLinksNotWhatTheyPointAt) {
  WriteFile(outside_ / "precious/data", "keep");
  WriteFile(native("tree/a"), "a");
  WriteFile(native("tree/.dot"), "d");
  WriteFile(native("tree/sub/deeper/b"), "b");
  // Read-only would protect this file in a call without recursion; the recursive call removes it
  // all the same.
  ASSERT_TRUE(pl::set_attributes("/tree/sub/deeper/b", pl::kAttrReadOnly));
  fs::create_directory_symlink(outside_ / "precious", native("tree/sub/link"));
  fs::create_symlink(outside_ / "precious/data", native("tree/filelink"));

  // "*.*" also matches names without a dot, such as "a", and names starting with one. The
  // directory that holds the matches stays, empty.
  ASSERT_EQ(nt_sys_rm("/tree/*.*", 1), 0u);
  EXPECT_TRUE(fs::is_empty(native("tree")));
  EXPECT_EQ(ReadFile(outside_ / "precious/data"), "keep");

  WriteFile(native("tree/again/x"), "x");
  // Named without a wildcard, the directory itself is removed along with its contents.
  ASSERT_EQ(nt_sys_rm("/tree", 1), 0u);
  EXPECT_FALSE(fs::exists(native("tree")));
}

TEST_F(NtSysTest, TempnamCreatesAPrivateFileExclusively) {
  fs::create_directory(native("tmp"));
  std::set<std::string> seen;
  for (int i = 0; i < 3; ++i) {
    char* name = nt_sys_tempnam("/tmp", "kv");
    ASSERT_NE(name, nullptr);
    // The name belongs to the caller and is released with MemFree, so it is copied first for the
    // checks that follow.
    std::string path = name;
    MemFree(name);
    EXPECT_TRUE(seen.insert(path).second) << path;
    EXPECT_EQ(path.rfind("/tmp/kv", 0), 0u) << path;
    struct stat st;
    // lstat doesn't follow links, so a symbolic link planted under that name would fail the
    // regular-file check.
    ASSERT_EQ(::lstat(pl::native_path(path).c_str(), &st), 0) << path;  // exists already
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600 & ~current_umask());
  }
  EXPECT_EQ(nt_sys_tempnam("/missing", "kv"), nullptr);
  // A prefix containing a path separator is refused, since it would move the file out of the given
  // directory.
  EXPECT_EQ(nt_sys_tempnam("/tmp", "../kv"), nullptr);
  EXPECT_EQ(nt_sys_tempnam(nullptr, "kv"), nullptr);
}

TEST(NtSys, UnameFieldsAreCutAndTerminated) {
  NtSysUtsname rec;
  // Filled with 'x' so that a field left without a terminator can't pass by chance.
  std::memset(&rec, 'x', sizeof rec);
  ASSERT_EQ(nt_sys_uname(&rec), 1);
  struct utsname u;
  ASSERT_EQ(::uname(&u), 0);
  const std::pair<const char*, const char*> fields[] = {
      {rec.sysname, u.sysname}, {rec.nodename, u.nodename}, {rec.release, u.release},
      {rec.version, u.version}, {rec.machine, u.machine},
  };
  for (const auto& [got, want] : fields) {
    // Each field ends at index 31 whatever the length of the name: a 40-character release keeps
    // its first 31 characters.
    EXPECT_EQ(got[31], '\0');
    EXPECT_EQ(std::string(got), std::string(want).substr(0, 31));
  }
  EXPECT_EQ(nt_sys_uname(nullptr), -1);
}

TEST(NtSys, TimesAndSysconf) {
  // All bits set marks both fields as unwritten, because 0 is a possible time for a short process.
  NtSysTimes t{~0ull, ~0ull};
  EXPECT_GE(nt_sys_times(&t), 0);
  EXPECT_NE(t.user_time, ~0ull);
  EXPECT_NE(t.kernel_time, ~0ull);
  EXPECT_EQ(nt_sys_times(nullptr), -1);
  EXPECT_EQ(nt_sys_sysconf(1), 1000);
  EXPECT_EQ(nt_sys_sysconf(0), -1);
  EXPECT_EQ(nt_sys_sysconf(2), -1);
}

TEST(NtSys, SecurityAttributes) {
  NtSysSecurityAttributes sa;
  NtSysSecurityDescriptor sd;
  ASSERT_EQ(PipeInitSecurityAttributes(&sa, &sd), 0u);
  EXPECT_EQ(sa.length, sizeof sa);
  EXPECT_TRUE(sa.inherit_handle);
  EXPECT_EQ(sa.security_descriptor, &sd);

  // Left uninitialised on purpose: the null pointer checked below must have been stored by the
  // failing call.
  NtSysSecurityAttributes bad;
  EXPECT_EQ(PipeInitSecurityAttributes(&bad, nullptr), NT_SYS_NO_SECURITY);
  EXPECT_EQ(bad.security_descriptor, nullptr);
  EXPECT_EQ(PipeInitSecurityAttributes(nullptr, &sd), NT_SYS_NO_SECURITY);
}

TEST(NtSys, FreeDependentServicesFreesBothArrays) {
  // Builds what the function takes over: a malloc'ed array of separately allocated strings, so
  // both levels have to be freed with free().
  auto make = [](int n) {
    char** a = static_cast<char**>(std::malloc(sizeof(char*) * n));
    for (int i = 0; i < n; ++i) a[i] = static_cast<char*>(std::calloc(8, 1));
    return a;
  };
  char** names = make(2);
  char** display = make(2);
  EXPECT_EQ(nt_sys_FreeDependentServices(2, &names, &display), 0u);  // leaks show under the sanitizer
  EXPECT_EQ(names, nullptr);
  EXPECT_EQ(display, nullptr);

  names = make(1);
  EXPECT_EQ(nt_sys_FreeDependentServices(1, &names, nullptr), 0u);  // one array not wanted
  EXPECT_EQ(names, nullptr);
  EXPECT_EQ(nt_sys_FreeDependentServices(0, nullptr, nullptr), 0u);
}

TEST_F(NtSysTest, Crc16FileInTextMode) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  // Byte 0x1A ends the text, so the second file must give the same 0x2189 as the nine digits
  // alone.
  const Case same_as_check[] = {
      {"plain", "123456789"},
      {"eof", std::string("123456789\x1a") + "ignored"},
  };
  for (const Case& c : same_as_check) {
    WriteFile(native(c.name), c.bytes);
    std::uint16_t crc = 0;
    ASSERT_EQ(Crc16File((std::string("/") + c.name).c_str(), 0, &crc), 0u) << c.name;
    EXPECT_EQ(crc, 0x2189) << c.name;
  }

  // Each CR LF pair counts as a single LF, while the lone CR inside the third line stays in the
  // sum. That is why both files must agree.
  WriteFile(native("crlf.ini"), "[TIMEZONE]\r\nchecksum=1\r\nlone\rcr\r\n");
  WriteFile(native("lf.ini"), "[TIMEZONE]\nchecksum=1\nlone\rcr\n");
  // Different starting values, so two untouched results would not compare equal.
  std::uint16_t a = 0, b = 1;
  ASSERT_EQ(Crc16File("/crlf.ini", 0xFFFF, &a), 0u);
  ASSERT_EQ(Crc16File("/lf.ini", 0xFFFF, &b), 0u);
  EXPECT_EQ(a, b);

  EXPECT_EQ(Crc16File("/plain", 0, nullptr), 0u);
  EXPECT_EQ(Crc16File("/missing", 0, &a), CRC16_FILE_CANT_OPEN);
  fs::create_directory(native("dir"));
  EXPECT_EQ(Crc16File("/dir", 0, &a), CRC16_FILE_CANT_OPEN);
}

}  // namespace
