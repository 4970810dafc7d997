// Key files made again from the data files: every key file emptied, then
// the keys of every live record stored, record type by record type.
#include <cstdint>
#include <vector>

#include "recfcns.h"
#include "recorddb/db.h"
#include "recorddb/records.h"
#include "task.h"

namespace rdb {
namespace {

constexpr std::int32_t kRecordBase = 10000;

// The database's key files and the record types that have keys, as numbers
// of the database.
DB_STATUS keyed_parts(TASK_HANDLE* task, std::int32_t dbn, std::vector<std::int32_t>* files,
                      std::vector<std::int32_t>* records) {
  return api_call(task, dbn, [&]() -> DB_STATUS {
    TASK_CONTEXT* ctx = cur();
    const DB_ENTRY& db = selected_db();
    for (std::int32_t f = 0; f < db.files.count; ++f) {
      if (ctx->tables.files[static_cast<std::size_t>(db.files.first + f)].type == 'k') files->push_back(f);
    }
    for (std::int32_t r = 0; r < db.records.count; ++r) {
      const std::int32_t type = db.records.first + r;
      const RECORD_ENTRY& rec = record_entry(type);
      if (rec.field_count <= 0) continue;
      for (std::int32_t f = rec.first_field; f < record_fields_end(type); ++f) {
        if (field_entry(f).is_key()) {
          records->push_back(kRecordBase + r);
          break;
        }
      }
    }
    ctx->status = 0;
    return 0;
  });
}

}  // namespace
}  // namespace rdb

DB_STATUS d_keybuild(TASK_HANDLE* task, std::int32_t dbn) {
  std::vector<std::int32_t> files, records;
  DB_STATUS st = rdb::keyed_parts(task, dbn, &files, &records);
  for (std::size_t i = 0; st == 0 && i < files.size(); ++i) st = d_initfile(files[i], task, dbn);
  for (std::size_t i = 0; st == 0 && i < records.size(); ++i) {
    for (st = d_recfrst(records[i], task, dbn); st == 0; st = d_recnext(task, dbn)) {
      if ((st = d_rekey(task, dbn)) != 0) break;
    }
    if (st == DB_NOT_FOUND) st = 0;
  }
  return st;
}
