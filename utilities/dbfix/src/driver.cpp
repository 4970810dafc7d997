// The kaldbfix driver.
#include "dbfix/driver.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/profile.h"
#include "dbfix/codes.h"
#include "dbfix/err.h"
#include "dbfix/genio.h"
#include "dbfix/lib.h"
#include "dbfix/passes.h"
#include "dbfix/stage.h"
#include "nodeadm/services.h"
#include "pl/fs.h"
#include "pl/paths.h"
#include "pl/process.h"
#include "pl/stdstream.h"

namespace dbfix {
namespace {

constexpr const char* kVersion = "A.01.03";
constexpr const char* kLogDir = "/users/kalvor/log";
constexpr const char* kLogFile = "/users/kalvor/log/dbfix.log";
// Temporary file: it takes the standard error stream during a key rebuild, is copied into
// dbfix.log if the rebuild fails, and is then removed.
constexpr const char* kKeyLog = "/users/kalvor/log/keybuild.log";
constexpr const char* kIniFile = "/users/kalvor/misc/kalvor.ini";
constexpr const char* kSettingsSection = "kaldbfix";
constexpr const char* kKeyBuildSetting = "keybuild";
constexpr std::size_t kPathSize = 260;
constexpr const char* kRemoteNodeIni = "remotenode.ini";

// A check changes nothing, so it has no keys to rebuild: it checks them instead.
constexpr int kCheckProgs[] = {PROG_CHKF,   PROG_CHKNODE_HOST, PROG_CHKNODE_REMOTE, PROG_CHKREC,
                               PROG_CHKSET, PROG_CHKBIN,       PROG_CHKDCH,         PROG_CHKKEYS};
// Order matters. The key rebuild comes last because it makes the key files from the data files, so
// any pass that can change data has to be done by then.
constexpr int kFixProgs[] = {PROG_CHKF,   PROG_CHKNODE_HOST, PROG_CHKNODE_REMOTE, PROG_CHKREC,  PROG_CHKSET,
                             PROG_CHKBIN, PROG_CHKDCH,       PROG_DBDEF,          PROG_KEYBUILD};
// Same programs and order as for a fix. The difference lies in KaldbfixSetArgs: in defrag mode
// only dbdef is given -f, so the passes before it look for errors without being told to repair,
// and run_sequence stops ahead of dbdef if one of them reports errors.
constexpr int kDefragProgs[] = {PROG_CHKF,   PROG_CHKNODE_HOST, PROG_CHKNODE_REMOTE, PROG_CHKREC,  PROG_CHKSET,
                                PROG_CHKBIN, PROG_CHKDCH,       PROG_DBDEF,          PROG_KEYBUILD};

// The node files that must be present, in the order they are tested.
constexpr const char* kDataFiles[] = {"system.dat",    "hostnode.dat",   "session.dat",   "event.dat",
                                      "item.dat",      "instance.dat",   "attendee.dat",  "stream.dat",
                                      "group.dat",     "member.dat",     "block4.dat",    "block3.dat",
                                      "block2.dat",    "block1.dat",     "block0.dat",    "nxtitem.dat",
                                      "nxtevent.dat",  "nxtgroup.dat",   "nxtstream.dat", "security.dat",
                                      "class.dat",     "nxtclass.dat",   "project.dat",   "nxtproject.dat",
                                      "timestamp.dat", "remotenode.dat", "request.dat",   "nxtrequest.dat",
                                      "note.dat",      "nxtnote.dat",    "tsk.dat",       "nxttsk.dat",
                                      "kalvor.dbd",    "orvia.ctb"};

// Used by KaldbfixMissingKeyFiles for a presence test only; whether the contents are good is for
// the chkkeys pass to tell.
constexpr const char* kKeyFiles[] = {
    "admin.key",       "attbyday.key",    "attendee.key",  "class.key",       "classname.key", "classownr.key",
    "country.key",     "event.key",       "eventownr.key", "eventwrtime.key", "gen.key",       "gname.key",
    "grantee.key",     "granteetype.key", "grantor.key",   "grantortype.key", "group.key",     "groupname.key",
    "groupownr.key",   "initials.key",    "instance.key",  "instcomment.key", "item.key",      "itemclass.key",
    "itemtype.key",    "member.key",      "name.key",      "note.key",        "noteclass.key", "noteownrday.key",
    "org.key",         "ou1.key",         "ou2.key",       "ou3.key",         "ou4.key",       "parentsk.key",
    "personaldir.key", "privm.key",       "prjct.key",     "prjctname.key",   "prjctownr.key", "remotenode.key",
    "reqstatus.key",   "reqtrcode.key",   "request.key",   "resname.key",     "resno.key",     "rqstbynode.key",
    "rqstbytime.key",  "session.key",     "stream.key",    "strmownr.key",    "timestamp.key", "tsk.key",
    "tskatende.key",   "tskclass.key",    "tskownr.key",   "tskproject.key",  "tskwrtime.key", "user.key"};

// Start of the console status line; KaldbfixPrintStatus appends the verdict and the newline. The
// import code has no label because that function returns before asking for one. The key rebuild
// and the key check share a label, as both report on the keys.
const char* label_of(int code) {
  switch (code) {
    case PROG_CHKF: return "chkf    complete:  File sizes...........  ";
    case PROG_CHKNODE_HOST: return "chknode complete:  Host node............  ";
    case PROG_CHKNODE_REMOTE: return "chknode complete:  Remote node..........  ";
    case PROG_CHKNODE_EXPORT: return "chkf    complete:  Remote nodes.........  ";
    case PROG_CHKREC: return "chkrec  complete:  Records..............  ";
    case PROG_CHKSET: return "chkset  complete:  Sets.................  ";
    case PROG_CHKBIN: return "chkbin  complete:  Bins.................  ";
    case PROG_CHKDCH: return "chkdch  complete:  Delete chains........  ";
    case PROG_DBDEF: return "dbdef   complete:  File Fragmentation...  ";
    case PROG_KEYBUILD:
    case PROG_CHKKEYS: return "dbmkeys complete:  Keys.................  ";
    case PROG_DBINFO: return "dbinfo  complete:  Database Info........  ";
    default: return "";
  }
}

// What a run of the driver has done, for its exit status and its last word.
struct RunState {
  // Needed because the status alone would hide the failure: KaldbfixKeyBuild reports failure as 1,
  // which lies outside the 2-4 range that KaldbfixScanNode treats as a bad end. Once set it stays
  // set for the run.
  bool keybuild_failed = false;
};

void out(const char* text) { std::fputs(text, stdout); }

// Opens and closes the log on each call, so the driver holds no handle of its own on it while a
// pass has standard output redirected to the same file. If the log cannot be opened, a message is
// printed and the run goes on.
void append_log(const std::string& text) {
  std::FILE* f = pl::fopen_native(kLogFile, "a");
  if (f == nullptr) {
    std::printf("unable to open %s\n", kLogFile);
    return;
  }
  std::fputs(text.c_str(), f);
  std::fclose(f);
}

// Writes the same block to the console and to the log. The flush makes the block appear before the
// passes start, which may take long.
void KaldbfixLogStart(DbfixMode mode) {
  const std::string now = time_str();
  std::string block = std::string("\n--------- Starting Kaldbfix (") + kVersion + ") --------\n\n" + "\n" +
                      "Started at: " + now + "\n" + "\n" + "Mode: " + KaldbfixModeName(mode) + "\n" + "\n";
  out(block.c_str());
  std::fflush(stdout);
  append_log(block);
}

void KaldbfixLogEnd() {
  const std::string now = time_str();
  const std::string tail = "\n---------- kaldbfix finished ----------\n\n";
  const std::string console = "\nKaldbfix finished at: " + now + "\n" + tail;
  out(console.c_str());
  std::fflush(stdout);
  append_log("\nkaldbfix finished at: " + now + "\n" + tail);
}

// Reads a single character and takes only Y or y as consent. A null stream, end of input or just
// Enter counts as a refusal. The prompt ends without a newline, so the flush is needed to make it
// visible before the read blocks.
bool KaldbfixConfirm(std::FILE* in) {
  out("\nWARNING: KALDBFIX will make changes to the database files.\n\n");
  out("It is highly recommended that a backup be made of all\n");
  out("KALVOR database nodes on this system before running this\n");
  out("utility in FIX mode.\n\n");
  out("Do you want to continue with KALDBFIX (Y/N)?");
  std::fflush(stdout);
  const int c = in == nullptr ? EOF : std::fgetc(in);
  out("\n");
  if (c == 'Y' || c == 'y') return true;
  out("Please make a backup and restart KALDBFIX\n");
  return false;
}

// Builds the argument list for one program, with the program name first as in a normal argv. The
// mode-specific forms are tested first and the switch supplies the rest. The import and export
// codes are valid only in their own modes; elsewhere they reach the default case and the call
// fails. Example: fix mode, PROG_CHKNODE_REMOTE, progress off and debug 2 give chknode -crn -f
// -pix -d2.
bool KaldbfixSetArgs(const DbfixOptions& o, int code, std::vector<std::string>* args) {
  args->clear();
  if (code == PROG_KEYBUILD) {
    args->push_back("keybuild");
    args->push_back(o.perm_dir + "\\kalvor");
  } else if (o.mode == MODE_IMPORT && code == PROG_CHKNODE_IMPORT) {
    *args = {"chknode", "-irn", "-f"};
  } else if (o.mode == MODE_EXPORT && code == PROG_CHKNODE_EXPORT) {
    *args = {"chknode", "-ern"};
  } else if (o.mode == MODE_DEFRAG && code == PROG_DBDEF) {
    *args = {"dbdef", "-f"};
  } else {
    switch (code) {
      case PROG_CHKF: *args = {"chkf"}; break;
      case PROG_CHKNODE_HOST: *args = {"chknode"}; break;
      case PROG_CHKNODE_REMOTE: *args = {"chknode", "-crn"}; break;
      case PROG_CHKREC: *args = {"chkrec"}; break;
      case PROG_CHKSET: *args = {"chkset"}; break;
      case PROG_CHKBIN: *args = {"chkbin"}; break;
      case PROG_CHKDCH: *args = {"chkdch"}; break;
      case PROG_DBDEF: *args = {"dbdef"}; break;
      case PROG_DBINFO: *args = {"dbinfo", "-a"}; break;
      case PROG_CHKKEYS: *args = {"chkkeys"}; break;
      default: out("Invalid Program Descriptor\n"); return false;
    }
    // This is what turns a checking pass into a repairing one. dbdef gets -f here in fix mode too,
    // while in defrag mode it got it from its own branch above. dbinfo and chkkeys are left out
    // and never receive it.
    if (o.mode == MODE_FIX && code != PROG_DBINFO && code != PROG_CHKKEYS) args->push_back("-f");
  }
  // The debug levels exclude each other because o.debug holds one number, so at most one of the
  // three flags below is added.
  if (code != PROG_KEYBUILD && o.progress_off) args->push_back("-pix");
  if (o.debug == 3) args->push_back("-d3");
  if (o.debug == 2) args->push_back("-d2");
  if (o.debug == 1) args->push_back("-d1");
  return true;
}

// The key rebuild program makes every key file anew from the data files:
// nothing is deleted beforehand, so a program that cannot be started leaves
// the node as it was.
int KaldbfixKeyBuild(const DbfixOptions& o) {
  std::vector<std::string> paths = {pl::native_path(o.keybuild)};
  // The program beside this one is a fallback for the default path only. If the profile names a
  // program, that one is tried alone, so a wrong setting shows up as a failure and is not covered
  // up by another program.
  if (!o.keybuild_set && !o.keybuild_beside.empty()) paths.push_back(o.keybuild_beside);
  std::int32_t pid = -1;
  std::string tried;
  for (const std::string& path : paths) {
    pid = pl::spawn(path, {kKeyBuildName, "kalvor"}, pl::SpawnOptions{});
    if (pid > 0) break;
    // Collects each path with the system's reason, to be shown only if no candidate starts, in the
    // form "first (reason), second (reason)". The error text is fetched right after the failed
    // spawn, before other calls can replace it.
    tried += (tried.empty() ? "" : ", ") + path + " (" + sys_error_text() + ")";
  }
  if (pid <= 0) {
    std::printf("Key rebuild failed: the key rebuild program cannot be started: %s\n", tried.c_str());
    return 1;
  }
  // Starts as a failure, and any end other than a normal exit is forced back to 1, so only a
  // program that exited by itself with code 0 counts as a successful rebuild.
  int code = 1;
  if (pl::wait_process(pid, -1, &code) != pl::ProcessWait::kExited) code = 1;
  if (code != 0) {
    // Goes to the console, since only standard error is redirected during a key rebuild. The
    // program's own lines are not in dbfix.log yet at this point; KaldbfixRunProg copies them
    // there after this function returns.
    std::printf("Key rebuild failed: returned %u (see its lines in %s)\n", static_cast<unsigned>(code), kLogFile);
    return 1;
  }
  return 0;
}

// Prints the verdict for one program. The order of the tests matters: an import speaks up only for
// statuses 3 and 4, and the key rebuild is handled before the PASS_ codes because its nonzero
// status means failure and must not be read as a pass result.
void KaldbfixPrintStatus(const DbfixOptions& o, int status, int code) {
  if (o.verbose) std::printf("Return value: %u\n", static_cast<unsigned>(status));
  if (code == PROG_CHKNODE_IMPORT) {
    if (status == 4) out("chknode: error in importing file\n");
    if (status == 3) {
      out("chknode: critical error in importing file.\n");
      out("         There may be an invalid value in.\n");
      out("         remotenode.ini.\n");
      out("         Consult dbfix.log.\n");
    }
    return;
  }
  out(label_of(code));
  if (code == PROG_DBINFO && status == 0) {
    out("COMPLETE\n");
  } else if (code == PROG_KEYBUILD) {
    out(status == 0 ? "REBUILT\n" : "FAILED\n");
  } else if (status == PASS_OK) {
    out("OK\n");
  } else if (status == PASS_FIXED) {
    // The word depends on the pass: bins and delete chains are rebuilt, files are defragmented,
    // and the remaining passes fix what they found.
    out(code == PROG_CHKBIN || code == PROG_CHKDCH ? "REBUILT\n"
        : code == PROG_DBDEF                       ? "DEFRAGMENTED\n"
                                                   : "FIXED\n");
  } else if (status == PASS_ERRORS) {
    if (o.mode == MODE_FIX) {
      out("NOT OK\n");
      out("Program was unable to fix the errors it detected\n");
      out("It requires more information from the users to be\n");
      out("able to make repairs.  Please check 'dbfix.log'.\n");
    } else {
      out("Errors were detected\n");
    }
  } else if (status == PASS_CRITICAL_IO || status == PASS_CRITICAL_INTERNAL) {
    out(status == PASS_CRITICAL_IO ? "A critical I/O error was detected\n"
                                   : "A critical internal error was detected\n");
    // The status alone does not say what to look at.
    if (!first_critical_report().empty()) std::printf("    %s\n", first_critical_report().c_str());
  }
  if (code == PROG_CHKKEYS && status == PASS_ERRORS) {
    // The key check reports one error status for both cases, so the key files are looked up again
    // to choose the word. The lookup uses relative names and relies on the current directory still
    // being the node's perm directory.
    const bool missing = !KaldbfixMissingKeyFiles().empty();
    std::printf("key files of node %s %s: run kaldbfix -k -n %s\n", o.node_id.c_str(),
                missing ? "missing" : "damaged", o.node_id.c_str());
  }
}

// 0 when the run could be made; *status holds the pass status.
int KaldbfixRunProg(const DbfixOptions& o, const PassTable& passes, int code, int* status, RunState& run) {
  std::vector<std::string> args;
  if (!KaldbfixSetArgs(o, code, &args)) {
    out("Error setting arguments\n");
    KaldbfixPrintStatus(o, *status, code);
    return 1;
  }
  std::vector<char*> argv;
  // The pointers refer to the strings inside args, so args must neither change nor go out of scope
  // until the pass has returned. The closing null pointer follows the argv convention.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // A key rebuild is a separate process whose standard error is caught in its own file, while the
  // passes are functions in this process that write to standard output. The two kinds therefore
  // redirect different streams to different files.
  const bool keys = code == PROG_KEYBUILD;
  pl::StdRedirect redirect;
  if (keys) {
    // Has to come before the redirection, or the text would land in the key log. The carriage
    // return leaves the cursor at the start of the line, so the status line printed later
    // overwrites it.
    std::fputs("Rebuilding keys .............\r", stderr);
    std::fflush(stderr);
  }
  // The stream must be saved before it is redirected, because restore() needs the saved one to
  // bring the console back.
  if (!redirect.keep(keys ? pl::StdStream::kError : pl::StdStream::kOutput)) {
    out("Unable to dup standard output\n");
    KaldbfixPrintStatus(o, *status, code);
    return 1;
  }
  if (!redirect.to_file(keys ? kKeyLog : kLogFile)) {
    (void)redirect.restore();
    out("Unable to redirect standard output\n");
    KaldbfixPrintStatus(o, *status, code);
    return 1;
  }
  int result = 0;
  // Without this, a critical status could be printed together with the report of an earlier pass.
  clear_critical_report();
  // The range is tested before the table is indexed, and a code without an entry yields null. Both
  // cases end in the message for an invalid descriptor below instead of a wild call.
  const PassEntry entry = code > 0 && code < kProgramCodes ? passes.entries[code] : nullptr;
  if (keys) {
    *status = KaldbfixKeyBuild(o);
  } else if (entry != nullptr) {
    *status = entry(static_cast<int>(args.size()), argv.data());
  } else {
    std::fputs("KaldbfixRunProg: Invalid Program descriptor\n", stderr);
    result = 1;
  }
  // Must precede the restore: text still in the stdio buffer would otherwise come out on the
  // console and be absent from the log.
  std::fflush(stdout);
  if (!redirect.restore()) {
    std::fputs("Unable to reset standard output\n", stderr);
    result = 1;
  }
  // Printed after the restore, so with a debug level set both lines should reach the console; one
  // that does not appear points to a stream that was not put back.
  if (o.debug > 0) {
    std::fputs("stderr: Both stdout and stderr should be OK\n", stderr);
    out("stdout: Both stdout and stderr should be OK\n");
  }
  if (keys) {
    const bool rebuilt = result == 0 && *status == 0;
    // What the program said of its failure outlives its own log.
    std::string said;
    // The key log is opened only after a failed rebuild; for a good one the pointer stays null and
    // the text stays empty. The file is removed below in both cases.
    if (std::FILE* k = rebuilt ? nullptr : pl::fopen_native(kKeyLog, "r"); k != nullptr) {
      char buf[512];
      for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, k)) > 0;) said.append(buf, n);
      std::fclose(k);
    }
    if (!pl::remove_file(kKeyLog)) std::printf("unable to overwrite %s\n", kKeyLog);
    const std::string dashes(79, '-');
    // The log can be appended to here because the redirection has ended. The entry is framed by
    // two lines of 79 dashes and names the outcome, followed by the program's own text if it
    // failed.
    std::FILE* f = pl::fopen_native(kLogFile, "a");
    if (f != nullptr) {
      std::fprintf(f, "\n%s\n\n%s\n%s\n%s\n\n", dashes.c_str(), rebuilt ? "Keys rebuilt" : "Key rebuild failed",
                   said.c_str(), dashes.c_str());
      std::fclose(f);
    }
    if (!rebuilt) run.keybuild_failed = true;
  }
  KaldbfixPrintStatus(o, *status, code);
  return result;
}

// Runs the codes in order, testing before each one how the previous one ended, so *last must be 0
// on entry for the first to run. Stopping early because of a status is not a failure here: the
// function returns 0 and leaves that status in *last for the caller. It returns 1 only if a
// program could not be run at all.
int run_sequence(const DbfixOptions& o, const PassTable& passes, const int* codes, std::size_t n, bool stop_on_any,
                 bool print_failure, int* last, RunState& run) {
  for (std::size_t i = 0; i < n; ++i) {
    // A check stops at the first nonzero status. A fix or defragmentation stops only at 2-4, so a
    // pass that repaired something lets the next one go on. Example: if chkrec ends with 2 in fix
    // mode, neither the later passes nor dbdef and the key rebuild are run.
    if (stop_on_any ? *last != 0 : (*last >= PASS_ERRORS && *last <= PASS_CRITICAL_INTERNAL)) break;
    if (KaldbfixRunProg(o, passes, codes[i], last, run) != 0) {
      if (print_failure) std::printf("Error running program #%i\n", static_cast<int>(i));
      return 1;
    }
  }
  return 0;
}

// 0 when every run could be made; *last is the pass status of the last one.
int run_mode(const DbfixOptions& o, const PassTable& passes, int* last, RunState& run) {
  switch (o.mode) {
    case MODE_CHECK: return run_sequence(o, passes, kCheckProgs, std::size(kCheckProgs), true, true, last, run);
    case MODE_FIX: return run_sequence(o, passes, kFixProgs, std::size(kFixProgs), false, false, last, run);
    case MODE_DEFRAG:
      return run_sequence(o, passes, kDefragProgs, std::size(kDefragProgs), false, true, last, run);
    case MODE_IMPORT:
      if (KaldbfixRunProg(o, passes, PROG_CHKNODE_IMPORT, last, run) != 0) {
        out("Error running chknode\n");
        return 1;
      }
      if (*last != PASS_CRITICAL_INTERNAL && *last != PASS_ERRORS) {
        if (KaldbfixRunProg(o, passes, PROG_KEYBUILD, last, run) != 0) {
          out("Error running dbmkeys\n");
          return 1;
        }
      }
      return 0;
    case MODE_EXPORT:
      if (KaldbfixRunProg(o, passes, PROG_CHKNODE_EXPORT, last, run) != 0) {
        out("Error running chknode\n");
        return 1;
      }
      return 0;
    case MODE_KEY_REBUILD: return KaldbfixRunProg(o, passes, PROG_KEYBUILD, last, run);
    case MODE_INFO:
      if (KaldbfixRunProg(o, passes, PROG_DBINFO, last, run) != 0) {
        out("Error running dbinfo\n");
        return 1;
      }
      return 0;
    default: out("Invalid Mode\n"); return 1;
  }
}

// Opens each file by its bare name, so the current directory must already be the node's perm
// directory. Stops at the first one that cannot be opened, and any failure to open is reported as
// a missing file.
int KaldbfixCheckDataFiles() {
  for (const char* name : kDataFiles) {
    pl::File f;
    if (!f.open(name, pl::kRead, pl::kShareAll, pl::Disposition::kOpenExisting)) {
      std::printf("Error: Missing file %s\n", name);
      return 1;
    }
  }
  return 0;
}

int KaldbfixCheckRemoteNodeIni() {
  pl::File f;
  if (!f.open(kRemoteNodeIni, pl::kRead, pl::kShareAll, pl::Disposition::kOpenExisting)) {
    out("\nThe file remotenode.ini does not exist.\n\n");
    out("This file is required, and should contain a list of valid remote nodes.\n");
    out("Use the -export flag to create a remotenode.ini file based on the\n");
    out("remote node file of this node.  View the file to verify its accuracy\n");
    out("with a text editor.  If changes were made, use the import option\n");
    out("(-import) to restore the ini file back into the database before\n");
    out("running kaldbfix in check (-c) or fix (-f) mode.\n");
    return 6;
  }
  return 0;
}

// 0 when every run of the mode could be made and none ended in status 2-4.
int KaldbfixScanNode(DbfixOptions& o, const std::string& dir_name, const PassTable& passes, RunState& run) {
  // The order is fixed: enter the directory, finish an interrupted defragmentation, test that the
  // data files are there, then run the passes. The later steps use relative names and depend on
  // the first. Testing for files before the recovery could report some missing that the recovery
  // would bring back.
  std::printf("\n----------- Scanning Node %s -----------\n\n", o.node_id.c_str());
  o.perm_dir = "/users/kalvor/db/nodes/" + dir_name + "/perm";
  if (!pl::change_dir(o.perm_dir)) {
    std::printf("Error: unable to change to directory %s\n", o.perm_dir.c_str());
    return 1;
  }
  if (o.verbose) std::printf("Changed directory to %s\n", o.perm_dir.c_str());
  // A defragmentation killed half-way is finished or undone before anything looks at the node.
  if (!stage_recover()) {
    std::printf("Error: the defragmentation left in %s could not be completed\n", kStageDir);
    return 1;
  }
  if (KaldbfixCheckDataFiles() != 0) return 1;
  // No key file is deleted here: a pass that changes the data files deletes
  // them as it closes the node, and the key rebuild makes each one anew. A
  // run that stops before any change leaves the node as it was.
  const bool reads_only = o.mode == MODE_EXPORT || o.mode == MODE_INFO;
  if (!reads_only && KaldbfixCheckRemoteNodeIni() != 0) return 6;
  int last = 0;
  const int r = run_mode(o, passes, &last, run);
  // A check says so in its own status line.
  if (o.mode != MODE_CHECK && !KaldbfixMissingKeyFiles().empty())
    std::printf("key files of node %s missing: run kaldbfix -k -n %s\n", o.node_id.c_str(), o.node_id.c_str());
  // Three separate signs of failure are combined here: a program that could not be run, a failed
  // key rebuild, and a last status of 2-4. A last status that only says something was fixed gives
  // 0.
  if (r != 0 || run.keybuild_failed) return 1;
  return last >= PASS_ERRORS && last <= PASS_CRITICAL_INTERNAL ? 1 : 0;
}

// A directory name from the profile names one directory below the nodes.
bool plain_dir_name(const std::string& n) {
  // The name is pasted into the path of the node, so anything that could lead elsewhere is
  // refused: separators, a colon, "." and "..". For example "node1" passes, while "a/b", "c:x" and
  // an empty name do not.
  return !n.empty() && n != "." && n != ".." && n.find_first_of("/\\:") == std::string::npos;
}

}  // namespace

std::vector<std::string> KaldbfixDataFiles() { return {std::begin(kDataFiles), std::end(kDataFiles)}; }
std::vector<std::string> KaldbfixKeyFiles() { return {std::begin(kKeyFiles), std::end(kKeyFiles)}; }

// Looks in the current directory, so the result is meaningful only once KaldbfixScanNode has
// changed to the node's perm directory. Names come back in the order of kKeyFiles; an empty list
// means that all are present.
std::vector<std::string> KaldbfixMissingKeyFiles() {
  std::vector<std::string> missing;
  for (const char* name : kKeyFiles) {
    pl::DirEntry e{};
    if (!pl::stat_path(name, e)) missing.emplace_back(name);
  }
  return missing;
}

int KaldbfixCheckIfDown() {
  // The short circuit matters: the function table is used only after adm_Init has succeeded.
  if (adm_Init() != 0 || adm_functions.adm_Kalstatus() != 0) {
    out("error in Check if Down\n");
    return 1;
  }
  int row = 0;
  bool running = false;
  // Walks the service table until a call returns nonzero, using row as the cursor. One service
  // with at least one instance is enough to refuse the run.
  for (MV_Status st = GetFirstService(&row); st == 0; st = GetNextService(&row)) {
    std::uint32_t count = 0;
    if (GetServiceInstances(row, &count) != 0) continue;
    if (count != 0) running = true;
  }
  if (running) {
    out("\nERROR: KALVOR Already running.\nBring KALVOR down before running kaldbfix\n");
    return 1;
  }
  return 0;
}

// The four chknode codes share one entry point; the arguments from KaldbfixSetArgs tell them
// apart. PROG_KEYBUILD gets no entry because KaldbfixRunProg starts it as a separate process
// before it would consult the table.
PassTable default_passes() {
  PassTable t;
  t.entries[PROG_CHKF] = main_chkf;
  t.entries[PROG_CHKDCH] = main_chkdch;
  t.entries[PROG_CHKREC] = main_chkrec;
  t.entries[PROG_CHKSET] = main_chkset;
  t.entries[PROG_CHKBIN] = main_chkbin;
  t.entries[PROG_CHKNODE_HOST] = main_chknode;
  t.entries[PROG_CHKNODE_REMOTE] = main_chknode;
  t.entries[PROG_CHKNODE_IMPORT] = main_chknode;
  t.entries[PROG_CHKNODE_EXPORT] = main_chknode;
  t.entries[PROG_DBDEF] = main_dbdef;
  t.entries[PROG_DBINFO] = main_dbinfo;
  t.entries[PROG_CHKKEYS] = main_chkkeys;
  return t;
}

const char* KaldbfixModeName(DbfixMode mode) {
  switch (mode) {
    case MODE_CHECK: return "CHECK";
    case MODE_FIX: return "FIX";
    case MODE_DEFRAG: return "DEFRAG";
    case MODE_IMPORT: return "IMPORT";
    case MODE_EXPORT: return "EXPORT";
    case MODE_INFO: return "INFO";
    case MODE_KEY_REBUILD: return "KEY REBUILD";
    default: return "";
  }
}

void KaldbfixUsage() {
  out("usage: kaldbfix [-c/-f/-d/-import/-export/-k/-s]\n");
  out("                [-n node-id] [-r] [-v] [-h] [-y].\n\n");
}

void KaldbfixHelp() {
  KaldbfixUsage();
  for (const char* line : {"\n", "    check/fix/defragment/import/export/key modes:\n",
                           "      -c         Check:  Scan database for errors but do not fix.\n",
                           "      -f         Fix:    Scan database and fix all errors\n",
                           "      -d         Defrag: Check database for record & set errors.\n",
                           "                         If none found, perform defragmentation.\n",
                           "      -import    Import remotenode.ini: Read list of remote nodes from\n",
                           "                                       the file remotenode.ini.\n",
                           "      -export    Export remotenode.ini: Write list of remote nodes to\n",
                           "                                          the file remotenode.ini.\n",
                           "      -k         Key: rebuilds key files\n",
                           "      -s         Statistics: report the sizes and contents of the node's files\n",
                           "                                      in dbfix.log; changes nothing.\n", "\n",
                           "      -n         node-id\n", "      -r         Reset dbfix log file to zero.\n",
                           "      -y         turn fix and defragmentation confirmation message off\n",
                           "      -v         display version\n", "      -h         help\n\n"})
    out(line);
}

// Fills a local copy and stores it in *options only on kParseOk, so after an error or a finished
// request such as -h the caller's options are unchanged. Arguments are handled left to right, and
// help or version ends the parse at once, before the tests for a mode and a node. Arguments that
// do not begin with a dash are skipped.
int KaldbfixParseArgs(int argc, char** argv, DbfixOptions* options) {
  DbfixOptions o;
  // Refuses a second mode even if it equals the first, so "-c -c" is an error as well as "-c -f".
  auto set_mode = [&](DbfixMode m) {
    if (o.mode != MODE_NONE) {
      out("Must specify one mode only\n");
      return false;
    }
    o.mode = m;
    return true;
  };
  auto invalid = [](const char* a) {
    std::printf("Invalid Command Line Argument: %s\n", a);
    return kParseError;
  };
  bool have_node = false;
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (a == nullptr || a[0] != '-') continue;
    if (std::strcmp(a, "--help") == 0) {
      KaldbfixHelp();
      return kParseDone;
    }
    // Only the letter after the dash selects the case. The d, i and e cases go on to compare the
    // whole word, as -d has to be told from -debug1 to -debug3; the others ignore what follows the
    // letter.
    switch (a[1]) {
      case 'h':
      case 'H': KaldbfixHelp(); return kParseDone;
      case 'c':
        if (!set_mode(MODE_CHECK)) return kParseError;
        break;
      case 'f':
        if (!set_mode(MODE_FIX)) return kParseError;
        break;
      case 'd':
        if (std::strcmp(a, "-d") == 0) {
          if (!set_mode(MODE_DEFRAG)) return kParseError;
        } else if (std::strcmp(a, "-debug1") == 0) {
          o.debug = 1;
        } else if (std::strcmp(a, "-debug2") == 0) {
          o.debug = 2;
        } else if (std::strcmp(a, "-debug3") == 0) {
          o.debug = 3;
        } else {
          return invalid(a);
        }
        break;
      case 'i':
        if (std::strcmp(a, "-import") != 0) return invalid(a);
        if (!set_mode(MODE_IMPORT)) return kParseError;
        break;
      case 'e':
        if (std::strcmp(a, "-export") != 0) return invalid(a);
        if (!set_mode(MODE_EXPORT)) return kParseError;
        break;
      case 'k':
        if (!set_mode(MODE_KEY_REBUILD)) return kParseError;
        break;
      case 's':
        if (!set_mode(MODE_INFO)) return kParseError;
        break;
      case 'n':
        if (i + 1 >= argc) {
          out("A node-id must be specified\n");
          return kParseError;
        }
        // The next argument is consumed whatever it begins with. If -n is given more than once,
        // the last id wins.
        ++i;
        // The node id is a section name of a fixed-size field.
        if (std::strlen(argv[i]) >= kNodeIdSize) return invalid(argv[i]);
        o.node_id = argv[i];
        have_node = true;
        break;
      case 'p': o.progress_off = true; break;
      case 'r': o.reset_log = true; break;
      case 'v': std::printf("Version: %s\n", kVersion); return kParseDone;
      case 'w': o.verbose = true; break;
      case 'y': o.no_confirmation = true; break;
      default: return invalid(a);
    }
  }
  // Tested before the missing mode, so a command line with neither a mode nor a node gets the
  // message about the mode.
  if (o.mode != MODE_NONE && !have_node) {
    out("A Node Must Be Specified\n");
    return kParseError;
  }
  if (o.mode == MODE_NONE) {
    out("A Mode Must be Specified\n");
    return kParseError;
  }
  *options = o;
  return kParseOk;
}

// Ties a run together: parse, make sure the system is down, ask for consent, log the start, find
// the node's directory in the profile, scan it, log the end. The pass table, the input stream and
// the down check are passed in, so a caller can supply its own. The detailed result codes are
// reduced to the exit values here.
int kaldbfix_main(int argc, char** argv, const PassTable& passes, std::FILE* in, int (*check_if_down)()) {
  DbfixOptions o;
  const int parsed = KaldbfixParseArgs(argc, argv, &o);
  if (parsed == kParseDone) return kExitOk;
  if (parsed != kParseOk) {
    KaldbfixUsage();
    return kExitUsage;
  }
  if (check_if_down() != 0) return kExitStopped;
  // The build and an installation put the key rebuild program beside this one.
  if (const std::string self = pl::own_executable(); !self.empty())
    o.keybuild_beside = self.substr(0, self.find_last_of('/') + 1) + kKeyBuildName;
  // Only the modes that alter the data files ask first; a key rebuild starts without a question.
  // With -y the input stream is not read at all.
  if ((o.mode == MODE_FIX || o.mode == MODE_DEFRAG || o.mode == MODE_IMPORT) && !o.no_confirmation &&
      !KaldbfixConfirm(in))
    return kExitStopped;
  KaldbfixLogStart(o.mode);
  RunState run;
  // Stays 1 unless KaldbfixScanNode replaces it, so each error branch below ends in kExitStopped
  // without setting anything, and still reaches KaldbfixLogEnd.
  int result = 1;
  // Tries to enter the directory first and creates it only if that fails, then tries again.
  if (!pl::change_dir(kLogDir) && (!pl::make_dir(kLogDir) || !pl::change_dir(kLogDir))) {
    out("Directory \\users\\kalvor\\log does not exist, and can not create it\n");
  } else {
    if (o.reset_log && !pl::remove_file(kLogFile)) out("unable to overwrite \\users\\kalvor\\log\\dbfix.log\n");
    std::printf("Scanning Single Node: %s\n", o.node_id.c_str());
    char dir[kNodeIdSize] = {};
    const MV_Status st = MV_GetProfileStr(kIniFile, o.node_id.c_str(), "name", dir, sizeof dir, "");
    if (st == PROFILE_NO_SECTION) {
      out("ERROR: Node Not Listed In kalvor.ini\n");
    } else if (st == PROFILE_OPEN_FAILED) {
      out("ERROR: Unable To Open kalvor.ini");
    } else if (st != 0 || !plain_dir_name(dir)) {
      out("ERROR: Profile Error With Kaldbfix");
    } else {
      std::printf("Node's Directory is %s\n", dir);
      char keybuild[kPathSize] = {};
      // A missing or empty setting keeps the default program path from the options. A value given
      // here also sets keybuild_set, which turns off the fallback to the program beside this one.
      if (MV_GetProfileStr(kIniFile, kSettingsSection, kKeyBuildSetting, keybuild, sizeof keybuild, "") == 0 &&
          keybuild[0] != '\0') {
        o.keybuild = keybuild;
        o.keybuild_set = true;
      }
      result = KaldbfixScanNode(o, dir, passes, run);
    }
  }
  KaldbfixLogEnd();
  std::fflush(stdout);
  return result == 0 ? kExitOk : kExitStopped;
}

}  // namespace dbfix
