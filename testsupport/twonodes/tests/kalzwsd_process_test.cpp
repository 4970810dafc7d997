// kalzwsd as a real process on drive A of two nodes: its start-up lines in
// "zws.log", the prompt stop on SIGTERM, noreqs TRUE leaving a queued
// request alone, and the same request carried to node 2 once noreqs is off.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "client/status.h"
#include "client/baseaccess.h"
#include "client/requestq.h"
#include "kaltest/two_nodes.h"
#include "kaltest/two_nodes_session.h"
#include "nodeadm/admclient.h"
#include "pl/paths.h"

namespace {

using kaltest::ReadFile;
using kaltest::TwoNodes;

class KalzwsdProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(kaltest::BringUpTwoNodes(&nodes_));
    ASSERT_EQ(0u, kaltest::OpenAdmin(*nodes_, TwoNodes::kA, &a_));
    const TwoNodes::Node& n = nodes_->node(TwoNodes::kA);
    ini_ = n.drive + "/users/kalvor/misc/kalvor.ini";
    log_ = n.drive + "/users/kalvor/log/zws.log";
  }
  void TearDown() override {
    if (pid_ > 0) Stop();
    if (a_ != nullptr) (void)ansi_NodeClose(&a_);
    if (HasFailure()) std::cerr << "zws.log:\n" << ReadFile(log_);
  }

  // Sets the [ZWS] key noreqs.
  void NoReqs(bool on) {
    std::string text = ReadFile(ini_);
    const std::string off = "noreqs = FALSE\n";
    const std::string yes = "noreqs = TRUE\n";
    if (auto at = text.find(on ? off : yes); at != std::string::npos) {
      text.replace(at, (on ? off : yes).size(), on ? yes : off);
    } else {
      const auto zws = text.find("[ZWS]\n");
      if (zws == std::string::npos) text += "\n[ZWS]\n" + (on ? yes : off);
      else text.insert(zws + 6, on ? yes : off);
    }
    std::ofstream(ini_) << text;
  }

  void Start() {
    from_ = ReadFile(log_).size();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setsid();
      ::execl(KAL_BUILD_DIR "/daemons/mail/kalzwsd", "kalzwsd", static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  // Whether the log written since Start holds text, waiting up to a minute.
  bool LogShows(const std::string& text) {
    for (int i = 0; i < 2400; ++i) {
      if (ReadFile(log_).find(text, from_) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
  }
  // SIGTERM; true when the daemon ended within a minute.
  bool Stop() {
    ::kill(pid_, SIGTERM);
    for (int i = 0; i < 2400; ++i) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    ::kill(pid_, SIGKILL);
    (void)::waitpid(pid_, nullptr, 0);
    pid_ = -1;
    return false;
  }

  std::unique_ptr<TwoNodes> nodes_;
  BaseAccess* a_ = nullptr;
  std::string ini_;
  std::string log_;
  std::size_t from_ = 0;
  pid_t pid_ = -1;
};

TEST_F(KalzwsdProcessTest, StartsLeavesQueueAloneWithNoReqsStopsAndCarriesWithout) {
  std::uint32_t id = 0;
  ASSERT_EQ(0u, RemoteNodeItemsReq(a_, 0, 2, &id));

  NoReqs(true);
  Start();
  ASSERT_TRUE(LogShows("Signed on to OpenMail."));
  const std::string started = ReadFile(log_).substr(from_);
  for (const char* line :
       {"kalzwsd version: ", "Local Node Id is 1", "There are 1 remote nodes in the database (node 1)",
        "Using OpenMail to send mail", "No mail reading performed", "New requests will not be processed"})
    EXPECT_NE(started.find(line), std::string::npos) << line;
  // The pass that signed on went on to its sleep, where the stop is taken.
  ASSERT_TRUE(Stop());
  const std::string stopped = ReadFile(log_).substr(from_);
  EXPECT_NE(stopped.find("kalzwsd: received SIGTERM"), std::string::npos);
  EXPECT_NE(stopped.find("Closed all local node connections."), std::string::npos);
  EXPECT_NE(stopped.find("Good bye."), std::string::npos);
  KalRequest rq{};
  ASSERT_EQ(0u, RequestGetById(a_, 0, &id, &rq));
  EXPECT_EQ(rq.status, KAL_RQ_WAITING);

  NoReqs(false);
  Start();
  MV_Status st = 0;
  for (int i = 0; i < 2400 && (st = RequestGetById(a_, 0, &id, &rq)) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  EXPECT_EQ(st, CAL_REQUEST_NOT_FOUND) << "the node items request was not carried to node 2";
  EXPECT_TRUE(Stop());
}

}  // namespace
