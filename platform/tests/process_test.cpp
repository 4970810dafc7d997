// Starting programs: an argument vector, never a shell.
#include "pl/process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "pl/error.h"
#include "kaltest/scratch.h"

namespace {

// Starts a program that has to run, waits up to 30 seconds and returns its exit code, or -1 if the
// wait stored none.
int RunAndWait(const std::string& path, const std::vector<std::string>& argv,
               const pl::SpawnOptions& options = {}) {
  std::int32_t pid = pl::spawn(path, argv, options);
  EXPECT_GT(pid, 0);
  int code = -1;
  EXPECT_EQ(pl::wait_process(pid, 30000, &code), pl::ProcessWait::kExited);
  return code;
}

TEST(Spawn, ArgumentsReachTheProgramAsGivenAndTheUmaskIsKept) {
  kaltest::ScratchDir dir;
  // Shell syntax in an argument is just part of a file name.
  const std::string name = dir / "a b;touch c$(x)";
  // Under this mask the 0666 that touch asks for becomes 0640, which shows that the child inherits
  // it.
  const mode_t old = ::umask(027);
  EXPECT_EQ(RunAndWait("/usr/bin/touch", {"touch", name}), 0);
  ::umask(old);
  struct stat st {};
  ASSERT_EQ(::stat(name.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_FALSE(std::filesystem::exists(dir / "c"));
  // A single entry means the whole string became one name, not pieces split at the space or the
  // semicolon.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(Spawn, ExtraEnvironmentAndDetachedOutput) {
  pl::SpawnOptions options;
  options.detach_stdio = true;
  // printenv exits with 1 for an unset variable and 0 for a set one, so the exit code tells what
  // the child saw although its output is detached.
  EXPECT_EQ(RunAndWait("/usr/bin/printenv", {"printenv", "KALTEST_MARK"}, options), 1);
  options.environment.push_back("KALTEST_MARK=yes");
  EXPECT_EQ(RunAndWait("/usr/bin/printenv", {"printenv", "KALTEST_MARK"}, options), 0);
  ::setenv("KALTEST_MARK", "old", 1);
  options.environment = {"KALTEST_MARK=new"};
  // The argument stays the literal text x$KALTEST_MARK, which differs from xnew, so test exits
  // with 1. A shell would have expanded it and given 0.
  EXPECT_EQ(RunAndWait("/usr/bin/test", {"test", "x$KALTEST_MARK", "=", "xnew"}, options), 1);  // no expansion
  ::unsetenv("KALTEST_MARK");
}

TEST(Spawn, RefusesWhatItCannotStart) {
  // The path has to be absolute, and the argument vector may not be empty.
  EXPECT_EQ(pl::spawn("usr/bin/true", {"true"}, {}), -1);
  EXPECT_EQ(pl::last_error(), pl::kErrInvalidParameter);
  EXPECT_EQ(pl::spawn("/usr/bin/true", {}, {}), -1);
  // A program that cannot be executed is reported by spawn itself, not later through an exit code.
  EXPECT_EQ(pl::spawn("/no/such/program", {"x"}, {}), -1);
  EXPECT_EQ(pl::last_error(), pl::kErrFileNotFound);
}

TEST(Spawn, WaitLooksOrBlocksAndReportsTheSignal) {
  std::int32_t pid = pl::spawn("/bin/sleep", {"sleep", "60"}, {});
  ASSERT_GT(pid, 0);
  int code = 0;
  // A time of 0 only looks: the child is still running and stays available for the later wait.
  EXPECT_EQ(pl::wait_process(pid, 0, &code), pl::ProcessWait::kTimeout);
  // /bin can be a link to /usr/bin, so the process may be listed under either path.
  EXPECT_GE(pl::count_running("/bin/sleep") + pl::count_running("/usr/bin/sleep"), 1u);
  ::kill(pid, SIGKILL);
  EXPECT_EQ(pl::wait_process(pid, -1, &code), pl::ProcessWait::kExited);
  // A child ended by a signal has no exit code of its own; 128 plus the signal stands in, here 128
  // + 9 = 137.
  EXPECT_EQ(code, 128 + SIGKILL);
  // The wait before has already collected this child, so there is nothing left to wait for.
  EXPECT_EQ(pl::wait_process(pid, 0, &code), pl::ProcessWait::kFailed);
}

TEST(Spawn, TheEndOfAProcessCanBeWaitedFor) {
  std::int32_t pid = pl::spawn("/bin/sleep", {"sleep", "60"}, {});
  ASSERT_GT(pid, 0);
  pl::Handle ended = pl::watch_process_end(static_cast<std::uint32_t>(pid));
  ASSERT_NE(ended, nullptr);
  EXPECT_EQ(pl::wait_any({ended}, 0, false).status, pl::WaitStatus::kTimeout);
  ::kill(pid, SIGKILL);
  // The handle only signals the end; the exit code is still there for wait_process to collect.
  EXPECT_EQ(pl::wait_any({ended}, pl::kInfinite, false).status, pl::WaitStatus::kSignalled);
  int code = 0;
  EXPECT_EQ(pl::wait_process(pid, -1, &code), pl::ProcessWait::kExited);
  // A process that is gone cannot be watched.
  EXPECT_EQ(pl::watch_process_end(static_cast<std::uint32_t>(pid)), nullptr);
}

TEST(Spawn, AProgramJustStartedCountsForThisInstallation) {
  // Right after the spawn returns the new program is often still inside
  // exec, its environment not yet readable: it must not pass for another
  // installation's (a check made then would miss a starting service).
  kaltest::ScratchDir dir;
  // A copy under a name of its own, so no unrelated sleep can satisfy the search.
  const std::string exe = dir / "kalprobe";
  std::filesystem::copy_file("/bin/sleep", exe);
  const char* had = std::getenv("KALVOR_REGISTRY");
  // Copied before the setenv below, which may invalidate the string getenv returned; had serves
  // only as a flag afterwards.
  const std::string old = had != nullptr ? had : "";
  ::setenv("KALVOR_REGISTRY", (dir / "registry").c_str(), 1);
  // The fault would depend on timing, so one pass would prove little; repeating makes it likely to
  // hit the short moment inside exec.
  for (int round = 0; round < 20; ++round) {
    const std::int32_t pid = pl::spawn(exe, {"kalprobe", "30"}, {});
    ASSERT_GT(pid, 0);
    std::vector<std::string> names;
    ASSERT_TRUE(pl::running_program_names(names, true));
    ::kill(pid, SIGKILL);
    int code = 0;
    (void)pl::wait_process(pid, 5000, &code);
    EXPECT_NE(std::find(names.begin(), names.end(), "kalprobe"), names.end()) << "round " << round;
  }
  if (had != nullptr) ::setenv("KALVOR_REGISTRY", old.c_str(), 1);
  else ::unsetenv("KALVOR_REGISTRY");
}

TEST(Spawn, OwnExecutableIsCounted) {
  const std::string self = pl::own_executable();
  ASSERT_FALSE(self.empty());
  EXPECT_EQ(self[0], '/');
  EXPECT_GE(pl::count_running(self), 1u);
}

}  // namespace
