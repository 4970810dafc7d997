// kalping against a real kalengd (beside its lock manager) on a fresh node:
// the password from a file a person names, given by an absolute path outside
// the installation drive or relative to the working directory, over the
// local pipe or TCP, and a refused password.
#include <cstdio>
#include <filesystem>
#include <string>

#include "engine_fixture.h"
#include "pl/net.h"

namespace {

class Kalping : public engtest::Engine {
 protected:
  void SetUp() override {
    engtest::Engine::SetUp();
    kaltest::MakeNode(install_, 1, "01");
    ASSERT_NO_FATAL_FAILURE(StartLockManager());
    WriteIni();
    pid_ = Start();
    ASSERT_NO_FATAL_FAILURE(GivePassWord(1, "Ping-pw-1"));
  }
  void TearDown() override {
    if (pid_ > 0) Stop(pid_);
    engtest::Engine::TearDown();
  }

  // Runs kalping in the directory dir; its standard output and error, and
  // its exit code.
  static std::string Run(const std::string& dir, const std::string& args, int* code) {
    const std::string command = "cd '" + dir + "' && '" KALPING_PATH "' " + args + " 2>&1";
    FILE* p = ::popen(command.c_str(), "r");
    std::string out;
    if (p == nullptr) {
      *code = -1;
      return out;
    }
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    const int status = ::pclose(p);
    *code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return out;
  }

  std::int32_t pid_ = 0;
};

TEST_F(Kalping, SignsOnWithThePasswordFileAPersonNames) {
  // Beside the drive, not on it: a person's path is never put under it.
  const std::string outside = install_.root() + "/outside";
  kaltest::WriteFile(outside + "/sysop-password", "Ping-pw-1\r\nsecond line\n");
  kaltest::WriteFile(outside + "/wrong-password", "Ping-pw-2\n");
  std::string self;
  ASSERT_TRUE(pl::host_name(self));
  struct Case {
    const char* what;
    std::string dir, args;
    bool forceTcpInSection;
    std::string firstLine;
  };
  const Case cases[] = {
      {"absolute path, pipe", install_.root(), "-f '" + outside + "/sysop-password'", false,
       "signed on as SYSOP of node 1 on " + self + " (pipe)"},
      {"absolute path, -t", install_.root(), "-t -f '" + outside + "/sysop-password'", false,
       "signed on as SYSOP of node 1 on 127.0.0.1 (TCP)"},
      {"relative path", outside, "-f sysop-password", false,
       "signed on as SYSOP of node 1 on " + self + " (pipe)"},
      // The section's choice of TCP is told as it is.
      {"section forces TCP", outside, "-f sysop-password", true,
       "signed on as SYSOP of node 1 on " + self + " (TCP)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.forceTcpInSection) {
      WriteIni("", "[1]\nname = 01\nversion = A.02.50\n[UTL]\nso_force_af_inet = TRUE\n");
    }
    int code = -1;
    const std::string out = Run(c.dir, c.args, &code);
    EXPECT_EQ(code, 0) << out;
    EXPECT_EQ(out.substr(0, out.find('\n')), c.firstLine) << out;
    EXPECT_NE(out.find("\nengine            A.02.58\n"), std::string::npos) << out;
    EXPECT_NE(out.find("\nrequest protocol  A.01.01\n"), std::string::npos) << out;
    EXPECT_NE(out.find("\nhost              "), std::string::npos) << out;
  }
  // -t read a copy of kalvor.ini, which went with its run.
  for (const auto& e : std::filesystem::directory_iterator(install_.drive() + "/users/kalvor/tmp"))
    EXPECT_NE(e.path().filename().string().rfind("kping", 0), 0u) << e.path();

  int code = -1;
  const std::string out = Run(outside, "-f wrong-password", &code);
  EXPECT_EQ(code, 1);
  EXPECT_EQ(out.rfind("kalping: sign-on: status 78345 CAL_NO_RIGHT: ", 0), 0u) << out;
  EXPECT_EQ(out.find("signed on"), std::string::npos) << out;
}

}  // namespace
