// A scratch installation as the administrator finds it: the registry names
// the drive, the lock manager and the engine lie in /users/kalvor/bin as the
// service table names them, the template node is in db/nodes, and
// "kalvor.ini" configures the engine for loopback TCP and the library's own
// UTL section. Services the test started are killed at its end.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>

#include <filesystem>
#include <string>

#include "base/crc16.h"
#include "base/ntsys.h"
#include "kaltest/ports.h"
#include "kaltest/scratch.h"
#include "nodeadm/admtable.h"
#include "nodeadm/nodeinit.h"
#include "nodeadm/services.h"
#include "pl/clock.h"
#include "pl/process.h"
#include "pl/registry.h"
#include "pl/scm.h"

namespace admtest {

class Installation : public ::testing::Test {
 protected:
  void SetUp() override {
    // Services outlive the control process that started them; reaped here.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    ASSERT_EQ(pl::reg::create_key(pl::reg::Hive::kLocalMachine, kNtSysSuiteKey), 0u);
    ASSERT_EQ(pl::reg::write_string(pl::reg::Hive::kLocalMachine, kNtSysSuiteKey, kNtSysInstallValue,
                                    install_.drive()),
              0u);
    for (const char* d : {"/users/kalvor/log", "/users/kalvor/tmp", "/users/kalvor/misc", "/users/kalvor/bin",
                          "/users/kalvor/db/tmp", "/users/kalvor/db/nodes", "/log", "/etc"})
      std::filesystem::create_directories(install_.drive() + d);
    std::filesystem::copy(KAL_NODE_TEMPLATE_DIR, install_.drive() + "/users/kalvor/db/nodes/Zezeri",
                          std::filesystem::copy_options::recursive);
    const std::string zones = "[GMT]\nindex = 2\nname = Greenwich\ncountry = UK\n";
    kaltest::WriteFile(Native("/users/kalvor/misc/timezone.ini"), zones);
    checksum_ = Crc16Buffer(0, zones.data(), static_cast<std::uint32_t>(zones.size()));
    port_ = kaltest::FreePort();
    kaltest::WriteFile(install_.drive() + "/etc/services", "kaleng\t" + std::to_string(port_) + "/tcp\n");
    WriteIni("");
    ASSERT_EQ(adm_Init(), 0u);
  }

  void TearDown() override {
    for (const char* name : {"kalzwsd", "kalsncd", "kalengd", "kallckd"}) {
      pl::scm::Status s;
      if (pl::scm::query_status(name, s) == 0 && s.process_id != 0) {
        ::kill(static_cast<pid_t>(s.process_id), SIGKILL);
        (void)pl::wait_process(static_cast<std::int32_t>(s.process_id), 10000, nullptr);
      }
    }
    if (HasFailure())
      for (const char* log : {"/users/kalvor/log/eng.log", "/users/kalvor/log/lck.log", "/log/kalengd.log"})
        std::cerr << log << ":\n" << Read(log);
  }

  // The helpers are public so that tables of steps (lambdas) can use them.
 public:
  // "kalvor.ini" with the node sections given.
  void WriteIni(const std::string& nodes) {
    WriteIniZones("[TIMEZONE]\ndefault = GMT\nchecksum = " + std::to_string(checksum_) + "\n", nodes);
  }
  // The same with the time-zone section given (or none).
  void WriteIniZones(const std::string& zones, const std::string& nodes) {
    kaltest::WriteFile(
        Native("/users/kalvor/misc/kalvor.ini"),
        "[SYS]\nlog_dir = /users/kalvor/log\ntmp_dir = /users/kalvor/tmp\ndb_dir = /users/kalvor/db\n"
        "[DB]\ndb_lcktype = LMC_NPIPE\n"
        "[ENG]\nnet_service = kaleng\nnet_socket = kaleng.sck\nnet_address = 127.0.0.1\n"
        "[UTL]\nservice = kaleng\nhost = 127.0.0.1\ntmp_dir = /users/kalvor/tmp\n"
        "socketfile = kaleng.sck\ntr_timeout = 30\nerrlog = FALSE\nso_force_af_inet = FALSE\n" +
            zones + nodes);
  }

  // Puts a program where the service table looks for the row's executable.
  void AddProgram(const std::string& program, const std::string& service) {
    std::filesystem::copy_file(program, Native("/users/kalvor/bin/" + service + ".exe"),
                               std::filesystem::copy_options::overwrite_existing);
  }

  pl::scm::State State(const std::string& name) {
    pl::scm::Status s;
    if (pl::scm::query_status(name, s) != 0) return pl::scm::State::kStopped;
    return s.state;
  }

  // The state once it is reached, or the last one seen after ten seconds: a
  // service reports running only once it is ready.
  pl::scm::State WaitState(const std::string& name, pl::scm::State want) {
    pl::scm::State now = State(name);
    for (int i = 0; i < 1000 && now != want; ++i) {
      pl::sleep_ms(10);
      now = State(name);
    }
    return now;
  }

  std::string Native(const std::string& suite) const { return install_.drive() + suite; }
  std::string Read(const std::string& suite) const { return kaltest::ReadFile(Native(suite)); }
  // The password node creation gave the system operator of node 1 (its
  // file's one line, without the line's end).
  std::string SysopPassWord() const {
    std::string text = Read(OperatorPassWordFile("sysop", 1));
    if (!text.empty()) text.pop_back();
    return text;
  }
  bool Exists(const std::string& suite) const { return std::filesystem::exists(Native(suite)); }

  kaltest::ScratchInstall install_;
  std::uint16_t checksum_ = 0;
  std::uint16_t port_ = 0;
};

// A status hook that finds no service running, for tests that must not
// depend on what else runs on the machine.
inline MV_Status NothingRuns() {
  ResetServiceInstances();
  return 0;
}

// The installation with the lock manager and the engine in place and node 1
// ("main") made, whatever else runs on the machine.
class NodeInstallation : public Installation {
 protected:
  void SetUp() override {
    Installation::SetUp();
    if (HasFatalFailure()) return;
    AddProgram(KALLCKD_PATH, "kallckd");
    AddProgram(KAL_ENGINE_PROGRAM, "kalengd");
    adm_functions.adm_Kalstatus = NothingRuns;
    ASSERT_EQ(ansi_InitNode("1", "main", "GMT", 0), 0u);
    ASSERT_EQ(adm_Init(), 0u);
  }
};

}  // namespace admtest
