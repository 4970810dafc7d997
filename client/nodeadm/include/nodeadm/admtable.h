// The entry-point table of the node administration library. Programs and
// the setup libraries reach the library through it; the operating-system
// slots answer ADM_HOOK_NOT_SET until adm_Init stores their implementations,
// the others hold their function from the start. Library code that needs a
// hook calls it through this table too. Process-wide, not locked.
#pragma once

#include <cstdint>

#include "base/mv_list.h"
#include "nodeadm/status.h"

struct BaseAccess;
struct KalItem;
struct KalRemoteNode;
struct KalXItemId;

struct AdmFunctions {
  MV_Status (*adm_CheckNodeVersions)();
  MV_Status (*adm_Kalstart)(int row);
  MV_Status (*adm_Kalstatus)();
  MV_Status (*adm_Kalstop)(int* row);
  MV_Status (*adm_InstallServices)();
  MV_Status (*adm_UninstallServices)();
  MV_Status (*adm_StartServices)();
  MV_Status (*adm_StopServices)();
  MV_Status (*adm_sleep)(std::uint32_t seconds);
  MV_Status (*adm_copyfile)(const char* from, const char* to);
  MV_Status (*ansi_Removefile)(const char* path);
  MV_Status (*CreateLogFile)(const char* path);
  MV_Status (*adm_splitpath)(const char* path, char* drive, std::uint32_t drive_size, char* dir,
                             std::uint32_t dir_size, char* name, std::uint32_t name_size, char* ext,
                             std::uint32_t ext_size);
  MV_Status (*adm_makepath)(char* out, std::uint32_t size, const char* drive, const char* dir, const char* name,
                            const char* ext);
  MV_Status (*ansi_Doesfileexist)(const char* path);
  MV_Status (*adm_InitNode)(const char* node, const char* aliases, const char* time_zone, int replace);
  MV_Status (*ansi_NodeOpen)(const char* host, const char* node, const char* password, BaseAccess** ba);
  MV_Status (*ansi_NodeClose)(BaseAccess** ba);
  MV_Status (*ansi_GetNodeAliases)(MV_ListHandle* list);
  MV_Status (*ansi_UserDefaultsApply)(BaseAccess* ba, KalItem* item);
  MV_Status (*ansi_ResourceDefaultsApply)(BaseAccess* ba, KalItem* item);
  MV_Status (*ansi_ItemUpdate)(BaseAccess* ba, KalItem* item);
  MV_Status (*ansi_ItemDelete)(BaseAccess* ba, const KalXItemId* item);
  MV_Status (*ansi_GetUserDefaults)(BaseAccess* ba, KalItem* item);
  MV_Status (*ansi_GetRemoteNodes)(BaseAccess* ba, MV_ListHandle* list);
  MV_Status (*ansi_AddRemoteNode)(BaseAccess* ba, const KalRemoteNode* node);
  MV_Status (*ansi_DeleteRemoteNode)(BaseAccess* ba, std::uint16_t node);
  MV_Status (*ansi_ModifyRemoteNode)(BaseAccess* ba, const KalRemoteNode* node);
  MV_Status (*ansi_StartLog)(const char* file);
  MV_Status (*ansi_StopLog)();
  MV_Status (*ansi_SysopSecurityListGet)(BaseAccess* ba, MV_ListHandle* list);
  MV_Status (*ansi_SysopPassWordChange)(BaseAccess* ba, std::uint16_t node, const char* old_password,
                                        const char* new_password);
};
extern AdmFunctions adm_functions;

// Stores the implementations of the hooks; 0. Calling it again stores the
// same pointers.
MV_Status adm_Init();
