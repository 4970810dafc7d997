// The layer's own functions behind caldb/notes.h: the steps, checks and
// cascades its db_ operations and the layer's other operations share.
// For the layer's sources and tests only.
#pragma once

#include <cstdint>

#include "base/mv_list.h"
#include "base/status.h"
#include "caldb/context.h"
#include "caldb/notes.h"
#include "schema/records.h"

// Deletes every note of `owner` and gives their ids back.
[[nodiscard]] MV_Status NoteOwnerDeleteAll(SessionContext& ctx, kalvor::XItemId owner);

// Gives every note of `owner` the owner `replacement`; *changed counts them.
[[nodiscard]] MV_Status NoteOwnerChangeAll(SessionContext& ctx, kalvor::XItemId owner, kalvor::XItemId replacement,
                                           std::uint32_t* changed);
