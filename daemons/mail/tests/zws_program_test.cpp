// The program's command line: -h shows the usage and succeeds, a line the
// daemon does not take shows it and exits 2, without starting anything.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>

#include "base/ntsys.h"
#include "kaltest/scratch.h"
#include "pl/registry.h"

namespace {

// Runs kalzwsd with args; the exit code and what it printed.
int RunKalzwsd(const std::string& args, std::string* out) {
  const std::string command = std::string("'") + KALZWSD_PATH + "' " + args + " 2>&1 </dev/null";
  FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) return -1;
  std::array<char, 512> buf{};
  while (std::fgets(buf.data(), buf.size(), p) != nullptr) *out += buf.data();
  const int status = ::pclose(p);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ZwsProgramTest, UsageAndRefusedArguments) {
  struct Case {
    const char* args;
    int code;
  };
  for (const Case& c : {Case{"-h", 0}, Case{"--help", 0}, Case{"--bogus", 2}, Case{"ZWS a.ini extra", 2}}) {
    std::string out;
    EXPECT_EQ(RunKalzwsd(c.args, &out), c.code) << c.args;
    EXPECT_NE(out.find("usage: kalzwsd [SECTION [INI-FILE]]"), std::string::npos) << c.args << ": " << out;
  }
}

// A configuration the daemon cannot work with ends it before the first pass
// through "WE QUIT!", with the reason in "zws.log".
TEST(ZwsProgramTest, AConfigurationItCannotServeEndsItWithTheReason) {
  struct Case {
    const char* ini;
    const char* reason;
  };
  const Case cases[] = {
      {"[ZWS]\nmapi = TRUE\n[1]\n", "mapi TRUE: the MAPI mail backend exists on Windows only"},
      {"[ZWS]\nnoreqsleep = 1\n", "the initialisation file names no local node"},
  };
  for (const Case& c : cases) {
    kaltest::ScratchInstall install;
    ASSERT_EQ(pl::reg::create_key(pl::reg::Hive::kLocalMachine, kNtSysSuiteKey), 0u);
    ASSERT_EQ(pl::reg::write_string(pl::reg::Hive::kLocalMachine, kNtSysSuiteKey, kNtSysInstallValue,
                                    install.drive()),
              0u);
    kaltest::WriteFile(install.drive() + "/users/kalvor/misc/kalvor.ini",
                       std::string("[SYS]\nlog_dir = /users/kalvor/log\n") + c.ini);
    std::filesystem::create_directories(install.drive() + "/users/kalvor/log");
    // It ends by itself (the service frame reports the stop).
    std::string out;
    (void)RunKalzwsd("", &out);
    const std::string log = kaltest::ReadFile(install.drive() + "/users/kalvor/log/zws.log");
    EXPECT_NE(log.find("WE QUIT! Error: 0x"), std::string::npos) << log;
    EXPECT_NE(log.find(c.reason), std::string::npos) << log;
  }
}

}  // namespace
