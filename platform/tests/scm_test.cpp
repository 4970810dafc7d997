// The service control manager: records, dependency order, and the control
// endpoint of a dispatcher run inside the test.
#include "pl/scm.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "kaltest/endpoint.h"
#include "kaltest/scratch.h"
#include "pl/error.h"
#include "pl/ipc.h"
#include "pl/registry.h"
#include "pl/wait.h"

namespace {

namespace scm = pl::scm;

// The executable lies under a path that does not exist, so these records can be created, read and
// ordered, but a start cannot launch anything from them.
scm::ServiceConfig Config(const std::string& name, std::vector<std::string> deps = {}) {
  return scm::ServiceConfig{name, "Display " + name, "/no/such/" + name, std::move(deps), scm::kAutoStart};
}

TEST(ScmRecords, CreateReadDelete) {
  kaltest::ScratchInstall install;
  ASSERT_EQ(scm::create_service(Config("kaltesta", {"kallckd", "kalengd"})), 0u);
  scm::ServiceConfig c;
  ASSERT_EQ(scm::read_config("KALTESTA", c), 0u);  // names match without regard to case
  EXPECT_EQ(c.display_name, "Display kaltesta");
  EXPECT_EQ(c.executable, "/no/such/kaltesta");
  EXPECT_EQ(c.dependencies, (std::vector<std::string>{"kallckd", "kalengd"}));
  EXPECT_EQ(c.start_type, scm::kAutoStart);

  // A second create changes nothing.
  ASSERT_EQ(pl::reg::write_string(pl::reg::Hive::kLocalMachine, scm::service_key("kaltesta"), "DisplayName",
                                  "changed"),
            0u);
  // The new config differs from the stored one in display name and has no dependencies, so an
  // overwrite would show in either of the two checks below.
  EXPECT_EQ(scm::create_service(Config("kaltesta")), scm::kErrServiceExists);
  ASSERT_EQ(scm::read_config("kaltesta", c), 0u);
  EXPECT_EQ(c.display_name, "changed");
  EXPECT_EQ(c.dependencies.size(), 2u);

  scm::Status s;
  // Preset to the opposite state, so that kStopped below can only have been written by
  // query_status.
  s.state = scm::State::kRunning;
  ASSERT_EQ(scm::query_status("kaltesta", s), 0u);
  EXPECT_EQ(s.state, scm::State::kStopped);  // no endpoint
  EXPECT_EQ(scm::control_service("kaltesta", scm::Control::kStop, 1000, &s), scm::kErrServiceNotActive);
  // The service is still stopped, yet the answer differs from the line before: an unknown control
  // code is refused before the state of the service matters.
  EXPECT_EQ(scm::control_service("kaltesta", static_cast<scm::Control>(9), 1000, &s),
            scm::kErrInvalidServiceControl);

  EXPECT_EQ(scm::delete_service("kaltesta"), 0u);
  EXPECT_FALSE(scm::service_exists("kaltesta"));
  EXPECT_EQ(scm::delete_service("kaltesta"), scm::kErrServiceDoesNotExist);
  EXPECT_EQ(scm::query_status("kaltesta", s), scm::kErrServiceDoesNotExist);
  EXPECT_EQ(scm::start_service("kaltesta", 1000), scm::kErrServiceDoesNotExist);
}

TEST(ScmRecords, BadNamesAreRefused) {
  kaltest::ScratchInstall install;
  // A name becomes part of a registry key path through service_key, so the empty name and both
  // kinds of separator must be refused.
  for (const char* name : {"", "a\\b", "a/b", "..\\x"}) {
    EXPECT_EQ(scm::create_service(Config(name)), pl::kErrInvalidName) << name;
  }
  // The dependency names are held to the same rule, and one bad name there leaves no record of the
  // service at all.
  EXPECT_EQ(scm::create_service(Config("ok", {"a/b"})), pl::kErrInvalidName);
  EXPECT_FALSE(scm::service_exists("ok"));
}

TEST(ScmRecords, DependentsOfDependentsComeFirst) {
  kaltest::ScratchInstall install;
  ASSERT_EQ(scm::create_service(Config("base")), 0u);
  ASSERT_EQ(scm::create_service(Config("middle", {"base"})), 0u);
  // "other" has no record yet, so create_service does not demand that dependencies exist. "Middle"
  // differs in case from the record "middle" and must still link top to base.
  ASSERT_EQ(scm::create_service(Config("top", {"other", "Middle"})), 0u);
  ASSERT_EQ(scm::create_service(Config("side", {"base"})), 0u);
  ASSERT_EQ(scm::create_service(Config("other")), 0u);
  std::vector<scm::ServiceConfig> out;
  // With false the stopped services are listed too. Expected are middle, side and, through middle,
  // top; "other" is only a dependency of top and does not count.
  ASSERT_EQ(scm::dependent_services("base", false, out), 0u);
  std::vector<std::string> names;
  for (const auto& c : out) names.push_back(c.name);
  ASSERT_EQ(names.size(), 3u);
  // A name that is not found gives names.size(), here 3, so the check of "side" below is a test of
  // membership. Its place in the order is left open.
  auto pos = [&](const char* n) { return std::find(names.begin(), names.end(), n) - names.begin(); };
  EXPECT_LT(pos("top"), pos("middle"));
  EXPECT_LT(pos("side"), 3);
  // out still holds three entries from the call before, so the empty result also shows that the
  // call replaces the contents of the vector.
  ASSERT_EQ(scm::dependent_services("base", true, out), 0u);
  EXPECT_TRUE(out.empty());  // none runs
  ASSERT_EQ(scm::dependent_services("top", false, out), 0u);
  EXPECT_TRUE(out.empty());
}

TEST(ScmRecords, StartRefusesLoopsAndMissingDependencies) {
  kaltest::ScratchInstall install;
  // The loop can only be recorded because loopa may name loopb before it exists. It is found at
  // the start: loopa needs loopb, which needs loopa again.
  ASSERT_EQ(scm::create_service(Config("loopa", {"loopb"})), 0u);
  ASSERT_EQ(scm::create_service(Config("loopb", {"loopa"})), 0u);
  EXPECT_EQ(scm::start_service("loopa", 1000), scm::kErrCircularDependency);
  ASSERT_EQ(scm::create_service(Config("orphan", {"missing"})), 0u);
  EXPECT_EQ(scm::start_service("orphan", 1000), scm::kErrServiceDependencyFail);
  ASSERT_EQ(scm::create_service(Config("broken")), 0u);
  EXPECT_NE(scm::start_service("broken", 1000), 0u);  // its executable does not exist
}

// A dispatcher on a thread of the test, with a service main that reports
// running and waits until a stop (or shutdown) has been handled.
class Dispatcher {
 public:
  // Returns once the service answers as running, or after 1000 tries with 5 ms of sleep each,
  // about 5 seconds, without reporting a failure itself.
  explicit Dispatcher(std::string name) : name_(std::move(name)) {
    stop_ = pl::create_event(true, false);
    // Started in the body and not in the initializer list: the lambda uses stop_, mu_ and
    // controls_, and the last two are declared after thread_, so they must be constructed first.
    thread_ = std::thread([this] {
      result_ = scm::run_dispatcher(
          name_,
          [this] {
            scm::Status s;
            s.state = scm::State::kRunning;
            s.controls_accepted = scm::kAcceptStop | scm::kAcceptPauseContinue | scm::kAcceptShutdown;
            // A marker value with no meaning to the service; the byte comparison of the query
            // reply looks for it at offset 24.
            s.check_point = 7;
            EXPECT_EQ(scm::set_service_status(s), 0u);
            // Keeps the service main from returning until the handler sees a stop or shutdown, or
            // the destructor sets the event.
            pl::wait_any({stop_}, pl::kInfinite, false);
          },
          [this](scm::Control c) {
            {
              // The handler runs while the test thread may call Controls(). The lock ends with
              // this block, so it is not held while the status is reported.
              std::lock_guard lk(mu_);
              controls_.push_back(c);
            }
            scm::Status s;
            // Each control except pause sets running here, so an interrogate after a pause also
            // moves the reported state back to running.
            s.state = c == scm::Control::kPause ? scm::State::kPaused : scm::State::kRunning;
            s.controls_accepted = scm::kAcceptStop | scm::kAcceptPauseContinue | scm::kAcceptShutdown;
            if (c == scm::Control::kStop || c == scm::Control::kShutdown) {
              // The default status accepts no controls and is what a caller of control_service
              // sees as kStopped.
              s = scm::Status{};
              stop_->set();
            }
            EXPECT_EQ(scm::set_service_status(s), 0u);
          });
    });
    // Ready once its endpoint answers with the running state.
    for (int i = 0; i < 1000; ++i) {
      int fd = pl::endpoint_connect(scm::control_endpoint(name_));
      if (fd >= 0) {
        ::close(fd);
        scm::Status s = Query();
        if (s.state == scm::State::kRunning) break;
      }
      ::usleep(5000);
    }
  }
  // After Join() the thread is no longer joinable and nothing is sent. Otherwise the dispatcher is
  // told to stop and joined, because destroying a std::thread that is still joinable ends the
  // whole process.
  ~Dispatcher() {
    stop_->set();
    if (thread_.joinable()) {
      Send(scm::Control::kStop);
      thread_.join();
    }
  }
  // Sends nothing itself: a stop or shutdown must already be under way, or this blocks without
  // limit.
  void Join() { thread_.join(); }
  std::vector<scm::Control> Controls() {
    std::lock_guard lk(mu_);
    return controls_;
  }
  // The raw endpoint, bypassing the records.
  std::string Endpoint() const { return scm::control_endpoint(name_); }
  // A request is three 4-byte little-endian fields: magic, operation (1 query, 2 control) and
  // control code. The reply has nine such fields, 36 bytes, with the state at offset 8 and the
  // check point at 24. Reading only the low byte is enough for the small values used here. With a
  // reply of another size the default status is returned.
  scm::Status Query() {
    std::uint8_t req[12] = {'K', 'S', 'C', 'M', 1, 0, 0, 0, 0, 0, 0, 0};
    std::string reply = Exchange(std::string(reinterpret_cast<char*>(req), 12));
    scm::Status s;
    if (reply.size() == 36) {
      s.state = static_cast<scm::State>(reply[8]);
      s.check_point = static_cast<std::uint8_t>(reply[24]);
    }
    return s;
  }
  std::string Send(scm::Control c) {
    std::uint8_t req[12] = {'K', 'S', 'C', 'M', 2, 0, 0, 0, static_cast<std::uint8_t>(c), 0, 0, 0};
    return Exchange(std::string(reinterpret_cast<char*>(req), 12));
  }
  // One message to the endpoint and the answer ("" when it closes without).
  std::string Exchange(const std::string& message) { return kaltest::RawExchange(Endpoint(), message); }
  // Written by the dispatcher thread without a lock, so read it only after Join(). It starts as 1,
  // so a 0 must have come from run_dispatcher.
  std::uint32_t result() const { return result_; }

 private:
  std::string name_;
  std::shared_ptr<pl::Event> stop_;
  std::thread thread_;
  std::mutex mu_;
  std::vector<scm::Control> controls_;
  std::uint32_t result_ = 1;
};

// The process id keeps the endpoints of test runs going on at the same time apart.
std::string UniqueName(const char* base) { return base + std::to_string(::getpid()); }

TEST(ScmDispatcher, AnswersQueriesAndControlsWithItsStatus) {
  kaltest::ScratchInstall install;
  const std::string name = UniqueName("kaltestdisp");
  // control_service and query_status refuse a name without a record, so this test needs one. Tests
  // that talk to the raw endpoint do without.
  ASSERT_EQ(scm::create_service(Config(name)), 0u);
  Dispatcher d(name);
  // The reply to a query, byte for byte: magic, result 0, running (4),
  // accepted 7, exit code 0, specific 0, check point 7, wait hint 0, pid.
  const std::uint8_t query[12] = {'K', 'S', 'C', 'M', 1, 0, 0, 0, 0, 0, 0, 0};
  const std::string reply = d.Exchange(std::string(reinterpret_cast<const char*>(query), 12));
  ASSERT_EQ(reply.size(), 36u);
  const std::uint32_t pid = static_cast<std::uint32_t>(::getpid());
  // Numbers go low byte first: a process id of 4660 (0x1234) would end the reply with 0x34, 0x12,
  // 0, 0.
  const std::uint8_t expected[36] = {'K',
                                     'S',
                                     'C',
                                     'M',
                                     0,
                                     0,
                                     0,
                                     0,
                                     4,
                                     0,
                                     0,
                                     0,
                                     7,
                                     0,
                                     0,
                                     0,
                                     0,
                                     0,
                                     0,
                                     0,
                                     0,
                                     0,
                                     0,
                                     0,
                                     7,
                                     0,
                                     0,
                                     0,
                                     0,
                                     0,
                                     0,
                                     0,
                                     static_cast<std::uint8_t>(pid),
                                     static_cast<std::uint8_t>(pid >> 8),
                                     static_cast<std::uint8_t>(pid >> 16),
                                     static_cast<std::uint8_t>(pid >> 24)};
  EXPECT_EQ(reply, std::string(reinterpret_cast<const char*>(expected), 36));

  scm::Status s;
  ASSERT_EQ(scm::control_service(name, scm::Control::kPause, 10000, &s), 0u);
  EXPECT_EQ(s.state, scm::State::kPaused);
  ASSERT_EQ(scm::control_service(name, scm::Control::kInterrogate, 10000, &s), 0u);
  ASSERT_EQ(scm::control_service(name, scm::Control::kStop, 10000, &s), 0u);
  EXPECT_EQ(s.state, scm::State::kStopped);
  // Joining first makes result() readable and the list of controls final.
  d.Join();
  EXPECT_EQ(d.result(), 0u);
  EXPECT_EQ(d.Controls(),
            (std::vector<scm::Control>{scm::Control::kPause, scm::Control::kInterrogate, scm::Control::kStop}));
  ASSERT_EQ(scm::query_status(name, s), 0u);
  EXPECT_EQ(s.state, scm::State::kStopped);  // the endpoint is gone
}

TEST(ScmDispatcher, MalformedMessagesAreNotActedOn) {
  kaltest::ScratchInstall install;
  const std::string name = UniqueName("kaltestbad");
  Dispatcher d(name);
  // The explicit length keeps the zero bytes; without it the string would end after five
  // characters.
  const std::string good("KSCM\x02\0\0\0\x01\0\0\0", 12);
  // In turn: one byte short, one byte long, a wrong magic, and an operation that is neither query
  // nor control.
  for (const std::string& bad : {good.substr(0, 11), good + "x", std::string("KSCN") + good.substr(4),
                                 std::string("KSCM\x07\0\0\0\x01\0\0\0", 12)}) {
    EXPECT_EQ(d.Exchange(bad), "");  // closed without an answer
  }
  // An unknown control is answered with its error (1052) and changes nothing.
  const std::string reply = d.Exchange(std::string("KSCM\x02\0\0\0\x09\0\0\0", 12));
  ASSERT_EQ(reply.size(), 36u);
  // The result field at offset 4: 1052 is 0x041c, so low byte first it reads 1c 04 00 00.
  EXPECT_EQ(reply.substr(4, 4), std::string("\x1c\x04\0\0", 4));
  EXPECT_TRUE(d.Controls().empty());
  EXPECT_EQ(d.Query().state, scm::State::kRunning);
}

TEST(ScmDispatcher, ARealSigtermIsTheShutdownControl) {
  kaltest::ScratchInstall install;
  // Every thread of the test must leave SIGTERM to the dispatcher.
  sigset_t term, old;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  // Must come before the Dispatcher, whose thread inherits this mask. A thread with SIGTERM
  // unblocked could receive the signal, and its default action would end the test process.
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &term, &old), 0);
  {
    Dispatcher d(UniqueName("kaltestterm"));
    ::kill(::getpid(), SIGTERM);
    // No stop was sent, so this returns only if the signal itself ended the dispatcher.
    d.Join();
    EXPECT_EQ(d.Controls(), std::vector<scm::Control>{scm::Control::kShutdown});
  }
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

TEST(ScmDispatcher, ControlsFromAnotherUserAreRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
  kaltest::ScratchInstall install;
  Dispatcher d(UniqueName("kaltestuid"));
  const std::string endpoint = d.Endpoint();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child has only the forking thread, not the dispatcher's. It leaves through _exit, since
  // the destructor of d would try to join a thread that does not exist here.
  if (child == 0) {
    // The group goes first: once the user is no longer root, the group could not be changed. Exit
    // code 2 tells this failure from a wrong reply, which gives 1.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    const std::string reply = kaltest::RawExchange(endpoint, kaltest::ControlMessage(1));
    // Refused with 5 (access denied).
    ::_exit(reply.size() == 36 && reply.substr(4, 4) == std::string("\x05\0\0\0", 4) ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(d.Controls().empty());
  EXPECT_EQ(d.Query().state, scm::State::kRunning);
}

TEST(ScmDispatcher, OutsideADispatcherStatusReportsSucceedSilently) {
  EXPECT_FALSE(scm::in_dispatcher());
  scm::Status s;
  s.state = scm::State::kRunning;
  // Code that reports its status can therefore run outside a service without a special case.
  EXPECT_EQ(scm::set_service_status(s), 0u);
  std::string name;
  ::unsetenv("KALVOR_SERVICE");
  EXPECT_FALSE(scm::started_as_service(name));
}

}  // namespace
