// The transaction log: its bytes after a spilling transaction, pages read back
// from it, the commit's finish and apply, the layout arithmetic, and I/O
// failures injected through the file layer's twin.
//
// The log layer is driven directly: a transaction here is the log laid out by
// log_begin and an id in the task, and a commit is the page flush, log_finish,
// the commit-apply mark, log_apply and the flush into the database files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "dio.h"
#include "engine_fixture.h"
#include "fileio.h"
#include "rdbtest/engine_twin.h"
#include "task.h"
#include "txlog.h"

using namespace rdb;

namespace {

using rdbtest::t_reported;
using rdbtest::Task;

constexpr std::int32_t kA = 0, kB = 1;
constexpr std::int32_t kSlot = 10;
constexpr const char* kLogName = "\\db\\orvia.log";

DB_ADDRESS A(std::uint32_t slot) { return slot; }
DB_ADDRESS B(std::uint32_t slot) { return (1u << 24) | slot; }

class TxLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rdbtest::WriteDictionary(inst_, "/db/tx.dbd", kaltest::ReadFile(rdbtest::DataPath("txlog.schema")));
    ASSERT_EQ(d_setpages(5, 3, &t_), 0);
    ASSERT_EQ(d_dblog("\\db\\", &t_), 0);
    ASSERT_EQ(d_dbtaf("\\db\\", &t_), 0);
    ASSERT_EQ(d_open("\\db\\tx", "o", &t_), 0);
    ASSERT_EQ(d_initialize(&t_, 0), 0);
    // Slot s holds the byte s: a.dat slots 1-13 (pages 1-3), b.dat 1-3.
    for (std::uint32_t s = 1; s <= 13; ++s) {
      ASSERT_EQ(Alloc(kA), static_cast<std::int32_t>(s));
      Fill(A(s), static_cast<int>(s));
    }
    for (std::uint32_t s = 1; s <= 3; ++s) {
      ASSERT_EQ(Alloc(kB), static_cast<std::int32_t>(s));
      Fill(B(s), static_cast<int>(s));
    }
    // Reopened with an empty cache, so that what is evicted follows from the
    // steps of the test alone.
    ASSERT_EQ(d_close(&t_), 0);
    ASSERT_EQ(d_open("\\db\\tx", "o", &t_), 0);
    ctx_ = t_.get()->context;
  }
  void TearDown() override { rdbtest::twin().clear_plan(); }

  std::int32_t Alloc(std::int32_t file) {
    std::int32_t n = -1;
    EXPECT_EQ(dio_alloc_slot(file, &n), 0);
    return n;
  }
  DB_STATUS TryFill(DB_ADDRESS addr, int byte) {
    std::byte slot[kSlot];
    std::memset(slot, byte, sizeof slot);
    return dio_write_slot(addr, slot, false);
  }
  void Fill(DB_ADDRESS addr, int byte) { ASSERT_EQ(TryFill(addr, byte), 0) << std::hex << addr; }
  // The first byte of a slot as the task sees it.
  int Peek(DB_ADDRESS addr) {
    std::byte* slot = nullptr;
    EXPECT_EQ(dio_read_slot(addr, false, &slot), 0);
    return slot ? static_cast<int>(slot[0]) : -1;
  }
  void Begin() {
    ASSERT_EQ(log_begin(), 0);
    ctx_->transaction_id = "t";
  }
  DB_STATUS Commit() {
    DB_STATUS st = 0;
    if (ctx_->options & OPT_TRLOGGING) {
      st = dio_flush_all(false);
      if (st == 0) st = log_finish();
      if (st != 0) return st;
    }
    ctx_->commit_phase = 1;
    if (ctx_->log_spilled) st = log_apply();
    if (st == 0) st = dio_flush_all(false);
    if (st != 0) return st;
    ctx_->commit_phase = 0;
    ctx_->transaction_id.clear();
    log_close_file();
    return 0;
  }
  // The transaction of the fixture: five changed pages fill the cache, page 4
  // of a.dat (beyond the extent) evicts page 1, page 1 read back from the log
  // evicts page 2.
  void Spill() {
    Begin();
    Fill(A(1), 0x11);
    Fill(A(7), 0x17);
    Fill(A(13), 0x1D);
    Fill(B(1), 0xC1);
    Fill(B(3), 0xC3);
    for (int i = 14; i <= 19; ++i) ASSERT_EQ(Alloc(kA), i);
    Fill(A(19), 0x23);
    Fill(A(2), 0x12);
    Fill(B(2), 0xC2);
  }
  std::string File(const std::string& name) { return kaltest::ReadFile(inst_.drive() + "/db/" + name); }
  // Slot s of a data file as stored on disk (its first byte).
  int OnDisk(const std::string& name, std::int32_t page_size, std::int32_t per_page, std::int32_t slot) {
    const std::string bytes = File(name);
    const std::size_t at = static_cast<std::size_t>((slot - 1) / per_page + 1) * page_size + 4 +
                           static_cast<std::size_t>((slot - 1) % per_page) * kSlot;
    return at < bytes.size() ? static_cast<unsigned char>(bytes[at]) : -1;
  }

  kaltest::ScratchInstall inst_;
  Task t_;
  TASK_CONTEXT* ctx_ = nullptr;
};

TEST_F(TxLogTest, SpilledTransactionLogMatchesFixture) {
  Spill();
  EXPECT_TRUE(ctx_->log_spilled);
  ASSERT_EQ(dio_flush_all(false), 0);
  ASSERT_EQ(log_finish(), 0);
  EXPECT_TRUE(
      rdbtest::MatchesFixture(File("orvia.log"), rdbtest::ReadFixture(rdbtest::DataPath("txlog_spill.hex"))));
}

// What the commit point relies on survives a power loss right after the
// finish: the whole log, and the page written beyond the extent.
TEST_F(TxLogTest, FinishedLogAndNewPagesSurvivePowerLoss) {
  rdbtest::twin().set_journal(true);
  Spill();
  ASSERT_EQ(dio_flush_all(false), 0);
  ASSERT_EQ(log_finish(), 0);
  rdbtest::twin().power_loss_now();
  rdbtest::twin().set_journal(false);
  EXPECT_TRUE(
      rdbtest::MatchesFixture(File("orvia.log"), rdbtest::ReadFixture(rdbtest::DataPath("txlog_spill.hex"))));
  EXPECT_EQ(OnDisk("a.dat", 64, 6, 19), 0x23);
}

// A file the transaction did not change is listed without an area, so that
// neither the finish nor a replay spends a write on it; the changed file's
// page still reaches its file at the apply.
TEST_F(TxLogTest, AFileTheTransactionLeftAloneIsListedWithoutAnArea) {
  Begin();
  Fill(B(2), 0xB2);
  ASSERT_EQ(dio_flush_all(false), 0);
  ASSERT_EQ(log_finish(), 0);
  const std::string log = File("orvia.log");
  auto area = [&](std::int32_t file) {
    const std::size_t at =
        static_cast<std::size_t>(ctx_->log_dir_pos) + static_cast<std::size_t>(file) * kLogDirRecordSize + 4;
    return at + 4 <= log.size() ? get_i32(reinterpret_cast<const std::byte*>(log.data()) + at) : -1;
  };
  EXPECT_EQ(area(kA), 0);
  EXPECT_NE(ctx_->log_files[kA].area, 0) << "laid out at the begin, as every file of a one-user open";
  EXPECT_EQ(area(kB), ctx_->log_files[kB].area);
  ctx_->commit_phase = 1;
  ASSERT_EQ(log_apply(), 0);
  ASSERT_EQ(dio_flush_all(false), 0);
  ctx_->commit_phase = 0;
  EXPECT_EQ(OnDisk("b.dat", 32, 2, 2), 0xB2);
  EXPECT_EQ(OnDisk("a.dat", 64, 6, 1), 1);
}

TEST_F(TxLogTest, SpilledPagesAreReadBackFromTheLogAndReachTheFilesAtCommit) {
  Spill();
  std::int32_t pos = -1;
  const struct {
    std::int32_t file, page, position;
  } lookups[] = {{kA, 1, 2208}, {kA, 2, 2272}, {kA, 3, 0}, {kA, 4, 0}, {kB, 1, 0}, {kA, 0, 0}};
  for (const auto& l : lookups) {
    ASSERT_EQ(log_find_page(static_cast<std::int16_t>(l.file), l.page, &pos), 0);
    EXPECT_EQ(pos, l.position) << l.file << ":" << l.page;
  }
  // Evicted, its change lives only in the log; the database file is untouched.
  EXPECT_EQ(Peek(A(7)), 0x17);
  EXPECT_EQ(OnDisk("a.dat", 64, 6, 7), 0x07);
  // The commit's flush sends a page beyond the extent straight to its file.
  ASSERT_EQ(dio_flush_all(false), 0);
  EXPECT_EQ(OnDisk("a.dat", 64, 6, 19), 0x23);
  EXPECT_EQ(OnDisk("a.dat", 64, 6, 1), 0x01);

  ASSERT_EQ(Commit(), 0);
  const struct {
    const char* file;
    std::int32_t page_size, per_page, slot, byte;
  } expected[] = {{"a.dat", 64, 6, 1, 0x11},  {"a.dat", 64, 6, 2, 0x12}, {"a.dat", 64, 6, 3, 0x03},
                  {"a.dat", 64, 6, 7, 0x17},  {"a.dat", 64, 6, 8, 0x08}, {"a.dat", 64, 6, 13, 0x1D},
                  {"a.dat", 64, 6, 19, 0x23}, {"b.dat", 32, 2, 1, 0xC1}, {"b.dat", 32, 2, 2, 0xC2},
                  {"b.dat", 32, 2, 3, 0xC3}};
  for (const auto& e : expected)
    EXPECT_EQ(OnDisk(e.file, e.page_size, e.per_page, e.slot), e.byte) << e.file << e.slot;
  EXPECT_EQ(get_i32(reinterpret_cast<const std::byte*>(File("a.dat").data()) + 4), 20) << "next free slot";
}

TEST_F(TxLogTest, TransactionThatFitsTheCacheDoesNotSpill) {
  Begin();
  Fill(A(1), 0x21);
  Fill(B(3), 0x22);
  ASSERT_EQ(dio_flush_all(false), 0);
  EXPECT_FALSE(ctx_->log_spilled);
  // Logged for the commit, the pages stay changed until the log is listed.
  EXPECT_EQ(OnDisk("a.dat", 64, 6, 1), 0x01);
  std::int32_t pos = 0;
  ASSERT_EQ(log_find_page(kA, 1, &pos), 0);
  EXPECT_EQ(pos, 2208);
  ASSERT_EQ(log_finish(), 0);
  ctx_->commit_phase = 1;
  ASSERT_EQ(dio_flush_all(false), 0);
  EXPECT_EQ(OnDisk("a.dat", 64, 6, 1), 0x21);
  EXPECT_EQ(OnDisk("b.dat", 32, 2, 3), 0x22);
}

// Everything written before the commit point is on disk by then: each file
// written during the transaction is synced after its last write and before
// log_finish returns.
TEST_F(TxLogTest, EveryWriteIsSyncedBeforeTheLogIsFinished) {
  struct Op {
    pl::FileOp op;
    std::string name;
  };
  std::vector<Op> ops;
  rdbtest::twin().observe([&](pl::FileOp op, std::string_view name, std::int64_t) {
    ops.push_back({op, std::string(name)});
    return 0;
  });
  Spill();
  ASSERT_EQ(dio_flush_all(false), 0);
  ASSERT_EQ(log_finish(), 0);
  rdbtest::twin().clear_plan();
  std::vector<std::string> written;
  for (std::size_t i = 0; i < ops.size(); ++i) {
    if (ops[i].op != pl::FileOp::kWrite) continue;
    bool synced = false;
    for (std::size_t k = i + 1; k < ops.size() && !synced; ++k) {
      synced = ops[k].op == pl::FileOp::kSync && ops[k].name == ops[i].name;
    }
    EXPECT_TRUE(synced) << "write " << i << " to " << ops[i].name << " never synced";
    written.push_back(ops[i].name);
  }
  EXPECT_NE(std::find(written.begin(), written.end(), "\\db\\a.dat"), written.end())
      << "the page beyond the extent was written to its file";
}

TEST_F(TxLogTest, LayoutFollowsFileCountsAndExtents) {
  ASSERT_EQ(d_close(&t_), 0);
  rdbtest::WriteDictionary(inst_, "/db/three.dbd",
                           "page 64\n"
                           "file data a.dat\nfile key k.key\nfile data c.dat page 16 slots 1\n"
                           "record thing in a.dat\n  field v long unique key in k.key\n"
                           "record one in c.dat\n  field x long\n");
  ASSERT_EQ(d_open("\\db\\three", "o", &t_), 0);
  ASSERT_EQ(d_initialize(&t_, 0), 0);
  ctx_ = t_.get()->context;
  EXPECT_EQ(ctx_->log_dir_pos, 152);
  EXPECT_EQ(ctx_->log_area_pos, 191);
  // c.dat holds 300 records, one per page.
  ctx_->pg0[2] = PageZeroEntry{0, 301, 1, false, 301};
  ASSERT_EQ(log_begin(), 0);
  const LogFileState& a = ctx_->log_files[0];
  const LogFileState& k = ctx_->log_files[1];
  const LogFileState& c = ctx_->log_files[2];
  EXPECT_EQ(a.extent, 1) << "an empty data file still has its first page";
  EXPECT_EQ(a.area, 191);
  EXPECT_EQ(k.area - a.area, 4 + 1024 + 12);
  EXPECT_EQ(k.extent, dio_next_slot(1) - 1);
  EXPECT_EQ(c.extent, 300);
  EXPECT_EQ(c.bitmap.size(), 1u);
  EXPECT_EQ(ctx_->log_end - c.area, 4 + 2048 + 12);
  EXPECT_EQ(log_extent(2), 300);
}

TEST_F(TxLogTest, ReadonlyRefusesLogWrites) {
  Begin();
  Fill(A(1), 0x31);
  ctx_->options |= OPT_READONLY;
  t_reported.clear();
  EXPECT_EQ(log_write_pg0(kA), DBE_READONLY);
  EXPECT_EQ(log_finish(), DBE_READONLY);
  EXPECT_EQ(log_apply(), DBE_READONLY);
  EXPECT_EQ(t_reported, (std::vector<std::int32_t>{DBE_READONLY, DBE_READONLY, DBE_READONLY}));
  ctx_->options &= ~OPT_READONLY;
}

// Index pages of a transaction committed without the write-ahead log stay
// changed in the log-index cache; the next transaction must not write them
// back over its own layout.
TEST_F(TxLogTest, BeginForgetsIndexPagesOfTheLastTransaction) {
  ctx_->options &= ~OPT_TRLOGGING;
  Spill();
  ASSERT_EQ(Commit(), 0);
  bool changed_left = false;
  for (const PageSlot& s : ctx_->cache->index.ring) changed_left |= s.owner == ctx_ && s.changed;
  ASSERT_TRUE(changed_left) << "the scenario leaves a changed index page";
  ASSERT_EQ(log_begin(), 0);
  for (const PageSlot& s : ctx_->cache->index.ring) EXPECT_FALSE(s.owner == ctx_ && s.file >= 0);
}

// Page offsets pass 4 GiB (a sparse file): slot 3000000 of a file with one
// 1024-byte page per slot goes through the log and back into its file.
TEST_F(TxLogTest, PagesBeyondFourGigabytesRoundTrip) {
  ASSERT_EQ(d_close(&t_), 0);
  rdbtest::WriteDictionary(inst_, "/db/big.dbd",
                           "page 1024\nfile data big.dat slots 1\nrecord r in big.dat\n  field v long\n");
  ASSERT_EQ(d_open("\\db\\big", "o", &t_), 0);
  ASSERT_EQ(d_initialize(&t_, 0), 0);
  ctx_ = t_.get()->context;
  constexpr std::int32_t kFar = 4200000;
  ctx_->pg0[0] = PageZeroEntry{0, kFar + 1, 1, true, kFar + 1};
  Begin();
  Fill(A(kFar), 0x5A);
  ASSERT_EQ(dio_flush_all(false), 0);
  std::int32_t pos = 0;
  ASSERT_EQ(log_find_page(0, kFar, &pos), 0);
  EXPECT_GT(pos, 0) << "within the extent: logged";
  ASSERT_EQ(Commit(), 0);
  std::ifstream in(inst_.drive() + "/db/big.dat", std::ios::binary);
  in.seekg(static_cast<std::streamoff>(kFar) * 1024 + 4);
  char byte = 0;
  ASSERT_TRUE(in.get(byte));
  EXPECT_EQ(static_cast<unsigned char>(byte), 0x5A);
}

// Log positions are stored in 32 bits: a log that would pass them refuses the
// page, which stays changed in the cache.
TEST_F(TxLogTest, LogPositionsStayWithin32Bits) {
  Begin();
  Fill(A(1), 0x11);
  ctx_->log_end = std::numeric_limits<std::int32_t>::max() - 32;
  t_reported.clear();
  EXPECT_EQ(dio_flush_all(false), DBE_LOG_IO);
  EXPECT_EQ(t_reported, std::vector<std::int32_t>{DBE_LOG_IO});
  std::int32_t pos = -1;
  ASSERT_EQ(log_find_page(kA, 1, &pos), 0);
  EXPECT_EQ(pos, 0);
  EXPECT_EQ(Peek(A(1)), 0x11);
}

// ---- failures of the file layer

TEST_F(TxLogTest, LogCannotBeCreated) {
  rdbtest::twin().observe([](pl::FileOp op, std::string_view name, std::int64_t) {
    return (op == pl::FileOp::kOpen || op == pl::FileOp::kCreate) && name == kLogName ? EACCES : 0;
  });
  EXPECT_EQ(log_begin(), DBE_TAF_OPEN);
}

// An image whose write failed has no index entry, so the page must not keep
// the position either: evicted again later, it is logged afresh and found.
TEST_F(TxLogTest, FailedImageWriteLeavesThePageRecoverable) {
  Begin();
  Fill(A(1), 0x11);
  Fill(A(7), 0x17);
  Fill(A(13), 0x1D);
  Fill(B(1), 0xC1);
  Fill(B(3), 0xC3);
  rdbtest::twin().observe([](pl::FileOp op, std::string_view name, std::int64_t offset) {
    return op == pl::FileOp::kWrite && name == kLogName && offset == 2208 ? ENOSPC : 0;
  });
  t_reported.clear();
  EXPECT_EQ(TryFill(A(19), 0x23), DBE_DISK_FULL);
  EXPECT_EQ(t_reported, std::vector<std::int32_t>{DBE_DISK_FULL});
  rdbtest::twin().clear_plan();
  Fill(A(19), 0x23);
  // Cycle the cache until page 1 of a.dat has left it, then bring it back.
  Fill(B(2), 0xC2);
  Fill(A(8), 0x18);
  Fill(A(14), 0x24);
  EXPECT_EQ(Peek(B(3)), 0xC3);
  std::int32_t pos = 0;
  ASSERT_EQ(log_find_page(kA, 1, &pos), 0);
  EXPECT_GT(pos, 0);
  EXPECT_EQ(Peek(A(1)), 0x11);
  ASSERT_EQ(dio_flush_all(false), 0);
  ASSERT_EQ(log_finish(), 0);
  // Every page of the extent changed in the transaction is in the log.
  const std::string log = File("orvia.log");
  const struct {
    std::int32_t file, page, size, byte;
  } pages[] = {{kA, 1, 64, 0x11}, {kA, 2, 64, 0x17}, {kA, 3, 64, 0x1D}, {kB, 1, 32, 0xC1}, {kB, 2, 32, 0xC3}};
  for (const auto& p : pages) {
    ASSERT_EQ(log_find_page(static_cast<std::int16_t>(p.file), p.page, &pos), 0);
    ASSERT_GT(pos, 0) << p.file << ":" << p.page;
    ASSERT_LE(static_cast<std::size_t>(pos + p.size), log.size());
    EXPECT_EQ(static_cast<unsigned char>(log[static_cast<std::size_t>(pos) + 4]), p.byte)
        << p.file << ":" << p.page;
  }
}

TEST_F(TxLogTest, FailedIndexReadIsNotTakenForAPageOutsideTheLog) {
  Spill();
  ASSERT_EQ(dio_flush_all(false), 0);
  ASSERT_EQ(log_finish(), 0);
  // Written by the finish, the index pages may leave the cache; page 2 of
  // a.dat is only in the log.
  dio_discard_log_index();
  rdbtest::twin().observe([](pl::FileOp op, std::string_view name, std::int64_t) {
    return op == pl::FileOp::kRead && name == kLogName ? EIO : 0;
  });
  std::byte* slot = nullptr;
  EXPECT_EQ(dio_read_slot(A(7), false, &slot), DBE_READ);
  rdbtest::twin().clear_plan();
  EXPECT_EQ(Peek(A(7)), 0x17);
}

// A failed sync may have dropped what was written; writing again and syncing
// successfully proves nothing, so the commit stays refused.
TEST_F(TxLogTest, FailedSyncKeepsTheCommitFromItsCommitPoint) {
  bool fail = false;
  std::string target;
  rdbtest::twin().observe([&](pl::FileOp op, std::string_view name, std::int64_t) {
    return fail && op == pl::FileOp::kSync && name == target ? EIO : 0;
  });
  // The log's own sync, the last step of log_finish.
  Spill();
  ASSERT_EQ(dio_flush_all(false), 0);
  target = kLogName;
  fail = true;
  EXPECT_EQ(log_finish(), DBE_WRITE);
  fail = false;
  EXPECT_EQ(log_finish(), DBE_LOG_IO);

  // Abandoned; the next transaction starts clean.
  ctx_->transaction_id.clear();
  dio_discard_all(true);
  log_close_file();

  // A database file holding a page beyond the extent, synced by the flush.
  Spill();
  target = "\\db\\a.dat";
  fail = true;
  EXPECT_EQ(dio_flush_all(false), DBE_WRITE);
  fail = false;
  EXPECT_EQ(dio_flush_all(false), 0);
  EXPECT_EQ(log_finish(), DBE_LOG_IO);
}

}  // namespace
