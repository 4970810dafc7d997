// The request handlers of items and groups.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/status.h"
#include "protocol/tr.h"

MV_Status TR_dbItemIdByUserNameGet(TrHandle trh);
MV_Status TR_dbItemAllocate(TrHandle trh);
MV_Status TR_dbItemGetById(TrHandle trh);
MV_Status TR_dbItemUpdateById(TrHandle trh);
MV_Status TR_dbItemsEnumerate(TrHandle trh);
MV_Status TR_dbItemEnum(TrHandle trh);
MV_Status TR_dbItemAddOrUpdate(TrHandle trh);
MV_Status TR_dbGroupCreate(TrHandle trh);
MV_Status TR_dbGroupAddTo(TrHandle trh);
MV_Status TR_dbGroupGetById(TrHandle trh);
MV_Status TR_dbGroupDeleteById(TrHandle trh);
MV_Status TR_dbGroupWrite(TrHandle trh);
MV_Status TR_dbGroupSelect(TrHandle trh);
MV_Status TR_dbGroupSelectByName(TrHandle trh);
MV_Status TR_dbGroupEnum(TrHandle trh);
MV_Status TR_dbItemDeleteById(TrHandle trh);
MV_Status TR_dbItemResidueDeleteById(TrHandle trh);
MV_Status TR_dbSynchKeyForXItemIdGet(TrHandle trh);
MV_Status TR_dbSynchKeyForXItemIdAdd(TrHandle trh);
MV_Status TR_dbSynchKeyForXItemIdMod(TrHandle trh);
MV_Status TR_dbSynchKeyForXItemIdDel(TrHandle trh);
MV_Status TR_dbXItemIdForSynchKeyGet(TrHandle trh);
MV_Status TR_dbSynchronizeItemGet(TrHandle trh);
MV_Status TR_dbSynchronizeItemAdd(TrHandle trh);
MV_Status TR_dbSynchronizeItemMod(TrHandle trh);
MV_Status TR_dbSynchronizeItemDel(TrHandle trh);

// The guard value a synchronising request must carry for `operation`
// ("db_SynchronizeItemGet", "db_SynchronizeItemAdd", "db_SynchronizeItemMod",
// "db_SynchronizeItemDel"), derived from the node's secret (the engine's
// "synch_guard" setting, at least kSynchGuardMinLength characters; empty by
// default, and then no guard is accepted) and the operation's name; the
// synchronisation client derives the same.
[[nodiscard]] std::uint32_t SynchGuardGet(std::string_view secret, std::string_view operation);
