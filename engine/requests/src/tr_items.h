// The request handlers of items and groups.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/status.h"
#include "protocol/tr.h"

class Exchange;

MV_Status TR_dbItemIdByUserNameGet(Exchange& ex);
MV_Status TR_dbItemAllocate(Exchange& ex);
MV_Status TR_dbItemGetById(Exchange& ex);
MV_Status TR_dbItemUpdateById(Exchange& ex);
MV_Status TR_dbItemsEnumerate(Exchange& ex);
MV_Status TR_dbItemEnum(Exchange& ex);
MV_Status TR_dbItemAddOrUpdate(Exchange& ex);
MV_Status TR_dbGroupCreate(Exchange& ex);
MV_Status TR_dbGroupAddTo(Exchange& ex);
MV_Status TR_dbGroupGetById(Exchange& ex);
MV_Status TR_dbGroupDeleteById(Exchange& ex);
MV_Status TR_dbGroupWrite(Exchange& ex);
MV_Status TR_dbGroupSelect(Exchange& ex);
MV_Status TR_dbGroupSelectByName(Exchange& ex);
MV_Status TR_dbGroupEnum(Exchange& ex);
MV_Status TR_dbItemDeleteById(Exchange& ex);
MV_Status TR_dbItemResidueDeleteById(Exchange& ex);
MV_Status TR_dbSynchKeyForXItemIdGet(Exchange& ex);
MV_Status TR_dbSynchKeyForXItemIdAdd(Exchange& ex);
MV_Status TR_dbSynchKeyForXItemIdMod(Exchange& ex);
MV_Status TR_dbSynchKeyForXItemIdDel(Exchange& ex);
MV_Status TR_dbXItemIdForSynchKeyGet(Exchange& ex);
MV_Status TR_dbSynchronizeItemGet(Exchange& ex);
MV_Status TR_dbSynchronizeItemAdd(Exchange& ex);
MV_Status TR_dbSynchronizeItemMod(Exchange& ex);
MV_Status TR_dbSynchronizeItemDel(Exchange& ex);

// The guard value a synchronising request must carry for `operation`
// ("db_SynchronizeItemGet", "db_SynchronizeItemAdd", "db_SynchronizeItemMod",
// "db_SynchronizeItemDel"), derived from the node's secret (the engine's
// "synch_guard" setting, at least kSynchGuardMinLength characters; empty by
// default, and then no guard is accepted) and the operation's name; the
// synchronisation client derives the same.
[[nodiscard]] std::uint32_t SynchGuardGet(std::string_view secret, std::string_view operation);
