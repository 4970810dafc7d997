// kallckd as the service "kallckd", driven by its control words as an
// administrator would; the service is a real process the control manager
// starts.
#include "lockd/lockd.h"
#include "lockd_client.h"
#include "server_fixture.h"

namespace lockd::testing {
namespace {

class LockdServiceWords : public srvtest::Installation {};

TEST_F(LockdServiceWords, InstallStartServeStop) {
  const std::string name = "lcks" + std::to_string(::getpid());
  std::filesystem::copy_file(KALLCKD_PATH, Program("kallckd"));
  kaltest::WriteFile(install_.drive() + "/users/kalvor/misc/kalvor.ini", "[LCK]\nname = " + name + "\n");
  std::filesystem::create_directories(install_.drive() + "/users/kalvor/log");
  ASSERT_EQ(Word("kallckd", "INSTALL_SERVICE"), 0);
  ASSERT_EQ(Word("kallckd", "START_SERVICE"), 0);
  const std::int32_t pid = WaitRunning("kallckd");
  ASSERT_GT(pid, 0);
  for (const Transport t : {Transport::kPipe, Transport::kNetbios}) {
    Client c(t, name);
    EXPECT_EQ(c.login((t == Transport::kPipe ? "P" : "N") + std::to_string(::getpid()), "C:\\S.TAF"), 0);
    EXPECT_TRUE(c.send(11, Bytes(1)));
  }
  ASSERT_EQ(Word("kallckd", "STOP_SERVICE"), 0);
  ExpectEnds(pid);
  EXPECT_LT(pl::pipe_connect(kPipeName), 0);
  EXPECT_EQ(Word("kallckd", "UNINSTALL_SERVICE"), 0);
}

}  // namespace
}  // namespace lockd::testing
