// The administrator's session on one node and the composite operations on
// it: opening the node as its system operator, changing that password,
// managing remote nodes, creating users and resources with the defaults of
// "user.ini" and "resource.ini", updating and deleting items, and paging
// through the users and resources a pattern matches. Each call blocks on the
// engine's answers. The session (base access) belongs to the caller from
// ansi_NodeOpen to ansi_NodeClose, and it alone holds what the session needs
// (the system operator's password), so that sessions on different threads
// stay apart and nothing outlives a session however it is closed; every list
// a call hands out belongs to the caller.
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
// item's id. Only a session ansi_NodeOpen opened can sign on as SYSOP again
// afterwards: any other base access gives ADM_NO_SESSION and makes nothing.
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
// The node connection daemon's statistics, keyed by node id (see
// SncStatsListDestroy); the caller's earlier list is freed first.
[[nodiscard]] MV_Status ansi_GetRemoteNodesStats(BaseAccess* ba, MV_ListHandle* list);

// The pages of a search.
enum : std::uint32_t { ADM_PAGE_FIRST = 1, ADM_PAGE_NEXT = 2, ADM_PAGE_PREVIOUS = 3 };
// At most this many items come back per page.
inline constexpr std::uint32_t ADM_SEARCH_PAGE = 100;

// One page of the local users whose names and addresses match `pattern`
// into *result (a new item list; *result must be null). The paging state is
// the caller's *markers list: a first page (ADM_PAGE_FIRST) needs it null and
// creates it, the caller destroys it when done. A first page looks for the
// texts as given before it widens them to prefixes; *first and *last tell
// whether this page is the first and the last one.
[[nodiscard]] MV_Status ansi_UserSearch(BaseAccess* ba, std::uint32_t mode, const KalItem* pattern,
                                        MV_ListHandle* result, MV_ListHandle* markers, std::uint8_t* first,
                                        std::uint8_t* last);
// The same for the local resources by the pattern's resource name and
// number; one page only (both flags are always 1).
[[nodiscard]] MV_Status ansi_ResourceSearch(BaseAccess* ba, std::uint32_t mode, const KalItem* pattern,
                                            MV_ListHandle* result, MV_ListHandle* markers, std::uint8_t* first,
                                            std::uint8_t* last);
// The first page of an item selection into *list (created when null), and
// the next page added to `list`. After a failure the list may hold part of
// the page that failed.
[[nodiscard]] MV_Status ItemEnumFirst(BaseAccess* ba, std::uint32_t mode, std::uint32_t setId, std::uint32_t page,
                                      MV_ListHandle* list, std::uint8_t* end);
[[nodiscard]] MV_Status ItemEnumNextMerge(BaseAccess* ba, std::uint32_t mode, std::uint32_t setId,
                                          std::uint32_t page, MV_ListHandle list, std::uint8_t* end);
