// A fresh node in a scratch installation for the layer's tests: sessions
// opening it in mode "o" (one user) or "s" (shared, through the shared-memory
// lock manager, each session its own user), and the log files of the ids the
// layer writes to, read back with their changing lines masked.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <regex>
#include <string>

#include "base/log.h"
#include "caldb/context.h"
#include "caldb/status.h"
#include "kaltest/scratch.h"
#include "pl/error.h"
#include "recorddb/db.h"
#include "recorddb/records.h"
#include "recorddb/transactions.h"
#include "schema/kalvor.h"
#include "schema/records.h"

namespace caldbtest {

inline constexpr std::uint16_t kNode = 7;

// Where the node lives on the scratch drive.
inline constexpr const char* kNodePath = "\\node\\kalvor";

// Writes a fresh node under "\\node\\" of the scratch drive.
inline void MakeNode(const kaltest::ScratchInstall& inst) {
  std::filesystem::create_directories(inst.drive() + "/node");
  std::filesystem::copy_file(std::string(KAL_SCHEMA_BUILD_DIR) + "/kalvor.dbd", inst.drive() + "/node/kalvor.dbd");
  TASK_HANDLE t{};
  ASSERT_EQ(dt_opentask(&t), 0);
  ASSERT_EQ(d_dbtaf("\\node\\", &t), 0);
  ASSERT_EQ(d_dblog("\\node\\", &t), 0);
  ASSERT_EQ(d_open(kNodePath, "o", &t), 0);
  ASSERT_EQ(d_initialize(&t, 0), 0);
  ASSERT_EQ(d_close(&t), 0);
  ASSERT_EQ(d_open(kNodePath, "o", &t), 0);
  using namespace kalvor;
  struct Bin {
    std::int32_t set, record;
    std::uint32_t start;
  };
  const Bin bins[] = {{EVENTBIN, NEXTEVENTREC, 1024},     {GROUPBIN, NEXTGROUPREC, 4096},
                      {CLASSBIN, NEXTCLASSREC, 1024},     {PROJECTBIN, NEXTPROJECTREC, 1024},
                      {NOTEBIN, NEXTNOTEREC, 1024},       {TSKBIN, NEXTTSKREC, 1024},
                      {REQUESTBIN, NEXTREQUESTREC, 1024}, {STREAMBIN, NEXTSTREAMREC, 1024}};
  const std::uint16_t item = 256;
  ASSERT_EQ(d_fillnew(NEXTITEMREC, &item, &t, 0), 0);
  ASSERT_EQ(d_connect(ITEMBIN, &t, 0), 0);
  for (const Bin& b : bins) {
    ASSERT_EQ(d_fillnew(b.record, &b.start, &t, 0), 0);
    ASSERT_EQ(d_connect(b.set, &t, 0), 0);
  }
  ASSERT_EQ(d_close(&t), 0);
  ASSERT_EQ(dt_closetask(&t), 0);
}

// One engine session on the node.
class Session {
 public:
  explicit Session(const char* mode = "o", const char* user = "alice") : mode_(mode) {
    EXPECT_EQ(dt_opentask(&task_), 0);
    EXPECT_EQ(d_dbtaf("\\node\\", &task_), 0);
    EXPECT_EQ(d_dblog("\\node\\", &task_), 0);
    if (mode_ != "o") {
      EXPECT_EQ(d_lockcomm(LMC_INTERNAL, &task_), 0);
      EXPECT_EQ(d_dbuserid(user, &task_), 0);
    }
    ctx_.task = &task_;
    ctx_.nodeDb = 0;
    ctx_.nodeId = kNode;
  }
  ~Session() {
    if (task_.context != nullptr) {
      // Tests end in every state: closing is best effort.
      (void)d_close(&task_);
      (void)dt_closetask(&task_);
    }
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  DB_STATUS Open() { return d_open(kNodePath, mode_.c_str(), &task_); }
  TASK_HANDLE* task() { return &task_; }
  SessionContext& ctx() { return ctx_; }

 private:
  std::string mode_;
  TASK_HANDLE task_{};
  SessionContext ctx_;
};

// Log files of the scratch drive, one per log id the layer writes to:
// "dbv.log" (305), "layer.log" (314), "locks.log" (317), "master.log" (2).
// Anything else would land in "console.log".
class Logs {
 public:
  explicit Logs(const kaltest::ScratchInstall& inst) : drive_(inst.drive()) {
    EXPECT_EQ(EnableLogging(KalLogTableGet), 0u);
    EXPECT_EQ(SetLog(DBVERR_LOG, 1, "\\dbv.log"), 0u);
    EXPECT_EQ(SetLog(DBLAYER_LOG, 1, "\\layer.log"), 0u);
    EXPECT_EQ(SetLog(LOCKSET_LOG, 1, "\\locks.log"), 0u);
    EXPECT_EQ(SetLog(MASTER_LOG, 1, "\\master.log"), 0u);
    EXPECT_EQ(SetLogLevel(MODULE_LOGGING), 0u);
  }
  // (void): a clean-up status is not what these tests check.
  ~Logs() { (void)DisableLogging(); }
  Logs(const Logs&) = delete;
  Logs& operator=(const Logs&) = delete;

  // The file's records with DATE and PID masked; "" when it does not exist.
  std::string Read(const char* name) const {
    const std::string path = drive_ + "/" + name;
    if (!std::filesystem::exists(path)) return "";
    static const std::regex date("DATE = [^\n]*\n");
    static const std::regex pid("PID = [0-9]+\n");
    return std::regex_replace(std::regex_replace(kaltest::ReadFile(path), date, "DATE = *\n"), pid, "PID = *\n");
  }
  // True when no log file at all was written.
  bool Empty() const {
    for (const char* f : {"dbv.log", "layer.log", "locks.log", "master.log", "console.log"}) {
      if (std::filesystem::exists(drive_ + "/" + f)) return false;
    }
    return true;
  }
  void Clear() const {
    for (const char* f : {"dbv.log", "layer.log", "locks.log", "master.log", "console.log"}) {
      std::filesystem::remove(drive_ + "/" + f);
    }
  }

 private:
  std::string drive_;
};

// The head of every record, masked.
inline const std::string kRecordHead = std::string(79, '-') + "\nDATE = *\nPID = *\n";

}  // namespace caldbtest
