// The program's command line: -h shows the usage and succeeds, a line the
// daemon does not take shows it and exits 2, without starting anything.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <string>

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

}  // namespace
