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
#include <string_view>

#include "base/mv_list.h"
#include "base/status.h"
#include "caldb/context.h"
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
