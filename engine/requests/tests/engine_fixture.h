// A scratch installation with fresh nodes and the engine, and a client
// speaking the engine's requests. The engine is the program kalengd, started
// directly by the test beside the lock manager kallckd and reached over
// loopback TCP or the local pipe; or, for fixtures that ask for it, the same
// engine run inside the test program over the protocol's in-memory twin
// (inprocess_engine.h), with the record engine's shared-file lock manager.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <filesystem>
#include <string>
#include <vector>

#include "base/crc16.h"
#include "caldb/security.h"
#include "caldb/context.h"
#include "inprocess_engine.h"
#include "lockd/lockd.h"
#include "pl/ipc.h"
#include "pl/net.h"
#include "protocol/kal_structs.h"
#include "recorddb/records.h"
#include "protocol/tr_items.h"
#include "schema/testnode.h"
#include "server_fixture.h"
#include "protocol/kal_requests.h"

namespace engtest {

// Two zones in slots 1 and 2.
inline const char* const kTimeZones =
    "[EST5EDT]\n"
    "index = 1\n"
    "name = \"Eastern Time\"\n"
    "country = USA\n"
    "begin1 = 0 3 1 4 1991-2010 0 EDT4\n"
    "end1 = 0 1 25 10 1991-2010 0 EST5\n"
    "\n"
    "[GMT]\n"
    "index = 2\n"
    "name = Greenwich\n"
    "country = UK\n";

class Engine : public srvtest::Installation {
 protected:
  void SetUp() override {
    srvtest::Installation::SetUp();
    for (const char* d : {"/users/kalvor/log", "/users/kalvor/tmp", "/users/kalvor/misc", "/users/kalvor/db/tmp"})
      std::filesystem::create_directories(install_.drive() + d);
    kaltest::WriteFile(install_.drive() + "/users/kalvor/misc/timezone.ini", kTimeZones);
    port_ = AddService("kaleng");
    std::filesystem::copy_file(KAL_ENGINE_PROGRAM, Program("kalengd"));
  }

  void TearDown() override {
    local_.Stop();
    srvtest::Installation::TearDown();
    if (HasFailure()) std::cerr << "eng.log:\n" << EngLog() << "dbv.log:\n" << Log("/users/kalvor/log/dbv.log");
  }

  // The checksum [TIMEZONE] checksum must carry for the rules file.
  std::uint16_t ZoneChecksum() const {
    const std::string bytes = kaltest::ReadFile(install_.drive() + "/users/kalvor/misc/timezone.ini");
    return Crc16Buffer(0, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
  }

  // kalvor.ini with the engine's section extended by eng and the node
  // sections given (node 1 "01" by default).
  void WriteIni(const std::string& eng = "", const std::string& nodes = "[1]\nname = 01\nversion = A.02.50\n",
                const std::string& zone = "") {
    kaltest::WriteFile(install_.drive() + "/users/kalvor/misc/kalvor.ini",
                       "[SYS]\n"
                       "log_dir = /users/kalvor/log\n"
                       "tmp_dir = /users/kalvor/tmp\n"
                       "db_dir = /users/kalvor/db\n"
                       "[DB]\n"
                       "db_lcktype = " +
                           std::string(inProcess_ ? "LMC_GENERAL" : "LMC_NPIPE") +
                           "\n"
                           "[ENG]\n"
                           "net_service = kaleng\n"
                           "activity = ALL\n" +
                           eng +
                           "[TIMEZONE]\n"
                           "default = GMT\n"
                           "checksum = " +
                           std::to_string(ZoneChecksum()) + "\n" + zone + nodes);
  }

  // The lock manager the engine's sessions need, started beside it, once
  // its pipe takes connections; *pid (when asked) is its process. An engine
  // inside the test program needs none: the record engine's shared-file
  // transport serves its sessions.
  void StartLockManager(std::int32_t* pid = nullptr) {
    if (inProcess_) return;
    const std::int32_t lockd = pl::spawn(KALLCKD_PATH, {KALLCKD_PATH}, {});
    ASSERT_GT(lockd, 0);
    started_.push_back(lockd);
    if (pid != nullptr) *pid = lockd;
    for (int i = 0; i < 1000; ++i) {
      const int fd = pl::pipe_connect(lockd::kPipeName);
      if (fd >= 0) {
        (void)pl::close_socket(fd);
        return;
      }
      pl::sleep_ms(10);
    }
    FAIL() << "the lock manager does not listen";
  }
  // A client section that reaches this engine over TCP, in the profile at
  // `path` on the installation drive; with `pipe`, through the local pipe
  // (the machine's own name as host), where the test, as the engine's own
  // user, signs on as items without a password.
  void WriteClientSection(const std::string& path, const std::string& section = "CLT", bool pipe = false) {
    std::string host = "127.0.0.1";
    if (pipe) {
      ASSERT_TRUE(pl::host_name(host));
    }
    kaltest::WriteFile(install_.drive() + path, "[" + section + "]\nservice = kaleng\nhost = " + host +
                                                    "\ntmp_dir = /users/kalvor/tmp\n"
                                                    "socketfile = kaleng.sck\ntr_timeout = 30\nerrlog = FALSE\n"
                                                    "so_force_af_inet = " +
                                                    (pipe ? "FALSE" : "TRUE") + "\n");
  }

  // Starts the engine and waits until it accepts connections.
  std::int32_t Start() {
    if (inProcess_) {
      EXPECT_EQ(local_.Start(), 0u) << EngLog();
      return local_.Running() ? kInProcessPid : 0;
    }
    const std::size_t before = srvtest::Count(EngLog(), kReady);
    const std::int32_t pid = StartDirect("kalengd");
    for (int i = 0; i < 3000 && srvtest::Count(EngLog(), kReady) == before; ++i) pl::sleep_ms(10);
    EXPECT_GT(srvtest::Count(EngLog(), kReady), before) << EngLog();
    return pid;
  }
  static constexpr const char* kReady = "DAEMON: READY TO ACCEPT";
  // Runs the engine until it ends by itself (a failed start); its exit code.
  int RunToEnd() {
    if (inProcess_) {
      const MV_Status st = local_.Start();
      local_.Stop();
      return st != 0 ? 1 : 0;
    }
    const std::int32_t pid = StartDirect("kalengd");
    int code = -1;
    EXPECT_EQ(pl::wait_process(pid, 60000, &code), pl::ProcessWait::kExited);
    std::erase(started_, pid);
    return code;
  }
  // Stops a started engine with the termination signal.
  void Stop(std::int32_t pid) {
    if (inProcess_) {
      local_.Stop();
      return;
    }
    ::kill(pid, SIGTERM);
    int code = -1;
    EXPECT_EQ(pl::wait_process(pid, 20000, &code), pl::ProcessWait::kExited);
    EXPECT_EQ(code, 0) << "an engine stopped by its signal ends well";
    std::erase(started_, pid);
  }

  std::uint16_t port_ = 0;

  std::string EngLog() const { return Log("/users/kalvor/log/eng.log"); }
  std::string ActLog() const { return Log("/users/kalvor/log/act.log"); }

  TrHandle Connect(bool tcp) {
    const TrSysClientParams p = srvtest::ClientParams("kaleng", "/users/kalvor/tmp/kaleng.sck", tcp);
    if (inProcess_) {
      TrHandle trh = local_.Connect(tcp, p.params);
      EXPECT_NE(trh, TR_NULL) << (tcp ? "tcp" : "pipe");
      return trh;
    }
    TrHandle trh = TR_NULL;
    EXPECT_EQ(TrSysClientOpen(&trh, &p, KalStructTableGet), 0u) << (tcp ? "tcp" : "pipe");
    return trh;
  }
  // GivePassWord on a connection of its own.
  void GivePassWord(std::uint16_t item, const char* text, const char* sysopPassWord = "");

  // Set by a fixture's constructor: the engine runs inside the test program.
  bool inProcess_ = false;
  // What Start gives for the engine run inside the test program.
  static constexpr std::int32_t kInProcessPid = 1;

 private:
  InProcessEngine local_;
};

// The test's own session on a node opened in one-user mode, while the engine
// is down: the calendar layer makes and reads records through ctx().
class NodeSession {
 public:
  NodeSession(const std::string& nodeDir, std::uint16_t node) {
    EXPECT_EQ(dt_opentask(&task_), 0);
    EXPECT_EQ(kaltest::OpenNode(&task_, nodeDir, "o"), 0);
    ctx_.task = &task_;
    ctx_.nodeDb = 0;
    ctx_.nodeId = node;
    ctx_.baseOpen = true;
  }
  ~NodeSession() {
    EXPECT_EQ(d_close(&task_), 0);
    EXPECT_EQ(dt_closetask(&task_), 0);
  }
  NodeSession(const NodeSession&) = delete;
  NodeSession& operator=(const NodeSession&) = delete;
  SessionContext& ctx() { return ctx_; }
  TASK_HANDLE* task() { return &task_; }

 private:
  TASK_HANDLE task_{};
  SessionContext ctx_;
};

// Sends a request and reads its answer's items.
inline MV_Status Call(TrHandle trh, std::uint32_t code, std::vector<TrPutItem> in, std::vector<TrGetItem> out) {
  TrHeader req{code, 0, 0};
  in.push_back(TrPutEnd());
  if (MV_Status st = PutTrRequestVarg(trh, &req, std::span<const TrPutItem>(in)); st != 0) return st;
  TrHeader resp;
  out.push_back(TrGetEnd());
  return GetTrResponseVarg(trh, &resp, std::span<const TrGetItem>(out));
}

// Request 256 in mode 1: opens `*node` (0: the engine's only one) and
// leaves the node opened there; the transport's failure or the answer.
inline MV_Status BaseOpen(TrHandle trh, std::uint16_t* node) {
  const KalU32 mode{1};
  KalU16 n{*node};
  MV_Status status = 1;
  const MV_Status st = Call(trh, REQ_dbSchedBaseOpen, {TrPutStruct(I_MODE, &mode), TrPutStruct(I_NODEID, &n)},
                            {TrGetStruct<I_ERRCODE>(&status), TrGetStruct(I_NODEID, &n)});
  *node = n.value;
  return st != 0 ? st : status;
}
inline MV_Status BaseOpen(TrHandle trh, std::uint16_t node = 1) { return BaseOpen(trh, &node); }

// Request 258: signs on as `item` of node 1; the transport's failure or the
// answer.
inline MV_Status SignOn(TrHandle trh, std::uint16_t item, const char* password) {
  const KalXItemId id{item, 1};
  const KalU32 flags{PassWordCheckValueGet(password)};
  MV_Status status = 1;
  const MV_Status st = Call(trh, REQ_dbSchedBaseOpenForItem,
                            {TrPutStruct(I_XITEMID, &id), TrPutString(password), TrPutStruct(I_MODE, &flags)},
                            {TrGetStruct<I_ERRCODE>(&status)});
  return st != 0 ? st : status;
}

// Through the pipe as the engine's own user, the system operator gives
// `item` of node 1 the password `text`; the operator signs on with
// `sysopPassWord` (none until it has given itself one).
inline void GivePassWord(TrHandle pipe, std::uint16_t item, const char* text, const char* sysopPassWord = "") {
  const KalU32 m0{0};
  ASSERT_EQ(BaseOpen(pipe), 0u);
  MV_Status status = 1;
  const KalXItemId sysop{1, 1}, id{item, 1};
  const KalU32 flags{PassWordCheckValueGet(sysopPassWord)};
  ASSERT_EQ(Call(pipe, REQ_dbSchedBaseOpenForItem,
                 {TrPutStruct(I_XITEMID, &sysop), TrPutString(sysopPassWord), TrPutStruct(I_MODE, &flags)},
                 {TrGetStruct<I_ERRCODE>(&status)}),
            0u);
  ASSERT_EQ(status, 0u);
  ASSERT_EQ(Call(pipe, REQ_dbItemPassWordChange,
                 {TrPutStruct(I_MODE, &m0), TrPutStruct(I_XITEMID, &id), TrPutString(""), TrPutString(text)},
                 {TrGetStruct<I_ERRCODE>(&status)}),
            0u);
  ASSERT_EQ(status, 0u);
}

inline void Engine::GivePassWord(std::uint16_t item, const char* text, const char* sysopPassWord) {
  TrHandle pipe = Connect(false);
  ASSERT_NE(pipe, TR_NULL);
  engtest::GivePassWord(pipe, item, text, sysopPassWord);
  EXPECT_EQ(TrSysClientClose(&pipe), 0u);
}

// Request 326: the status and the version text of a selector.
struct Version {
  MV_Status status = 1;
  std::string text;
};
inline Version VersionGet(TrHandle trh, std::uint32_t selector, std::uint32_t mode = 0) {
  Version v;
  char text[300] = {};
  const KalU32 m{mode};
  const MV_Status st = Call(trh, REQ_VersionGet, {TrPutStruct(I_MODE, &m), TrPutStruct<I_U32>(&selector)},
                            {TrGetStruct<I_ERRCODE>(&v.status), TrGetString(text)});
  if (st != 0 && st != TR_NULL_STRING) v.status = st;
  v.text = text;
  return v;
}

// Request 472.
inline MV_Status Identify(TrHandle trh, const char* name, const char* version) {
  const KalU32 m{0};
  MV_Status status = 1;
  const MV_Status st = Call(trh, REQ_ClientIdentifyToServer,
                            {TrPutStruct(I_MODE, &m), TrPutString(name), TrPutString(version),
                             TrPutString("A.01.01"), TrPutString("test")},
                            {TrGetStruct<I_ERRCODE>(&status)});
  return st != 0 ? st : status;
}

// The records of one type the node holds (the walk must end at the last).
inline std::size_t RecordCount(SessionContext& ctx, std::int32_t type) {
  std::size_t n = 0;
  DB_STATUS st = d_recfrst(type, ctx.task, ctx.nodeDb);
  for (; st == 0; st = d_recnext(ctx.task, ctx.nodeDb)) ++n;
  EXPECT_EQ(st, DB_NOT_FOUND);
  return n;
}

// The engine on node 1, run inside the test program, and one connection with
// the node opened, nobody signed on yet. It comes as the local pipe's client
// of the engine's own user: only there do items without a password sign on.
class OpenNode : public Engine {
 protected:
  OpenNode() { inProcess_ = true; }
  void SetUp() override {
    Engine::SetUp();
    (void)kaltest::MakeNode(install_, 1, "01");
    ASSERT_NO_FATAL_FAILURE(StartLockManager(&lockd_));
    WriteIni(EngSettings());
    pid_ = Start();
    trh_ = Connect(false);
    ASSERT_NE(trh_, TR_NULL);
    ASSERT_EQ(Identify(trh_, "kaltest", "1.0"), 0u);
    ASSERT_EQ(BaseOpen(trh_), 0u);
  }
  void TearDown() override {
    if (trh_ != TR_NULL) {
      EXPECT_EQ(TrSysClientClose(&trh_), 0u);
    }
    if (pid_ > 0) Stop(pid_);
    Engine::TearDown();
  }

  // Lines added to the engine's section.
  virtual std::string EngSettings() const { return ""; }

  std::int32_t lockd_ = 0;
  std::int32_t pid_ = 0;
  TrHandle trh_ = TR_NULL;
};

}  // namespace engtest
