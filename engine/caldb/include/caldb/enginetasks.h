// Operations the engine runs for itself rather than for a client: the
// preparation of a node database at start-up (its host record, its emptied
// session files, its HOLIDAYOP and that item's rights) and the reading of an
// item for the engine's own records. They skip the session checks of the
// client operations; the start-up ones run on the start-up's own task, before
// any session. All block on the node database's files.
#pragma once

#include <cstdint>

#include "base/status.h"
#include "caldb/context.h"
#include "schema/records.h"

// Reads the node's host record (the owner of set HOSTNODE). An engine
// failure is logged as "<operation>: d_findfm(HOSTNODE)" or
// "<operation>: d_recread(HOSTNODEREC)" and returns `dbFailed`.
[[nodiscard]] MV_Status db_HostNodeGet(SessionContext& ctx, const char* operation, MV_Status dbFailed,
                                       kalvor::HostNodeRec* host);

// Empties the user key, session key and session data files, so that no
// session of an earlier run survives. An engine failure is logged as
// "<operation>: d_initfile" and returns `dbFailed`; the files after it are
// left as they are.
[[nodiscard]] MV_Status db_SessionFilesClear(SessionContext& ctx, const char* operation, MV_Status dbFailed);

// Makes the local node's HOLIDAYOP (item 6) when it is missing, in the
// transaction "HolidayOpMake": an item all zero but for its id and the
// surname "HOLIDAYOP". *created tells whether it was made. A transaction
// that cannot be begun or committed returns `trFailed` (not logged);
// otherwise the look-up's or the make's status.
[[nodiscard]] MV_Status db_HolidayOpMake(SessionContext& ctx, MV_Status trFailed, bool* created);

// Completes the default security records of the local node's HOLIDAYOP in
// the transaction "HolidayOpRights": records already there count as made. A
// transaction that cannot be begun or committed is logged
// ("HolidayOpRightsAdd: d_trbegin" or "d_trend") and returns `trFailed`.
[[nodiscard]] MV_Status db_HolidayOpRightsAdd(SessionContext& ctx, MV_Status trFailed);

// Reads an item under the item read lock set, freed before the return, for
// the engine's own records: the password blanked as in every record the
// layer hands out. *empty of db_ItemPassWordEmpty tells whether the item has
// no password. The statuses of the look-up (CAL_ITEM_NOT_FOUND silent) or
// of the lock set.
[[nodiscard]] MV_Status db_ItemRecGet(SessionContext& ctx, kalvor::XItemId id, kalvor::ItemRec* rec);
[[nodiscard]] MV_Status db_ItemPassWordEmpty(SessionContext& ctx, kalvor::XItemId id, bool* empty);
