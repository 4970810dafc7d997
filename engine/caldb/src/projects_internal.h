// The layer's own functions behind the projects operations of caldb/notes.h: the
// steps, checks and cascades its db_ operations and the layer's other
// operations share.
// For the layer's sources and tests only.
#pragma once

#include <cstdint>

#include "base/mv_list.h"
#include "base/status.h"
#include "caldb/context.h"
#include "caldb/notes.h"
#include "schema/records.h"

// Deletes every project of `owner`, gives their ids back and unlinks their
// tasks.
[[nodiscard]] MV_Status ProjectOwnerDeleteAll(SessionContext& ctx, kalvor::XItemId owner);

// Gives every project of `owner` the owner `replacement`; *changed counts them.
[[nodiscard]] MV_Status ProjectOwnerChangeAll(SessionContext& ctx, kalvor::XItemId owner,
                                              kalvor::XItemId replacement, std::uint32_t* changed);
