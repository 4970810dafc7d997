// Synchronisation keys and the store of foreign item ids, as far as the item
// operations need them: the class record that holds an item's key, and the
// next foreign XItemId. All run inside the caller's transaction and lock set
// (class records and the class bin, group records and members for the
// store). Failures other than the expected key statuses are logged under
// DBLAYER_LOG; the outputs are cleared on failure.
#pragma once

#include <string_view>

#include "base/status.h"
#include "caldb/context.h"
#include "schema/records.h"

// The item a key stands for. CAL_SYNCHKEY_EMPTY, CAL_SYNCHKEY_UNKNOWN.
[[nodiscard]] MV_Status SynchGetBySynchKey(SessionContext& ctx, std::string_view key, kalvor::XItemId* item);
// The key of an item (kSynchKeySize bytes, NUL-terminated). CAL_SYNCHKEY_NONE.
[[nodiscard]] MV_Status SynchGetByXItemId(SessionContext& ctx, kalvor::XItemId item, char* key);
// Records `key` for the item: CAL_ITEM_NOT_FOUND, CAL_SYNCHKEY_PRESENT,
// CAL_SYNCHKEY_EMPTY, CAL_SYNCHKEY_TAKEN.
[[nodiscard]] MV_Status SynchForXItemIdCreate(SessionContext& ctx, kalvor::XItemId item, std::string_view key);
// Replaces the item's key: CAL_ITEM_NOT_FOUND, CAL_SYNCHKEY_EMPTY,
// CAL_SYNCHKEY_NONE, CAL_SYNCHKEY_TAKEN.
[[nodiscard]] MV_Status SynchForXItemIdUpdate(SessionContext& ctx, kalvor::XItemId item, std::string_view key);
// Removes the item's key and gives its class id back: CAL_SYNCHKEY_NONE.
[[nodiscard]] MV_Status SynchForXItemIdDelete(SessionContext& ctx, kalvor::XItemId item);
// The next foreign XItemId: a returned one first, else the counter's, which
// runs from (256, 60000) to (65534, 60015). CAL_FOREIGN_IDS_EXHAUSTED.
[[nodiscard]] MV_Status ForeignXItemIdGetNext(SessionContext& ctx, kalvor::XItemId* item);
// Gives a foreign XItemId back for reuse: it is issued again before the
// counter moves. CAL_FOREIGN_STORE_BROKEN when there is no store.
[[nodiscard]] MV_Status ForeignXItemIdPutBack(SessionContext& ctx, kalvor::XItemId item);
