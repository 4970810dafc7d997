// The bins that hand out result-set ids and stream ids: a system-owned set
// whose first member counts up and whose further members hold ids given
// back, reused oldest first. Generation bytes are not theirs: the ids they
// hold are reused as they are.
#pragma once

#include <cstdint>

#include "recorddb/db.h"

enum class BinOutcome { kOk, kNotInitialized, kEmpty };

// An engine failure: its status and the engine call that failed.
struct BinFailure {
  DB_STATUS status = 0;
  const char* call = "";
};

// Takes the oldest id given back, else the counter's value (counting it up);
// the counter holding `exhausted` and nothing given back is kEmpty.
[[nodiscard]] BinFailure NumberBinTake(TASK_HANDLE* task, std::int32_t dbn, std::int32_t set,
                                       std::int32_t valueField, std::uint32_t exhausted, std::uint32_t* id,
                                       BinOutcome* outcome);
// Appends an id given back as a new entry record of type `record`.
[[nodiscard]] BinFailure NumberBinPut(TASK_HANDLE* task, std::int32_t dbn, std::int32_t set, std::int32_t record,
                                      std::uint32_t id, BinOutcome* outcome);
