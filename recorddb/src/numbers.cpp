// Record, set and field numbers.
#include "numbers.h"

#include "dberr.h"
#include "task.h"

namespace rdb {

namespace {

// Turns a caller's record, set or field number into an index of the task's tables: the number is
// split or has its base subtracted, the rest is tested against the selected database's count, and
// that database's first entry is added. The checks read the current task, so the exported
// functions run them inside api_call. Outputs are written only once a number has passed; a refused
// one leaves them as they were.
constexpr const char* kModule = "NUMBERS";

const DB_ENTRY& selected(const TASK_CONTEXT* ctx) { return ctx->dbs[static_cast<std::size_t>(ctx->selected_db)]; }

}  // namespace

[[nodiscard]] DB_STATUS check_record_number(std::int32_t number, std::int32_t* index, RECORD_ENTRY** entry) {
  TASK_CONTEXT* ctx = cur();
  const DB_ENTRY& db = selected(ctx);
  // In a database of 3 record types starting at table index 5, number 10002 gives n = 2 and index
  // 7, while 10003 is refused.
  const std::int32_t n = number - 10000;
  if (n < 0 || n >= db.records.count) return dberr(DBE_BAD_RECORD, kModule, __LINE__);
  *index = db.records.first + n;
  if (entry) *entry = &ctx->tables.records[static_cast<std::size_t>(*index)];
  // A passed check also clears the task's status, so an earlier error code does not outlive it.
  ctx->status = 0;
  return 0;
}

[[nodiscard]] DB_STATUS check_set_number(std::int32_t number, std::int32_t* index, SET_ENTRY** entry) {
  TASK_CONTEXT* ctx = cur();
  const DB_ENTRY& db = selected(ctx);
  const std::int32_t n = number - 20000;
  if (n < 0 || n >= db.sets.count) return dberr(DBE_BAD_SET, kModule, __LINE__);
  *index = db.sets.first + n;
  if (entry) *entry = &ctx->tables.sets[static_cast<std::size_t>(*index)];
  ctx->status = 0;
  return 0;
}

[[nodiscard]] DB_STATUS check_field_number(std::int32_t number, std::int32_t* record, std::int32_t* field,
                                           RECORD_ENTRY** record_entry, FIELD_ENTRY** field_entry) {
  TASK_CONTEXT* ctx = cur();
  const DB_ENTRY& db = selected(ctx);
  // Tested before the division, which truncates toward zero: -5 / 1000 is 0 and would pass as the
  // first record type.
  if (number < 0) return dberr(DBE_BAD_FIELD, kModule, __LINE__);
  const std::int32_t part = number / 1000;
  const std::int32_t offset = number - part * 1000;
  if (part >= db.records.count) return dberr(DBE_BAD_FIELD, kModule, __LINE__);
  const std::int32_t r = db.records.first + part;
  RECORD_ENTRY& rec = ctx->tables.records[static_cast<std::size_t>(r)];
  // Number 2003 splits into part 2 and offset 3; with records.first = 4 and first_field = 20, r is
  // 6 and f is 23. The range test below must precede the table access.
  const std::int32_t f = rec.first_field + offset;
  // A number past the record's own fields would otherwise name a field of
  // the next record type.
  if (rec.field_count <= 0 || f >= db.fields.first + db.fields.count ||
      ctx->tables.fields[static_cast<std::size_t>(f)].record != r) {
    return dberr(DBE_BAD_FIELD, kModule, __LINE__);
  }
  *record = r;
  *field = f;
  if (record_entry) *record_entry = &rec;
  if (field_entry) *field_entry = &ctx->tables.fields[static_cast<std::size_t>(f)];
  ctx->status = 0;
  return 0;
}

}  // namespace rdb

using namespace rdb;

DB_STATUS rec_number_to_index(std::int32_t* index, std::int32_t number, TASK_HANDLE* task, std::int32_t dbn) {
  return api_call(task, dbn, [&]() -> DB_STATUS {
    if (index == nullptr) return dberr(DBE_BAD_POINTER, kModule, __LINE__);
    return check_record_number(number, index, nullptr);
  });
}

// An invalid number is an error for the caller too: the index would
// otherwise be left as it was and used as if it were valid.
DB_STATUS field_number_to_index(std::int32_t* index, std::int32_t number, TASK_HANDLE* task, std::int32_t dbn) {
  return api_call(task, dbn, [&]() -> DB_STATUS {
    if (index == nullptr) return dberr(DBE_BAD_POINTER, kModule, __LINE__);
    // The check needs somewhere to put the record index, which this caller does not get.
    std::int32_t record = 0;
    return check_field_number(number, &record, index, nullptr, nullptr);
  });
}

DB_STATUS set_number_to_index(std::int32_t* index, std::int32_t number, TASK_HANDLE* task, std::int32_t dbn) {
  return api_call(task, dbn, [&]() -> DB_STATUS {
    if (index == nullptr) return dberr(DBE_BAD_POINTER, kModule, __LINE__);
    return check_set_number(number, index, nullptr);
  });
}
