// kallckd for the benches that run the record engine in shared mode as
// kalengd ships: the lock manager service on the current scratch
// installation, reached over NetBIOS by its default name, as kalengd's
// sessions reach it. Stopped with the object.
#pragma once

#include <signal.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "base/ntsys.h"
#include "kaltest/scratch.h"
#include "pl/clock.h"
#include "pl/process.h"
#include "pl/registry.h"
#include "recorddb/db.h"

namespace kalbench {

// The name kalengd's sessions give d_lockmgr unless the ini names another.
inline constexpr const char* kLockdName = "kalvorlckm";

class LockService {
 public:
  LockService() = default;
  LockService(const LockService&) = delete;
  LockService& operator=(const LockService&) = delete;
  ~LockService() { Stop(); }

  // Starts kallckd on the installation whose drive is `drive` (the current
  // one: its registry is the process's) and waits until it grants a
  // shared open of the database `db` (a suite path, e.g. "\\db\\bench").
  bool Start(const std::string& drive, const char* db) {
    if (pl::reg::create_key(pl::reg::Hive::kLocalMachine, kNtSysSuiteKey) != 0 ||
        pl::reg::write_string(pl::reg::Hive::kLocalMachine, kNtSysSuiteKey, kNtSysInstallValue, drive) != 0)
      return false;
    std::filesystem::create_directories(drive + "/users/kalvor/log");
    kaltest::WriteFile(drive + "/users/kalvor/misc/kalvor.ini", std::string("[LCK]\nname = ") + kLockdName + "\n");
    pid_ = pl::spawn(KALLCKD_PATH, {KALLCKD_PATH}, {});
    if (pid_ <= 0) return false;
    for (int i = 0; i < 500; ++i) {
      if (Probe(db)) return true;
      pl::sleep_ms(10);
    }
    return false;
  }

  void Stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    (void)pl::wait_process(pid_, 20000, nullptr);
    pid_ = 0;
  }

  // The settings of a task that opens through this service.
  static DB_STATUS Use(const std::string& user, TASK_HANDLE* t) {
    DB_STATUS st = d_lockcomm(LMC_NETBIOS, t);
    if (st == 0) st = d_lockmgr(kLockdName, t);
    if (st == 0) st = d_dbuserid(user.c_str(), t);
    return st;
  }

 private:
  // A shared open and close of the database through the service, its log
  // and activity file beside it.
  static bool Probe(const char* db) {
    const std::string name(db);
    const std::string dir = name.substr(0, name.rfind('\\') + 1);
    TASK_HANDLE t{};
    if (dt_opentask(&t) != 0) return false;
    bool ok = d_dblog(dir.c_str(), &t) == 0 && d_dbtaf(dir.c_str(), &t) == 0 && Use("bprobe", &t) == 0 &&
              d_open(db, "s", &t) == 0;
    if (ok) ok = d_close(&t) == 0;
    (void)dt_closetask(&t);  // a probe: only whether the open went through counts
    return ok;
  }

  std::int32_t pid_ = 0;
};

}  // namespace kalbench
