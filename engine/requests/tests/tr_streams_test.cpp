// Stream transfer over the wire against a real kalengd: upload, download and
// delete by id, the empty body, and who may read or delete a stream.
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "caldb/status.h"
#include "caldb/streams.h"
#include "evwire_fixture.h"
#include "pl/bytes.h"
#include "pl/clock.h"
#include "recorddb/db.h"
#include "recorddb/records.h"
#include "recorddb/transactions.h"
#include "schema/testnode.h"

namespace {

// A stop and the lock manager's other users are the programs' own.
class StreamWire : public evwire::EventWire {
 protected:
  StreamWire() { inProcess_ = false; }
};

// Bytes no two pieces of which are alike, over several protocol blocks.
std::string Pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return s;
}

TEST_F(StreamWire, AStreamGoesUpComesBackWholeAndIsDeletedOnce) {
  TrHandle ann = Session(Ann());
  for (std::size_t size : {std::size_t{1}, std::size_t{47}, std::size_t{70001}}) {
    SCOPED_TRACE(size);
    const std::string bytes = Pattern(size);
    std::uint32_t id = 0;
    ASSERT_EQ(Upload(ann, bytes, &id), 0u);
    EXPECT_NE(id, 0u);
    std::string back;
    ASSERT_EQ(Download(ann, id, &back), 0u);
    EXPECT_EQ(back, bytes);
    EXPECT_EQ(Delete(ann, id), 0u);
    EXPECT_EQ(Delete(ann, id), CAL_STREAM_NOT_FOUND);
    EXPECT_EQ(Download(ann, id, &back), CAL_STREAM_NOT_FOUND);
    EXPECT_EQ(back, "");
  }
  std::uint32_t id = 99;
  EXPECT_EQ(Upload(ann, "", &id), 0u);
  EXPECT_EQ(id, 0u);
  // The session goes on after every answer.
  std::string back;
  EXPECT_EQ(Upload(ann, "x", &id), 0u);
  EXPECT_EQ(Download(ann, id, &back), 0u);
  EXPECT_EQ(back, "x");
  Close(ann);
}

TEST_F(StreamWire, OnlyTheUploaderTheOwnerAndTheOperatorsReachAStream) {
  TrHandle ann = Session(Ann());
  TrHandle bob = Session(Bob());
  TrHandle sysop = Session(1);
  TrHandle nobody = Session(0);
  std::uint32_t id = 0;
  ASSERT_EQ(Upload(ann, "private notes", &id), 0u);
  std::string back;
  EXPECT_EQ(Download(bob, id, &back), CAL_STREAM_NOT_OWNED);
  EXPECT_EQ(back, "");
  EXPECT_EQ(Delete(bob, id), CAL_STREAM_NOT_OWNED);
  EXPECT_EQ(Download(nobody, id, &back), CAL_NOT_SIGNED_ON);
  EXPECT_EQ(Delete(nobody, id), CAL_NOT_SIGNED_ON);
  std::uint32_t other = 99;
  EXPECT_EQ(Upload(nobody, "abc", &other), CAL_NOT_SIGNED_ON);
  EXPECT_EQ(other, 0u);
  EXPECT_EQ(Upload(ann, "abc", &other, 1), CAL_BAD_MODE);
  EXPECT_EQ(Download(ann, id, &back, 1), CAL_BAD_MODE);
  EXPECT_EQ(Delete(ann, id, 1), CAL_BAD_MODE);
  EXPECT_EQ(Download(sysop, id, &back), 0u);
  EXPECT_EQ(back, "private notes");
  EXPECT_EQ(Download(ann, id, &back), 0u);
  EXPECT_EQ(Delete(sysop, id), 0u);
  for (TrHandle* trh : {&ann, &bob, &sysop, &nobody}) Close(*trh);

  // Without an open base nothing is served.
  TrHandle bare = Connect(true);
  ASSERT_EQ(engtest::Identify(bare, "kaltest", "1.0"), 0u);
  EXPECT_EQ(Download(bare, 1, &back), CAL_BASE_NOT_OPEN);
  EXPECT_EQ(Delete(bare, 1), CAL_BASE_NOT_OPEN);
  EXPECT_EQ(Upload(bare, "abc", &other), CAL_BASE_NOT_OPEN);
  Close(bare);
}

// The test's own task on the node, sharing it with the engine through the
// same lock manager.
class OwnTask {
 public:
  explicit OwnTask(const std::string& nodeDir) {
    EXPECT_EQ(dt_opentask(&task_), 0);
    EXPECT_EQ(d_dbuserid("holder", &task_), 0);
    EXPECT_EQ(d_lockcomm(LMC_NPIPE, &task_), 0);
    // The engine's lock manager settings, as the activity file records them.
    EXPECT_EQ(d_lockmgr("kalvorlckm", &task_), 0);
    EXPECT_EQ(d_on_opt(LMC_OPT_DELNAME, &task_), 0);
    EXPECT_EQ(d_off_opt(LMC_OPT_TRUENAME, &task_), 0);
    EXPECT_EQ(kaltest::OpenNode(&task_, nodeDir, "s"), 0);
  }
  ~OwnTask() {
    // Best effort: the test has its outcome already.
    (void)d_trabort(&task_);
    (void)d_close(&task_);
    (void)dt_closetask(&task_);
  }
  OwnTask(const OwnTask&) = delete;
  OwnTask& operator=(const OwnTask&) = delete;
  TASK_HANDLE* task() { return &task_; }

  // Whether another user of the lock manager waits for a lock, as its
  // status report (message 16) tells: the summary first for the number of
  // users, then their records, each with its count of locks still pending.
  bool AnotherWaits() {
    const std::vector<std::byte> summary = Status(0, 50 + 14);
    if (summary.empty()) return false;
    const std::uint16_t users = pl::get_le16(summary.data() + 56);
    const std::vector<std::byte> all = Status(1, 50 + 24 + 40 * std::size_t{users});
    for (std::size_t i = 0; i < users && !all.empty(); ++i) {
      const std::byte* rec = all.data() + 74 + 40 * i;
      const std::string id(reinterpret_cast<const char*>(rec + 2),
                           strnlen(reinterpret_cast<const char*>(rec + 2), 16));
      if (id != "holder" && pl::get_le16(rec + 20) != 0) return true;
    }
    return false;
  }

 private:
  std::vector<std::byte> Status(std::uint16_t subtype, std::size_t replySize) {
    std::byte* body = d_lmc_alloc(20, &task_);
    std::byte* reply = d_lmc_alloc(replySize, &task_);
    std::vector<std::byte> out;
    if (body != nullptr && reply != nullptr) {
      pl::put_le16(body, subtype);
      if (d_lmc_trans(16, body, 20, reply, replySize, &task_) == 0 && pl::get_le16(reply) == 0)
        out.assign(reply, reply + replySize);
    }
    for (std::byte* block : {body, reply}) {
      if (block != nullptr) {
        EXPECT_EQ(d_lmc_free(block, &task_), 0);
      }
    }
    return out;
  }

  TASK_HANDLE task_{};
};

TEST_F(StreamWire, AStopEndsASessionThatWaitsForALockHeldElsewhere) {
  TrHandle ann = Session(Ann());
  // Another process holds the item records for writing; an upload reads
  // them, and the engine waits for locks without limit.
  OwnTask holder(nodeDir_);
  ASSERT_EQ(d_trbegin("Holder", holder.task()), 0);
  const LOCK_REQUEST items[] = {{kalvor::ITEMREC, 'w'}};
  ASSERT_EQ(d_lock(1, items, holder.task(), 0), 0);
  MV_Status uploaded = 0;
  std::thread upload([&] {
    std::uint32_t id = 0;
    uploaded = Upload(ann, "waits for the item records", &id);
  });
  bool waiting = false;
  for (int i = 0; i < 3000 && !(waiting = holder.AnotherWaits()); ++i) pl::sleep_ms(10);
  EXPECT_TRUE(waiting) << "the upload's lock request never reached the lock manager";
  // The stop ends the waiting session (Stop fails when the engine does not
  // end by itself), while the lock stays held.
  StopEngine();
  upload.join();
  EXPECT_NE(uploaded, 0u) << "no answer can come from a stopped engine's waiting session";
  (void)TrSysClientClose(&ann);  // the engine has gone: the close has nobody to tell
}

}  // namespace
