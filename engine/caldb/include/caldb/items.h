// Items: the users and resources that own and attend events, the reserved
// operator items of every node, and foreign items known only by their
// synchronisation key. The operations allocate an item, store one that
// another node sent, update one with field validation and the per-caller copy
// rules, read one, find one by user name, and walk through items with the
// session's item cursor or through an item result set.
//
// A record handed to a caller never carries the password: it is blanked in
// every record an operation returns (the two password flags stay), and a
// caller who may not see the item in full gets its public view.
//
// The db_ operations take their own lock sets and transactions, block on the
// engine's files and end, whatever their result, with the last-activity stamp
// (when the engine's "setlastime" is on) and, while the session's item cursor
// is active, with its re-position flag set. Outputs are cleared on failure.
// The internal functions run inside the caller's transaction and lock set.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "base/mv_list.h"
#include "base/status.h"
#include "caldb/context.h"
#include "caldb/recselect.h"
#include "caldb/status.h"
#include "schema/records.h"

// db_ItemAllocate modes.
enum : std::uint32_t { ITEM_ALLOCATE_LOCAL = 0, ITEM_ALLOCATE_FOREIGN = 1 };
// Item types.
enum : std::uint16_t { ITEM_RESOURCE = 1, ITEM_USER = 2 };
// Kinds of the session's item cursor.
enum : std::uint32_t { ITEM_CURSOR_NONE = 0, ITEM_CURSOR_BY_ID = 1, ITEM_CURSOR_BY_FILE = 2 };
// Copy rules of ItemUpdate: who updates the item.
enum : std::uint32_t { ITEM_UPDATE_SELF = 2, ITEM_UPDATE_OTHER = 3, ITEM_UPDATE_DESIGNATE = 4 };

// ---- operations

// Creates a resource or a user with the new-item defaults, its default
// security records and, for a user, its attendance of every holiday, in one
// transaction. Mode 0: the next item id of the local node; mode 1: the next
// foreign id (a key is then required). A non-empty key is recorded for the
// item. The local SYSOP or SYNCHOP, or for a resource whoever holds the
// resource-directory right. *newId: (0, 0) on failure.
[[nodiscard]] MV_Status db_ItemAllocate(SessionContext& ctx, std::uint32_t mode, std::uint16_t itemType,
                                        std::string_view synchKey, kalvor::XItemId* newId);
// ZWSOP of the local node only: stores an item that another node sent. An
// item of a pseudo-node whose key is known here is already stored (nothing
// written); with an unknown key it becomes a new foreign item, whose id
// replaces rec->xItemId. An item of a real remote node is stored when `time`
// is newer than its stamp (else CAL_NOT_NEWER) and its key reconciled.
[[nodiscard]] MV_Status db_ItemAddOrUpdate(SessionContext& ctx, std::uint32_t mode, kalvor::ItemRec* rec,
                                           std::uint32_t time, std::string_view synchKey);
// Updates the item rec.xItemId under the copy rules of ItemUpdate (mode 0 or
// 1). The item itself, the local SYSOP or SYNCHOP for a local item; ZWSOP for
// an item of a remote node; SYNCHOP for a foreign item; the resource-directory
// right for a resource. A changed published field of a local item (or
// `propagate`) queues the change to every remote node.
[[nodiscard]] MV_Status db_ItemUpdateById(SessionContext& ctx, std::uint32_t mode, const kalvor::ItemRec& rec,
                                          std::uint8_t propagate);
// Any open session. Whole (without the password) to the item itself, the
// local operators and, for a resource, the holder of the resource-directory
// right; else the public view. All zero on failure.
[[nodiscard]] MV_Status db_ItemGetById(SessionContext& ctx, kalvor::XItemId id, kalvor::ItemRec* rec);
// The item named "surname, given name" (mode 0); an exact name, else the one
// item with that surname and given name whatever its initials.
[[nodiscard]] MV_Status db_ItemIdByUserNameGet(SessionContext& ctx, const char* userName, std::uint32_t mode,
                                               kalvor::XItemId* id);
// One page of the session's item cursor: call type 1 starts a cursor of
// `kind` (ITEM_CURSOR_BY_ID or ITEM_CURSOR_BY_FILE), 2 continues it. *count:
// in, the most items to read; out, the number read. *list: a new list the
// caller destroys (4-byte XItemId ids, ItemRec data, in cursor order).
// On failure the cursor ends, *list is null and *count 0.
[[nodiscard]] MV_Status db_ItemsEnumerate(SessionContext& ctx, std::uint32_t callType, std::uint32_t kind,
                                          std::uint32_t mode, std::uint32_t* count, MV_ListHandle* list,
                                          bool* ended);
// One page of an item result set (call type 1 from the start, 2 continuing)
// appended to the caller's unsorted list (4-byte XItemId ids, ItemRec data).
// Whole records (without the password) to ZWSOP, the item itself and, for
// resources, the holder of the resource-directory right.
[[nodiscard]] MV_Status db_ItemEnum(SessionContext& ctx, std::uint32_t callType, std::uint32_t mode,
                                    std::uint32_t setId, std::uint32_t maxCount, MV_ListHandle list,
                                    std::uint32_t* count, bool* ended);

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

// Item selections: result sets of items (class SETCLASS_ITEM) chosen by node,
// group membership, rights granted to or by an item, an explicit list, an
// X.400 search key over name and address, or as resources by name, number or
// node. The client reads the set page by page with db_ItemEnum, which never
// hands out a password.
//
// Every db_ operation takes the session first and a mode: 0 builds a new set
// and returns its id, 1 only counts (set id 0) except where stated. Each reads
// the node database under its own lock set without a transaction, writes only
// the session's result set, and ends with the last-activity stamp and the item
// cursor's re-position flag. The outputs are 0 on failure, and a failed
// selection leaves no set behind. A walk visits each record of its key or
// file at most once, so no selection outlives the node's size; a maximum
// count of 0 means no other limit.

// The X.400 parts by their index in a search key (the walk key index).
enum : std::uint32_t {
  X400_AUTOMATIC = 0,
  X400_SURNAME = 1,
  X400_PRMD = 12,
};

// A search key parsed: the wanted name and address (each part as given, "*"
// where it was not, the walk key's part without its trailing "*"; a part may
// fill its whole field without a NUL), the index of the key the walk follows
// and whether that key's value must match whole.
struct X400Search {
  kalvor::X400Name name{};
  kalvor::X400Address address{};
  std::uint32_t walkKey = 0;
  bool exact = false;
};

// ---- operations

// Every item (node 0) or the items of one node (the local one, or a known
// remote node: CAL_NODE_NOT_FOUND) that ItemSelectMatch takes.
[[nodiscard]] MV_Status db_ItemSelectByNodeId(SessionContext& ctx, std::uint32_t mode, std::uint16_t nodeId,
                                              std::uint32_t include, std::uint32_t exclude, std::uint32_t* setId,
                                              std::uint32_t* count);
// The members of a group the acting item may see (mode 0 only):
// CAL_NO_RIGHT, CAL_GROUP_NOT_FOUND; a member whose item is gone,
// CAL_ITEM_NOT_FOUND.
[[nodiscard]] MV_Status db_ItemSelectByGroupId(SessionContext& ctx, std::uint32_t mode, kalvor::XGroupId group,
                                               std::uint32_t include, std::uint32_t exclude, std::uint32_t* setId,
                                               std::uint32_t* count);
// The items that granted rights to `item` (grantee) or were granted rights by
// it (grantor), each once, through the security records the security masks
// take. CAL_ITEM_NOT_FOUND for an unknown item.
[[nodiscard]] MV_Status db_ItemSelectForGrantee(SessionContext& ctx, std::uint32_t mode, kalvor::XItemId item,
                                                std::uint32_t include, std::uint32_t exclude,
                                                std::uint32_t secInclude, std::uint32_t secExclude,
                                                std::uint32_t* setId, std::uint32_t* count);
[[nodiscard]] MV_Status db_ItemSelectForGrantor(SessionContext& ctx, std::uint32_t mode, kalvor::XItemId item,
                                                std::uint32_t include, std::uint32_t exclude,
                                                std::uint32_t secInclude, std::uint32_t secExclude,
                                                std::uint32_t* setId, std::uint32_t* count);
// The listed items (distinct). Both modes build the set: mode 0 refuses an
// unknown item (CAL_ITEM_NOT_FOUND), mode 1 skips it.
[[nodiscard]] MV_Status db_ItemSelectByXItemIdList(SessionContext& ctx, std::uint32_t mode,
                                                   std::span<const kalvor::XItemId> items, std::uint32_t* setId,
                                                   std::uint32_t* count);
// The items whose name and address match the search key `text` (null: no
// text, CAL_X400_KEY_INVALID), walking the key of `walkKey` (0 to 12, else
// CAL_X400_WALK_KEY_INVALID; 0 chooses). `start` not (0, 0) continues after
// that item (CAL_ITEM_NOT_FOUND when it is gone). With maxCount reached,
// *more is set; *last is the last item selected. The request calls its mask
// `include`, but it leaves out the items it names (a user search sends 22:
// no remote items, resources or operator items).
[[nodiscard]] MV_Status db_ItemSelectByX400(SessionContext& ctx, std::uint32_t mode, const char* text,
                                            std::uint32_t include, std::uint32_t maxCount, std::uint32_t walkKey,
                                            kalvor::XItemId start, std::uint32_t* setId, std::uint32_t* count,
                                            bool* more, kalvor::XItemId* last);
// The resources the search names (ResourceSearchKeyCheck's statuses,
// CAL_ITEM_NOT_FOUND for a start item that is gone). `search` is the
// caller's; its node list stays the caller's.
[[nodiscard]] MV_Status db_ResourceSelect(SessionContext& ctx, std::uint32_t mode, ResourceSearch& search,
                                          std::uint32_t include, std::uint32_t exclude, std::uint32_t maxCount,
                                          std::uint32_t* setId, std::uint32_t* count, bool* more);

// Remote-node records: the other nodes this node exchanges changes with, how
// each is reached (mail, or TCP through the node connection daemon) and, for
// TCP, its host, service and password.
//
// Passwords go only to the local SYSOP and ZWSOP: every other caller gets the
// record with the password blanked, and no log line ever carries a record's
// contents. The db_ operations take their own lock sets (63 to 66, 144) and
// block on the engine's files; adding or changing a TCP node also looks its
// host name up after the commit, outside every lock, for at most the given
// time-out. The internal functions run inside the caller's transaction and
// lock set.

// How long adding or changing a TCP node waits for its host name to resolve.
inline constexpr std::int64_t kHostLookupTimeoutMs = 5000;

// ---- operations (mode must be 0)

// Operators only. The node id must be neither 0, the local node nor a
// pseudo-node, the record valid and the node new. A TCP node whose host does
// not resolve is stored and answered with CAL_HOST_UNRESOLVED.
[[nodiscard]] MV_Status db_NodeAdd(SessionContext& ctx, std::uint32_t mode, const kalvor::RemoteNodeRec& rec,
                                   std::int64_t lookupTimeoutMs = kHostLookupTimeoutMs);
// Operators only. A mail node that still holds agenda stamps cannot become a
// TCP node (CAL_NODE_IN_USE).
[[nodiscard]] MV_Status db_NodeUpdate(SessionContext& ctx, std::uint32_t mode, const kalvor::RemoteNodeRec& rec,
                                      std::int64_t lookupTimeoutMs = kHostLookupTimeoutMs);
// Operators only. A node whose items or queued requests remain is in use.
[[nodiscard]] MV_Status db_NodeDeleteById(SessionContext& ctx, std::uint32_t mode, std::uint16_t nodeId);
// Any open session; all zeros on failure.
[[nodiscard]] MV_Status db_NodeGetById(SessionContext& ctx, std::uint32_t mode, std::uint16_t nodeId,
                                       kalvor::RemoteNodeRec* rec);
// The record of the item's node; the item must exist too. All zeros on failure.
[[nodiscard]] MV_Status db_NodeGetForXItemId(SessionContext& ctx, std::uint32_t mode, kalvor::XItemId item,
                                             kalvor::RemoteNodeRec* rec);

// Any open session: a result set of the nodes whose access method passes
// the masks (bit 0x1 mail, 0x2 TCP; include 0 takes every method).
[[nodiscard]] MV_Status db_NodeSelect(SessionContext& ctx, std::uint32_t mode, std::uint32_t include,
                                      std::uint32_t exclude, std::uint32_t* setId, std::uint32_t* count);
// Any open session: one page of a node set as whole records appended to
// `list` (id size of a node record); passwords blanked for all but the local
// operators.
[[nodiscard]] MV_Status db_NodeEnum(SessionContext& ctx, std::uint32_t mode, std::uint32_t enumType,
                                    std::uint32_t setId, std::uint32_t maxCount, MV_ListHandle list,
                                    std::uint32_t* count, bool* ended);

// Whether the session's client is the host of one of the node's TCP remote
// nodes (RemoteNodeHostIs with the session's client address); false for a
// session without a client address. CAL_BASE_NOT_OPEN without a base.
[[nodiscard]] MV_Status db_ClientIsRemoteNodeHost(SessionContext& ctx, bool* is,
                                                  std::int64_t lookupTimeoutMs = kHostLookupTimeoutMs);
