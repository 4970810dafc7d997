// The file door's test twin: faults by plan on every operation, and a power
// loss that drops unsynced contents and unsynced directory entries.
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kaltest/scratch.h"
#include "pl/append_file.h"
#include "pl/error.h"
#include "pl/file_twin.h"
#include "pl/fs.h"
#include "pl/registry.h"

namespace {

using pl::Disposition;
using pl::File;
using pl::FileOp;

// Only a view: the characters must outlive the call that uses the result.
std::span<const std::byte> bytes(std::string_view s) { return std::as_bytes(std::span(s.data(), s.size())); }

class FileTwinTest : public ::testing::Test {
 protected:
  std::string native(const std::string& suite) const { return install_.drive() + suite; }
  bool exists(const std::string& suite) const { return std::filesystem::exists(native(suite)); }
  std::string contents(const std::string& suite) const { return kaltest::ReadFile(native(suite)); }
  // Creates a durable file (before the journal is on).
  void seed(const std::string& suite, const std::string& text) { kaltest::WriteFile(native(suite), text); }

  // Declared before the twin, so it is destroyed after it: the hook is gone by the time the
  // scratch installation is torn down.
  kaltest::ScratchInstall install_;
  pl::FileTwin twin_;
};

// The steps run in order and depend on each other: the first opens the file that the read, write,
// lock and other steps use, and the rename makes the "/d/h" that the last step removes. Each step
// runs twice, once to fail and once to take effect.
TEST_F(FileTwinTest, EveryOperationFailsByPlanWithItsErrno) {
  seed("/d/f", "0123456789");
  seed("/d/g", "x");
  // Each step does one operation; the plan fails its first call with a
  // distinct errno, which the caller sees as errno and as pl's last error.
  struct Step {
    FileOp op;
    const char* pattern;
    int err;
    bool (*run)();
  };
  // Static so that the lambdas can use it without a capture; only a lambda without captures
  // converts to the plain function pointer in Step.
  static File f;
  const Step steps[] = {
      {FileOp::kOpen, "*\\d\\f", ENOENT,
       [] { return f.open("\\d\\f", pl::kReadWrite, pl::kShareAll, Disposition::kOpenExisting); }},
      {FileOp::kCreate, "*/new", EACCES,
       [] {
         File n;
         return n.open("/d/new", pl::kReadWrite, pl::kShareAll, Disposition::kOpenAlways);
       }},
      {FileOp::kRead, "*\\f", EIO,
       [] {
         std::byte b[4];
         std::size_t n;
         return f.read_at(0, b, &n);
       }},
      {FileOp::kWrite, "*\\f", ENOSPC, [] { return f.write_at(2, bytes("ab")); }},
      {FileOp::kSync, "*f", EIO, [] { return f.sync(); }},
      {FileOp::kTruncate, "*f", EFBIG, [] { return f.truncate(3); }},
      {FileOp::kSize, "*f", EOVERFLOW,
       [] {
         std::uint64_t n;
         return f.size(&n);
       }},
      {FileOp::kLock, "*f", ENOLCK, [] { return f.lock(0, 1, true); }},
      {FileOp::kUnlock, "*f", ENOLCK, [] { return f.unlock(0, 1); }},
      {FileOp::kShare, "*g", EWOULDBLOCK,
       [] {
         File g;
         return g.open("/d/g", pl::kRead, pl::kShareNone, Disposition::kOpenExisting);
       }},
      {FileOp::kSyncDir, "/d", EIO, [] { return pl::sync_dir("/d"); }},
      {FileOp::kRename, "/d/g", EXDEV, [] { return pl::rename_file("/d/g", "/d/h"); }},
      {FileOp::kRemove, "/d/h", EPERM, [] { return pl::remove_file("/d/h"); }},
  };
  for (const Step& s : steps) {
    twin_.clear_plan();
    twin_.fail(s.op, s.pattern, 1, s.err);
    errno = 0;
    EXPECT_FALSE(s.run()) << s.pattern;
    EXPECT_EQ(errno, s.err) << s.pattern;
    if (s.op != FileOp::kShare) {
      EXPECT_EQ(pl::last_error(), pl::from_errno(s.err)) << s.pattern;
    }
    // Only the first matching call fails.
    twin_.clear_plan();
    // The new rule starts counting from zero, so the retry is call 1 of a plan that waits for call
    // 2, and it goes through. This also gives the next step the state it needs.
    twin_.fail(s.op, s.pattern, 2, s.err);
    EXPECT_TRUE(s.run()) << s.pattern;
  }
  // The static object outlives the test, so without this the file would stay open after the twin
  // and the scratch installation are gone.
  f.close();
  EXPECT_TRUE(exists("/d/new"));
  // The write at 2 made "01ab456789" and the truncation to 3 left "01a". Had a failed call taken
  // effect as well, its retry would have hidden it here.
  EXPECT_EQ(contents("/d/f"), "01a");
  EXPECT_FALSE(exists("/d/g"));
  EXPECT_FALSE(exists("/d/h"));
}

// Directories and the registry's value files go through the door too: each
// kind fails by plan, changes nothing, and runs on the next call.
TEST_F(FileTwinTest, DirectoriesAndRegistryValuesFailByPlan) {
  namespace reg = pl::reg;
  using reg::Hive;
  ASSERT_EQ(reg::create_key(Hive::kLocalMachine, "Soft\\Kal"), pl::kErrSuccess);
  ASSERT_EQ(reg::write_string(Hive::kLocalMachine, "Soft\\Kal", "kept", "old"), pl::kErrSuccess);
  struct Step {
    const char* what;
    FileOp op;
    const char* pattern;
    int err;
    bool (*run)();
    bool (*unchanged)();
  };
  // Reaches the fixture from lambdas without captures. It is set on every run, because each test
  // gets a fixture object of its own.
  static decltype(this) self;
  self = this;
  // The order matters: the retry of make_dir creates the directory that remove_dir needs, and the
  // retry of the write stores the "new" that the delete step expects to find unchanged.
  const Step steps[] = {
      {"make_dir", FileOp::kMakeDir, "/m", EACCES, [] { return pl::make_dir("/m"); },
       [] { return !self->exists("/m"); }},
      {"remove_dir", FileOp::kRemoveDir, "/m", EBUSY, [] { return pl::remove_dir("/m"); },
       [] { return self->exists("/m"); }},
      {"registry write (rename into place)", FileOp::kRename, "*", ENOSPC,
       [] { return reg::write_string(Hive::kLocalMachine, "Soft\\Kal", "kept", "new") == pl::kErrSuccess; },
       [] {
         std::string v;
         return reg::read_string(Hive::kLocalMachine, "Soft\\Kal", "kept", v) == pl::kErrSuccess && v == "old";
       }},
      {"registry delete (remove in the key)", FileOp::kRemove, "*", EPERM,
       [] { return reg::delete_value(Hive::kLocalMachine, "Soft\\Kal", "kept") == pl::kErrSuccess; },
       [] {
         std::string v;
         return reg::read_string(Hive::kLocalMachine, "Soft\\Kal", "kept", v) == pl::kErrSuccess && v == "new";
       }},
  };
  for (const Step& s : steps) {
    twin_.clear_plan();
    twin_.fail(s.op, s.pattern, 1, s.err);
    errno = 0;
    // The failure is followed at once by the check that nothing changed, before the plan is
    // cleared and the retry changes it.
    EXPECT_FALSE(s.run()) << s.what;
    EXPECT_TRUE(s.unchanged()) << s.what;
    twin_.clear_plan();
    EXPECT_TRUE(s.run()) << s.what;
  }
  EXPECT_FALSE(exists("/m"));
  std::string v;
  EXPECT_NE(reg::read_string(Hive::kLocalMachine, "Soft\\Kal", "kept", v), pl::kErrSuccess);
}

TEST_F(FileTwinTest, PlanCountsOnlyMatchingCallsAndReachesTheNth) {
  File a, b;
  ASSERT_TRUE(a.open("/a.dat", pl::kReadWrite, pl::kShareAll, Disposition::kCreateAlways));
  ASSERT_TRUE(b.open("/b.log", pl::kReadWrite, pl::kShareAll, Disposition::kCreateAlways));
  twin_.fail(FileOp::kWrite, "*.dat", 3, ENOSPC);
  std::vector<bool> results;
  for (int i = 0; i < 4; ++i) {
    results.push_back(b.write_at(i, bytes("l")));
    results.push_back(a.write_at(i, bytes("d")));
  }
  // Each round adds the result for b and then for a, so the third write to a.dat is the sixth
  // entry. The writes to b.log do not move the count.
  EXPECT_EQ(results, (std::vector<bool>{true, true, true, true, true, false, true, true}));
  // The writes that succeed after the failed one leave the last error as it was.
  EXPECT_EQ(pl::last_error(), pl::kErrDiskFull);
  // The failed write at 2 leaves a hole that the write at 3 turns into a zero byte. The length is
  // given because the text would otherwise end at that byte.
  EXPECT_EQ(contents("/a.dat"), std::string("dd\0d", 4));
}

TEST_F(FileTwinTest, ObserverSeesPathsAsNamedAndOffsets) {
  std::vector<std::string> seen;
  twin_.observe([&](FileOp op, std::string_view path, std::int64_t offset) {
    seen.push_back(std::to_string(static_cast<int>(op)) + " " + std::string(path) + " " + std::to_string(offset));
    // Zero lets the call run, so the observer only watches here.
    return 0;
  });
  File f;
  ASSERT_TRUE(f.open("\\obs", pl::kReadWrite, pl::kShareNone, Disposition::kCreateNew));
  ASSERT_TRUE(f.write_at(7, bytes("z")));
  // The seek is not reported itself; it shows in the next write, which names no offset and is seen
  // at 3.
  ASSERT_TRUE(f.seek(3));
  ASSERT_TRUE(f.write(bytes("y")));
  f.close();
  auto line = [](FileOp op, const char* rest) { return std::to_string(static_cast<int>(op)) + " " + rest; };
  // One open gives two entries, the create and then the share step. Operations without a position
  // report 0.
  EXPECT_EQ(seen, (std::vector<std::string>{line(FileOp::kCreate, "\\obs 0"), line(FileOp::kShare, "\\obs 0"),
                                            line(FileOp::kWrite, "\\obs 7"), line(FileOp::kWrite, "\\obs 3"),
                                            line(FileOp::kClose, "\\obs 0")}));
}

TEST_F(FileTwinTest, PowerLossDropsUnsyncedContents) {
  seed("/synced", "aaaaaaaa");
  seed("/unsynced", "bbbbbbbb");
  twin_.set_journal(true);
  File s, u;
  ASSERT_TRUE(s.open("/synced", pl::kReadWrite, pl::kShareAll, Disposition::kOpenExisting));
  ASSERT_TRUE(u.open("/unsynced", pl::kReadWrite, pl::kShareAll, Disposition::kOpenExisting));
  ASSERT_TRUE(s.write_at(2, bytes("XX")));
  ASSERT_TRUE(s.sync());
  // Two bytes replace old ones and two lengthen the file to 10, so the journal keeps "aa" at 6 and
  // the length 8.
  ASSERT_TRUE(s.write_at(6, bytes("YYYY")));  // after the sync: lost, length too
  ASSERT_TRUE(u.write_at(4, bytes("ZZZZZZ")));
  ASSERT_TRUE(u.truncate(2));
  ASSERT_TRUE(u.write_at(0, bytes("W")));
  EXPECT_EQ(contents("/unsynced"), "Wb");
  // For "/unsynced" the undo runs backwards. The "W" becomes "b" again, giving "bb"; the 8 bytes
  // cut off at 2 return, giving "bbbbZZZZZZ"; then "bbbb" goes back at 4 and the file is cut to
  // its first length, 8.
  twin_.power_loss_now();
  EXPECT_EQ(contents("/synced"), "aaXXaaaa");
  EXPECT_EQ(contents("/unsynced"), "bbbbbbbb");
  EXPECT_EQ(twin_.pending(), 0u);
}

TEST_F(FileTwinTest, PowerLossDropsEntriesOfDirectoriesNotSynced) {
  std::filesystem::create_directories(native("/d"));
  seed("/d/removed", "old r");
  seed("/d/target", "old t");
  seed("/d/moved", "m");
  twin_.set_journal(true);
  // A new file, synced, in a directory not synced: gone.
  File n;
  ASSERT_TRUE(n.open("/d/new", pl::kReadWrite, pl::kShareAll, Disposition::kCreateNew));
  ASSERT_TRUE(n.write_at(0, bytes("new")));
  // Makes the contents durable but not the name, so the creation stays pending and the whole file
  // is lost.
  ASSERT_TRUE(n.sync());
  n.close();
  ASSERT_TRUE(pl::remove_file("/d/removed"));
  ASSERT_TRUE(pl::rename_file("/d/moved", "/d/target"));
  // The rename is undone first: the file returns to "/d/moved" and the old target is written back
  // from its copy. Then the removed file comes back, and last the new one is unlinked.
  twin_.power_loss_now();
  EXPECT_FALSE(exists("/d/new"));
  EXPECT_EQ(contents("/d/removed"), "old r");
  EXPECT_EQ(contents("/d/target"), "old t");
  EXPECT_EQ(contents("/d/moved"), "m");
}

TEST_F(FileTwinTest, ADirectorySyncMakesEntriesDurable) {
  std::filesystem::create_directories(native("/d"));
  std::filesystem::create_directories(native("/e"));
  seed("/d/removed", "r");
  seed("/d/moved", "m");
  twin_.set_journal(true);
  File n;
  ASSERT_TRUE(n.open("/d/new", pl::kReadWrite, pl::kShareAll, Disposition::kCreateNew));
  ASSERT_TRUE(n.write_at(0, bytes("new")));
  ASSERT_TRUE(n.sync());
  ASSERT_TRUE(n.write_at(3, bytes("+")));  // content not synced: lost, the file stays
  n.close();
  ASSERT_TRUE(pl::remove_file("/d/removed"));
  ASSERT_TRUE(pl::rename_file("/d/moved", "/e/moved"));  // two directories: both must be synced
  // Settles the creation and the removal, but only one half of the rename. The rename and the
  // unsynced "+" are still pending after it.
  ASSERT_TRUE(pl::sync_dir("\\d"));
  // The sync of "/e" in this call also supplies the missing half of the rename above, which is why
  // "/e/moved" survives.
  ASSERT_TRUE(pl::replace_file("/e/replaced", "whole"));  // syncs its own directory
  twin_.power_loss_now();
  EXPECT_EQ(contents("/d/new"), "new");
  EXPECT_FALSE(exists("/d/removed"));
  EXPECT_EQ(contents("/e/replaced"), "whole");
  EXPECT_EQ(contents("/e/moved"), "m");
  EXPECT_FALSE(exists("/d/moved"));
}

TEST_F(FileTwinTest, ARenameNotDurableInBothDirectoriesIsUndone) {
  std::filesystem::create_directories(native("/d"));
  std::filesystem::create_directories(native("/e"));
  seed("/d/moved", "m");
  twin_.set_journal(true);
  ASSERT_TRUE(pl::rename_file("/d/moved", "/e/moved"));
  // Only the new directory is synced. The old one still holds the entry as far as the disk knows,
  // so the rename counts as not durable.
  ASSERT_TRUE(pl::sync_dir("/e"));
  twin_.power_loss_now();
  EXPECT_EQ(contents("/d/moved"), "m");
  EXPECT_FALSE(exists("/e/moved"));
}

TEST_F(FileTwinTest, ASkippedDirectorySyncLosesTheReplacement) {
  // The mutation check at this level: without replace_file's directory sync
  // its new file does not survive; it is the old one after the power loss.
  seed("/conf", "old");
  twin_.set_journal(true);
  // With 0 the rule applies to every directory sync, and the skipped call reports success, so
  // replace_file() cannot tell that nothing was synced.
  twin_.fail(FileOp::kSyncDir, "*", 0, pl::kSkipCall);
  ASSERT_TRUE(pl::replace_file("/conf", "new"));
  // A skipped sync changes nothing that a reader can see; the loss shows only after the power is
  // gone.
  EXPECT_EQ(contents("/conf"), "new");
  twin_.power_loss_now();
  EXPECT_EQ(contents("/conf"), "old");
}

TEST_F(FileTwinTest, AppendFilesAndTextReadsGoThroughTheDoor) {
  twin_.fail(FileOp::kWrite, "*.txt", 0, ENOSPC);
  pl::AppendFile log;
  ASSERT_TRUE(log.open("/log.txt"));
  EXPECT_FALSE(log.write("line\n"));
  EXPECT_EQ(pl::last_error(), pl::kErrDiskFull);
  // The plan that fails writes to "*.txt" is still in force, yet the read below expects this text,
  // so the seed must not write through the door.
  seed("/read.txt", "a\r\nb");
  twin_.fail(FileOp::kRead, "/read.txt", 1, EIO);
  std::string text;
  // Only the first read fails, so the same call works the second time and also turns the "\r\n"
  // into "\n".
  EXPECT_FALSE(pl::read_text_file("/read.txt", text));
  EXPECT_TRUE(pl::read_text_file("/read.txt", text));
  EXPECT_EQ(text, "a\nb");
  twin_.fail(FileOp::kCreate, "/tmp*", 1, EMFILE);
  std::string temp;
  // Only one create is planned to fail, so this also checks that the call gives up on EMFILE and
  // does not go on to another name.
  EXPECT_FALSE(pl::create_temp_file("/", "tmp", temp));
  EXPECT_EQ(pl::last_error(), pl::kErrTooManyOpenFiles);
}

}  // namespace
