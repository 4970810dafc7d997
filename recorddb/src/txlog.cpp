// The transaction log's name and file table entry.
#include "txlog.h"

#include <cstring>
#include <string>

#include "dberr.h"
#include "dbpaths.h"
#include "dio.h"

DB_STATUS log_setup() {
  TASK_CONTEXT* ctx = cur();
  if (!ctx->log_name_set) {
    const std::string own = ctx->user_id.substr(0, 9) + ".log";
    if (ctx->log_name.empty()) {
      ctx->log_file_name = own;
    } else if (ends_dir(ctx->log_name)) {
      ctx->log_file_name = ctx->log_name + own;
    } else {
      ctx->log_file_name = ctx->log_name;
    }
    if (ctx->log_file_name.size() > 47) return DBE_NAME_TOO_LONG;
    ctx->log_name_set = true;
  }
  const std::int16_t file = ctx->tables.file_count();
  if (ctx->tables.files.size() <= static_cast<std::size_t>(file)) return DBE_SYSTEM;
  FILE_ENTRY& e = ctx->tables.files[static_cast<std::size_t>(file)];
  e = FILE_ENTRY{};
  std::memcpy(e.name, ctx->log_file_name.data(), ctx->log_file_name.size());
  e.handle = -1;
  e.status = 'c';
  e.type = 'o';
  e.slots_per_page = 1;
  e.slot_size = 1024;
  e.page_size = 1024;
  e.flags = FILE_LOG;
  ctx->log_file = file;
  if (static_cast<std::size_t>(file) < ctx->file_open_state.size()) ctx->file_open_state[file] = 'n';
  ctx->log_spilled = false;
  return 0;
}

void log_close_file() {
  TASK_CONTEXT* ctx = cur();
  if (ctx->log_file >= 0 && static_cast<std::size_t>(ctx->log_file) < ctx->tables.files.size()) {
    dio_close_file(ctx->log_file);
  }
}

void log_close(std::int32_t dbn) {
  log_close_file();
  dio_discard_log_index();
  if (dbn == -2) cur()->log_name_set = false;
}

DB_STATUS log_begin() { return 0; }
DB_STATUS log_init_file(std::int32_t) { return 0; }
std::int32_t log_extent(std::int32_t) { return 0; }

DB_STATUS log_find_page(std::int16_t, std::int32_t, std::int32_t* position) {
  *position = 0;
  return 0;
}

DB_STATUS log_write_page(PageSlot&) { return dberr(DBE_NOT_IMPLEMENTED, "OVFCNS", __LINE__); }
DB_STATUS log_write_pg0(std::int32_t) { return dberr(DBE_NOT_IMPLEMENTED, "OVFCNS", __LINE__); }
DB_STATUS log_finish() { return dberr(DBE_NOT_IMPLEMENTED, "OVFCNS", __LINE__); }
DB_STATUS log_apply() { return dberr(DBE_NOT_IMPLEMENTED, "OVFCNS", __LINE__); }

std::string_view log_path() { return cur()->log_file_name; }
