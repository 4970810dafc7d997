// kalnewnode NODE-ID [ALIASES [TIME-ZONE]]: creates node NODE-ID of the
// installation from the template node, as the administration program does,
// while the services are down.
#include <cstdio>
#include <string>

#include "base/ntsys.h"
#include "base/usage.h"
#include "client/signon.h"
#include "nodeadm/admtable.h"
#include "nodeadm/maintenance.h"
#include "nodeadm/nodeinit.h"
#include "nodeadm/status_text.h"

namespace {

// Checks the command line, moves to the installation drive, fills the function table and starts
// the log, then has the table's adm_InitNode create the node. The order matters: hooks in
// adm_functions answer ADM_HOOK_NOT_SET until adm_Init has run. A bad drive or a failed creation
// ends with 1, while a log that cannot be opened only costs a message.
constexpr const char* kUsage =
    "usage: kalnewnode NODE-ID [ALIASES [TIME-ZONE]]\n"
    "Creates node NODE-ID (1 to 65535) of the installation from the template node\n"
    "\"Zezeri\" in db/nodes, in a directory named by the next free node name (N1, N2,\n"
    "...), and describes it in the section [NODE-ID] of \"kalvor.ini\" with its\n"
    "ALIASES and TIME-ZONE (default: none). The services must be down. The\n"
    "installation directory comes from the registry in the directory\n"
    "KALVOR_REGISTRY names; failures are logged to kalnewnode.log in the\n"
    "installation's log directory ([SYS] log_dir of \"kalvor.ini\").\n"
    "The node's system operator (item 1) and propagation operator (item 2) each\n"
    "get a password of their own, written alone to misc/sysop-password.NODE-ID and\n"
    "misc/zwsop-password.NODE-ID, which only the installation's user may read.\n";

}  // namespace

int main(int argc, char** argv) {
  if (MV_UsageHelpAsked(argc, argv)) return MV_UsageShow(kUsage);
  if (argc < 2 || argc > 4) return MV_UsageRefuse("kalnewnode", "one to three arguments are needed", kUsage);
  // The number serves the range check and the password file names; the creation call gets the text
  // of argv[1] itself.
  std::uint16_t id = 0;
  if (StrToNodeId(argv[1], &id) != 0 || id == 0)
    return MV_UsageRefuse("kalnewnode", std::string("\"") + argv[1] + "\" is not a node id", kUsage);
  if (MV_Status st = nt_sys_chToInstallDrive(); st != 0) {
    std::fprintf(stderr, "kalnewnode: %s\n", MV_InstallDriveProblem(st).c_str());
    return 1;
  }
  (void)adm_Init();
  std::string log;
  if (MV_Status st = AdmStartProgramLog("kalnewnode.log", &log); st != 0) {
    const std::string which = log.empty() ? "its log" : "the log " + log;
    std::fprintf(stderr, "kalnewnode: cannot write %s (%s); going on without it\n", which.c_str(),
                 AdmStatusText(st).c_str());
    // An empty path stands for "no log" from here on, so the stop call is skipped and the failure
    // message names no file.
    log.clear();
  }
  // Omitted arguments become empty strings, never null; the final 0 means an existing node is not
  // to be replaced.
  const MV_Status st = adm_functions.adm_InitNode(argv[1], argc > 2 ? argv[2] : "", argc > 3 ? argv[3] : "", 0);
  // The creation's status is already held in st, so a failure to stop the log cannot change the
  // exit code.
  if (!log.empty()) (void)adm_functions.ansi_StopLog();
  if (st != 0) {
    const std::string see = log.empty() ? "" : " (see " + log + ")";
    std::fprintf(stderr, "kalnewnode: node %s not created: %s%s\n", argv[1], AdmStatusText(st).c_str(),
                 see.c_str());
    return 1;
  }
  std::printf("kalnewnode: node %s created; its operators' passwords are in %s and %s\n", argv[1],
              OperatorPassWordFile("sysop", id).c_str(), OperatorPassWordFile("zwsop", id).c_str());
  return 0;
}
