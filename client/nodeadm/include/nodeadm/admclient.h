// The administrator's session on one node and the composite operations on
// it: opening the node as its system operator, changing that password,
// creating users and resources with the defaults of "user.ini" and
// "resource.ini", and updating and deleting items. Each call blocks on the
// engine's answers. The session (base access) belongs to the caller from
// ansi_NodeOpen to ansi_NodeClose.
#pragma once

#include <cstdint>

#include "client/baseaccess.h"
#include "base/mv_list.h"
#include "client/ids.h"
#include "nodeadm/status.h"
#include "protocol/kal_structs.h"

[[nodiscard]] MV_Status ansi_NodeOpen(const char* host, const char* node, const char* password, BaseAccess** ba);
[[nodiscard]] MV_Status ansi_NodeClose(BaseAccess** ba);
[[nodiscard]] MV_Status ansi_SysopPassWordChange(BaseAccess* ba, std::uint16_t node, const char* old_password,
                                                 const char* new_password);
[[nodiscard]] MV_Status ansi_ItemUpdate(BaseAccess* ba, KalItem* item);
[[nodiscard]] MV_Status ansi_ItemDelete(BaseAccess* ba, const XItemId* item);
// A new item of `kind` (KAL_ITEM_USER or KAL_ITEM_RESOURCE) with the texts
// and password of `item` and the settings of `file`; `item` receives the new
// item's id.
[[nodiscard]] MV_Status ansi_ItemDefaultsApply(BaseAccess* ba, KalItem* item, std::uint16_t kind, const char* file,
                                               std::uint32_t exclude);
[[nodiscard]] MV_Status ansi_UserDefaultsApply(BaseAccess* ba, KalItem* item);
[[nodiscard]] MV_Status ansi_ResourceDefaultsApply(BaseAccess* ba, KalItem* item);
// A new list (*list must be null) of the security records SYSOP grants.
[[nodiscard]] MV_Status ansi_SysopSecurityListGet(BaseAccess* ba, MV_ListHandle* list);
// The remote nodes of the open node, keyed by node id; the caller's earlier
// list is destroyed first, and the list built so far is handed over even
// after a failure.
[[nodiscard]] MV_Status ansi_GetRemoteNodes(BaseAccess* ba, MV_ListHandle* list);
// Adds a remote node and queues the request for its users; the node
// connection service need not run.
[[nodiscard]] MV_Status ansi_AddRemoteNode(BaseAccess* ba, const KalRemoteNode* node);
[[nodiscard]] MV_Status ansi_ModifyRemoteNode(BaseAccess* ba, const KalRemoteNode* node);
// Deletes a remote node with its items and the requests queued for it.
[[nodiscard]] MV_Status ansi_DeleteRemoteNode(BaseAccess* ba, std::uint16_t node);
// The organisational name parts of "user.ini" (the engine's copy) over
// those of `item`; always 0.
[[nodiscard]] MV_Status ansi_GetUserDefaults(BaseAccess* ba, KalItem* item);
