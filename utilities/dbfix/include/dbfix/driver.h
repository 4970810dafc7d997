// The kaldbfix driver: the command line, the refusal while a service runs,
// the confirmation before a changing mode, the start and end blocks of
// "dbfix.log", the node's perm directory and files, and the sequence of
// passes of the mode, each run in-process with standard output collected in
// "dbfix.log". The pass entries come in a table by pass code, so that a
// caller (the program, a test) binds what exists; a code without an entry
// cannot be run. Changes the working directory of the process.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace dbfix {

enum DbfixMode : std::int32_t {
  MODE_NONE = 0,
  MODE_CHECK = 1,
  MODE_FIX = 2,
  MODE_DEFRAG = 3,
  MODE_IMPORT = 4,
  MODE_EXPORT = 5,
  MODE_INFO = 6,
  MODE_KEY_REBUILD = 7,
};

// Pass codes.
enum ProgramDescriptor : int {
  PROG_CHKF = 1,
  PROG_CHKNODE_HOST = 2,
  PROG_CHKNODE_REMOTE = 3,
  PROG_CHKNODE_IMPORT = 4,
  PROG_CHKNODE_EXPORT = 5,
  PROG_CHKREC = 6,
  PROG_CHKSET = 7,
  PROG_CHKBIN = 8,
  PROG_CHKDCH = 9,
  PROG_DBDEF = 10,
  PROG_KEYBUILD = 11,
  PROG_DBINFO = 12,
  PROG_CHKKEYS = 13,
};
inline constexpr int kProgramCodes = 14;

// Parse results.
inline constexpr int kParseOk = 0;
inline constexpr int kParseError = 2;
inline constexpr int kParseDone = 6;

// Exit statuses of the program.
inline constexpr int kExitOk = 0;
inline constexpr int kExitStopped = 1;  // the run stopped, or a pass found what it could not mend
inline constexpr int kExitUsage = 2;

inline constexpr std::size_t kNodeIdSize = 256;

// The key rebuild program: the setting "keybuild" of section "kaldbfix" in
// "kalvor.ini" (a suite path); without the setting this one on the drive
// (where node creation puts it), else the one beside the running program
// (where the build and an installation put both).
inline constexpr const char* kDefaultKeyBuild = "/users/kalvor/bin/keybuild";
inline constexpr const char* kKeyBuildName = "keybuild";

struct DbfixOptions {
  DbfixMode mode = MODE_NONE;
  std::string node_id;
  bool progress_off = false;
  bool reset_log = false;
  bool no_confirmation = false;
  std::string perm_dir;
  bool verbose = false;
  int debug = 0;
  std::string keybuild = kDefaultKeyBuild;
  bool keybuild_set = false;    // named by the setting: nothing else is tried
  std::string keybuild_beside;  // native path beside the running program; "" for none
};

using PassEntry = int (*)(int argc, char** argv);
struct PassTable {
  PassEntry entries[kProgramCodes] = {};
};
// The passes this build has.
PassTable default_passes();

// The node files that must be present and the key files of a node.
std::vector<std::string> KaldbfixDataFiles();
std::vector<std::string> KaldbfixKeyFiles();
// The key files of the node in the working directory that are not there.
std::vector<std::string> KaldbfixMissingKeyFiles();

int KaldbfixParseArgs(int argc, char** argv, DbfixOptions* options);
const char* KaldbfixModeName(DbfixMode mode);
void KaldbfixUsage();
void KaldbfixHelp();

// 0 when none of the suite's services runs on this machine; otherwise it
// says why the run cannot go on and returns 1.
int KaldbfixCheckIfDown();

// The whole run; returns the exit status. `in` is where the confirmation is
// read from; `check_if_down` asks whether the services are down (a test
// binds its own, as the machine may run other installations' services).
int kaldbfix_main(int argc, char** argv, const PassTable& passes, std::FILE* in,
                  int (*check_if_down)() = KaldbfixCheckIfDown);

}  // namespace dbfix
