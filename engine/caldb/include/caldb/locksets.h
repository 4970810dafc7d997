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
