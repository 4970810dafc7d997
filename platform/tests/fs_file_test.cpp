/*
 * Exercises pl::File and the whole-file helpers: opening, sharing, byte-range locks, large
 * offsets, text reading, replacement, temporary files and stdio streams. Shares and locks belong
 * to the open handle, so two File objects in one process can conflict just as two programs do.
 * Where a second process matters, a forked child opens the file itself and reports by exit code or
 * through a pipe. The fixture supplies a scratch drive and a fixed umask, which lets file modes be
 * compared exactly.
 */
#include <cstring>
#include <filesystem>
#include <set>
#include <string>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "kaltest/scratch.h"
#include "pl/error.h"
#include "pl/fs.h"
#include "pl/file_twin.h"

namespace {

namespace fs = std::filesystem;
using pl::Disposition;
using pl::File;

// The span only points at the caller's characters, so they must outlive the call that uses it.
// String literals do.
std::span<const std::byte> bytes(std::string_view s) { return std::as_bytes(std::span(s.data(), s.size())); }

// A failed stat yields 0xFFFF, which no real result can equal because the mask keeps values at or
// below 07777.
unsigned mode_of(const std::string& native) {
  struct stat st {};
  return ::stat(native.c_str(), &st) == 0 ? st.st_mode & 07777 : 0xFFFF;
}

// Runs `body` in a forked child and returns its exit code (the child must
// not touch gtest state).
template <typename F>
int in_child(F body) {
  // The child leaves through _exit, so it neither runs the exit handlers nor flushes the stdio
  // buffers it inherited from the test program.
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(body());
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child killed by a signal gives 128, so a crash is not taken for an exit code of 0.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

class Files : public ::testing::Test {
 protected:
  // With the umask fixed at 022, the modes of new files do not depend on who runs the tests.
  // TearDown restores the old mask even after a failed assertion or a test that changed it.
  void SetUp() override { old_umask_ = ::umask(022); }
  void TearDown() override { ::umask(old_umask_); }
  // The argument keeps its leading slash, so the same "/f" can be given to pl and to this
  // function.
  std::string native(const std::string& suite) const { return install_.drive() + suite; }

  kaltest::ScratchInstall install_;
  mode_t old_umask_ = 0;
};

TEST_F(Files, DispositionsAndArguments) {
  kaltest::WriteFile(native("/old"), "content");
  // The rows share /old and depend on their order: the row that truncates it must come after those
  // that expect "content". A null contents means there is nothing to read afterwards, as for a
  // missing file or the root directory.
  const struct {
    const char* path;
    std::uint32_t access, share;
    Disposition disp;
    std::uint32_t error;   // 0: the open succeeds
    const char* contents;  // afterwards
  } cases[] = {
      {"/old", pl::kRead, pl::kShareAll, Disposition::kOpenExisting, 0, "content"},
      {"/old", pl::kReadWrite, pl::kShareAll, Disposition::kOpenAlways, 0, "content"},
      {"/old", pl::kWrite, pl::kShareAll, Disposition::kCreateNew, pl::kErrFileExists, "content"},
      {"/missing", pl::kRead, pl::kShareAll, Disposition::kOpenExisting, pl::kErrFileNotFound, nullptr},
      {"/missing", pl::kWrite, pl::kShareAll, Disposition::kTruncateExisting, pl::kErrFileNotFound, nullptr},
      {"/nodir/f", pl::kWrite, pl::kShareAll, Disposition::kCreateAlways, pl::kErrFileNotFound, nullptr},
      {"/old", pl::kRead, pl::kShareAll, Disposition::kTruncateExisting, pl::kErrInvalidParameter, "content"},
      {"/old", 0, pl::kShareAll, Disposition::kOpenExisting, pl::kErrInvalidParameter, "content"},
      {"/old", pl::kRead, 4, Disposition::kOpenExisting, pl::kErrInvalidParameter, "content"},
      {"/", pl::kRead, pl::kShareAll, Disposition::kOpenExisting, pl::kErrAccessDenied, nullptr},
      {"/old", pl::kWrite, pl::kShareAll, Disposition::kTruncateExisting, 0, ""},
      {"/new1", pl::kWrite, pl::kShareAll, Disposition::kOpenAlways, 0, ""},
      {"/new2", pl::kWrite, pl::kShareAll, Disposition::kCreateNew, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " disposition " + std::to_string(static_cast<int>(c.disp)));
    // Rows that succeed expect error 0, so the code left by the previous row has to be cleared
    // first.
    pl::set_last_error(0);
    File f;
    EXPECT_EQ(f.open(c.path, c.access, c.share, c.disp), c.error == 0);
    EXPECT_EQ(pl::last_error(), c.error);
    if (c.contents) {
      EXPECT_EQ(kaltest::ReadFile(native(c.path)), c.contents);
    }
  }
  // Exact equality holds only if kModeData has no bits that the umask of 022 would remove.
  EXPECT_EQ(mode_of(native("/new1")), pl::kModeData);
  // The flags are fetched inside the lambda because its File, and with it the descriptor, is gone
  // once the lambda returns.
  const int flags = [&] {
    File f;
    EXPECT_TRUE(f.open("/new1", pl::kRead, pl::kShareAll, Disposition::kOpenExisting));
    return ::fcntl(f.fd(), F_GETFD);
  }();
  // With close-on-exec set, a program started by this process does not inherit the open file or
  // its share.
  EXPECT_TRUE(flags & FD_CLOEXEC);
}

TEST_F(Files, ShareModesInOneProcess) {
  kaltest::WriteFile(native("/f"), "held data");
  // A conflict needs kShareNone on at least one side, and it works in both directions. The last
  // row shows that partial shares do not exclude each other, although both handles open for
  // reading and writing.
  const struct {
    std::uint32_t first, second;
    bool second_opens;
  } cases[] = {
      {pl::kShareNone, pl::kShareNone, false}, {pl::kShareNone, pl::kShareAll, false},
      {pl::kShareAll, pl::kShareNone, false},  {pl::kShareAll, pl::kShareAll, true},
      {pl::kShareRead, pl::kShareWrite, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.first) + " then " + std::to_string(c.second));
    // Both handles go out of scope at the end of each round and give up their shares, so the next
    // row starts with a free file.
    File a, b;
    ASSERT_TRUE(a.open("/f", pl::kReadWrite, c.first, Disposition::kOpenExisting));
    EXPECT_EQ(b.open("/f", pl::kReadWrite, c.second, Disposition::kOpenExisting), c.second_opens);
    if (!c.second_opens) {
      EXPECT_EQ(pl::last_error(), pl::kErrSharingViolation);
      a.close();
      // The refused object is used again here: a failed open must leave it fit for another try.
      EXPECT_TRUE(b.open("/f", pl::kReadWrite, c.second, Disposition::kOpenExisting)) << "free once closed";
    }
  }
  // A refused open that would truncate leaves the holder's data alone.
  File holder, intruder;
  ASSERT_TRUE(holder.open("/f", pl::kReadWrite, pl::kShareNone, Disposition::kOpenExisting));
  // kCreateAlways empties an existing file, so the share has to be won before anything is
  // truncated.
  EXPECT_FALSE(intruder.open("/f", pl::kWrite, pl::kShareAll, Disposition::kCreateAlways));
  EXPECT_EQ(kaltest::ReadFile(native("/f")), "held data");
}

TEST_F(Files, RefusedExclusiveShareOfAFileJustClosedIsTriedAgainBriefly) {
  // The share lock refuses as many requests as planned, then asks flock.
  int g_refusals = 0;
  int g_lock_calls = 0;
  pl::FileTwin twin;
  // The observer decides the fate of each share request: 0 lets it go on, an error number makes it
  // fail. EWOULDBLOCK is what flock gives when another handle holds the lock.
  twin.observe([&](pl::FileOp op, std::string_view, std::int64_t) {
    if (op != pl::FileOp::kShare) return 0;
    ++g_lock_calls;
    if (g_refusals == 0) return 0;
    --g_refusals;
    return EWOULDBLOCK;
  });
  kaltest::WriteFile(native("/f"), "closed just now");
  kaltest::WriteFile(native("/g"), "never opened");
  // Files closed before may have had /g's inode number; closes of files that
  // live on push them out of the memory of recent closes.
  for (int i = 0; i < 32; ++i) {
    const std::string name = "/other" + std::to_string(i);
    kaltest::WriteFile(native(name), "");
    File other;
    ASSERT_TRUE(other.open(name, pl::kRead, pl::kShareNone, Disposition::kOpenExisting));
  }
  {
    // Opened and closed by this scope alone, so /f counts as just closed when the rows below
    // begin.
    File previous;
    ASSERT_TRUE(previous.open("/f", pl::kReadWrite, pl::kShareNone, Disposition::kOpenExisting));
  }
  // In the first row call one is refused and call two granted, which makes exactly 2 calls. In the
  // second, 1000 refusals outlast the retries, so the upper limit of 6 shows that the attempts
  // end.
  const struct {
    const char* path;
    std::uint32_t share;
    int refusals;
    bool opens;
    int min_calls, max_calls;
  } cases[] = {
      {"/f", pl::kShareNone, 1, true, 2, 2},      // the lingering refusal passes
      {"/f", pl::kShareNone, 1000, false, 2, 6},  // a share really held is refused, within bounds
      {"/g", pl::kShareNone, 1, false, 1, 1},     // not closed by us: refused at once
      {"/f", pl::kShareAll, 1, false, 1, 1},      // only an exclusive share waits
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " refused " + std::to_string(c.refusals) + " times");
    // Set anew for each row, because the row with 1000 refusals leaves most of them unused.
    g_refusals = c.refusals;
    g_lock_calls = 0;
    File f;
    EXPECT_EQ(f.open(c.path, pl::kReadWrite, c.share, Disposition::kOpenExisting), c.opens);
    if (!c.opens) {
      EXPECT_EQ(pl::last_error(), pl::kErrSharingViolation);
    }
    EXPECT_GE(g_lock_calls, c.min_calls);
    EXPECT_LE(g_lock_calls, c.max_calls);
  }
}

TEST_F(Files, ShareModesAcrossProcesses) {
  kaltest::WriteFile(native("/f"), "x");
  {
    File mine;
    ASSERT_TRUE(mine.open("/f", pl::kReadWrite, pl::kShareNone, Disposition::kOpenExisting));
    // The child inherits the parent's descriptor, but its own open creates a separate handle and
    // must be refused. Its exit closes just its copy, so the parent's share lives on.
    EXPECT_EQ(in_child([] {
                File f;
                return !f.open("/f", pl::kRead, pl::kShareAll, Disposition::kOpenExisting) &&
                               pl::last_error() == pl::kErrSharingViolation
                           ? 0
                           : 1;
              }),
              0);
  }
  // The child holds the file alone until it exits; its share goes with it.
  int to_parent[2], to_child[2];
  // One pipe tells the parent that the child has the file, the other tells the child to finish.
  // Without the first, the parent could try its open before the child had taken its share.
  ASSERT_EQ(::pipe(to_parent), 0);
  ASSERT_EQ(::pipe(to_child), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    File f;
    char c = f.open("/f", pl::kReadWrite, pl::kShareNone, Disposition::kOpenExisting) ? 'y' : 'n';
    // The read blocks until the parent sends its byte, and the file stays held all that time.
    if (::write(to_parent[1], &c, 1) != 1 || ::read(to_child[0], &c, 1) != 1) ::_exit(1);
    ::_exit(0);
  }
  char c = 0;
  ASSERT_EQ(::read(to_parent[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  File f;
  EXPECT_FALSE(f.open("/f", pl::kRead, pl::kShareAll, Disposition::kOpenExisting));
  EXPECT_EQ(pl::last_error(), pl::kErrSharingViolation);
  ASSERT_EQ(::write(to_child[1], "g", 1), 1);
  // Waiting for the child to end comes before the next open, since its share is dropped when its
  // descriptors close at exit.
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(f.open("/f", pl::kRead, pl::kShareAll, Disposition::kOpenExisting));
  for (int fd : {to_parent[0], to_parent[1], to_child[0], to_child[1]}) ::close(fd);
}

TEST_F(Files, ByteRangeLocksBelongToTheHandle) {
  // An offset cut to 32 bits would turn 5 GiB into 1 GiB, so locks kept here show that the full
  // width is used.
  constexpr std::uint64_t k5G = 5ULL << 30;
  File a, b;
  ASSERT_TRUE(a.open("/db", pl::kReadWrite, pl::kShareAll, Disposition::kOpenAlways));
  ASSERT_TRUE(b.open("/db", pl::kReadWrite, pl::kShareAll, Disposition::kOpenExisting));
  ASSERT_TRUE(a.lock(100, 10, true));
  ASSERT_TRUE(a.lock(0, 10, false));
  ASSERT_TRUE(a.lock(k5G, 1, true));
  // Handle a holds bytes 100 to 109 exclusively, 0 to 9 shared, and the byte at 5 GiB exclusively.
  // Offset 90 with length 11 ends on byte 100 and is refused, while 110 starts just past the range
  // and is granted. Shared locks coexist at 0, but an exclusive one on byte 5 is refused.
  const struct {
    std::uint64_t offset, length;
    bool exclusive, granted;
  } cases[] = {
      {105, 1, true, false}, {105, 1, false, false}, {90, 11, false, false}, {110, 5, true, true},
      {0, 10, false, true},  {5, 1, true, false},    {k5G, 1, false, false}, {k5G + 1, 1, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.offset) + "+" + std::to_string(c.length));
    EXPECT_EQ(b.lock(c.offset, c.length, c.exclusive), c.granted);
    if (c.granted) {
      // Given back at once, so that later rows meet the locks of a and nothing else.
      EXPECT_TRUE(b.unlock(c.offset, c.length));
    } else {
      EXPECT_EQ(pl::last_error(), pl::kErrLockViolation);
    }
  }
  ASSERT_TRUE(a.unlock(100, 10));
  EXPECT_TRUE(b.lock(100, 10, true));
  a.close();
  EXPECT_TRUE(b.lock(0, 10, true)) << "closing a handle drops its locks";
  EXPECT_TRUE(b.lock(k5G, 1, true));
  // The end of this range does not fit in 64 bits: the start is 5 below the largest value and 10
  // is added, which wraps round to 4.
  EXPECT_FALSE(b.lock(~0ULL - 5, 10, true));
  EXPECT_EQ(pl::last_error(), pl::kErrInvalidParameter);
}

// A waiting lock blocks while another handle holds the byte and is granted
// once that handle gives it back (here by dying with it: a thread of the
// same process could not hold an open-file-description lock for us).
TEST_F(Files, AWaitingLockIsGrantedWhenTheHolderLetsGo) {
  File a;
  ASSERT_TRUE(a.open("/db", pl::kReadWrite, pl::kShareAll, Disposition::kOpenAlways));
  int up[2];
  ASSERT_EQ(::pipe(up), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(up[0]);
    // Opened after the fork on purpose. The inherited a shares its open file description with the
    // parent, so a lock taken through it would not conflict.
    File c;
    const char ok = c.open("/db", pl::kReadWrite, pl::kShareAll, Disposition::kOpenExisting) && c.lock(0, 1, true);
    if (::write(up[1], &ok, 1) != 1) ::_exit(2);
    for (;;) ::pause();
  }
  ::close(up[1]);
  char ok = 0;
  // The parent has closed its write end, so a child that dies early makes this read return 0
  // instead of hanging.
  ASSERT_EQ(::read(up[0], &ok, 1), 1);
  ::close(up[0]);
  ASSERT_EQ(ok, 1);
  // A refusal here proves that the child really holds the byte before the waiting call is tried.
  EXPECT_FALSE(a.lock(0, 1, true));
  ::kill(pid, SIGKILL);
  // Called before the child is reaped, so the byte may still be held and the call may have to
  // wait.
  EXPECT_TRUE(a.lock_wait(0, 1)) << "granted once the holder is gone";
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(a.lock_wait(0, 1)) << "a handle's own lock never blocks it";
}

TEST_F(Files, OffsetsBeyondFourGiB) {
  constexpr std::uint64_t kFar = (5ULL << 30) + 3;
  File f;
  ASSERT_TRUE(f.open("/sparse", pl::kReadWrite, pl::kShareNone, Disposition::kCreateNew));
  // Writing far beyond the end of an empty file leaves a hole, which reads as zero bytes. The size
  // becomes 5 GiB + 3 + 4.
  ASSERT_TRUE(f.write_at(kFar, bytes("tail")));
  ASSERT_TRUE(f.write_at(0, bytes("head")));
  std::uint64_t size = 0;
  ASSERT_TRUE(f.size(&size));
  EXPECT_EQ(size, kFar + 4);

  char buf[16] = {};
  std::size_t done = 99;
  // Starts 2 bytes before the tail: two zeros from the hole and four letters make 6, though the
  // buffer has room for 16.
  ASSERT_TRUE(f.read_at(kFar - 2, std::as_writable_bytes(std::span(buf)), &done));
  EXPECT_EQ(done, 6u) << "short only at end of file";
  // The explicit length is needed because a plain C string would end at the first zero byte.
  EXPECT_EQ(std::string(buf, done), std::string("\0\0tail", 6));

  // Sequential calls continue from the position that seek set.
  ASSERT_TRUE(f.seek(kFar));
  ASSERT_TRUE(f.write(bytes("TA")));
  // The write moved the position past "TA", so it has to be set back to read the tail from its
  // start.
  ASSERT_TRUE(f.seek(kFar));
  ASSERT_TRUE(f.read(std::as_writable_bytes(std::span(buf)), &done));
  EXPECT_EQ(std::string(buf, done), "TAil");
  ASSERT_TRUE(f.truncate(4));
  ASSERT_TRUE(f.sync());
  ASSERT_TRUE(f.size(&size));
  EXPECT_EQ(size, 4u);
}

TEST_F(Files, ReadTextFileFoldsLineEndsAndStopsAtControlZ) {
  // A CR is dropped only directly before LF, so "x\r\r\ny" keeps its first CR. Text ends before
  // the first 0x1A byte, and a CR standing before that byte stays. The literal is split after \x1a
  // because the a and f of "after" are hex digits and would join the escape.
  const struct {
    std::string raw, text;
  } cases[] = {
      {"a\r\nb\n", "a\nb\n"},
      {"lone\rcr\r", "lone\rcr\r"},
      {"x\r\r\ny", "x\r\ny"},
      {std::string("nul\0in\r\n", 8), std::string("nul\0in\n", 7)},
      {"before\r\x1a"
       "after\r\n",
       "before\r"},
      {"\x1a", ""},
  };
  for (const auto& c : cases) {
    kaltest::WriteFile(native("/t.ini"), c.raw);
    std::string out;
    ASSERT_TRUE(pl::read_text_file("/t.ini", out));
    EXPECT_EQ(out, c.text);
  }
  std::string out = "kept";
  EXPECT_FALSE(pl::read_text_file("/absent.ini", out));
  EXPECT_EQ(pl::last_error(), pl::kErrFileNotFound);
  // A failed read must leave the caller's string as it was.
  EXPECT_EQ(out, "kept");
}

TEST_F(Files, ReplaceFileIsAllOrNothing) {
  fs::create_directories(native("/d"));
  kaltest::WriteFile(native("/d/conf"), "old contents");
  ASSERT_TRUE(pl::replace_file("/d/conf", "new", pl::kModePrivate));
  EXPECT_EQ(kaltest::ReadFile(native("/d/conf")), "new");
  EXPECT_EQ(mode_of(native("/d/conf")), pl::kModePrivate);

  // A write that fails half-way (the file size limit) leaves the old file
  // whole and no temporary file behind.
  EXPECT_EQ(in_child([] {
              ::signal(SIGXFSZ, SIG_IGN);
              rlimit lim{};
              ::getrlimit(RLIMIT_FSIZE, &lim);
              // At most 2 of the 24 new bytes can be written.
              lim.rlim_cur = 2;
              ::setrlimit(RLIMIT_FSIZE, &lim);
              return pl::replace_file("/d/conf", "much longer new contents") ? 1 : 0;
            }),
            0);
  EXPECT_EQ(kaltest::ReadFile(native("/d/conf")), "new");
  // Counts the directory entries: conf must be the only one, so a forgotten temporary file would
  // make it 2.
  EXPECT_EQ(std::distance(fs::directory_iterator(native("/d")), fs::directory_iterator()), 1);

  EXPECT_FALSE(pl::replace_file("/missing/conf", "x"));
  // A path that ends in a slash names no file to replace.
  EXPECT_FALSE(pl::replace_file("/d/", "x"));
  EXPECT_EQ(pl::last_error(), pl::kErrInvalidName);
  EXPECT_TRUE(pl::sync_dir("/d"));
  EXPECT_FALSE(pl::sync_dir("/missing"));
}

// The umask is cleared before the loop, so the private mode must come from the call itself and not
// from the mask.
TEST_F(Files, TempFilesAreNewAndPrivate) {
  fs::create_directories(native("/tmp"));
  ::umask(0);
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    std::string path;
    ASSERT_TRUE(pl::create_temp_file("\\tmp", "kal", path));
    // The returned path keeps the caller's spelling of the directory and joins the name with a
    // slash. rfind at position 0 acts as a starts-with check.
    EXPECT_EQ(path.rfind("\\tmp/kal", 0), 0u) << path;
    // Dropping 5 characters removes "\tmp/" and leaves the bare file name.
    EXPECT_EQ(mode_of(native("/tmp/" + path.substr(5))), pl::kModePrivate);
    seen.insert(path);
  }
  // The files are not deleted between rounds, so each call had to find a name not yet in use.
  EXPECT_EQ(seen.size(), 20u);
  std::string path = "kept";
  // A prefix with a separator could place the file outside the requested directory, so it is
  // refused.
  EXPECT_FALSE(pl::create_temp_file("/tmp", "../x", path));
  EXPECT_EQ(pl::last_error(), pl::kErrInvalidName);
  EXPECT_FALSE(pl::create_temp_file("/absent", "kal", path));
  EXPECT_EQ(path, "kept");
}

TEST_F(Files, FopenNative) {
  std::FILE* w = pl::fopen_native("/s.txt", "w");
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(::fcntl(::fileno(w), F_GETFD) & FD_CLOEXEC);
  std::fputs("line\n", w);
  // Closing flushes the buffered line to disk, which the later append and read depend on.
  std::fclose(w);
  EXPECT_EQ(mode_of(native("/s.txt")), pl::kModeData);
  // The x in the mode asks for a new file only, so an existing one is an error and keeps its
  // contents.
  EXPECT_EQ(pl::fopen_native("/s.txt", "wx"), nullptr);
  EXPECT_EQ(pl::last_error(), pl::kErrFileExists);
  EXPECT_EQ(pl::fopen_native("/s.txt", "q"), nullptr);
  EXPECT_EQ(pl::last_error(), pl::kErrInvalidParameter);

  std::FILE* a = pl::fopen_native("/s.txt", "ab");
  ASSERT_NE(a, nullptr);
  std::fputs("more\n", a);
  std::fclose(a);
  std::FILE* r = pl::fopen_native("/s.txt", "rt");
  ASSERT_NE(r, nullptr);
  char buf[32] = {};
  // Two lines of 5 bytes each: the append kept the first one. The zeroed buffer also ends the
  // string for the comparison below.
  EXPECT_EQ(std::fread(buf, 1, sizeof buf, r), 10u);
  std::fclose(r);
  EXPECT_STREQ(buf, "line\nmore\n");
}

}  // namespace
