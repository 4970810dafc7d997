// The client and node administration calls the dialogs make beyond the
// administration function table: searches, item reads, grants, remote-node
// statistics, the node connection daemon and the server's profile. The
// dialogs call through this table only, so that tests can stand in for the
// engine; each slot holds the library's function from the start.
#pragma once

#include <cstdint>

#include "base/mv_list.h"
#include "base/status.h"

struct BaseAccess;
struct KalItem;
struct KalSecurity;
struct KalXItemId;
using XItemId = KalXItemId;

namespace admin {

struct KalCalls {
  MV_Status (*ansi_UserSearch)(BaseAccess* ba, std::uint32_t mode, const KalItem* pattern, MV_ListHandle* result,
                               MV_ListHandle* markers, std::uint8_t* first, std::uint8_t* last);
  MV_Status (*ansi_ResourceSearch)(BaseAccess* ba, std::uint32_t mode, const KalItem* pattern,
                                   MV_ListHandle* result, MV_ListHandle* markers, std::uint8_t* first,
                                   std::uint8_t* last);
  MV_Status (*ansi_GetRemoteNodesStats)(BaseAccess* ba, MV_ListHandle* list);
  // Frees a statistics list (its elements own lists of their own).
  MV_Status (*SncStatsListDestroy)(MV_ListHandle* list);
  MV_Status (*SNC_Configure)(BaseAccess* ba, std::uint32_t mode, std::uint16_t node, const char* host,
                             const char* service, std::uint32_t first, std::uint32_t second);
  MV_Status (*RemoteNodeItemsReq)(BaseAccess* ba, std::uint32_t mode, std::uint16_t node, std::uint32_t* id);
  MV_Status (*ItemGetById)(BaseAccess* ba, const XItemId* id, KalItem* item);
  MV_Status (*ItemIdxIsLocal)(BaseAccess* ba, const XItemId* id, std::uint8_t* flag);
  MV_Status (*NodeIdGetCurrent)(BaseAccess* ba, std::uint16_t* node);
  MV_Status (*HostNameServerGet)(BaseAccess* ba, char* text, std::uint16_t size);
  MV_Status (*Server_GetProfileStr)(BaseAccess* ba, std::uint32_t mode, const char* file, const char* section,
                                    const char* key, char* text, std::uint16_t size, const char* def);
  MV_Status (*SecurityCreate)(BaseAccess* ba, std::uint32_t mode, const KalSecurity* rec);
  MV_Status (*SecurityUpdate)(BaseAccess* ba, std::uint32_t mode, const KalSecurity* rec);
  MV_Status (*SecurityDeleteByKey)(BaseAccess* ba, std::uint32_t mode, const XItemId* grantor,
                                   const XItemId* grantee, std::uint32_t kind);
};
extern KalCalls kal_calls;

}  // namespace admin
