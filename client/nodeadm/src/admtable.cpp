// The entry-point table: placeholders until adm_Init, fixed entries always.
#include "nodeadm/admtable.h"

#include "nodeadm/admclient.h"
#include "nodeadm/maintenance.h"
#include "nodeadm/nodeinit.h"
#include "nodeadm/services.h"

namespace {

// One placeholder per hook signature: each answers ADM_HOOK_NOT_SET.
template <typename... A>
MV_Status not_set(A...) {
  // The arguments are taken by value and ignored, so a call made too early gets a status back
  // instead of jumping through a null pointer.
  return ADM_HOOK_NOT_SET;
}

}  // namespace

// The initialiser is positional: each row must stand in the order of the members of AdmFunctions,
// and the type list of a not_set row must match that member's signature. The named functions can
// be called through the table without adm_Init.
AdmFunctions adm_functions = {
    not_set<>,
    not_set<int>,
    not_set<>,
    not_set<int*>,
    not_set<>,
    not_set<>,
    not_set<>,
    not_set<>,
    not_set<std::uint32_t>,
    not_set<const char*, const char*>,
    ansi_Removefile,
    CreateLogFile,
    not_set<const char*, char*, std::uint32_t, char*, std::uint32_t, char*, std::uint32_t, char*, std::uint32_t>,
    not_set<char*, std::uint32_t, const char*, const char*, const char*, const char*>,
    ansi_Doesfileexist,
    ansi_InitNode,
    ansi_NodeOpen,
    ansi_NodeClose,
    ansi_GetNodeAliases,
    ansi_UserDefaultsApply,
    ansi_ResourceDefaultsApply,
    ansi_ItemUpdate,
    ansi_ItemDelete,
    ansi_GetUserDefaults,
    ansi_GetRemoteNodes,
    ansi_AddRemoteNode,
    ansi_DeleteRemoteNode,
    ansi_ModifyRemoteNode,
    ansi_StartLog,
    ansi_StopLog,
    ansi_SysopSecurityListGet,
    ansi_SysopPassWordChange,
};

// Replaces each of the twelve not_set rows with its real function. It must run before CheckStatus
// or CleanNodes, which call adm_Kalstatus and adm_copyfile through the table and would otherwise
// return ADM_HOOK_NOT_SET. Calling it again stores the same pointers.
MV_Status adm_Init() {
  adm_functions.adm_CheckNodeVersions = CheckNodeVersions;
  adm_functions.adm_Kalstart = nt_Kalstart;
  adm_functions.adm_Kalstatus = nt_Kalstatus;
  adm_functions.adm_Kalstop = nt_Kalstop;
  adm_functions.adm_InstallServices = nt_InstallServices;
  adm_functions.adm_UninstallServices = nt_UninstallServices;
  adm_functions.adm_StartServices = nt_StartServices;
  adm_functions.adm_StopServices = nt_StopServices;
  adm_functions.adm_sleep = adm_sleep;
  adm_functions.adm_copyfile = adm_copyfile;
  adm_functions.adm_splitpath = adm_splitpath;
  adm_functions.adm_makepath = adm_makepath;
  return 0;
}
