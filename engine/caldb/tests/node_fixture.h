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
#include "schema/testnode.h"

namespace caldbtest {

inline constexpr std::uint16_t kNode = 7;

// The directory of the node the test made.
inline std::string& NodeDir() {
  static std::string dir;
  return dir;
}

// Makes a fresh node on the scratch drive (the template installed first).
inline void MakeNode(const kaltest::ScratchInstall& inst) { NodeDir() = kaltest::MakeNode(inst, kNode); }

// One engine session on the node.
class Session {
 public:
  explicit Session(const char* mode = "o", const char* user = "alice") : mode_(mode) {
    EXPECT_EQ(dt_opentask(&task_), 0);
    if (mode_ != "o") {
      EXPECT_EQ(d_lockcomm(LMC_INTERNAL, &task_), 0);
      EXPECT_EQ(d_dbuserid(user, &task_), 0);
    }
    ctx_.task = &task_;
    ctx_.baseOpen = true;
    ctx_.nodeDb = 0;
    ctx_.nodeId = kNode;
  }
  ~Session() {
    // Every operation a test ran asked for its locks in one request.
    EXPECT_EQ(ctx_.lateLockRequests, 0u) << "an operation asked for more locks while it held some";
    if (task_.context != nullptr) {
      // Tests end in every state: closing is best effort.
      (void)d_close(&task_);
      (void)dt_closetask(&task_);
    }
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  DB_STATUS Open() { return kaltest::OpenNode(&task_, NodeDir(), mode_.c_str()); }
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
