// A scratch installation for the benches that run kalengd: node 1 made from
// the template, the engine's ini, the services file, and a started lock
// manager and engine.
#pragma once

#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "base/ntsys.h"
#include "bench_client.h"
#include "kaltest/ports.h"
#include "kaltest/scratch.h"
#include "pl/process.h"
#include "pl/registry.h"
#include "protocol/kal_structs.h"
#include "protocol/tr_items.h"
#include "schema/nodeinit.h"
#include "server/trsys.h"

namespace kalbench {

// A protocol session to a server on a loopback port; TR_NULL on failure.
inline TrHandle OpenSession(std::uint16_t port) { return Open(port, KalStructTableGet); }
inline void CloseSession(TrHandle* trh) { Close(trh); }

// Waits until a server on the port takes a session.
inline bool AwaitServer(std::uint16_t port) {
  TrHandle trh = TR_NULL;
  for (int i = 0; i < 1000 && (trh = OpenSession(port)) == TR_NULL; ++i) ::usleep(10000);
  if (trh == TR_NULL) return false;
  CloseSession(&trh);
  return true;
}

// The installation lives in a scratch directory under TMPDIR as long as the
// object; the engine is stopped with it.
class EngineInstall {
 public:
  // extra_services: "name port" pairs added to the services file beside kaleng.
  bool Start(const std::vector<std::pair<std::string, std::uint16_t>>& extra_services = {}) {
    const std::string drive = inst_.drive();
    if (pl::reg::create_key(pl::reg::Hive::kLocalMachine, kNtSysSuiteKey) != 0 ||
        pl::reg::write_string(pl::reg::Hive::kLocalMachine, kNtSysSuiteKey, kNtSysInstallValue, drive) != 0)
      return false;
    for (const char* d : {"/users/kalvor/log", "/users/kalvor/tmp", "/users/kalvor/misc", "/users/kalvor/db/tmp",
                          "/users/kalvor/db/nodes", "/etc"})
      std::filesystem::create_directories(drive + d);
    std::filesystem::copy(KAL_NODE_TEMPLATE_DIR, drive + "/users/kalvor/db/nodes/Zezeri",
                          std::filesystem::copy_options::recursive);
    KalNodeDb node;
    node.node_id = 1;
    node.name = "01";
    if (kal_init_node_db(node) != 0) {
      std::fprintf(stderr, "bench: no node\n");
      return false;
    }
    port_ = kaltest::FreePort();
    std::string services = "kaleng\t" + std::to_string(port_) + "/tcp\n";
    for (const auto& [name, port] : extra_services) services += name + "\t" + std::to_string(port) + "/tcp\n";
    kaltest::WriteFile(drive + "/etc/services", services);
    kaltest::WriteFile(drive + "/users/kalvor/misc/timezone.ini", "[GMT]\nindex = 1\n");
    // tmp_dir holds the engine's local pipe.
    kaltest::WriteFile(drive + "/users/kalvor/misc/kalvor.ini",
                       "[SYS]\nlog_dir = /users/kalvor/log\ntmp_dir = /users/kalvor/tmp\n"
                       "[ENG]\nnet_service = kaleng\n"
                       "[TIMEZONE]\ndefault = GMT\nrules = /users/kalvor/misc/timezone.ini\n"
                       "[1]\nname = 01\nversion = A.02.50\n" +
                           db_section_);
    return Resume();
  }

  // Stops the engine and the lock manager, leaving the node's files closed
  // (a bench may put a copy of them back); Resume starts both again.
  void Stop() {
    for (std::int32_t* pid : {&engine_, &lockd_}) {
      if (*pid <= 0) continue;
      ::kill(*pid, SIGTERM);
      (void)pl::wait_process(*pid, 20000, nullptr);
      *pid = 0;
    }
  }

  bool Resume() {
    // The lock manager that the sessions' node databases share.
    lockd_ = pl::spawn(lockd_program_, {lockd_program_}, {});
    if (lockd_ <= 0) return false;
    ::usleep(300000);
    engine_ = pl::spawn(engine_program_, {engine_program_}, {});
    return engine_ > 0;
  }

  ~EngineInstall() { Stop(); }

  std::uint16_t port() const { return port_; }
  // The scratch directory, for other files of the bench.
  std::string root() const { return inst_.root(); }

 private:
  kaltest::ScratchInstall inst_;
  std::uint16_t port_ = 0;
  std::int32_t lockd_ = 0;
  std::int32_t engine_ = 0;

 public:
  // Lines of the ini's [DB] section (cache sizes), as a site would set them.
  std::string db_section_;
  // The programs started: the built ones unless a bench is given others
  // (another build's, to compare two builds).
  std::string engine_program_ = KAL_ENGINE_PROGRAM;
  std::string lockd_program_ = KALLCKD_PATH;
};

}  // namespace kalbench
