// The layer's own functions behind the itemdelete operations of caldb/items.h: the
// steps, checks and cascades its db_ operations and the layer's other
// operations share.
// For the layer's sources and tests only.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/status.h"
#include "caldb/context.h"
#include "caldb/items.h"
#include "caldb/status.h"
#include "schema/records.h"

[[nodiscard]] MV_Status ItemReferencesDelete(SessionContext& ctx, RemoteNodeCollector& collector,
                                             kalvor::XItemId item, const DeleterIdentity& deleter);

[[nodiscard]] MV_Status ItemReferencesReplace(SessionContext& ctx, kalvor::XItemId item,
                                              kalvor::XItemId replacement, const DeleterIdentity& deleter,
                                              ReplaceCounts* counts);

// Every agenda time stamp of the item.
[[nodiscard]] MV_Status AgendaTimeStampsForItemDel(SessionContext& ctx, kalvor::XItemId item);

// The event cascades of an item that goes: the events it owns are deleted
// (or given to the new owner), its attendance removed (or moved). A moved
// attendance where the new item attends already is removed.
[[nodiscard]] MV_Status EventOwnerDeleteAll(SessionContext& ctx, kalvor::XItemId owner, std::uint16_t localNode,
                                            RemoteNodeCollector& collector);

[[nodiscard]] MV_Status AttendeeItemDeleteAll(SessionContext& ctx, kalvor::XItemId item, std::uint16_t localNode);

[[nodiscard]] MV_Status EventOwnerChangeAll(SessionContext& ctx, kalvor::XItemId oldOwner,
                                            kalvor::XItemId newOwner, std::uint32_t* count);

[[nodiscard]] MV_Status AttendeeItemChangeAll(SessionContext& ctx, kalvor::XItemId oldItem,
                                              kalvor::XItemId newItem, std::uint32_t* count,
                                              std::uint16_t localNode);
