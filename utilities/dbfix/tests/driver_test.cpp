// The driver as one table: usage errors, the Y/N question, the node's
// directory and files, the stop rules and status words of the sequences, the
// log blocks, and the exit status, with stand-in passes whose statuses each
// case sets. Then the refusal while a service runs, and a run with the real
// passes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "dbfix/codes.h"
#include "dbfix/driver.h"
#include "dbfixtest/damage.h"
#include "base/ntsys.h"
#include "pl/process.h"
#include "pl/registry.h"
#include "recorddb/db.h"
#include "recorddb/records.h"
#include "schema/kalvor.h"
#include "schema/testnode.h"

namespace {

using namespace dbfix;

// Status of each stand-in pass by its name (argv[0]); they print their
// command line, which lands in "dbfix.log".
std::map<std::string, int>& Statuses() {
  // A pass is a plain function taking argc and argv, so the statuses reach it through this shared
  // map. Entries stay from one run to the next until a test replaces or clears them.
  static std::map<std::string, int> s;
  return s;
}

// One function serves for every pass and tells them apart by argv[0]. A name missing from the map
// returns 0, the clean status, so a case lists only the passes that are to find something.
int StandIn(int argc, char** argv) {
  std::string line;
  for (int i = 0; i < argc; ++i) line += std::string(i ? " " : "") + argv[i];
  std::printf("pass %s\n", line.c_str());
  const auto it = Statuses().find(argv[0]);
  return it == Statuses().end() ? 0 : it->second;
}

// Program codes start at 1, so entry 0 keeps its default value.
PassTable StandIns() {
  PassTable t;
  for (int code = 1; code < kProgramCodes; ++code) t.entries[code] = StandIn;
  return t;
}

// The exit of -1 holds until the driver has returned, and the keys are counted after the run.
struct Result {
  int exit = -1;
  std::string out, err, log;
  int keys = 0;  // key files left in the perm directory
};

int CountKeys(const std::string& dir) {
  int n = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir)) n += e.path().extension() == ".key";
  return n;
}

// The services of this test's installation are down; other installations
// on the machine (other tests) may run theirs.
int ServicesDown() { return 0; }

// Calls the driver inside the test process, with the answer to its Y/N question served from memory
// and both output streams captured. The check for running services can be replaced, and by default
// reports that none runs.
Result RunDriver(const dbfixtest::DamagedNode& node, std::vector<std::string> args, const std::string& answer,
                 const PassTable& passes, int (*check_if_down)() = ServicesDown) {
  // The driver changes into the node's directory, so the current one is kept and restored for
  // whatever runs next.
  const std::filesystem::path old = std::filesystem::current_path();
  args.insert(args.begin(), "kaldbfix");
  std::vector<char*> argv;
  // The pointers lead into the strings of args, which is why the program name is inserted first:
  // growing the vector later could move the strings and leave argv dangling. The strings are the
  // function's own copies, so the driver may write to them.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The extra byte is the string's terminating null. It keeps the size above zero when the answer
  // is empty, since fmemopen may refuse a size of zero.
  std::FILE* in = fmemopen(const_cast<char*>(answer.data()), answer.size() + 1, "r");
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  Result r;
  // The null pointer that closes argv is not part of the count.
  r.exit = kaldbfix_main(static_cast<int>(args.size()), argv.data(), passes, in, check_if_down);
  r.err = testing::internal::GetCapturedStderr();
  r.out = testing::internal::GetCapturedStdout();
  std::fclose(in);
  std::filesystem::current_path(old);
  // An empty string here means that the run wrote no log, which is how the tests tell a refused
  // start from one that went ahead.
  r.log = kaltest::ReadFile(node.install().drive() + "/users/kalvor/log/dbfix.log");
  r.keys = CountKeys(node.native_perm());
  return r;
}

bool Has(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

// Printed after the specific complaint, so a case can match the two as one piece and show that
// nothing stands between them.
const std::string kUsage =
    "usage: kaldbfix [-c/-f/-d/-import/-export/-k/-s]\n                [-n node-id] [-r] [-v] [-h] [-y].\n\n";
const std::string kNotOk =
    "NOT OK\nProgram was unable to fix the errors it detected\nIt requires more information from the users to be\n"
    "able to make repairs.  Please check 'dbfix.log'.\n";

// Passes not named in statuses return 0. The absent strings are looked for in the whole console
// output, not in the log.
struct DriverCase {
  const char* name;
  std::vector<std::string> args;
  std::string answer;
  std::map<std::string, int> statuses;
  int exit;
  std::vector<std::string> console;  // in this order
  std::vector<std::string> absent;
  bool logged;       // a log was written
  bool keys_remain;  // the key files are still there
};

// The rows fix what each status means. A status of 1 is reported as FIXED, or REBUILT for chkbin,
// and the run goes on; 2, 3 and 4 stop it and leave the keys alone. Import is the exception: its
// status 3 still leads to the key rebuild, while its status 2 does not. Usage errors, the version,
// the help and a refused question end before a log is written, whereas an unlisted node is found
// out only after the log has begun.
const std::vector<DriverCase>& Cases() {
  static const std::vector<DriverCase> cases = {
      {"mode without node", {"-c"}, "", {}, kExitUsage, {"A Node Must Be Specified\n" + kUsage}, {}, false, true},
      {"node without mode",
       {"-n", "7"},
       "",
       {},
       kExitUsage,
       {"A Mode Must be Specified\n" + kUsage},
       {},
       false,
       true},
      {"two modes",
       {"-c", "-f", "-n", "7"},
       "",
       {},
       kExitUsage,
       {"Must specify one mode only\n" + kUsage},
       {},
       false,
       true},
      {"import misspelt",
       {"-imports", "-n", "7"},
       "",
       {},
       kExitUsage,
       {"Invalid Command Line Argument: -imports\n" + kUsage},
       {},
       false,
       true},
      {"export misspelt",
       {"-exp", "-n", "7"},
       "",
       {},
       kExitUsage,
       {"Invalid Command Line Argument: -exp\n"},
       {},
       false,
       true},
      {"node id missing", {"-c", "-n"}, "", {}, kExitUsage, {"A node-id must be specified\n"}, {}, false, true},
      {"version", {"-vxyz"}, "", {}, kExitOk, {"Version: A.01.03\n"}, {"usage"}, false, true},
      {"help",
       {"-h"},
       "",
       {},
       kExitOk,
       {kUsage + "\n    check/fix/defragment/import/export/key modes:\n"},
       {},
       false,
       true},
      {"fix refused",
       {"-f", "-n", "7"},
       "n",
       {},
       kExitStopped,
       {"Do you want to continue with KALDBFIX (Y/N)?\nPlease make a backup and restart KALDBFIX\n"},
       {"Starting"},
       false,
       true},
      {"fix accepted, everything clean",
       {"-fix", "-n", "7"},
       "y",
       {},
       kExitOk,
       {"Mode: FIX\n", "Scanning Single Node: 7\nNode's Directory is N1\n",
        "----------- Scanning Node 7 -----------", "chkf    complete:  File sizes...........  OK\n",
        "chknode complete:  Host node............  OK\n", "chknode complete:  Remote node..........  OK\n",
        "chkrec  complete:  Records..............  OK\n", "chkset  complete:  Sets.................  OK\n",
        "chkbin  complete:  Bins.................  OK\n", "chkdch  complete:  Delete chains........  OK\n",
        "dbdef   complete:  File Fragmentation...  OK\n", "dbmkeys complete:  Keys.................  REBUILT\n",
        "Kaldbfix finished at: "},
       {"run kaldbfix -k"},
       true,
       true},
      {"fix with -y asks nothing; a fixed pass goes on",
       {"-f", "-y", "-n", "7"},
       "",
       {{"chkbin", 1}, {"chkset", 1}},
       kExitOk,
       {"chkset  complete:  Sets.................  FIXED\n", "chkbin  complete:  Bins.................  REBUILT\n",
        "dbmkeys complete:  Keys.................  REBUILT\n"},
       {"(Y/N)"},
       true,
       true},
      {"fix stops after a pass that could not mend and keeps the keys",
       {"-f", "-y", "-n", "7"},
       "",
       {{"chkset", 2}},
       kExitStopped,
       {"chkset  complete:  Sets.................  " + kNotOk},
       {"chkbin  complete", "run kaldbfix -k"},
       true,
       true},
      {"check stops at the first finding and keeps the keys",
       {"-c", "-n", "7"},
       "",
       {{"chkf", 2}},
       kExitStopped,
       {"Mode: CHECK\n", "chkf    complete:  File sizes...........  Errors were detected\n"},
       {"chknode complete", "Keys", "(Y/N)"},
       true,
       true},
      {"check clean, the key files last",
       {"-c", "-n", "7"},
       "",
       {},
       kExitOk,
       {"chkdch  complete:  Delete chains........  OK\n", "dbmkeys complete:  Keys.................  OK\n"},
       {"REBUILT", "run kaldbfix -k"},
       true,
       true},
      {"check of damaged key files",
       {"-c", "-n", "7"},
       "",
       {{"chkkeys", 2}},
       kExitStopped,
       {"dbmkeys complete:  Keys.................  Errors were detected\n",
        "key files of node 7 damaged: run kaldbfix -k -n 7\n"},
       {"REBUILT"},
       true,
       true},
      {"critical statuses",
       {"-d", "-y", "-n", "7"},
       "",
       {{"chkrec", 3}},
       kExitStopped,
       {"chkrec  complete:  Records..............  A critical I/O error was detected\n"},
       {"chkset  complete", "run kaldbfix -k"},
       true,
       true},
      {"internal error",
       {"-d", "-y", "-n", "7"},
       "",
       {{"chkf", 4}},
       kExitStopped,
       {"chkf    complete:  File sizes...........  A critical internal error was detected\n"},
       {},
       true,
       true},
      {"import status 3 still rebuilds the keys",
       {"-import", "-y", "-n", "7"},
       "",
       {{"chknode", 3}},
       kExitOk,
       {"chknode: critical error in importing file.\n         There may be an invalid value in.\n",
        "dbmkeys complete:  Keys.................  REBUILT\n"},
       {},
       true,
       true},
      {"import status 2 does not",
       {"-import", "-y", "-n", "7"},
       "",
       {{"chknode", 2}},
       kExitStopped,
       {},
       {"dbmkeys complete"},
       true,
       true},
      {"export changes no key file",
       {"-export", "-n", "7"},
       "",
       {},
       kExitOk,
       {"chkf    complete:  Remote nodes.........  OK\n"},
       {"(Y/N)", "run kaldbfix -k"},
       true,
       true},
      {"key rebuild alone",
       {"-k", "-n", "7", "-w"},
       "",
       {},
       kExitOk,
       {"Changed directory to /users/kalvor/db/nodes/N1/perm\n", "Return value: 0\n",
        "dbmkeys complete:  Keys.................  REBUILT\n"},
       {},
       true,
       true},
      {"statistics",
       {"-s", "-n", "7"},
       "",
       {},
       kExitOk,
       {"Mode: INFO\n", "dbinfo  complete:  Database Info........  COMPLETE\n"},
       {"complete:  File sizes", "complete:  Keys", "Do you want to continue"},
       true,
       true},
      {"node not listed",
       {"-c", "-n", "9"},
       "",
       {},
       kExitStopped,
       {"ERROR: Node Not Listed In kalvor.ini\n"},
       {"Scanning Node"},
       true,
       true},
  };
  return cases;
}

// All cases share one node, so whatever a case reads must be reset between them: the log is
// deleted, the statuses are replaced and the key files are written again.
TEST(Driver, RunsTheSequenceOfEachModeAsTheTableSays) {
  dbfixtest::DamagedNode node;
  const std::string bin = node.install().drive() + "/users/kalvor/bin";
  std::filesystem::create_directories(bin);
  // The key rebuild program is outside the suite; this one makes the key
  // files again from nothing and says so on its error output.
  kaltest::WriteFile(
      bin + "/keybuild", "#!/bin/sh\necho rebuilding >&2\nfor k in " + [] {
        // Joins the key file names into the list of the shell loop. They are relative names, so
        // the script makes the files in the directory it is started from.
        std::string all;
        for (const std::string& k : KaldbfixKeyFiles()) all += k + " ";
        return all;
      }() + "; do : > $k; done\nexit 0\n");
  // The script was written as an ordinary file and needs the execute permission before it can be
  // started as a program.
  std::filesystem::permissions(bin + "/keybuild", std::filesystem::perms::owner_all);
  for (const DriverCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    // A log left by the case before would make a run that writes none look as if it had.
    std::filesystem::remove(node.install().drive() + "/users/kalvor/log/dbfix.log");
    // Replaces the whole map, so a status set for an earlier case cannot reach this one.
    Statuses() = c.statuses;
    const Result r = RunDriver(node, c.args, c.answer, StandIns());
    EXPECT_EQ(r.exit, c.exit) << r.out;
    std::size_t at = 0;
    for (const std::string& part : c.console) {
      // Each search begins where the last match ended, so the parts must come in the listed order.
      // A part that is not found leaves the position alone, and the later ones are still checked
      // from the last good match.
      const std::size_t found = r.out.find(part, at);
      EXPECT_NE(found, std::string::npos) << "missing or out of order: " << part << "\n" << r.out;
      if (found != std::string::npos) at = found + part.size();
    }
    for (const std::string& part : c.absent) EXPECT_FALSE(Has(r.out, part)) << part << "\n" << r.out;
    EXPECT_EQ(!r.log.empty(), c.logged) << r.log;
    // Only tells whether key files are there at all; the number is shown when the check fails.
    EXPECT_EQ(r.keys > 0, c.keys_remain) << r.keys;
    // Status lines and the driver's own words stay on the console.
    EXPECT_FALSE(Has(r.log, "complete:")) << r.log;
    // Put the keys back for the next case.
    for (const std::string& k : KaldbfixKeyFiles()) std::ofstream(node.native_perm() + "/" + k).put('k');
  }
}

// The first run has a rebuild program that fails, to show how the log and the console tell of it.
// The second is a check with -r, to show which part of the log the reset removes.
TEST(Driver, TheLogCollectsTheBlocksAndThePassOutputAndResetStartsItAfresh) {
  dbfixtest::DamagedNode node;
  const std::string bin = node.install().drive() + "/users/kalvor/bin";
  std::filesystem::create_directories(bin);
  // Writes one line to its error output, makes no key file and exits with 3. That line and that
  // number are looked for below, in the log and on the console.
  kaltest::WriteFile(bin + "/keybuild", "#!/bin/sh\necho rebuilding >&2\nexit 3\n");
  std::filesystem::permissions(bin + "/keybuild", std::filesystem::perms::owner_all);
  // The map may still hold the last statuses of another test, and here every pass has to be clean
  // so that the failure can come only from the key rebuild.
  Statuses().clear();
  // The passes see -debug2 as -d2, as the expected log lines show.
  Result r = RunDriver(node, {"-f", "-y", "-n", "7", "-p", "-debug2"}, "", StandIns());
  const std::string dashes(79, '-');
  // Start block, every pass's output with its arguments, the key block, the end block.
  std::vector<std::string> order = {"\n--------- Starting Kaldbfix (A.01.03) --------\n\n\nStarted at: ",
                                    "\n\nMode: FIX\n\n",
                                    "pass chkf -f -pix -d2\n",
                                    "pass chknode -crn -f -pix -d2\n",
                                    "pass dbdef -f -pix -d2\n",
                                    "\n" + dashes + "\n\nKey rebuild failed\nrebuilding\n\n" + dashes + "\n\n",
                                    "\nkaldbfix finished at: ",
                                    "\n---------- kaldbfix finished ----------\n\n"};
  // Moves past each block found, as in the table test, so the blocks have to follow one another in
  // the log.
  std::size_t at = 0;
  for (const std::string& part : order) {
    const std::size_t found = r.log.find(part, at);
    EXPECT_NE(found, std::string::npos) << part << "\n" << r.log;
    if (found != std::string::npos) at = found + part.size();
  }
  // A failed rebuild is said on the console and in the exit status.
  EXPECT_TRUE(Has(r.out, "Key rebuild failed: returned 3 (see its lines in /users/kalvor/log/dbfix.log)\n"))
      << r.out;
  EXPECT_TRUE(Has(r.out, "dbmkeys complete:  Keys.................  FAILED\n")) << r.out;
  EXPECT_FALSE(Has(r.out, "REBUILT")) << r.out;
  // Every pass was clean, so this status comes from the failed rebuild alone.
  EXPECT_EQ(r.exit, kExitStopped);
  EXPECT_TRUE(Has(r.out, "stdout: Both stdout and stderr should be OK\n")) << r.out;
  // The progress line goes to the error stream and ends with a carriage return, so that on a
  // terminal the next text is written over it.
  EXPECT_TRUE(Has(r.err, "Rebuilding keys .............\r")) << r.err;
  // The rebuild program's output belongs in the key block of dbfix.log, and no separate log of it
  // may be left behind.
  EXPECT_FALSE(std::filesystem::exists(node.install().drive() + "/users/kalvor/log/keybuild.log"));
  // With -r the log is emptied after the start block: it begins with the
  // first pass.
  r = RunDriver(node, {"-c", "-r", "-n", "7"}, "", StandIns());
  // With a start position of 0, rfind can match only at the very beginning, so this is a test of
  // how the log starts. The start block would otherwise come first.
  EXPECT_EQ(r.log.rfind("pass chkf", 0), 0u) << r.log;
}

// With -f and -y no question would hold the run back, so it is the missing file alone that must
// stop it, before a pass has reported and with as many key files as before.
TEST(Driver, AMissingRemoteNodeFileStopsTheRunBeforeAnyKeyIsDeleted) {
  dbfixtest::DamagedNode node;
  std::filesystem::remove(node.native_perm() + "/remotenode.ini");
  const int keys = CountKeys(node.native_perm());
  const Result r = RunDriver(node, {"-f", "-y", "-n", "7"}, "", StandIns());
  EXPECT_EQ(r.exit, kExitStopped);
  EXPECT_TRUE(Has(r.out, "\nThe file remotenode.ini does not exist.\n\n")) << r.out;
  EXPECT_EQ(CountKeys(node.native_perm()), keys);
  EXPECT_FALSE(Has(r.out, "complete:"));
}

TEST(Driver, RefusesToRunWhileAServiceRuns) {
  dbfixtest::DamagedNode node;
  // A program named as the engine's executable.
  const std::string exe = node.install().root() + "/kalengd";
  std::filesystem::copy_file("/bin/sleep", exe);
  // The 30 is the number of seconds to sleep, so the process ends by itself if the test is cut
  // short before it can kill it.
  const std::int32_t pid = pl::spawn(exe, {"kalengd", "30"}, pl::SpawnOptions{});
  // The test must not go on without a real process id, because kill takes 0 and negative numbers
  // as process groups, and -1 as every process it may signal.
  ASSERT_GT(pid, 0);
  const Result r = RunDriver(node, {"-c", "-n", "7"}, "", StandIns(), KaldbfixCheckIfDown);
  ::kill(pid, SIGKILL);
  // Waiting collects the killed child, so that it does not linger in the process list.
  int code = 0;
  (void)pl::wait_process(pid, 5000, &code);
  EXPECT_EQ(r.exit, kExitStopped);
  // Compares the whole output: the refusal comes before the mode, the node or any pass is
  // mentioned, and before a log is begun.
  EXPECT_EQ(r.out, "\nERROR: KALVOR Already running.\nBring KALVOR down before running kaldbfix\n");
  EXPECT_TRUE(r.log.empty());
}

TEST(Driver, WithTheRealPassesACheckOfAFreshNodeChangesNothing) {
  dbfixtest::DamagedNode node;
  const auto before = node.Hashes();
  const Result r = RunDriver(node, {"-c", "-p", "-n", "7"}, "", default_passes());
  EXPECT_TRUE(Has(r.out, "chkf    complete:  File sizes...........  OK\n")) << r.out;
  EXPECT_TRUE(Has(r.out, "chkrec  complete:  Records..............  OK\n")) << r.out;
  EXPECT_TRUE(Has(r.out, "chkset  complete:  Sets.................  OK\n")) << r.out;
  EXPECT_TRUE(Has(r.out, "chkbin  complete:  Bins.................  OK\n")) << r.out;
  EXPECT_TRUE(Has(r.log, "** SCANNING FILE SIZES AND NEXTSLOTS (34 scans)")) << r.log;
  EXPECT_EQ(r.exit, kExitOk) << r.out << r.err;
  EXPECT_EQ(node.Hashes(), before);
}

// A fix run with the real passes mends a broken chain and a stray lock bit
// and goes on to the key rebuild (the real program, on the drive where node
// creation puts it); a check afterwards, of the key files too, is clean.
TEST(Driver, WithTheRealPassesAFixRunMendsTheNodeAndACheckIsThenClean) {
  // The two kinds of damage are found by different passes, so both chkrec and chkset have to
  // report FIXED and the run has to go on past each of them to the keys.
  dbfixtest::DamagedNode node;
  node.BreakSetChain();
  node.StrayLockBit();
  const std::string bin = node.install().drive() + "/users/kalvor/bin";
  std::filesystem::create_directories(bin);
  std::filesystem::copy_file(KAL_KEYBUILD_PROGRAM, bin + "/keybuild");
  const Result fix = RunDriver(node, {"-f", "-y", "-p", "-n", "7"}, "", default_passes());
  EXPECT_TRUE(Has(fix.out, "chkrec  complete:  Records..............  FIXED\n")) << fix.out;
  EXPECT_TRUE(Has(fix.out, "chkset  complete:  Sets.................  FIXED\n")) << fix.out;
  EXPECT_TRUE(Has(fix.log, "Keys rebuilt")) << fix.log;
  // A second run on the same node, now in check mode. It exits with kExitOk only if the repaired
  // records and the rebuilt key files both pass.
  const Result check = RunDriver(node, {"-c", "-p", "-n", "7"}, "", default_passes());
  EXPECT_EQ(check.exit, kExitOk) << check.out << check.log;
}

}  // namespace

namespace {

// Starts the built program as a process of its own, so that nothing can be handed to it from the
// test: it has to find the installation through the registry and uses its own check for running
// services.
TEST(Program, RunsOnTheInstallationDriveOfTheRegistry) {
  dbfixtest::DamagedNode node;
  // The key is created before the value is written into it, and each call must return 0 for the
  // program to find the drive.
  ASSERT_EQ(pl::reg::create_key(pl::reg::Hive::kLocalMachine, kNtSysSuiteKey), 0u);
  ASSERT_EQ(pl::reg::write_string(pl::reg::Hive::kLocalMachine, kNtSysSuiteKey, kNtSysInstallValue,
                                  node.install().drive()),
            0u);
  const auto before = node.Hashes();
  pl::SpawnOptions options;
  // Output is hidden unless DBFIX_SHOW is set in the environment, with any value, which helps when
  // looking into a failure.
  options.detach_stdio = std::getenv("DBFIX_SHOW") == nullptr;
  const std::int32_t pid = pl::spawn(KAL_DBFIX_PROGRAM, {"kaldbfix", "-c", "-p", "-n", "7"}, options);
  ASSERT_GT(pid, 0);
  int code = -1;
  // Allows a minute. A program still running after that fails the test here, before the exit code
  // is looked at.
  ASSERT_EQ(pl::wait_process(pid, 60000, &code), pl::ProcessWait::kExited);
  // The output was not captured, so the log is the evidence of the run. A refused start leaves no
  // log, which is how it is told apart below from a check that went wrong.
  const std::string log = kaltest::ReadFile(node.install().drive() + "/users/kalvor/log/dbfix.log");
  // The program asks the machine's process list: another test's engine
  // running meanwhile makes it refuse, as it must.
  if (log.empty()) GTEST_SKIP() << "a service program of the suite runs on this machine";
  EXPECT_EQ(code, kExitOk) << log;
  EXPECT_TRUE(Has(log, "Mode: CHECK\n")) << log;
  EXPECT_TRUE(Has(log, "Program chkf ended at ")) << log;
  EXPECT_TRUE(Has(log, "---------- kaldbfix finished ----------")) << log;
  EXPECT_EQ(node.Hashes(), before);
}

// The real key rebuild program, named by the setting in "kalvor.ini": the
// keys the driver deleted come back, and the record engine finds every
// event and item by them.
TEST(Driver, TheKeyRebuildProgramMakesTheKeysTheEngineFindsRecordsBy) {
  dbfixtest::DamagedNode node;
  // Not the bin directory that the other tests use, so the rebuild succeeds only if the driver
  // follows the setting.
  const std::string tools = node.install().drive() + "/users/kalvor/tools";
  std::filesystem::create_directories(tools);
  std::filesystem::copy_file(KAL_KEYBUILD_PROGRAM, tools + "/keybuild");
  // The file is written anew, so it has to list node 7 as well: without that section the driver
  // would stop because the node is not listed.
  kaltest::WriteFile(node.install().drive() + "/users/kalvor/misc/kalvor.ini",
                     "[7]\nname=N1\nversion=A.02.50\n[kaldbfix]\nkeybuild=/users/kalvor/tools/keybuild\n");
  const Result r = RunDriver(node, {"-k", "-n", "7"}, "", default_passes());
  EXPECT_EQ(r.exit, kExitOk) << r.out << r.err;
  EXPECT_TRUE(Has(r.out, "dbmkeys complete:  Keys.................  REBUILT\n")) << r.out;
  EXPECT_FALSE(Has(r.out, "Key rebuild failed")) << r.out;
  // Every key file the driver knows must be back, not merely some of them.
  EXPECT_EQ(r.keys, static_cast<int>(KaldbfixKeyFiles().size()));
  TASK_HANDLE task{};
  ASSERT_EQ(dt_opentask(&task), 0);
  ASSERT_EQ(kaltest::OpenNode(&task, "/users/kalvor/db/nodes/N1", "o"), 0);
  // The number of records expected under each key: the events come from the node itself, the items
  // are fixed at 6.
  const struct {
    std::int32_t key;
    int count;
  } keys[] = {{kalvor::EVENTREC_eventKey, node.events()}, {kalvor::ITEMREC_itemKey, 6}};
  for (const auto& k : keys) {
    int n = 0;
    // Walks the key from its first entry until a call returns something other than 0. An index
    // that lost entries gives a smaller count, and an empty one gives 0.
    for (DB_STATUS st = d_keyfrst(k.key, &task, 0); st == 0; st = d_keynext(k.key, &task, 0)) ++n;
    EXPECT_EQ(n, k.count) << k.key;
  }
  // The database is closed before the task it was opened under.
  EXPECT_EQ(d_close(&task), 0);
  EXPECT_EQ(dt_closetask(&task), 0);
}

}  // namespace
