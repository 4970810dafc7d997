// The node's key files through kaldbfix: a run that stops keeps them, a
// check tells when they are missing or cannot be whole, a rebuild that
// fails says so, and the rebuild program is found where the build puts it.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/ntsys.h"
#include "dbfix/driver.h"
#include "dbfixtest/damage.h"
#include "pass_run.h"
#include "pl/process.h"
#include "pl/registry.h"

namespace {

using dbfixtest::DamagedNode;
using dbfixtest::Has;
using dbfixtest::Kaldbfix;

int CountKeys(const DamagedNode& node) {
  int n = 0;
  for (const auto& e : std::filesystem::directory_iterator(node.native_perm()))
    n += e.path().extension() == ".key";
  return n;
}

std::uintmax_t SizeOf(const DamagedNode& node, const std::string& name) {
  return std::filesystem::file_size(node.native_perm() + "/" + name);
}

void Append(const DamagedNode& node, const std::string& name, std::size_t bytes) {
  std::ofstream f(node.native_perm() + "/" + name, std::ios::binary | std::ios::app);
  for (std::size_t i = 0; i < bytes; ++i) f.put(static_cast<char>(0x5A ^ (i * 31)));
}

// Bytes written after the page of a one-record file (a copy that went on, a
// write torn at the end) are cut back by a fix, which then goes on to the
// key rebuild; the node is whole again and keeps its records.
TEST(Keys, AFixCutsATailBeyondTheLastPageAndRebuildsTheKeys) {
  const struct {
    const char* file;
    std::size_t garbage;
  } cases[] = {{"system.dat", 5000}, {"hostnode.dat", 9000}, {"hostnode.dat", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " + " + std::to_string(c.garbage));
    DamagedNode node;
    dbfixtest::UseKeyBuild(node);
    const auto events = node.Events();
    const std::uintmax_t size = SizeOf(node, c.file);
    Append(node, c.file, c.garbage);
    const auto fix = Kaldbfix(node, {"-f", "-y", "-p", "-n", "7"});
    EXPECT_EQ(fix.exit, dbfix::kExitOk) << fix.out << fix.log;
    EXPECT_TRUE(Has(fix.out, "chkf    complete:  File sizes...........  FIXED\n")) << fix.out;
    EXPECT_TRUE(Has(fix.out, "dbmkeys complete:  Keys.................  REBUILT\n")) << fix.out;
    EXPECT_EQ(SizeOf(node, c.file), size);
    EXPECT_EQ(CountKeys(node), static_cast<int>(dbfix::KaldbfixKeyFiles().size()));
    EXPECT_EQ(node.Events(), events);
    const auto check = Kaldbfix(node, {"-c", "-p", "-n", "7"});
    EXPECT_EQ(check.exit, dbfix::kExitOk) << check.out << check.log;
  }
}

// A pass that cannot complete stops the run before anything changed: the
// node keeps every file as it was, its key files included, and the status
// line says what stopped it in words. (The file size pass, which would have
// cut the tail back, is left out here.)
TEST(Keys, ARunThatCannotCompleteLeavesTheNodeAsItWas) {
  DamagedNode node;
  dbfixtest::UseKeyBuild(node);
  Append(node, "system.dat", 5000);
  const auto before = node.Hashes();
  dbfix::PassTable passes = dbfix::default_passes();
  passes.entries[dbfix::PROG_CHKF] = [](int, char**) { return 0; };
  const std::filesystem::path old = std::filesystem::current_path();
  std::string a0 = "kaldbfix", a1 = "-f", a2 = "-y", a3 = "-p", a4 = "-n", a5 = "7";
  char* argv[] = {a0.data(), a1.data(), a2.data(), a3.data(), a4.data(), a5.data(), nullptr};
  testing::internal::CaptureStdout();
  const int exit = dbfix::kaldbfix_main(6, argv, passes, nullptr, [] { return 0; });
  const std::string out = testing::internal::GetCapturedStdout();
  std::filesystem::current_path(old);
  EXPECT_EQ(exit, dbfix::kExitStopped);
  EXPECT_NE(out.find("chkrec  complete:  Records..............  A critical I/O error was detected\n"
                     "    system.dat: Nextslot or filesize is inconsistant.  Please use chkf first.\n"),
            std::string::npos)
      << out;
  EXPECT_FALSE(Has(out, "dbmkeys")) << out;
  EXPECT_FALSE(Has(out, "run kaldbfix -k")) << out;
  EXPECT_EQ(node.Hashes(), before);
}

// A check looks at the key files last: one missing, one empty, one shorter
// than its page zero says; a rebuild then makes them whole.
TEST(Keys, ACheckReportsKeyFilesMissingEmptyOrTooShort) {
  const struct {
    const char* name;
    const char* key;
    long size;  // -1: removed
    const char* logged;
    const char* console;
  } cases[] = {
      {"missing", "user.key", -1, "*** Key file user.key is missing.", "key files of node 7 missing"},
      {"empty", "item.key", 0, "*** Key file item.key is empty.", "key files of node 7 damaged"},
      {"page zero cut", "event.key", 8, "*** Key file event.key is 8 bytes, shorter than its page zero.",
       "key files of node 7 damaged"},
      {"nodes cut", "event.key", 4096, "*** Key file event.key is 4096 bytes, too short for its",
       "key files of node 7 damaged"},
  };
  DamagedNode node;
  dbfixtest::UseKeyBuild(node);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = node.native_perm() + "/" + c.key;
    if (c.size < 0) {
      std::filesystem::remove(path);
    } else {
      std::filesystem::resize_file(path, static_cast<std::uintmax_t>(c.size));
    }
    std::filesystem::remove(node.install().drive() + "/users/kalvor/log/dbfix.log");
    const auto check = Kaldbfix(node, {"-c", "-p", "-n", "7"});
    EXPECT_EQ(check.exit, dbfix::kExitStopped) << check.out;
    EXPECT_TRUE(Has(check.out, "dbmkeys complete:  Keys.................  Errors were detected\n" +
                                   std::string(c.console) + ": run kaldbfix -k -n 7\n"))
        << check.out;
    EXPECT_TRUE(Has(check.log, c.logged)) << check.log;
    const auto rebuild = Kaldbfix(node, {"-k", "-n", "7"});
    EXPECT_EQ(rebuild.exit, dbfix::kExitOk) << rebuild.out;
    const auto again = Kaldbfix(node, {"-c", "-p", "-n", "7"});
    EXPECT_EQ(again.exit, dbfix::kExitOk) << again.out;
    EXPECT_TRUE(Has(again.out, "dbmkeys complete:  Keys.................  OK\n")) << again.out;
  }
}

// A rebuild that cannot be made is a failure: no "REBUILT", no "Keys
// rebuilt" in the log, a non-zero exit; a program that cannot be started
// has touched nothing.
TEST(Keys, AKeyRebuildThatFailsSaysSoAndLeavesTheKeys) {
  DamagedNode node;
  const std::string ini = node.install().drive() + "/users/kalvor/misc/kalvor.ini";
  kaltest::WriteFile(ini, "[7]\nname=N1\nversion=A.02.50\n[kaldbfix]\nkeybuild=/users/kalvor/nowhere/keybuild\n");
  const auto before = node.Hashes();
  const auto r = Kaldbfix(node, {"-k", "-n", "7"});
  EXPECT_EQ(r.exit, dbfix::kExitStopped);
  EXPECT_TRUE(Has(r.out, "Key rebuild failed: the key rebuild program cannot be started: " +
                             node.install().drive() + "/users/kalvor/nowhere/keybuild ("))
      << r.out;
  EXPECT_TRUE(Has(r.out, "dbmkeys complete:  Keys.................  FAILED\n")) << r.out;
  EXPECT_FALSE(Has(r.out, "REBUILT")) << r.out;
  EXPECT_FALSE(Has(r.log, "Keys rebuilt")) << r.log;
  EXPECT_TRUE(Has(r.log, "Key rebuild failed")) << r.log;
  EXPECT_EQ(node.Hashes(), before);
}

// Both programs answer "--help" with their usage and exit 0, also where no
// installation is named (an empty registry).
TEST(Keys, TheProgramsAnswerHelpWithoutAnInstallation) {
  const kaltest::ScratchInstall nothing;
  const struct {
    const char* program;
    const char* usage;
  } cases[] = {{KAL_DBFIX_PROGRAM, "usage: kaldbfix [-c/-f/-d/-import/-export/-k/-s]\n"},
               {KAL_KEYBUILD_PROGRAM, "usage: keybuild DATABASE\n"}};
  for (const auto& c : cases) {
    for (const char* ask : {"--help", "-h"}) {
      SCOPED_TRACE(std::string(c.program) + " " + ask);
      std::FILE* p = ::popen((std::string("'") + c.program + "' " + ask + " 2>/dev/null").c_str(), "r");
      ASSERT_NE(p, nullptr);
      std::string out;
      char buf[256];
      for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
      const int status = ::pclose(p);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
      EXPECT_EQ(out.rfind(c.usage, 0), 0u) << out;
    }
  }
}

// keybuild names a failure's status and says what it means: here a
// directory that holds no database.
TEST(Keys, TheKeyRebuildProgramNamesTheStatusOfItsFailure) {
  const kaltest::ScratchInstall empty;
  std::FILE* p = ::popen(("cd '" + empty.drive() + "' && '" KAL_KEYBUILD_PROGRAM "' kalvor 2>&1").c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[256];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  const int status = ::pclose(p);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  EXPECT_EQ(out, "keybuild: d_open failed: status -4 DBE_DICTIONARY: can not open dictionary\n");
}

// The program as an administrator runs it, after a check said the key files
// are missing: with nothing on the drive's bin directory and no setting, it
// finds the key rebuild program beside itself, where the build puts both.
TEST(Keys, TheProgramFindsTheKeyRebuildProgramBesideItself) {
  DamagedNode node;
  ASSERT_EQ(pl::reg::create_key(pl::reg::Hive::kLocalMachine, kNtSysSuiteKey), 0u);
  ASSERT_EQ(pl::reg::write_string(pl::reg::Hive::kLocalMachine, kNtSysSuiteKey, kNtSysInstallValue,
                                  node.install().drive()),
            0u);
  ASSERT_FALSE(std::filesystem::exists(node.install().drive() + dbfix::kDefaultKeyBuild));
  for (const char* k : {"user.key", "item.key", "event.key"})
    std::filesystem::remove(node.native_perm() + "/" + std::string(k));
  pl::SpawnOptions options;
  options.detach_stdio = true;
  const std::int32_t pid = pl::spawn(KAL_DBFIX_PROGRAM, {"kaldbfix", "-k", "-n", "7"}, options);
  ASSERT_GT(pid, 0);
  int code = -1;
  ASSERT_EQ(pl::wait_process(pid, 60000, &code), pl::ProcessWait::kExited);
  const std::string log = kaltest::ReadFile(node.install().drive() + "/users/kalvor/log/dbfix.log");
  // The program asks the machine's process list: another test's engine
  // running meanwhile makes it refuse, as it must.
  if (log.empty()) GTEST_SKIP() << "a service program of the suite runs on this machine";
  EXPECT_EQ(code, dbfix::kExitOk) << log;
  EXPECT_TRUE(Has(log, "Keys rebuilt")) << log;
  EXPECT_EQ(CountKeys(node), static_cast<int>(dbfix::KaldbfixKeyFiles().size()));
}

}  // namespace
