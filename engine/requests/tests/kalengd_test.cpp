// The engine program kalengd as a service: installed and started by the
// control words with its dependency, it reads "kalvor.ini", checks its nodes,
// listens on the "kaleng" port of the services file and on its pipe, and
// serves each session with the engine's request handling.
#include <sys/wait.h>

#include <cstdio>

#include "schema/testnode.h"
#include "server_fixture.h"
#include "protocol/kal_requests.h"

namespace {

using srvtest::Count;

class Engine : public srvtest::Installation {
 protected:
  void SetUp() override {
    srvtest::Installation::SetUp();
    for (const char* d : {"/users/kalvor/log", "/users/kalvor/tmp"})
      std::filesystem::create_directories(install_.drive() + d);
    kaltest::MakeNode(install_, 1, "01");
    kaltest::MakeNode(install_, 2, "02");
    kaltest::WriteFile(install_.drive() + "/users/kalvor/misc/kalvor.ini",
                       "[SYS]\n"
                       "log_dir = /users/kalvor/log\n"
                       "[ENG]\n"
                       "net_service = kaleng\n"
                       "activity = ALL\n"
                       "[TIMEZONE]\n"
                       "rules = /users/kalvor/misc/timezone.ini\n"
                       "default = GMT\n"
                       "[1]\n"
                       "name = 01\n"
                       "version = A.02.50\n"
                       "[2]\n"
                       "name = 02\n"
                       "version = A.02.50\n"
                       "timezone = CET\n");
    kaltest::WriteFile(install_.drive() + "/users/kalvor/misc/timezone.ini", "[GMT]\nindex = 1\n");
    AddService("kaleng");
    // The engine needs the lock manager service; a frame daemon stands in.
    AddProgram(KAL_FRAME_DAEMON, "kallckd");
    std::filesystem::copy_file(KAL_ENGINE_PROGRAM, Program("kalengd"));
  }
};

TEST_F(Engine, ServesSessionsOverTcpAndThePipeUnderTheServiceLayer) {
  ASSERT_EQ(Word("kallckd", "INSTALL_SERVICE"), 0);
  ASSERT_EQ(Word("kalengd", "INSTALL_SERVICE"), 0);
  ASSERT_EQ(Word("kalengd", "START_SERVICE"), 0);  // the lock manager first
  const std::int32_t pid = WaitRunning("kalengd");
  ASSERT_GT(pid, 0);
  WaitRunning("kallckd");

  for (bool tcp : {true, false}) {
    const TrSysClientParams p = srvtest::ClientParams("kaleng", "/users/kalvor/tmp/kaleng.sck", tcp);
    TrHandle trh = TR_NULL;
    ASSERT_EQ(TrSysClientOpen(&trh, &p, KalStructTableGet), 0u) << (tcp ? "tcp" : "pipe");
    const TrHeader req{REQ_Available3, 0, 0};  // a code the table never serves
    ASSERT_EQ(PutTrRequest(trh, &req), 0u);
    TrHeader resp;
    EXPECT_EQ(GetTrResponse(trh, &resp), TR_ABORTED);  // not served, the session goes on
    EXPECT_EQ(TrSysClientClose(&trh), 0u);
  }

  ASSERT_EQ(Word("kalengd", "STOP_SERVICE"), 0);
  ExpectEnds(pid);
  const std::string log = Log("/users/kalvor/log/eng.log");
  EXPECT_NE(log.find("kalengd version: A.02.58\n"), std::string::npos) << log;
  EXPECT_NE(log.find("kalengd: database OKAY, node-id [1]\n"), std::string::npos) << log;
  EXPECT_NE(log.find("kalengd: database OKAY, node-id [2]\n"), std::string::npos) << log;
  EXPECT_EQ(Count(log, "TrExecute: unknown transaction code <0x174>, calling AbortTr\n"), 2u) << log;
  EXPECT_NE(log.find("-> kalengd daemon: going down\n"), std::string::npos) << log;
  // Each session's opening and closing: over TCP from the loopback address,
  // over the pipe (no client address) as from the server's own.
  const std::string act = Log("/users/kalvor/log/act.log");
  EXPECT_NE(act.find("STARTUP: from 127.0.0.1\n"), std::string::npos) << act;
  EXPECT_EQ(Count(act, "STARTUP: from "), 2u) << act;
  EXPECT_EQ(Count(act, "SHUTDOWN\n"), 2u) << act;
  EXPECT_EQ(Count(log, "TrSysDaemon"), 0u) << log;
}

// Without an entry for its service in the services file the engine does not
// start: it fails in opening its listeners and never reports running.
TEST_F(Engine, AMissingServiceEntryStopsTheStart) {
  kaltest::WriteFile(install_.drive() + "/etc/services", "other\t1/tcp\n");
  const std::int32_t pid = StartDirect("kalengd");
  int code = -1;
  ASSERT_EQ(pl::wait_process(pid, 10000, &code), pl::ProcessWait::kExited);
  std::erase(started_, pid);
  const std::string log = Log("/users/kalvor/log/eng.log");
  EXPECT_NE(log.find("-> OpenDaemonSockets: mv_getservport\n"), std::string::npos) << log;
  EXPECT_NE(log.find("-> kalengd: TrSysDaemon\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("DAEMON: READY TO ACCEPT SOCKET CONNECTIONS"), std::string::npos) << log;
}

// A start that fails after the log is open says why on standard error too,
// by the status's name and meaning, for whoever started the engine by hand.
TEST_F(Engine, AFailedStartNamesItsStatusOnStandardError) {
  kaltest::WriteFile(install_.drive() + "/etc/services", "other\t1/tcp\n");
  FILE* p = ::popen(("timeout -s KILL 20 '" + Program("kalengd") + "' 2>&1 >/dev/null").c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string err;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) err.append(buf, n);
  const int status = ::pclose(p);
  ASSERT_TRUE(WIFEXITED(status)) << err;
  EXPECT_EQ(WEXITSTATUS(status), 1) << err;
  EXPECT_EQ(err,
            "kalengd: cannot start: status 70403 TRN_SERVICE_NOT_FOUND: the service is not in the installation's "
            "services file\n");
}

// A section the initialisation file lacks (a mistyped control word among
// them) is refused with the usage before anything starts: the program ends
// at once without opening its log. (An engine that started would be ended by
// the time limit and fail the test.)
TEST_F(Engine, ASectionTheFileLacksIsRefusedWithTheUsageAndNothingStarts) {
  const std::string ini = "/users/kalvor/misc/kalvor.ini";
  struct Case {
    std::string args, refusal;
  };
  for (const Case& c : std::vector<Case>{
           {"stop", "kalengd: no section [stop] in \"" + ini + "\"\n"},
           {"ENGX " + ini, "kalengd: no section [ENGX] in \"" + ini + "\"\n"},
           {"ENG /users/kalvor/misc/none.ini", "kalengd: no section [ENG] in \"/users/kalvor/misc/none.ini\"\n"},
       }) {
    SCOPED_TRACE(c.args);
    FILE* p = ::popen(("timeout -s KILL 20 '" + Program("kalengd") + "' " + c.args + " 2>&1").c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    const int status = ::pclose(p);
    ASSERT_TRUE(WIFEXITED(status)) << out;
    EXPECT_EQ(WEXITSTATUS(status), 2) << out;
    EXPECT_EQ(out.rfind(c.refusal + "usage: kalengd [SECTION [INI-FILE]]", 0), 0u) << out;
    EXPECT_FALSE(std::filesystem::exists(install_.drive() + "/users/kalvor/log/eng.log"));
  }
}

}  // namespace
