// Item deletion and replacement, and synchronisation keys. Deleting an item
// leaves no reference to it in the node (events it owns or attends, tasks,
// groups it owns or belongs to, notes, projects, streams, its security
// records, its class record and its time stamps); a replacement of the same
// node takes over every reference instead. Each db_ operation is one named
// transaction under its own lock set: a failure part way leaves the node as
// it was.
//
// The db_ operations block on the engine's files and end with the
// last-activity stamp and the item cursor's re-position flag. The cascades
// run inside the caller's transaction and lock set and log their own
// failures.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/status.h"
#include "caldb/context.h"
#include "caldb/status.h"
#include "schema/records.h"

struct RemoteNodeCollector;

// Who deletes: the item on whose behalf the deletion runs, and the operator
// that performs it.
struct DeleterIdentity {
  kalvor::XItemId onBehalf{};
  kalvor::XItemId performer{};
};

// The three counts of a replacement.
struct ReplaceCounts {
  std::uint32_t events = 0;     // events given to the replacement
  std::uint32_t attendees = 0;  // attendee records moved to it
  std::uint32_t groups = 0;     // groups given to it
};

// ---- operations

// Deletes the item (replacement (0, 0)), or hands all its references to the
// replacement (another user or resource of the same node) and deletes it.
// Mode 0 or 1 (the same). The local SYSOP any item; the local ZWSOP items of
// other nodes; the local SYNCHOP items of the local node and foreign items;
// anybody with the resource-directory right a resource. An item of the local
// node that is signed on in a running session cannot go. Deleting an item of
// the local node queues TRCODE_ZWSITEMDELETED to every remote node. *counts
// is all zero when deleting and on failure.
[[nodiscard]] MV_Status db_ItemDeleteById(SessionContext& ctx, kalvor::XItemId item, kalvor::XItemId replacement,
                                          std::uint32_t mode, ReplaceCounts* counts);
// SYSOP or ZWSOP of the local node: removes the attendee records that
// changes from other nodes left for an item that no longer exists, with the
// instances and events that then stay empty. `packed` holds the item id in
// its low half and the node id in its high half; 0 visits every free item id
// of the local node. Mode 0.
[[nodiscard]] MV_Status db_ItemResidueDeleteById(SessionContext& ctx, std::uint32_t mode, std::uint32_t packed);

// The key of an item (SYSOP or ZWSOP of the local node); key[0] is 0 on
// failure. `key` holds kSynchKeySize bytes.
[[nodiscard]] MV_Status db_SynchKeyForXItemIdGet(SessionContext& ctx, std::uint32_t mode, kalvor::XItemId item,
                                                 char* key);
// The item of a key (SYSOP, ZWSOP or SYNCHOP of the local node); (0, 0) on
// failure.
[[nodiscard]] MV_Status db_XItemIdForSynchKeyGet(SessionContext& ctx, std::uint32_t mode, std::string_view key,
                                                 kalvor::XItemId* item);
// Key changes by the local SYSOP: add and delete for items of the local
// node, change also for foreign items. A change of a local item's key queues
// TRCODE_ZWSITEMMODIFIED to every remote node.
[[nodiscard]] MV_Status db_SynchKeyForXItemIdAdd(SessionContext& ctx, std::uint32_t mode, kalvor::XItemId item,
                                                 std::string_view key);
[[nodiscard]] MV_Status db_SynchKeyForXItemIdMod(SessionContext& ctx, std::uint32_t mode, kalvor::XItemId item,
                                                 std::string_view key);
[[nodiscard]] MV_Status db_SynchKeyForXItemIdDel(SessionContext& ctx, std::uint32_t mode, kalvor::XItemId item);

// Retires a foreign item of this node (SYSOP or ZWSOP of the local node):
// mode 0 deletes it with every reference, mode 1 turns it into a new local
// item (*newItem) with its key, its references and default rights. Either
// queues TRCODE_ZWSFOREIGNERDELETED to every remote node, each with a stream
// holding the key. *newItem is (0, 0) in mode 0 and on failure.
[[nodiscard]] MV_Status db_ForeignerDeleteByIdLoc(SessionContext& ctx, std::uint32_t mode, kalvor::XItemId item,
                                                  kalvor::XItemId* newItem);
// Applies another node's retirement to the foreign item of the same key here
// (SYSOP or ZWSOP of the local node): mode 0 deletes it, mode 1 replaces it
// by `replacement` (an item of a real remote node, new here) stamped with
// `time`, and queues TRCODE_ZWSATTENDADD to that node once per local event
// it then attends. A retirement older than what is known of the replacement
// is dropped without error.
[[nodiscard]] MV_Status db_ForeignerDeleteByIdRem(SessionContext& ctx, std::uint32_t mode, kalvor::XItemId item,
                                                  const kalvor::ItemRec* replacement, std::uint32_t time);
