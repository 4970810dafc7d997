/*
 * Fills the table of library functions that the program calls through pointers.
 */
#include "admin/calls.h"

#include "client/items.h"
#include "client/requestq.h"
#include "client/security.h"
#include "client/signon.h"
#include "client/snc.h"
#include "nodeadm/admclient.h"

namespace admin {

// Entries are matched to the members of KalCalls by position, so keep both orders the same.
KalCalls kal_calls = {
    ansi_UserSearch,       ansi_ResourceSearch,    ansi_GetRemoteNodesStats,
    ::SncStatsListDestroy, ::SNC_Configure,        ::RemoteNodeItemsReq,
    ::ItemGetById,         ::ItemIdxIsLocal,       ::NodeIdGetCurrent,
    ::HostNameServerGet,   ::Server_GetProfileStr, ::SecurityCreate,
    ::SecurityUpdate,      ::SecurityDeleteByKey,
};

}  // namespace admin
