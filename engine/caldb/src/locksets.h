// Lock sets: every operation of the calendar database layer takes all the
// locks it needs in one engine request before it touches a record, so that
// the lock manager grants the whole list or nothing and two operations never
// wait for each other while holding part of their lists. The numbered sets
// live in a constant 162-slot table; the few functions that take a list of
// their own find it here too.
#pragma once

#include <cstdint>
#include <span>

#include "base/status.h"
#include "caldb/context.h"
#include "recorddb/records.h"
#include "schema/kalvor.h"

inline constexpr std::int32_t kLockSetCount = 162;

// The slots of the table, each named after the operation that takes it (the
// operations that share a slot's list still take their own slot).
enum : std::int32_t {
  kLockSetNone = -1,  // a result-set step that takes no locks
  kLockSetSchedBaseOpen = 0,
  kLockSetSchedBaseOpenForItem = 1,
  kLockSetItemIdByUserNameGet = 2,
  kLockSetItemAllocate = 3,
  kLockSetItemGetById = 4,
  kLockSetItemDeleteById = 5,
  kLockSetItemUpdateById = 6,
  kLockSetItemsEnumerate = 7,
  kLockSetEventCreate = 8,
  kLockSetEventGetById = 9,
  kLockSetEventDeleteById = 10,
  kLockSetEventWrite = 11,
  kLockSetAttendSelect = 12,
  kLockSetAttendEnum = 13,
  kLockSetAttendSelectForEvInsts = 14,
  kLockSetEventSelectForOwner = 15,
  kLockSetEventIsPersonal = 16,
  kLockSetEvInstIsPersonal = 17,
  kLockSetEvInstGetById = 18,
  kLockSetEvInstAttGetById = 19,
  kLockSetEvInstWrite = 20,
  kLockSetEvInstAttWrite = 21,
  kLockSetEvInstAttAdd = 22,
  kLockSetEvInstCommentGet = 23,
  kLockSetEvInstCommentReplace = 24,
  kLockSetEvInstCommentRemove = 25,
  kLockSetEvInstAttachGet = 26,
  kLockSetEvInstAttachReplace = 27,
  kLockSetEvInstAttachRemove = 28,
  kLockSetItemPassWordChange = 29,
  kLockSetItemPassWordValid = 30,
  kLockSetItemPassWordRequired = 31,
  kLockSetItemPassWordSetNotRequired = 32,
  kLockSetItemPassWordChgSysopCanSet = 33,
  kLockSetItemPassWordChgSysopCanGet = 34,
  kLockSetEvInstSimpleTimeChg = 35,
  kLockSetItemEnum = 37,
  kLockSetGroupCreate = 38,
  kLockSetGroupAddTo = 39,
  kLockSetGroupGetById = 40,
  kLockSetGroupDeleteById = 41,
  kLockSetGroupWrite = 42,
  kLockSetItemSelectByGroupId = 43,
  kLockSetGroupSelect = 44,
  kLockSetGroupEnum = 45,
  kLockSetEvInstCommentSizeGet = 51,
  kLockSetEvInstAttachSizeGet = 52,
  kLockSetAttendSelectForOwner = 53,
  kLockSetEventInfoForItemGet = 54,
  kLockSetEventEnum = 55,
  kLockSetSecurityCreate = 56,
  kLockSetSecurityGetByKey = 57,
  kLockSetSecurityUpdate = 58,
  kLockSetSecurityDeleteByKey = 59,
  kLockSetSecuritySelectForGrantor = 60,
  kLockSetSecurityEnum = 61,
  kLockSetSessionsInfoGet = 62,
  kLockSetNodeAdd = 63,
  kLockSetNodeUpdate = 64,
  kLockSetNodeDeleteById = 65,
  kLockSetNodeGetById = 66,
  kLockSetNodeSelect = 67,
  kLockSetNodeEnum = 68,
  kLockSetRequestCreate = 69,
  kLockSetRequestWrite = 70,
  kLockSetRequestDeleteById = 71,
  kLockSetRequestGetById = 72,
  kLockSetRequestSelect = 73,
  kLockSetRequestEnum = 74,
  kLockSetItemSelectByNodeId = 75,
  kLockSetTimeStampAdd = 76,
  kLockSetTimeStampUpdate = 77,
  kLockSetTimeStampDelete = 78,
  kLockSetTimeStampGet = 79,
  kLockSetTimeStampSelect = 80,
  kLockSetTimeStampEnum = 81,
  kLockSetItemAddOrUpdate = 82,
  kLockSetRemoteNodeItemsReq = 83,
  kLockSetRemoteNodeItemDelReq = 84,
  kLockSetTskCreate = 85,
  kLockSetTskUpdate = 86,
  kLockSetTskDeleteById = 87,
  kLockSetTskGetById = 88,
  kLockSetTskSelect = 89,
  kLockSetTskEnum = 90,
  kLockSetEventNumInstGet = 91,
  kLockSetFullEventAdd = 92,
  kLockSetEventModified = 93,
  kLockSetInstanceModified = 94,
  kLockSetAttendeeUpdate = 95,
  kLockSetZWPassWordGet = 96,
  kLockSetNextUnServicedRequestIdGet = 97,
  kLockSetWorkOnBehalfOf = 98,
  kLockSetItemAgendaGet = 99,
  kLockSetAgendaDelete = 100,
  kLockSetFulRemEventSelectForItem = 101,
  kLockSetSecurityAddOrUpdate = 102,
  kLockSetSecurityDeleted = 103,
  kLockSetRequestSelectAgendaOfItem = 104,
  kLockSetSecuritySetForGroup = 105,
  kLockSetEvInstCopy = 106,
  kLockSetItemSelectByX400 = 107,
  kLockSetSynchKeyForXItemIdGet = 108,
  kLockSetSynchKeyForXItemIdAdd = 109,
  kLockSetSynchKeyForXItemIdMod = 110,
  kLockSetSynchKeyForXItemIdDel = 111,
  kLockSetXItemIdForSynchKeyGet = 112,
  kLockSetForeignerDeleteByIdLoc = 114,
  kLockSetForeignerDeleteByIdRem = 115,
  kLockSetMailMessagePost = 116,
  kLockSetStreamIdByRequestIdGet = 117,
  kLockSetTskCommentGet = 118,
  kLockSetTskCommentReplace = 119,
  kLockSetTskAttachGet = 120,
  kLockSetTskAttachReplace = 121,
  kLockSetTskDelegate = 122,
  kLockSetTskAttach = 123,
  kLockSetTskDetach = 124,
  kLockSetTskAssign = 125,
  kLockSetTskLink = 126,
  kLockSetTskOwnerStatusChange = 127,
  kLockSetTskCopy = 128,
  kLockSetTskTypeGet = 129,
  kLockSetNoteCreate = 130,
  kLockSetNoteUpdate = 131,
  kLockSetNoteDeleteById = 132,
  kLockSetNoteGetById = 133,
  kLockSetNoteSelect = 134,
  kLockSetNoteEnum = 135,
  kLockSetProjectCreate = 136,
  kLockSetProjectUpdate = 137,
  kLockSetProjectDeleteById = 138,
  kLockSetProjectGetById = 139,
  kLockSetProjectSelect = 140,
  kLockSetProjectEnum = 141,
  kLockSetItemSelectForGrantee = 142,
  kLockSetItemSelectByXItemIdList = 143,
  kLockSetNodeGetForXItemId = 144,
  kLockSetGetEventDataToSend = 146,
  kLockSetEventGetByXAttendeeId = 147,
  kLockSetResourceSelect = 148,
  kLockSetGroupSelectByName = 149,
  kLockSetSchedBaseClose = 150,
  kLockSetItemSelectForGrantor = 152,
  kLockSetTskStreamsCopy = 153,
  kLockSetInstanceSelectForOwner = 154,
  kLockSetInstanceEnum = 155,
  kLockSetTskSelectActive = 156,
  kLockSetTimeZoneForItemGet = 157,
  kLockSetEventStreamsCleanUp = 158,
  kLockSetItemResidueDeleteById = 159,
  kLockSetEventResidueDeleteById = 160,
};

// Requests lock set `n` for the session's task on the node database in one
// d_lock call: 0 when everything was granted; CAL_LOCKSET_OUT_OF_RANGE for a
// number outside 0 to 161 and CAL_LOCKSET_NOT_SET for a reserved slot (both
// before any request); CAL_LOCKSET_REFUSED when the engine refused, and then
// the session holds none of the set's new locks. Blocks until the lock
// manager answers (at most the task's lock time-out).
[[nodiscard]] MV_Status SetLock(SessionContext& ctx, std::int32_t n);

// Requests `items` for the session's task on the node database in one
// d_lock call: the engine's status (-30 counts as 0). Every lock request of
// the layer on the node database goes through here, which counts them: one
// made while an earlier one is still held is counted in
// ctx.lateLockRequests (the request itself still goes out).
[[nodiscard]] DB_STATUS LockList(SessionContext& ctx, std::span<const LOCK_REQUEST> items);

// The items of slot `n` in request order; empty for a reserved slot or a
// number outside the table.
std::span<const LOCK_REQUEST> LockSetItems(std::int32_t n);

// Lists that single functions request directly with d_lock.
// Stream creation and deletion, and the deletion of an owner's streams.
inline constexpr LOCK_REQUEST kLockStreamCreate[] = {{kalvor::ITEMREC, 'r'},       {kalvor::STREAMREC, 'w'},
                                                     {kalvor::BLOCK48REC, 'w'},    {kalvor::BLOCK240REC, 'w'},
                                                     {kalvor::BLOCK1200REC, 'w'},  {kalvor::BLOCK6000REC, 'w'},
                                                     {kalvor::BLOCK30000REC, 'w'}, {kalvor::NEXTSTREAMREC, 'w'},
                                                     {kalvor::STREAMBIN, 'w'}};
inline constexpr std::span<const LOCK_REQUEST> kLockStreamDelete = kLockStreamCreate;
inline constexpr std::span<const LOCK_REQUEST> kLockStreamOwnerDeleteAll = kLockStreamCreate;
inline constexpr LOCK_REQUEST kLockStreamAppend[] = {{kalvor::ITEMREC, 'r'},      {kalvor::STREAMREC, 'w'},
                                                     {kalvor::BLOCK48REC, 'w'},   {kalvor::BLOCK240REC, 'w'},
                                                     {kalvor::BLOCK1200REC, 'w'}, {kalvor::BLOCK6000REC, 'w'},
                                                     {kalvor::BLOCK30000REC, 'w'}};
inline constexpr LOCK_REQUEST kLockStreamGet[] = {{kalvor::ITEMREC, 'r'},      {kalvor::STREAMREC, 'r'},
                                                  {kalvor::BLOCK48REC, 'r'},   {kalvor::BLOCK240REC, 'r'},
                                                  {kalvor::BLOCK1200REC, 'r'}, {kalvor::BLOCK6000REC, 'r'},
                                                  {kalvor::BLOCK30000REC, 'r'}};
inline constexpr LOCK_REQUEST kLockInstanceStreamsCopy[] = {
    {kalvor::ITEMREC, 'r'},       {kalvor::EVENTREC, 'r'},         {kalvor::INSTANCEREC, 'r'},
    {kalvor::ATTENDEEREC, 'r'},   {kalvor::EVENTINSTANCESET, 'r'}, {kalvor::INSTANCEATTENDEESET, 'r'},
    {kalvor::STREAMREC, 'w'},     {kalvor::BLOCK48REC, 'w'},       {kalvor::BLOCK240REC, 'w'},
    {kalvor::BLOCK1200REC, 'w'},  {kalvor::BLOCK6000REC, 'w'},     {kalvor::BLOCK30000REC, 'w'},
    {kalvor::NEXTSTREAMREC, 'w'}, {kalvor::STREAMBIN, 'w'}};
inline constexpr LOCK_REQUEST kLockTskStreamsCopy[] = {{kalvor::TSKREC, 'r'},        {kalvor::ITEMREC, 'r'},
                                                       {kalvor::STREAMREC, 'w'},     {kalvor::BLOCK48REC, 'w'},
                                                       {kalvor::BLOCK240REC, 'w'},   {kalvor::BLOCK1200REC, 'w'},
                                                       {kalvor::BLOCK6000REC, 'w'},  {kalvor::BLOCK30000REC, 'w'},
                                                       {kalvor::NEXTSTREAMREC, 'w'}, {kalvor::STREAMBIN, 'w'}};
// The security cache refresh.
inline constexpr LOCK_REQUEST kLockSecurityCacheRefresh[] = {{kalvor::SECURITYREC, 'w'}};
// The removal of a session's record and the last request time.
inline constexpr LOCK_REQUEST kLockSessionRecord[] = {{kalvor::SESSIONREC, 'w'}};
