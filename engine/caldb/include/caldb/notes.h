// Notes: short dated texts of one owner (day notes), local to the node and
// never propagated. The db_ operations create, read, rewrite, delete, select
// and page through them; the owner cascades run inside an item's deletion or
// replacement.
//
// Who sees a note: its owner, the local ZWSOP and, for a public note,
// everybody. The selection and its pages apply the same rule as the read by
// id, so that a private note never reaches another user through them.
//
// The db_ operations take their own lock sets (create 130, update 131,
// delete 132, read 133, select 134, page 135), run one named transaction each
// when they change data and block on the engine's files; failures other than
// their expected statuses are logged under 309. The cascades run inside the
// caller's transaction and lock set (which must hold NOTEREC and the note bin
// for writing) and log under 314.
#pragma once

#include <cstdint>

#include "base/mv_list.h"
#include "base/status.h"
#include "caldb/context.h"
#include "schema/records.h"

// Mode 0. The acting item (a user or resource, signed on) becomes the owner;
// *newId is the new note's id, (0, 0) on failure.
[[nodiscard]] MV_Status db_NoteCreate(SessionContext& ctx, std::uint32_t mode, const kalvor::NoteRec& note,
                                      kalvor::XNoteId* newId);
// `note` is all zero on failure.
[[nodiscard]] MV_Status db_NoteGetById(SessionContext& ctx, std::uint32_t mode, kalvor::XNoteId id,
                                       kalvor::NoteRec* note);
// The owner or the local ZWSOP rewrites the note named by note.xNoteId.
[[nodiscard]] MV_Status db_NoteUpdate(SessionContext& ctx, std::uint32_t mode, const kalvor::NoteRec& note);
// The owner, or the local SYSOP for a note of the local node.
[[nodiscard]] MV_Status db_NoteDeleteById(SessionContext& ctx, std::uint32_t mode, kalvor::XNoteId id);
// Mode 0 fills a new result set of class 11 (made current), mode 1 only
// counts (set id 0). The owner's notes ((0, 0): every owner's) from
// `firstDay` to `lastDay`; the two flag words play no part.
[[nodiscard]] MV_Status db_NoteSelect(SessionContext& ctx, std::uint32_t mode, std::uint32_t flags1,
                                      std::uint32_t flags2, kalvor::XItemId owner, std::uint32_t firstDay,
                                      std::uint32_t lastDay, std::uint32_t* setId, std::uint32_t* count);
// One page of a note result set: type 1 from the start, 2 continues. Each
// note goes to `list` (created by the caller with 8-byte XNoteId ids and
// 164-byte NOTEREC data) as the last element.
[[nodiscard]] MV_Status db_NoteEnum(SessionContext& ctx, std::uint32_t enumType, std::uint32_t mode,
                                    std::uint32_t setId, std::uint32_t maxCount, MV_ListHandle list,
                                    std::uint32_t* count, bool* ended);
