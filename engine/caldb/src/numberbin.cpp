/*
 * Hands out numbers from an engine set and takes returned ones back. Both functions count the
 * members first: none means the bin was never set up, one means only the counter is there, more
 * means returned numbers wait behind it. Engine failures come back as the return value and bin
 * states through outcome, so callers must check both.
 */
#include "numberbin.h"

#include "recorddb/records.h"

BinFailure NumberBinTake(TASK_HANDLE* task, std::int32_t dbn, std::int32_t set, std::int32_t valueField,
                         std::uint32_t exhausted, std::uint32_t* id, BinOutcome* outcome) {
  *id = 0;
  *outcome = BinOutcome::kOk;
  std::int32_t count = 0;
  if (DB_STATUS st = d_members(set, &count, task, dbn)) return {st, "d_members"};
  if (count == 0) {
    *outcome = BinOutcome::kNotInitialized;
    return {};
  }
  if (DB_STATUS st = d_findfm(set, task, dbn)) return {st, "d_findfm"};
  std::uint32_t value = 0;
  if (count == 1) {
    if (DB_STATUS st = d_crread(valueField, &value, task, dbn)) return {st, "d_crread"};
    if (value == exhausted) {
      *outcome = BinOutcome::kEmpty;
      return {};
    }
    // A counter at 41 hands out 41 and stores 42; the exhausted value itself is never given out
    // from the counter.
    const std::uint32_t next = value + 1;
    if (DB_STATUS st = d_crwrite(valueField, &next, task, dbn)) return {st, "d_crwrite"};
    *id = value;
    return {};
  }
  // Steps past the counter, which must stay in the set.
  if (DB_STATUS st = d_findnm(set, task, dbn)) return {st, "d_findnm"};
  if (DB_STATUS st = d_crread(valueField, &value, task, dbn)) return {st, "d_crread(2)"};
  if (DB_STATUS st = d_disdel(task, dbn)) return {st, "d_disdel"};
  *id = value;
  return {};
}

BinFailure NumberBinPut(TASK_HANDLE* task, std::int32_t dbn, std::int32_t set, std::int32_t record,
                        std::uint32_t id, BinOutcome* outcome) {
  *outcome = BinOutcome::kOk;
  std::int32_t count = 0;
  if (DB_STATUS st = d_members(set, &count, task, dbn)) return {st, "d_members"};
  if (count == 0) {
    *outcome = BinOutcome::kNotInitialized;
    return {};
  }
  if (DB_STATUS st = d_fillnew(record, &id, task, dbn)) return {st, "d_fillnew"};
  if (DB_STATUS st = d_connect(set, task, dbn)) return {st, "d_connect"};
  return {};
}
