// The engine's file layer: open flags, share flags and permissions, the
// handle table's limit, byte-range locks, seeking, the back-off factor and
// the injected failures of the test twin.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <cstdio>
#include <string>
#include <vector>

#include "backoff.h"
#include "engine_fixture.h"
#include "fileio.h"
#include "rdbtest/engine_twin.h"
#include "task.h"

using namespace rdb;

namespace {

// The callback is a plain function with no object to write to, so the messages are gathered here,
// separately for each thread.
thread_local std::vector<std::string> t_messages;
void Collect(const char* text) { t_messages.push_back(text); }

// Catches the engine's messages and gives each test a directory of its own. TearDown also runs
// after a failed ASSERT, so neither the callback nor a failure plan is carried into the next test.
// Some plans hold references to a test's local variables and must not be used after it.
class FileIoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    set_message_callback(Collect);
    t_messages.clear();
  }
  void TearDown() override {
    set_message_callback(nullptr);
    rdbtest::twin().clear_plan();
  }
  std::string Path(const std::string& name) { return dir_ / name; }
  kaltest::ScratchDir dir_;
};

TEST_F(FileIoTest, ArgumentsAreCheckedInOrder) {
  struct Case {
    int oflag, shflag, pmode;
    const char* message;
  };
  // The second row is wrong in all three arguments and the third in two, yet one message is
  // expected each time: flags are checked first, then sharing, then permissions. For flags and
  // permissions the message shows just the bits not accepted, so 0x1002 is reported as 1000 and
  // 0x280 as 200.
  const Case cases[] = {
      {0x0001, 0x40, 0x180, "ZVX_sopen: invalid oflag 1\n"},
      {0x1002, 0x30, 0x200, "ZVX_sopen: invalid oflag 1000\n"},
      {ZO_RDWR, 0x30, 0x200, "ZVX_sopen: invalid shflag 30\n"},
      {ZO_RDWR, 0x40, 0x280, "ZVX_sopen: invalid pmode 200\n"},
  };
  for (const Case& c : cases) {
    t_messages.clear();
    // Cleared so that the check after the call proves a refused argument leaves errno alone. It is
    // reported by the message and the -1 only.
    errno = 0;
    EXPECT_EQ(ZVX_sopen(Path("f").c_str(), c.oflag, c.shflag, c.pmode), -1);
    EXPECT_EQ(errno, 0);
    ASSERT_EQ(t_messages.size(), 1u);
    EXPECT_EQ(t_messages[0], c.message);
  }
  int h = ZVX_sopen(Path("f").c_str(), ZO_RDWR | ZO_CREAT, ZSH_SHARE_ALL, ZP_READ | ZP_WRITE);
  ASSERT_GE(h, 0);
  t_messages.clear();
  // Origins 0, 1 and 2 are the start, the current position and the end, so 3 is the first value
  // out of range.
  EXPECT_EQ(ZVX_lseek(h, 0, 3), -1);
  EXPECT_EQ(t_messages, std::vector<std::string>{"ZVX_lseek: invalid value origin 3\n"});
  EXPECT_EQ(ZVX_locking(h, 2, 1), -1);
  EXPECT_EQ(t_messages.back(), "ZVX_locking: invalid mode 2\n");
  EXPECT_EQ(ZVX_close(h), 0);
  // The first close gave the slot back, so the same number is no longer a valid handle.
  EXPECT_EQ(ZVX_close(h), -1);
  EXPECT_EQ(errno, EBADF);
}

TEST_F(FileIoTest, Dispositions) {
  const int rw = ZO_RDWR | ZO_BINARY;
  struct Case {
    const char* what;
    bool exists;
    int oflag;
    bool opens;
    int err;
  };
  // Truncation asks for an existing file and wins over ZO_CREAT: with both flags a missing file
  // gives ENOENT and is not created. The last member is looked at only in rows that are expected
  // to fail.
  const Case cases[] = {
      {"missing, no create", false, rw, false, ENOENT},
      {"missing, create", false, rw | ZO_CREAT, true, 0},
      {"existing, create", true, rw | ZO_CREAT, true, 0},
      {"existing, exclusive create", true, rw | ZO_CREAT | ZO_EXCL, false, EEXIST},
      {"missing, exclusive create", false, rw | ZO_CREAT | ZO_EXCL, true, 0},
      {"missing, truncate with create", false, rw | ZO_CREAT | ZO_TRUNC, false, ENOENT},
      {"existing, truncate", true, rw | ZO_TRUNC, true, 0},
  };
  int n = 0;
  for (const Case& c : cases) {
    // A new name for each row, so a file created by one row does not exist for the next.
    const std::string path = Path("d" + std::to_string(n++));
    if (c.exists) kaltest::WriteFile(path, "old");
    const int h = ZVX_sopen(path.c_str(), c.oflag, ZSH_SHARE_ALL, 0x180);
    EXPECT_EQ(h >= 0, c.opens) << c.what;
    if (h >= 0) {
      EXPECT_EQ(ZVX_close(h), 0);
      // Read back after the close; without the truncation the text "old" would still be there.
      if (c.oflag & ZO_TRUNC) {
        EXPECT_EQ(kaltest::ReadFile(path), "") << c.what;
      }
    } else {
      EXPECT_EQ(errno, c.err) << c.what;
    }
  }
}

TEST_F(FileIoTest, ReadWriteSeekAndReadOnlyOpens) {
  const std::string path = Path("rw");
  int h = ZVX_sopen(path.c_str(), ZO_RDWR | ZO_CREAT, ZSH_SHARE_ALL, 0x180);
  ASSERT_GE(h, 0);
  EXPECT_EQ(ZVX_write(h, "abcdef", 6), 6);
  // The write left the position at 6, so two back from there is 4, and the read of 8 bytes finds
  // only "ef". The zeroed buffer ends the string for the comparison.
  EXPECT_EQ(ZVX_lseek(h, -2, 1), 4);
  char buf[8] = {};
  EXPECT_EQ(ZVX_read(h, buf, 8), 2) << "short at the end of the file";
  EXPECT_STREQ(buf, "ef");
  EXPECT_EQ(ZVX_lseek(h, 0, 2), 6);
  EXPECT_EQ(ZVX_lseek(h, 1, 0), 1);
  EXPECT_EQ(ZVX_read(h, buf, 3), 3);
  EXPECT_EQ(std::string(buf, 3), "bcd");
  EXPECT_EQ(ZVX_flush(h), 0);
  EXPECT_EQ(ZVX_close(h), 0);

  // Without ZO_RDWR the file is opened for reading only, and the write below must fail although
  // the permissions argument is the same as before.
  h = ZVX_sopen(path.c_str(), ZO_BINARY, ZSH_SHARE_ALL, 0x180);
  ASSERT_GE(h, 0);
  EXPECT_EQ(ZVX_read(h, buf, 2), 2);
  EXPECT_EQ(ZVX_write(h, "x", 1), -1);
  EXPECT_EQ(ZVX_close(h), 0);
}

TEST_F(FileIoTest, SharingAndRangeLocks) {
  const std::string path = Path("shared");
  const int a = ZVX_sopen(path.c_str(), ZO_RDWR | ZO_CREAT, ZSH_SHARE_ALL, 0x180);
  const int b = ZVX_sopen(path.c_str(), ZO_RDWR, ZSH_SHARE_ALL, 0x180);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  // Two handles already have the file open, so an open that wants it for itself is refused.
  EXPECT_EQ(ZVX_sopen(path.c_str(), ZO_RDWR, ZSH_EXCLUSIVE, 0x180), -1);
  EXPECT_EQ(errno, EACCES);

  EXPECT_EQ(ZVX_lseek(a, 10, 0), 10);
  // A lock begins at the handle's current position, hence the seek before it. Five bytes from 10
  // cover 10 to 14, so the other handle fails at 12 and succeeds at 15.
  EXPECT_EQ(ZVX_locking(a, 1, 5), 0);
  EXPECT_EQ(ZVX_lseek(b, 12, 0), 12);
  EXPECT_EQ(ZVX_locking(b, 1, 1), -1) << "held through the other handle";
  EXPECT_EQ(errno, EACCES);
  EXPECT_EQ(ZVX_lseek(b, 15, 0), 15);
  EXPECT_EQ(ZVX_locking(b, 1, 1), 0) << "beyond the other range";
  // Mode 0 unlocks. Locking does not move the position, so this handle is still at 10 and releases
  // the same five bytes.
  EXPECT_EQ(ZVX_locking(a, 0, 5), 0);
  EXPECT_EQ(ZVX_lseek(b, 12, 0), 12);
  EXPECT_EQ(ZVX_locking(b, 1, 1), 0);
  EXPECT_EQ(ZVX_close(a), 0);
  EXPECT_EQ(ZVX_close(b), 0);
}

TEST_F(FileIoTest, HandleTableHas256Slots) {
  std::vector<int> handles;
  // Handles that are already open count towards the limit, so the loop fills only what is left.
  // The same file is opened each time: the table counts opens, not files.
  const int before = zvx_open_count();
  for (int i = before; i < kHandleTableSize; ++i) {
    const int h = ZVX_sopen(Path("many").c_str(), ZO_RDWR | ZO_CREAT, ZSH_SHARE_ALL, 0x180);
    ASSERT_GE(h, 0) << i;
    handles.push_back(h);
  }
  EXPECT_EQ(ZVX_sopen(Path("many").c_str(), ZO_RDWR, ZSH_SHARE_ALL, 0x180), -1);
  // Comparing the whole list also shows that none of the opens that succeeded left a message.
  EXPECT_EQ(t_messages, std::vector<std::string>{"ZVX_sopen: Handle table is full, (256) \n"});
  for (int h : handles) (void)ZVX_close(h);  // closing after a failure: that failure is the one returned
  EXPECT_EQ(zvx_open_count(), before);
}

TEST_F(FileIoTest, InjectedFailures) {
  const int h = ZVX_sopen(Path("f").c_str(), ZO_RDWR | ZO_CREAT, ZSH_SHARE_ALL, 0x180);
  ASSERT_GE(h, 0);
  // The observer is asked before an operation: 0 lets it go on, any other value becomes its errno.
  // The first write starts at offset 0 and passes, the second starts at 4 and fails.
  rdbtest::twin().observe([](pl::FileOp op, std::string_view, std::int64_t offset) {
    return op == pl::FileOp::kWrite && offset >= 4 ? ENOSPC : 0;
  });
  EXPECT_EQ(ZVX_write(h, "abcd", 4), 4);
  EXPECT_EQ(ZVX_write(h, "efgh", 4), -1);
  EXPECT_EQ(errno, ENOSPC);
  rdbtest::twin().observe(
      [](pl::FileOp op, std::string_view, std::int64_t) { return op == pl::FileOp::kSync ? EIO : 0; });
  EXPECT_EQ(ZVX_flush(h), -1);
  EXPECT_EQ(errno, EIO);
  rdbtest::twin().clear_plan();
  EXPECT_EQ(ZVX_close(h), 0);
  // The refused write left nothing behind, not even a part of its bytes.
  EXPECT_EQ(kaltest::ReadFile(Path("f")), "abcd");
}

// Syncs of several files: every file is synced once per call, whether the
// caller makes it (a cheap one) or a pool thread (a slow one, here a sync
// that takes a millisecond), and each failure is reported for its own file.
TEST_F(FileIoTest, ParallelSyncsMakeEachFileOnceAndReportEachFailure) {
  // The name decides what happens to a file: the prefix "slow" makes its sync sleep, and the
  // ending "1" makes it fail in round 2.
  const std::vector<std::string> names = {"slow0", "fast0", "slow1", "fast1", "slow2", "fast2"};
  std::vector<int> handles;
  for (const std::string& n : names) {
    handles.push_back(ZVX_sopen(Path(n).c_str(), ZO_RDWR | ZO_CREAT, ZSH_SHARE_ALL, 0x180));
    ASSERT_GE(handles.back(), 0);
  }
  std::mutex lock;
  std::map<std::string, int> synced;
  std::set<std::thread::id> threads;
  bool fail_ones = false;
  rdbtest::twin().observe([&](pl::FileOp op, std::string_view path, std::int64_t) {
    if (op != pl::FileOp::kSync) return 0;
    const std::string name(path.substr(path.find_last_of('/') + 1));
    // Sleeps before taking the lock; sleeping under it would make the syncs wait for one another.
    // The lock is needed because the observer may run on several threads at once.
    if (name.starts_with("slow")) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const std::lock_guard<std::mutex> lk(lock);
    ++synced[name];
    threads.insert(std::this_thread::get_id());
    return fail_ones && name.ends_with("1") ? EIO : 0;
  });
  for (int round = 1; round <= 3; ++round) {
    fail_ones = round == 2;
    synced.clear();
    // 9 is neither success nor failure, so an entry that file_sync_parallel did not fill in shows
    // up.
    std::vector<std::uint8_t> ok(handles.size(), 9);
    // Must not return before the last sync has ended, since the counts and results are read
    // straight afterwards without the lock.
    file_sync_parallel(handles, ok);
    for (std::size_t i = 0; i < names.size(); ++i) {
      EXPECT_EQ(synced[names[i]], 1) << names[i] << " in round " << round;
      // In round 2 slow1 and fast1 give 0 and the other four give 1. Round 3 expects success for
      // all six again, so a failure must not stick to a file.
      EXPECT_EQ(ok[i], fail_ones && names[i].ends_with("1") ? 0 : 1) << names[i] << " in round " << round;
    }
  }
  rdbtest::twin().clear_plan();
  EXPECT_GT(threads.size(), 1u) << "the slow syncs were handed to the pool";
  for (int h : handles) EXPECT_EQ(ZVX_close(h), 0);
}

// On a disk whose every sync flushes its whole cache, files whose pages
// only went over blocks a sync made durable ride with one sync: written
// back, then made durable by that sync's flush. A file that grew is synced
// itself, and a failed flush fails its riders too.
TEST_F(FileIoTest, FilesWrittenInPlaceRideWithOneSyncOfTheirDevice) {
  rdbtest::twin().set_device_flush(true);
  std::vector<int> handles;
  for (const char* n : {"a", "b", "c"}) {
    handles.push_back(ZVX_sopen(Path(n).c_str(), ZO_RDWR | ZO_CREAT, ZSH_SHARE_ALL, 0x180));
    ASSERT_GE(handles.back(), 0);
    ASSERT_EQ(ZVX_write(handles.back(), "0000", 4), 4);
    // Makes the first four bytes of each file durable, so that writing over them later needs no
    // new blocks.
    ASSERT_EQ(ZVX_flush(handles.back()), 0);
  }
  std::map<std::string, int> synced;
  bool fail_syncs = false;
  rdbtest::twin().observe([&](pl::FileOp op, std::string_view path, std::int64_t) {
    if (op != pl::FileOp::kSync) return 0;
    ++synced[std::string(path.substr(path.find_last_of('/') + 1))];
    return fail_syncs ? EIO : 0;
  });
  struct Round {
    const char* b_bytes;  // a and b are written over; c grows: its own sync
    bool fail;
    std::uint8_t ok;
  };
  // In the first round the one sync works and all three files are good. In the second it fails,
  // and the two files relying on it have to be reported as failed with it.
  for (const Round& r : {Round{"1111", false, 1}, Round{"2222", true, 0}}) {
    rdbtest::twin().set_journal(true);
    synced.clear();
    fail_syncs = r.fail;
    for (const int h : handles) ASSERT_EQ(ZVX_lseek(h, 0, 0), 0);
    ASSERT_EQ(ZVX_write(handles[0], r.b_bytes, 4), 4);
    ASSERT_EQ(ZVX_write(handles[1], r.b_bytes, 4), 4);
    // The third file is written at its end, so its size changes and it needs the sync of its own
    // on which the others ride.
    ASSERT_GT(ZVX_lseek(handles[2], 0, 2), 0);
    ASSERT_EQ(ZVX_write(handles[2], "cccc", 4), 4);
    std::vector<std::uint8_t> ok(handles.size(), 9);
    file_sync_parallel(handles, ok);
    EXPECT_EQ((std::vector<std::uint8_t>{r.ok, r.ok, r.ok}), ok) << r.b_bytes;
    // The whole map is compared: an entry for a or b would mean that it was synced separately.
    EXPECT_EQ(synced, (std::map<std::string, int>{{"c", 1}})) << r.b_bytes;
    // Whatever the failed flush left goes in a power loss: round one's bytes
    // are what stays.
    rdbtest::twin().power_loss_now();
    EXPECT_EQ(kaltest::ReadFile(Path("a")), "1111") << r.b_bytes;
    EXPECT_EQ(kaltest::ReadFile(Path("b")), "1111") << r.b_bytes;
    EXPECT_EQ(kaltest::ReadFile(Path("c")), "0000cccc") << r.b_bytes;
  }
  rdbtest::twin().clear_plan();
  rdbtest::twin().set_journal(false);
  rdbtest::twin().set_device_flush(false);
  for (int h : handles) EXPECT_EQ(ZVX_close(h), 0);
}

TEST(BackoffTest, FactorSettlesAndIsCapped) {
  // backoff_adjust takes no task and works on the calling thread's current one, so a task must be
  // open before it is called.
  rdbtest::Task t;
  TASK_CONTEXT* ctx = t.get()->context;
  EXPECT_DOUBLE_EQ(ctx->backoff, 0.01);
  backoff_adjust(true);
  EXPECT_DOUBLE_EQ(ctx->backoff, 0.005);
  ctx->backoff = 0.01;
  for (int i = 0; i < 20; ++i) backoff_adjust(false);
  // The value fits a growth of 1.3 per call: 0.01 * 1.3^20 is about 1.90. One more step would give
  // about 2.47, which the cap cuts to 2.0.
  EXPECT_NEAR(ctx->backoff, 1.90, 0.01);
  backoff_adjust(false);
  EXPECT_DOUBLE_EQ(ctx->backoff, 2.0);
  ctx->backoff = 0.001;
  backoff_sleep();  // one millisecond
  wait_ms(0);
}

}  // namespace
