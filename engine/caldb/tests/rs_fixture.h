// A node with a few items and its template result-set database in a scratch
// installation, and sessions on it that keep their result sets in their own
// copy of that database or in an index file.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "caldb/context.h"
#include "caldb/sessions.h"
#include "kaltest/scratch.h"
#include "pl/paths.h"
#include "recorddb/db.h"
#include "recorddb/records.h"
#include "recorddb/transactions.h"
#include "schema/kalvor.h"
#include "schema/records.h"
#include "resultsets_internal.h"

namespace rstest {

inline constexpr std::uint16_t kNode = 7;
// Data and key files a session keeps open, the server's default (db_files):
// the record engine's own default of 8 is fewer than the node's files, and
// a walk over an index would close and reopen a file at every page.
inline constexpr std::int32_t kOpenFiles = 35;

// Items 1 to 6 (the operators) of the node.
inline void AddItem(TASK_HANDLE* t, std::int32_t db, kalvor::XItemId id) {
  kalvor::ItemRec item{};
  item.xItemId = id;
  ASSERT_EQ(d_fillnew(kalvor::ITEMREC, &item, t, db), 0);
}

// "\node\kalvor" with its bins and operator items, and the template
// "\node\tmp\kaltmp" with its set-id counter at 1024.
inline void MakeNode(const kaltest::ScratchInstall& inst) {
  std::filesystem::create_directories(inst.drive() + "/node/tmp");
  std::filesystem::copy_file(std::string(KAL_SCHEMA_BUILD_DIR) + "/kalvor.dbd", inst.drive() + "/node/kalvor.dbd");
  std::filesystem::copy_file(std::string(KAL_SCHEMA_BUILD_DIR) + "/kaltmp.dbd",
                             inst.drive() + "/node/tmp/kaltmp.dbd");
  TASK_HANDLE t{};
  ASSERT_EQ(dt_opentask(&t), 0);
  ASSERT_EQ(d_dbtaf("\\node\\", &t), 0);
  ASSERT_EQ(d_dblog("\\node\\", &t), 0);
  ASSERT_EQ(d_open("\\node\\kalvor;\\node\\tmp\\kaltmp", "o", &t), 0);
  ASSERT_EQ(d_initialize(&t, 0), 0);
  ASSERT_EQ(d_initialize(&t, 1), 0);
  ASSERT_EQ(d_close(&t), 0);
  ASSERT_EQ(d_open("\\node\\kalvor;\\node\\tmp\\kaltmp", "o", &t), 0);
  ASSERT_EQ(d_trbegin("MakeNode", &t), 0);
  const std::uint32_t first = 1024;
  ASSERT_EQ(d_fillnew(kalvor::NEXTSTREAMREC, &first, &t, 0), 0);
  ASSERT_EQ(d_connect(kalvor::STREAMBIN, &t, 0), 0);
  ASSERT_EQ(d_fillnew(kaltmp::NEXTSETREC, &first, &t, 1), 0);
  ASSERT_EQ(d_connect(kaltmp::SETBIN, &t, 1), 0);
  for (std::uint16_t i = 1; i <= 6; ++i) AddItem(&t, 0, {i, kNode});
  ASSERT_EQ(d_trend(&t), 0);
  ASSERT_EQ(d_close(&t), 0);
  ASSERT_EQ(dt_closetask(&t), 0);
}

// One engine session. With `ndx` its sets are kept in the index file
// kaltmp.ndx of its directory "\node\tmp\<sid>", else in its copy of the
// result-set database there.
class Session {
 public:
  explicit Session(int sid, bool ndx = false, bool setByAddr = false, IndexSetOptions options = {})
      : dir_("\\node\\tmp\\" + std::to_string(sid)) {
    EXPECT_EQ(dt_opentask(&task_), 0);
    EXPECT_EQ(d_setfiles(kOpenFiles, &task_), 0);
    EXPECT_EQ(d_dbtaf("\\node\\", &task_), 0);
    // Each session its own transaction log.
    EXPECT_EQ(d_dblog(("\\node\\log" + std::to_string(sid) + "\\").c_str(), &task_), 0);
    std::filesystem::create_directories(pl::native_path("\\node\\log" + std::to_string(sid)));
    ctx_.task = &task_;
    ctx_.baseOpen = true;
    ctx_.nodeDb = 0;
    ctx_.nodeId = kNode;
    if (ndx) {
      std::filesystem::create_directories(pl::native_path(dir_));
      ResultSetsOpen(ctx_, true, setByAddr, options, dir_, "kaltmp.ndx");
      EXPECT_NE(ctx_.sets.ndx, nullptr);
      EXPECT_EQ(d_open("\\node\\kalvor", "o", &task_), 0);
    } else {
      EXPECT_EQ(ResultSetDbCopy("\\node\\tmp", dir_), 0u);
      ResultSetsOpen(ctx_, false, setByAddr, options, dir_, "kaltmp.ndx");
      EXPECT_EQ(d_open(("\\node\\kalvor;" + dir_ + "\\kaltmp").c_str(), "o", &task_), 0);
      EXPECT_EQ(ResultSetDbAttach(ctx_, 1), 0u);
    }
  }
  ~Session() {
    // Every operation a test ran asked for its locks in one request.
    EXPECT_EQ(ctx_.lateLockRequests, 0u) << "an operation asked for more locks while it held some";
    Close();
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Ends the session: its sets end with it.
  void Close() {
    if (task_.context == nullptr) return;
    ResultSetsClose(ctx_);
    // Tests end in every state: closing is best effort.
    (void)d_close(&task_);
    (void)dt_closetask(&task_);
    task_ = TASK_HANDLE{};
    if (std::filesystem::exists(pl::native_path(dir_))) {
      std::filesystem::remove(pl::native_path(dir_ + "\\kaltmp.ndx"));
      ResultSetDbRemove(dir_);
    }
  }

  TASK_HANDLE* task() { return &task_; }
  SessionContext& ctx() { return ctx_; }
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
  TASK_HANDLE task_{};
  SessionContext ctx_;
};

}  // namespace rstest
