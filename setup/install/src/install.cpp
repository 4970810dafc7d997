// The installer library's exports.
#include "zvxinstall/zvxinstall.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/log.h"
#include "base/ntsys.h"
#include "base/profile.h"
#include "client/items.h"
#include "nodeadm/admclient.h"
#include "nodeadm/admtable.h"
#include "nodeadm/nodeinit.h"
#include "nodeadm/services.h"
#include "pl/acl.h"
#include "pl/env.h"
#include "pl/fs.h"
#include "pl/net.h"
#include "pl/paths.h"
#include "pl/clock.h"
#include "pl/process.h"
#include "pl/scm.h"

namespace {

// Prepares a server for an installer: the service account, directory rights, services and nodes.
// Account exports look names up in the text files under the account prefix and change them by
// running useradd or usermod and waiting for the exit code. Service and node exports make the
// installation's drive current, let adm_Init fill adm_functions, and then call through that table,
// so this order must hold. Result conventions differ: the MV_Status exports return 0 for success,
// InitializeNode and AddTestUsers return 0 or the code of the failed step, and exports such as
// NodeExists and StopServices return 1 for yes or done.
constexpr std::uint32_t kFirstNodeId = 10000;
constexpr std::uint32_t kLastNodeId = 20000;
constexpr std::size_t kHostNameMax = 15;
constexpr std::int64_t kToolWaitMs = 60000;
constexpr std::int64_t kStartWaitMs = 30000;
constexpr std::uint32_t kPollMs = 100;
constexpr const char* kRightsGroupDefault = "kalvor";
// Access-mask bits that ask for reading, writing and running.
constexpr std::uint32_t kGenericAll = 0x10000000;
constexpr std::uint32_t kGenericExecute = 0x20000000;
constexpr std::uint32_t kGenericWrite = 0x40000000;
constexpr std::uint32_t kGenericRead = 0x80000000;
constexpr std::uint32_t kFileRead = 0x0001;
constexpr std::uint32_t kFileWrite = 0x0002;
constexpr std::uint32_t kFileExecute = 0x0020;

// The library's log, set up when it is loaded.
struct Logging {
  Logging() {
    if (EnableLogging(nullptr) == 0) (void)SetLog(MASTER_LOG, 1, "/zvxinstall.log");
  }
  ~Logging() { (void)adm_functions.ansi_StopLog(); }
} g_logging;

// An empty variable counts as unset. With "/" the paths built from it start with "//etc/", which
// Linux reads as "/etc/".
std::string account_prefix() {
  std::string p;
  if (!pl::get_env(kAccountPrefixVariable, p) || p.empty()) p = "/";
  return p;
}

// Runs an account tool with an argument vector; true when it succeeded.
bool run_tool(const char* tool, std::vector<std::string> args) {
  // The tool's name goes first as argv[0] and the prefix before the caller's own options, so
  // {"-a", "-G", "g", "u"} runs as "usermod --prefix / -a -G g u" when no prefix is set.
  args.insert(args.begin(), {tool, "--prefix", account_prefix()});
  pl::SpawnOptions o;
  o.detach_stdio = true;
  const std::int32_t pid = pl::spawn(tool, args, o);
  int code = -1;
  // A failed spawn, a tool still running after 60 seconds and a nonzero exit code all give false;
  // code starts at -1 so that it never passes for success by default.
  return pid > 0 && pl::wait_process(pid, kToolWaitMs, &code) == pl::ProcessWait::kExited && code == 0;
}

// The lines of a file of the account database whose first field is `name`.
MV_Status account_line(const char* file, const std::string& name, std::string* line) {
  std::string text;
  if (!pl::read_native_file(account_prefix() + "/etc/" + file, text)) return ACCOUNT_LOOKUP_FAILED;
  std::size_t from = 0;
  while (from < text.size()) {
    std::size_t to = text.find('\n', from);
    if (to == std::string::npos) to = text.size();
    const std::string l = text.substr(from, to - from);
    from = to + 1;
    // The colon is part of the comparison, so looking for "kal" does not stop at "kalgrp:x:990:".
    if (l.compare(0, name.size() + 1, name + ":") == 0) {
      *line = l;
      return 0;
    }
  }
  // *line is left alone here; SetupUserAccount relies on it staying empty for an unknown group.
  return ACCOUNT_NO_SUCH_USER;
}

// Looks only at the member list after the last colon. Commas are put around both the list and the
// name so that only a whole name matches: in ",kalvor2,adm," a search for ",kalvor," finds
// nothing.
bool in_group(const std::string& group_line, const std::string& user) {
  const std::size_t members = group_line.rfind(':');
  std::string list = "," + group_line.substr(members + 1) + ",";
  return list.find("," + user + ",") != std::string::npos;
}

// A started service answers before it is ready; the node is opened only
// once it reports running.
bool wait_running(int row) {
  char name[32];
  if (GetServiceName(row, name, sizeof name) != 0) return false;
  // Counts only the sleeps, 300 rounds of 100 ms, so the real wait is longer by the time the
  // queries take.
  for (std::int64_t waited = 0; waited < kStartWaitMs; waited += kPollMs) {
    pl::scm::Status status;
    if (pl::scm::query_status(name, status) == 0 && status.state == pl::scm::State::kRunning) return true;
    pl::sleep_ms(kPollMs);
  }
  return false;
}

// The installer runs outside the suite: each export that reaches the
// installation's files makes its drive current first, as the suite's
// programs do at start-up. Without an installation the paths stay as given.
void installation_drive() { (void)nt_sys_chToInstallDrive(); }

bool host(std::string* name) { return pl::host_name(*name) && !name->empty(); }

}  // namespace

extern "C" {

int CompareStrings(const char* a, const char* b) { return std::strcmp(a, b); }

// Returns 0 when the account is there, ACCOUNT_NO_SUCH_USER when it is not, and
// ACCOUNT_LOOKUP_FAILED when passwd could not be read. SetupUserAccount needs the last two kept
// apart, as only the first of them may lead to a new account.
MV_Status UserExists(const char* user) {
  if (user == nullptr || user[0] == '\0') return ACCOUNT_MISSING_ARGUMENT;
  std::string line;
  return account_line("passwd", user, &line);
}

// Can be run again: an existing account gets its home and comment changed and is added to the
// group only if it is not listed there. The password must not be null but is otherwise unused.
// When the group step fails, a new account stays, and the next call takes the usermod path.
MV_Status SetupUserAccount(const char* user, const char* password, const char* home, const char* group,
                           const char* comment) {
  if (user == nullptr || password == nullptr || home == nullptr || group == nullptr || comment == nullptr)
    return ACCOUNT_MISSING_ARGUMENT;
  static constexpr const char* kUserAdd = "/usr/sbin/useradd";
  static constexpr const char* kUserMod = "/usr/sbin/usermod";
  const MV_Status found = UserExists(user);
  if (found == 0) {
    if (!run_tool(kUserMod, {"-d", home, "-c", comment, user})) return ACCOUNT_SET_FAILED;
    std::string line;
    // An unknown group is not an error yet: line stays empty and the usermod call at the end fails
    // for it, giving ACCOUNT_GROUP_ADD_FAILED.
    if (account_line("group", group, &line) == ACCOUNT_LOOKUP_FAILED) return ACCOUNT_GROUPS_READ_FAILED;
    if (!line.empty() && in_group(line, user)) return 0;
  } else if (found == ACCOUNT_NO_SUCH_USER) {
    // A system account that runs the services: it never logs on, so it has
    // no password, and none passes on a command line where others could
    // read it.
    if (!run_tool(kUserAdd, {"--system", "-M", "-d", home, "-c", comment, "-s", "/usr/sbin/nologin", user}))
      return ACCOUNT_CREATE_FAILED;
  } else {
    return found;
  }
  // Without -a, usermod -G would replace the account's other supplementary groups instead of
  // adding one.
  if (!run_tool(kUserMod, {"-a", "-G", group, user})) return ACCOUNT_GROUP_ADD_FAILED;
  return 0;
}

// Writes up to 15 characters and the ending null, so out needs 16 bytes. Without a host name it
// returns 0 and leaves out alone.
int GetValidHostName(char* out) {
  std::string name;
  if (!host(&name)) return 0;
  name.resize(std::min(name.size(), kHostNameMax));
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::memcpy(out, name.c_str(), name.size() + 1);
  return 1;
}

// Returns the length of the name, or 0 when the host name cannot be read; in that case out is not
// written.
int GetValidLockManagerName(char* out) {
  std::string name;
  if (!host(&name)) return 0;
  return LockManagerNameFrom(name.c_str(), out);
}

// Proposes one more than the highest numeric section of the ini file, without filling gaps: 10000
// and 10005 give 10006. When the highest is 20000 no id follows, and *node stays 0 although the
// call returns 0, so a caller has to look at both. Other read errors return -1.
int GetFirstValidNodeId(std::uint32_t* node) {
  installation_drive();
  *node = 0;
  MV_ListHandle sections = nullptr;
  const MV_Status st = MV_GetProfileNumericSections(kKalvorIni, &sections);
  // A fresh installation has no ini file or no sections yet; that means the first id, not a
  // failure.
  if (st == PROFILE_OPEN_FAILED || st == PROFILE_NO_SECTION || st == PROFILE_NO_KEY) {
    *node = kFirstNodeId;
    return 0;
  }
  if (st != 0) return -1;
  std::uint32_t highest = 0;
  bool any = false;
  char section[256];
  for (MV_Status w = MV_ListGetFirst(sections, section, nullptr); w == 0;
       w = MV_ListGetNext(sections, section, nullptr)) {
    const std::uint32_t id = static_cast<std::uint32_t>(std::strtoul(section, nullptr, 10));
    if (!any || id > highest) highest = id;
    any = true;
  }
  (void)MV_ListDestroy(&sections);
  if (!any) *node = kFirstNodeId;
  else if (highest != 0 && highest != kLastNodeId) *node = highest + 1;
  return 0;
}

// A read error also answers 0, the same as a node that is not there.
int NodeExists(const char* node) {
  installation_drive();
  int exists = 0;
  return MV_ProfileSectionExists(kKalvorIni, node, &exists) == 0 && exists != 0 ? 1 : 0;
}

// Creates the node, starts the services, and replaces the generated operator password with the
// administrator's. The steps build on each other: opening the node needs running services, and the
// change needs the generated password to sign on. A failure returns its step code and leaves the
// earlier steps in place.
int InitializeNode(const char* node, const char* alias, const char* password, const char* time_zone) {
  installation_drive();
  const std::uint16_t id = static_cast<std::uint16_t>(std::strtoul(node, nullptr, 10));
  // Text that is no number also gives 0, so "abc" and "0" both end here as success with nothing
  // done.
  if (id == 0) return 0;
  if (password == nullptr || password[0] == '\0') return kInitPassword;
  if (adm_Init() != 0) return kInitAdm;
  // The first attempt passes 0 as the last argument; only when a directory or node already exists
  // is it repeated with 1.
  MV_Status st = adm_functions.adm_InitNode(node, alias, time_zone, 0);
  if (st == ADM_DIRECTORY_EXISTS || st == ADM_NODE_EXISTS)
    st = adm_functions.adm_InitNode(node, alias, time_zone, 1);
  if (st != 0) return kInitCreate;
  if (adm_functions.adm_Kalstart(0) != 0 || adm_functions.adm_Kalstart(1) != 0 || !wait_running(1))
    return kInitStart;
  std::string name;
  if (!host(&name)) return kInitHostName;
  // Node creation gave the system operator a password of its own in a file:
  // the administrator's replaces it, and the file goes with it.
  const std::string created_file = OperatorPassWordFile("sysop", id);
  std::string created;
  if (!pl::read_native_file(pl::native_path(created_file), created) || created.empty()) return kInitPassword;
  // The emptiness check above is what allows this, as pop_back on an empty string is undefined.
  created.pop_back();  // its line's end
  BaseAccess* ba = nullptr;
  int result = 0;
  if (adm_functions.ansi_NodeOpen(name.c_str(), node, created.c_str(), &ba) != 0) result = kInitOpen;
  else if (adm_functions.ansi_SysopPassWordChange(ba, id, created.c_str(), password) != 0) result = kInitPassword;
  if (ba != nullptr) (void)adm_functions.ansi_NodeClose(&ba);
  // Overwrites the copy of the generated password before its memory is released. The file is
  // removed only on success, since after a failed change its password may still be the one in
  // force.
  std::fill(created.begin(), created.end(), '\0');
  if (result == 0) (void)pl::remove_file(created_file);  // a stale password misleads; none is lost
  return result;
}

// Adds User1 to User5 and stops at the first failure, keeping those already added. A failing
// adm_Init is reported as kTestOpen too.
int AddTestUsers(const char* node, const char* password) {
  installation_drive();
  std::string name;
  if (!host(&name)) return kTestHostName;
  BaseAccess* ba = nullptr;
  int result = 0;
  if (adm_Init() != 0 || adm_functions.ansi_NodeOpen(name.c_str(), node, password, &ba) != 0) result = kTestOpen;
  for (int i = 1; i <= 5 && result == 0; ++i) {
    KalItem item{};
    std::snprintf(item.x400Name.surname, sizeof item.x400Name.surname, "User%d", i);
    std::strcpy(item.x400Name.givenName, "Test");
    // Test users sign on with the administrator's password, never with none.
    std::memcpy(item.passWord, password, std::min(std::strlen(password), sizeof item.passWord));
    if (adm_functions.ansi_UserDefaultsApply(ba, &item) != 0) result = kTestCreate;
  }
  if (ba != nullptr) (void)adm_functions.ansi_NodeClose(&ba);
  return result;
}

// Returns 1 only when the status call succeeded, the walk went past the last row and no row had an
// instance. A 0 therefore means either that something runs or that it could not be told.
int EnsureServicesDown() {
  installation_drive();
  if (adm_Init() != 0 || adm_functions.adm_Kalstatus() != 0) return 0;
  int row = 0;
  MV_Status st = GetFirstService(&row);
  bool running = false;
  for (; st == 0; st = GetNextService(&row)) {
    std::uint32_t n = 0;
    if (GetServiceInstances(row, &n) == 0 && n > 0) running = true;
  }
  return st == ADM_ROW_OUT_OF_RANGE && !running ? 1 : 0;
}

// Passes the status on unchanged, as StartServices does, while StopServices and UninstallService
// reduce it to 1 or 0.
MV_Status InstallService() {
  installation_drive();
  if (MV_Status st = adm_Init(); st != 0) return st;
  return adm_functions.adm_InstallServices();
}

MV_Status StartServices() {
  installation_drive();
  if (MV_Status st = adm_Init(); st != 0) return st;
  return adm_functions.adm_StartServices();
}

int StopServices() {
  installation_drive();
  return adm_Init() == 0 && adm_functions.adm_StopServices() == 0 ? 1 : 0;
}

int UninstallService() {
  installation_drive();
  return adm_Init() == 0 && adm_functions.adm_UninstallServices() == 0 ? 1 : 0;
}

// The mask contains kGenericAll, so the group gets reading, writing and running.
int EnsureDirectoryRights(const char* path) { return AddAccessRights(path, 0x101F01FF); }

// Returns 1 when the rights are set, 0 on a failure, which is printed, and -1 when access lists
// are unsupported, so that a caller can tell a limit of the file system from an error.
int AddAccessRights(const char* path, std::uint32_t mask) {
  installation_drive();
  // The rights go to the suite's group rather than to the machine's
  // administrators: those are root, who needs no list entry.
  std::string group;
  if (!pl::get_env(kRightsGroupVariable, group) || group.empty()) group = kRightsGroupDefault;
  std::string line;
  // An unreadable group file ends here as well and prints the same code as an unknown group.
  if (account_line("group", group, &line) != 0) {
    std::printf("Error %d:LookupAccountName\n", ACCOUNT_NO_SUCH_USER);
    return 0;
  }
  // For "kalgrp:x:990:" the colons are at 6, 8 and 12, so the gid is the three characters from 9
  // on, "990".
  const std::size_t a = line.find(':'), b = line.find(':', a + 1), c = line.find(':', b + 1);
  const std::uint32_t gid =
      static_cast<std::uint32_t>(std::strtoul(line.substr(b + 1, c - b - 1).c_str(), nullptr, 10));
  std::uint32_t rights = 0;
  // Each right is granted by its generic bit, its file bit or kGenericAll; 0x80000000 gives
  // reading alone.
  if ((mask & (kGenericAll | kGenericRead | kFileRead)) != 0) rights |= pl::kAclRead;
  if ((mask & (kGenericAll | kGenericWrite | kFileWrite)) != 0) rights |= pl::kAclWrite;
  if ((mask & (kGenericAll | kGenericExecute | kFileExecute)) != 0) rights |= pl::kAclExecute;
  std::string step;
  int error = 0;
  switch (pl::grant_group_rights(path, gid, rights, step, error)) {
    case pl::AclResult::kDone: return 1;
    case pl::AclResult::kUnsupported: return -1;
    case pl::AclResult::kFailed: break;
  }
  std::printf("Error %d:%s\n", error, step.c_str());
  return 0;
}

}  // extern "C"

// The limit of 15 counts characters read, not written, so dropped ones use it up too: "SRV-01_A"
// gives "srv01a" and returns 6. The caller's buffer needs 16 bytes.
int LockManagerNameFrom(const char* host_name, char* out) {
  int n = 0;
  for (const char* p = host_name; *p != '\0' && static_cast<std::size_t>(p - host_name) < kHostNameMax; ++p)
    if (std::isalnum(static_cast<unsigned char>(*p)))
      out[n++] = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
  out[n] = '\0';
  return n;
}
