// The service frame driven by its control words, as an administrator would:
// each word is a run of the service program, and the service itself is a
// real process started by the control manager.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "base/ntsys.h"
#include "kaltest/endpoint.h"
#include "kaltest/scratch.h"
#include "pl/clock.h"
#include "pl/process.h"
#include "pl/registry.h"
#include "pl/scm.h"
#include "protocol/trn.h"
#include "server/zvx_service.h"
#include "server_fixture.h"

namespace {

namespace scm = pl::scm;
using srvtest::Count;

// Runs one service program under two names, kaltestd and kaltestdepd. Each control word is a
// separate process started with Word and judged by its exit code. The effect is then read from the
// control manager's status, the service's log and, for clients, an echo over the pipe.
class ServiceWords : public srvtest::Installation {
 protected:
  // A fatal assertion in the base SetUp returns only from that function, so the check keeps the
  // copies from running without a finished installation. The programs are copied directly, not
  // through AddProgram, because these clients use the pipe and need no port.
  void SetUp() override {
    Installation::SetUp();
    if (HasFatalFailure()) return;
    for (const char* name : {"kaltestd", "kaltestdepd"})
      std::filesystem::copy_file(KAL_TEST_SERVICE, Program(name));
  }
  // Finds the processes through the control manager, so a service is killed even when a test
  // failed before WaitRunning noted its pid.
  void TearDown() override {
    for (const char* name : {"kaltestdepd", "kaltestd"}) {
      scm::Status s;
      // A pid of 0 must not reach kill: it would signal the test's own process group.
      if (scm::query_status(name, s) == 0 && s.process_id != 0) {
        ::kill(static_cast<pid_t>(s.process_id), SIGKILL);
        static_cast<void>(pl::wait_process(static_cast<std::int32_t>(s.process_id), 10000, nullptr));
      }
    }
    Installation::TearDown();
  }

  scm::State State(const std::string& name) {
    scm::Status s;
    EXPECT_EQ(scm::query_status(name, s), 0u);
    return s.state;
  }

  std::string ServiceLog(const std::string& name) const { return Log("/log/" + name + ".log"); }
  std::string LogDir() const { return install_.drive() + "/log"; }
};

// Callers take nullptr as failure. After a failed connect the result is whatever TrnDescDestroy
// leaves in d, so this relies on it clearing the pointer.
TrnDesc* Connect(const std::string& pipe) {
  TrnDesc* d = nullptr;
  TrnAddr to;
  TrnAddrPipe(&to, pipe.c_str());
  if (TrnDescCreate(&d, DESC_PIPE, nullptr, nullptr) != 0) return nullptr;
  if (TrnDescConnect(d, &to) != 0) (void)TrnDescDestroy(&d);
  return d;
}

// Sends text and reads its echo.
std::string Echo(TrnDesc* d, const std::string& text) {
  std::uint32_t len = static_cast<std::uint32_t>(text.size());
  if (TrnDescWrite(d, text.data(), &len, 5, 0) != 0) return "(write failed)";
  std::string out;
  // One read may bring only part of the echo, so reading goes on until as many bytes are back as
  // were sent. A failed read adds its note to what had arrived, which makes the caller's
  // comparison fail and shows how far it got.
  while (out.size() < text.size()) {
    char buf[64];
    // The read overwrites len with the number of bytes it delivered, so the buffer size is set
    // again each round.
    len = sizeof buf;
    if (TrnDescRead(d, buf, &len, 10, 0) != 0) return out + "(read failed)";
    out.append(buf, len);
  }
  return out;
}

TEST_F(ServiceWords, InstallPauseContinueStop) {
  ASSERT_EQ(Word("kaltestd", "INSTALL_SERVICE"), 0);
  scm::ServiceConfig c;
  ASSERT_EQ(scm::read_config("kaltestd", c), 0u);
  EXPECT_EQ(c.executable, Program("kaltestd"));
  EXPECT_EQ(c.display_name, "Test Service kaltestd");
  // Installing twice changes nothing.
  ASSERT_EQ(pl::reg::write_string(pl::reg::Hive::kLocalMachine, scm::service_key("kaltestd"), "DisplayName",
                                  "changed"),
            0u);
  // The altered display name is the probe: an install that wrote the configuration again would
  // bring back "Test Service kaltestd".
  EXPECT_EQ(Word("kaltestd", "INSTALL_SERVICE"), 0);
  ASSERT_EQ(scm::read_config("kaltestd", c), 0u);
  EXPECT_EQ(c.display_name, "changed");

  // Stop and pause of a stopped service do nothing.
  EXPECT_EQ(Word("kaltestd", "STOP_SERVICE"), 0);
  EXPECT_EQ(Word("kaltestd", "PAUSE_SERVICE"), 0);
  EXPECT_EQ(State("kaltestd"), scm::State::kStopped);

  ASSERT_EQ(Word("kaltestd", "START_SERVICE"), 0);
  const std::int32_t pid = WaitRunning("kaltestd");
  ASSERT_GT(pid, 0);
  EXPECT_EQ(Word("kaltestd", "START_SERVICE"), 0);  // running already: nothing
  TrnDesc* first = Connect("kaltestd-echo");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(Echo(first, "one"), "one");

  // Paused, the open session goes on serving and a new client waits.
  ASSERT_EQ(Word("kaltestd", "PAUSE_SERVICE"), 0);
  // The state is read once, without polling, so PAUSE_SERVICE may return only when the pause is in
  // effect.
  EXPECT_EQ(State("kaltestd"), scm::State::kPaused);
  EXPECT_EQ(Word("kaltestd", "PAUSE_SERVICE"), 0);
  EXPECT_EQ(State("kaltestd"), scm::State::kPaused);
  EXPECT_EQ(Echo(first, "two"), "two");
  // Only served is read while the client thread runs, so it alone is atomic; secondEcho and second
  // are read after the join. It is set even when the connect fails, so a refused client also fails
  // the check below.
  std::atomic<bool> served{false};
  std::string secondEcho;
  TrnDesc* second = nullptr;
  std::thread client([&] {
    second = Connect("kaltestd-echo");
    if (second != nullptr) secondEcho = Echo(second, "three");
    served = true;
  });
  // Gives a client that was not held back time to finish. The wait stays far below the 10 given to
  // Echo's read, so the client is still waiting when the service continues.
  pl::sleep_ms(300);
  EXPECT_FALSE(served.load());
  EXPECT_EQ(Echo(first, "four"), "four");
  ASSERT_EQ(Word("kaltestd", "CONTINUE_SERVICE"), 0);
  client.join();
  EXPECT_EQ(secondEcho, "three");
  EXPECT_EQ(State("kaltestd"), scm::State::kRunning);
  EXPECT_EQ(Word("kaltestd", "CONTINUE_SERVICE"), 0);  // running: nothing

  // Stop ends both sessions and the process.
  ASSERT_EQ(Word("kaltestd", "STOP_SERVICE"), 0);
  ExpectEnds(pid);
  char byte;
  std::uint32_t len = 1;
  // The session's end must arrive as end of file, not as a timeout or another error.
  EXPECT_EQ(TrnDescRead(first, &byte, &len, 10, 0), PIPE_EOF);
  EXPECT_EQ(TrnDescDestroy(&first), 0u);
  EXPECT_EQ(TrnDescDestroy(&second), 0u);
  EXPECT_EQ(State("kaltestd"), scm::State::kStopped);
  EXPECT_EQ(Word("kaltestd", "STOP_SERVICE"), 0);

  const std::string log = ServiceLog("kaltestd");
  // Two sessions were open, so two lines are due. The daemon's own line begins "-> kaltestd
  // daemon:" and is not counted here.
  EXPECT_EQ(Count(log, "-> server: received SIGTERM\n"), 2u) << log;
  EXPECT_EQ(Count(log, "-> server: going down\n"), 2u) << log;
  const auto received = log.find("-> kaltestd daemon: received SIGTERM\n");
  const auto down = log.find("-> kaltestd daemon: going down\n");
  EXPECT_NE(received, std::string::npos) << log;
  EXPECT_LT(received, down);
  EXPECT_EQ(kaltest::ReadFile(LogDir() + "/order.txt"), "kaltestd down\n");

  ASSERT_EQ(Word("kaltestd", "UNINSTALL_SERVICE"), 0);
  EXPECT_FALSE(scm::service_exists("kaltestd"));
}

TEST_F(ServiceWords, DependentsAreStartedAfterAndStoppedBefore) {
  ASSERT_EQ(Word("kaltestd", "INSTALL_SERVICE"), 0);
  ASSERT_EQ(Word("kaltestdepd", "INSTALL_SERVICE"), 0);
  std::uint32_t count = 9;
  char** names = nullptr;
  char** displays = nullptr;
  // Both services are installed but neither runs, and only active dependents are reported.
  EXPECT_EQ(nt_sys_GetDependentServices("kaltestd", &names, &displays, &count), NT_SYS_NO_ACTIVE_DEPENDENTS);
  EXPECT_EQ(names, nullptr);

  // One word starts two processes, and waiting for both also registers both for the cleanup.
  ASSERT_EQ(Word("kaltestdepd", "START_SERVICE"), 0);  // its dependency first
  const std::int32_t dependency = WaitRunning("kaltestd");
  const std::int32_t dependent = WaitRunning("kaltestdepd");
  ASSERT_GT(dependency, 0);
  ASSERT_GT(dependent, 0);

  // Either list may be left out by passing nullptr, but not both, as the missing-argument case
  // below shows. Each list is freed with the count it came with.
  ASSERT_EQ(nt_sys_GetDependentServices("kaltestd", &names, nullptr, &count), 0u);
  ASSERT_EQ(count, 1u);
  EXPECT_STREQ(names[0], "kaltestdepd");
  EXPECT_EQ(nt_sys_FreeDependentServices(count, &names, nullptr), 0u);
  ASSERT_EQ(nt_sys_GetDependentServices("kaltestd", nullptr, &displays, &count), 0u);
  EXPECT_STREQ(displays[0], "Test Service kaltestdepd");
  EXPECT_EQ(nt_sys_FreeDependentServices(count, nullptr, &displays), 0u);
  EXPECT_EQ(nt_sys_GetDependentServices("kaltestd", nullptr, nullptr, &count), NT_SYS_MISSING_ARGUMENT);
  EXPECT_EQ(nt_sys_GetDependentServices("nosuch", &names, nullptr, &count), NT_SYS_NO_SERVICE);

  ASSERT_EQ(Word("kaltestd", "STOP_SERVICE"), 0);
  // The order of these two waits proves nothing; order.txt does, since each service adds its line
  // as it goes down.
  ExpectEnds(dependent);
  ExpectEnds(dependency);
  EXPECT_EQ(kaltest::ReadFile(LogDir() + "/order.txt"), "kaltestdepd down\nkaltestd down\n");

  EXPECT_EQ(nt_sys_DeleteService(nullptr), NT_SYS_MISSING_ARGUMENT);
  EXPECT_EQ(nt_sys_DeleteService("kaltestdepd"), 0u);
  EXPECT_EQ(nt_sys_DeleteService("kaltestdepd"), NT_SYS_NO_SERVICE);
  EXPECT_TRUE(scm::service_exists("kaltestd"));
}

TEST_F(ServiceWords, ALowerCaseWordIsNotAControlWord) {
  // The program runs its dispatcher instead, here in the foreground.
  const std::int32_t pid = StartDirect("kaltestd", {"install_service"});
  ASSERT_GT(pid, 0);
  TrnDesc* d = nullptr;
  // The pipe can be reached only once the daemon listens, so the connect is retried, up to 2000
  // times with 10 ms between.
  for (int i = 0; i < 2000 && d == nullptr; ++i) {
    d = Connect("kaltestd-echo");
    if (d == nullptr) pl::sleep_ms(10);
  }
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(Echo(d, "hello"), "hello");
  // Had the word been taken as INSTALL_SERVICE, the service would now be registered.
  EXPECT_FALSE(scm::service_exists("kaltestd"));
  // A real SIGTERM is the shutdown control.
  ::kill(pid, SIGTERM);
  ExpectEnds(pid);
  EXPECT_EQ(TrnDescDestroy(&d), 0u);
  EXPECT_NE(ServiceLog("kaltestd").find("-> server: received SIGTERM\n"), std::string::npos);
}

TEST_F(ServiceWords, AControlFromAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
  ASSERT_EQ(Word("kaltestd", "INSTALL_SERVICE"), 0);
  ASSERT_EQ(Word("kaltestd", "START_SERVICE"), 0);
  const std::int32_t pid = WaitRunning("kaltestd");
  ASSERT_GT(pid, 0);
  const std::string endpoint = scm::control_endpoint("kaltestd");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The group goes first, because after giving up root the process could no longer change it.
    // Exit code 2 tells a failed switch from a wrong reply, which gives 1.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    // The refusal is a 36-byte reply with 5 in bytes 4 to 7, low byte first. The expected string
    // needs its explicit length of 4, or it would end at the first zero byte. The child leaves
    // through _exit so that it does not run the test's own cleanup.
    const std::string reply = kaltest::RawExchange(endpoint, kaltest::ControlMessage(1));  // stop
    ::_exit(reply.size() == 36 && reply.substr(4, 4) == std::string("\x05\0\0\0", 4) ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);  // refused: access denied
  // The refused stop had no effect, and the same request from the owner then succeeds.
  EXPECT_EQ(State("kaltestd"), scm::State::kRunning);
  ASSERT_EQ(Word("kaltestd", "STOP_SERVICE"), 0);
  ExpectEnds(pid);
}

}  // namespace
