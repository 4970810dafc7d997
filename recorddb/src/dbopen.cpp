// Database open and close, and the settings a program makes before opening.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "collate.h"
#include "dberr.h"
#include "dbconfig.h"
#include "dbpaths.h"
#include "dict.h"
#include "dio.h"
#include "keyfcns.h"
#include "lmc.h"
#include "locks.h"
#include "pl/fs.h"
#include "recfcns.h"
#include "task.h"
#include "txlog.h"

#include "options.h"
#include "taf.h"
#include "tafhold.h"
#include "trx.h"

namespace rdb {

namespace {

// Opens, extends and closes the databases of the current task; all lasting state sits in the
// context that cur() returns. The path and name setters below store values that a later open
// reads, and they refuse once a database is open. open_databases notes the table sizes, reads the
// settings, appends the new dictionaries and then takes the activity file, the lock manager, the
// log and the cache, in that order. If a step fails after the tables began to grow, roll_back cuts
// them back to the noted sizes. close_databases writes and settles pages first, while files and
// locks are still held, and gives up everything else afterwards.
constexpr const char* kModule = "DBOPEN";

// The id doubles as the flag: a task is in a transaction for as long as its transaction id is not
// empty.
bool in_transaction(const TASK_CONTEXT* ctx) { return !ctx->transaction_id.empty(); }

TASK_HANDLE* current_handle() { return &engine_thread().current_handle; }

// ------------------------------------------------------------ configuration

struct ConfigTarget {
  QloState* state;
};

// The configuration callbacks get a ConfigTarget as their void pointer, while the d_ functions
// want a task handle. The argument is ignored and the thread's own handle is used, so the settings
// land in the task that is being opened.
TASK_HANDLE* h(void*) { return current_handle(); }

// The task's option words are copied back into the state whether or not the call succeeded.
// read_config later writes the state's words over the task's, so without the copy the bits changed
// here would be lost.
[[nodiscard]] DB_STATUS cfg_on_opt(std::uint32_t bits, void* t) {
  DB_STATUS st = d_on_opt(bits, h(t));
  QloState* s = static_cast<ConfigTarget*>(t)->state;
  s->options = cur()->options;
  s->options2 = cur()->options2;
  return st;
}

[[nodiscard]] DB_STATUS cfg_off_opt(std::uint32_t bits, void* t) {
  DB_STATUS st = d_off_opt(bits, h(t));
  QloState* s = static_cast<ConfigTarget*>(t)->state;
  s->options = cur()->options;
  s->options2 = cur()->options2;
  return st;
}

// Copies back the transport the task really has after the call, not the type that was asked for,
// so a refused type does not show up in the state.
[[nodiscard]] DB_STATUS cfg_lockcomm(std::int32_t type, void* t) {
  DB_STATUS st = d_lockcomm(type, h(t));
  static_cast<ConfigTarget*>(t)->state->transport = cur()->transport;
  return st;
}

[[nodiscard]] DB_STATUS cfg_setfiles(std::int32_t n, void* t) {
  DB_STATUS st = d_setfiles(n, h(t));
  static_cast<ConfigTarget*>(t)->state->max_files = cur()->max_open_files;
  return st;
}

// The state takes the page counts the cache holds after the call, not the arguments, so it stays
// true when the call fails.
[[nodiscard]] DB_STATUS cfg_setpages(std::int32_t data, std::int32_t index, void* t) {
  DB_STATUS st = d_setpages(data, index, h(t));
  QloState* s = static_cast<ConfigTarget*>(t)->state;
  s->data_pages = cur()->cache->data_pages;
  s->index_pages = cur()->cache->index_pages;
  return st;
}

// Reads "qlo.ini" once per task and applies what the program has not set.
[[nodiscard]] DB_STATUS read_config() {
  TASK_CONTEXT* ctx = cur();
  // The flag outlives a close, so a second open in the same task neither reads the file again nor
  // overrides settings the program made in between.
  if (ctx->config_read) return 0;
  if (!(ctx->options & OPT_NO_ENVIRONMENT)) {
    DB_STATUS st = initenv();
    if (st != 0) return st;
  }
  // Without a location the file is looked for in the current directory.
  if (ctx->config_file.empty()) ctx->config_file = kQloIniName;
  // Set only after initenv has succeeded: if that step fails, the next open tries again. From here
  // on the attempt counts as made, whatever the file holds.
  ctx->config_read = true;

  QloIni ini;
  dbconfig_read(ctx->config_file, ini);
  QloState state;
  // The state is a snapshot taken before a single setting is applied. The empty flags tell which
  // names the program left open, and the numbers are the task's present values.
  state.dictionary_dirs_empty = ctx->dbd_path.empty();
  state.data_dirs_empty = ctx->dbf_path.empty();
  state.ctb_dir_empty = ctx->ctb_path.empty();
  state.lockmgr_name_empty = ctx->lockmgr_name.empty();
  state.taf_name_empty = ctx->taf_name.empty();
  state.log_name_empty = ctx->log_name.empty();
  state.transport = ctx->transport;
  state.max_files = ctx->max_open_files;
  state.data_pages = ctx->cache->data_pages;
  state.index_pages = ctx->cache->index_pages;
  state.options = ctx->options;
  state.options2 = ctx->options2;
  state.windows_nt = true;

  // The target points at locals of this function, so the callbacks may run only during
  // dbconfig_apply and must not keep the pointer.
  ConfigTarget target{&state};
  QloCalls calls;
  calls.task = &target;
  // These setters go through settings_allowed. They pass because a plain open has closed the
  // earlier databases by now and has not yet loaded a new one.
  calls.dbdpath = [](const char* v, void* t) { return d_dbdpath(v, h(t)); };
  calls.dbfpath = [](const char* v, void* t) { return d_dbfpath(v, h(t)); };
  calls.ctbpath = [](const char* v, void* t) { return d_ctbpath(v, h(t)); };
  calls.lockmgr = [](const char* v, void* t) { return d_lockmgr(v, h(t)); };
  calls.dbtaf = [](const char* v, void* t) { return d_dbtaf(v, h(t)); };
  calls.dblog = [](const char* v, void* t) { return d_dblog(v, h(t)); };
  calls.on_opt = cfg_on_opt;
  calls.off_opt = cfg_off_opt;
  calls.lockcomm = cfg_lockcomm;
  calls.setfiles = cfg_setfiles;
  calls.setpages = cfg_setpages;
  calls.report = [](DB_STATUS code, void*) { return dberr(code, "INITENV", __LINE__); };
  calls.share_test = [](void*) { return DB_STATUS{0}; };
  (void)dbconfig_apply(ini, state, calls);  // each failing setting is reported and the reading goes on
  // Bits the file sets directly.
  ctx->options = state.options;
  ctx->options2 = state.options2;
  // The default names are filled in after the file was applied; set earlier, they would make the
  // names look chosen and the empty flags above would be false.
  if (ctx->lockmgr_name.empty()) ctx->lockmgr_name = "lockmgr";
  if (ctx->taf_name.empty()) ctx->taf_name = "orvia.taf";
  // A setting the file could not apply was reported and left as it was; it
  // does not fail the open.
  ctx->status = 0;
  return 0;
}

// A table that asks for it switches OPT_IGNORECASE on, but a table that does not leaves the option
// as the program or the configuration file set it.
[[nodiscard]] DB_STATUS load_country_table() {
  TASK_CONTEXT* ctx = cur();
  bool ignorecase = false;
  std::string dir = ctx->ctb_path;
  const DB_STATUS st = ctb_load(dir, ctx->country_map, &ignorecase);
  if (st != 0) return dberr(st, kModule, __LINE__);
  if (ignorecase) ctx->options |= OPT_IGNORECASE;
  return 0;
}

// ------------------------------------------------------------------ names

struct DbName {
  // Keeps its closing separator or colon, so directory and name can be joined as they are; empty
  // when the item names no directory.
  std::string dir;
  std::string name;
};

// Splits the list at semicolons and each item after its last separator, or after its last colon if
// it has none. "C:sales;hr" gives directory "C:" with name "sales", then an empty directory with
// name "hr". An item may have 48 characters, its directory 35 and its name 8. The end is tested
// after the push, so an empty list still yields one item with an empty name. Errors are returned
// unreported; the caller reports them.
[[nodiscard]] DB_STATUS parse_names(std::string_view list, std::vector<DbName>& out) {
  while (true) {
    const std::size_t semi = list.find(';');
    const std::string_view item = list.substr(0, semi);
    if (item.size() > 48) return DBE_NAME_TOO_LONG;
    std::size_t split = last_separator(item);
    if (split == std::string_view::npos) split = item.rfind(':');
    DbName n;
    if (split != std::string_view::npos) {
      n.dir.assign(item.substr(0, split + 1));
      n.name.assign(item.substr(split + 1));
    } else {
      n.name.assign(item);
    }
    if (n.dir.size() > 35 || n.name.size() > 8) return DBE_NAME_TOO_LONG;
    out.push_back(std::move(n));
    if (semi == std::string_view::npos) return 0;
    list.remove_prefix(semi + 1);
  }
}

// ------------------------------------------------------------------ locks

void build_lock_descriptors(std::int32_t first_record, std::int32_t first_set, std::int32_t first_field) {
  TASK_CONTEXT* ctx = cur();
  SchemaTables& t = ctx->tables;
  // Keeps each file once per descriptor, since a record and several of its keys, or the owner and
  // members of a set, can share a file.
  auto add_file = [](LockDescriptor& d, std::int16_t f) {
    if (std::find(d.files.begin(), d.files.end(), f) == d.files.end()) d.files.push_back(f);
  };
  // Starts at the first new record and appends, so the descriptors of databases already open keep
  // their places and entry r goes on belonging to record r.
  for (std::size_t r = static_cast<std::size_t>(first_record); r < t.records.size(); ++r) {
    LockDescriptor d;
    const RECORD_ENTRY& rec = t.records[r];
    add_file(d, rec.file);
    // The record's fields, then its compound keys, which follow them and
    // have key files of their own.
    for (std::size_t i = static_cast<std::size_t>(rec.first_field);
         rec.field_count > 0 && i < t.fields.size() && t.fields[i].record == static_cast<std::int16_t>(r); ++i) {
      const FIELD_ENTRY& f = t.fields[i];
      if (f.is_key()) add_file(d, f.key_file);
    }
    // The lists are kept in ascending file order whatever the order of the fields: a record in
    // file 3 with key files 5 and 2 is collected as 3, 5, 2 and stored as 2, 3, 5.
    std::sort(d.files.begin(), d.files.end());
    ctx->record_locks.push_back(std::move(d));
  }
  for (std::size_t s = static_cast<std::size_t>(first_set); s < t.sets.size(); ++s) {
    LockDescriptor d;
    const SET_ENTRY& set = t.sets[s];
    // A set's lock covers the data files of its owner and of its member records, not their key
    // files.
    add_file(d, t.records[static_cast<std::size_t>(set.owner)].file);
    for (std::int16_t m = 0; m < set.member_count; ++m) {
      const MEMBER_ENTRY& mem = t.members[static_cast<std::size_t>(set.first_member + m)];
      add_file(d, t.records[static_cast<std::size_t>(mem.record)].file);
    }
    std::sort(d.files.begin(), d.files.end());
    ctx->set_locks.push_back(std::move(d));
  }
  for (std::size_t f = static_cast<std::size_t>(first_field); f < t.fields.size(); ++f) {
    // Only key fields get an entry, so a position in key_locks counts keys and is not a field
    // number: if fields 0, 3 and 4 are keys, they take entries 0, 1 and 2.
    if (!t.fields[f].is_key()) continue;
    LockDescriptor d;
    d.files.push_back(t.fields[f].key_file);
    ctx->key_locks.push_back(std::move(d));
  }
}

}  // namespace

// The mark is tested first, so a marked descriptor falls back to 'r' even if its state was 'x',
// and its mark is cleared. Unmarked ones keep 'x', and all other states become 'f'. The recount
// has to come last, once the states are final.
void reset_lock_descriptors() {
  TASK_CONTEXT* ctx = cur();
  for (auto* table : {&ctx->record_locks, &ctx->set_locks, &ctx->key_locks}) {
    for (LockDescriptor& d : *table) {
      if (d.trx_mark) {
        d.state = 'r';
        d.trx_mark = 0;
      } else if (d.state != 'x') {
        d.state = 'f';
      }
    }
  }
  recount_file_locks();
}

namespace {

// Message buffers come from the transport; released on every exit.
struct Message {
  std::byte* body = nullptr;
  // The buffer goes back through the current task's transport, so a Message must end its life
  // while the task that allocated it is still current.
  ~Message() {
    if (body && cur()->ops.msg_free) cur()->ops.msg_free(body);
  }
};

// Frees every lock of a task open in shared mode.
[[nodiscard]] DB_STATUS free_locks() {
  TASK_CONTEXT* ctx = cur();
  // In the other open modes there are no descriptors and nothing to give back, which is why
  // close_databases can call this without asking for the mode.
  if (ctx->open_state != kOpenShared) return 0;
  std::vector<std::int16_t> list;
  bool write_pages = false;
  for (std::size_t f = 0; f < ctx->lock_words.size(); ++f) {
    FileLockWords& w = ctx->lock_words[f];
    if (w.held == 0) continue;
    w.held = 0;
    // Only files without an exclusive lock are named to the lock manager. A file with one is left
    // out of the message; it causes the changed pages to be written instead.
    if (w.exclusive == 0) {
      list.push_back(f < ctx->lm_file_ids.size() ? ctx->lm_file_ids[f] : 0);
    } else {
      write_pages = true;
    }
  }
  // Skipped while a commit is in progress, when commit_phase is not zero.
  if (write_pages && ctx->commit_phase == 0) {
    const DB_STATUS st = dio_flush_all(false);
    if (st != 0) return st;
  }
  if (!list.empty()) {
    // Two bytes for the count and two for each file id, so three files take 8 bytes. The limit set
    // at open is worked out the same way from the full file count, so a list of distinct files
    // always fits.
    const std::size_t size = 2 + 2 * list.size();
    if (static_cast<std::int32_t>(size) > ctx->lock_free_size) return dberr(DBE_SYSTEM, kModule, __LINE__);
    Message msg;
    msg.body = ctx->ops.msg_alloc(size);
    if (msg.body == nullptr) return dberr(DBE_NO_MEMORY, kModule, __LINE__);
    put_i16(msg.body, static_cast<std::int16_t>(list.size()));
    for (std::size_t i = 0; i < list.size(); ++i) put_i16(msg.body + 2 + 2 * i, list[i]);
    const DB_STATUS st = lmc_request(4, msg.body, size, nullptr, 0);
    if (st != 0) return st;
  }
  reset_lock_descriptors();
  dio_discard_all(false);
  // Pages of unlocked files may change under other users: positions search
  // their entries again before they move.
  (void)key_invalidate_positions(ctx->tables.file_count());  // always 0
  return 0;
}

// Logs in to the lock manager and tells it the files of the new databases.
[[nodiscard]] DB_STATUS lock_manager_open(std::int32_t first_file, bool incremental) {
  TASK_CONTEXT* ctx = cur();
  DB_STATUS st = 0;
  // An incremental open finds the task logged in already and keeps that login together with its
  // time-out; only a first login sets the 30.
  if (!ctx->logged_in) {
    st = ctx->ops.login ? ctx->ops.login() : 0;
    if (st != 0) return dberr(st, kModule, __LINE__);
    ctx->lock_timeout = 30;
    ctx->logged_in = true;
  }
  // With no lock manager there are no file ids to fetch, so the open deals with pending logs
  // itself and is done here.
  if (!ctx->lockmgr_in_use) return recover_pending_logs();

  const std::int32_t n = ctx->tables.file_count() - first_file;
  std::string names;
  for (std::int32_t f = first_file; f < first_file + n; ++f) {
    char buf[512];
    const std::int32_t len = ctx->ops.full_path ? ctx->ops.full_path(buf, ctx->tables.files[f].name) : -1;
    if (len <= 0) return dberr(DBE_FILE_OPEN, kModule, __LINE__);
    names.append(buf, static_cast<std::size_t>(len));
  }
  // Rounds up to a multiple of four and always leaves at least one byte after the names: 20 bytes
  // of names give (24 / 4 + 1) * 4 = 28, and so do 21.
  const std::size_t size = ((4 + names.size()) / 4 + 1) * 4;
  // The reply has 54 bytes before the file ids and two bytes for each id. Three files make it 60
  // bytes, with the ids at offsets 54, 56 and 58.
  const std::size_t reply_size = 54 + 2 * static_cast<std::size_t>(n);
  Message body, reply;
  body.body = ctx->ops.msg_alloc(size);
  reply.body = ctx->ops.msg_alloc(reply_size);
  if (body.body == nullptr || reply.body == nullptr) {
    st = dberr(DBE_NO_MEMORY, kModule, __LINE__);
  } else {
    put_i16(body.body, static_cast<std::int16_t>(n));
    put_i16(body.body + 2, ctx->open_mode);
    std::memcpy(body.body + 4, names.data(), names.size());
    st = lmc_request(1, body.body, size, reply.body, reply_size);
    if (st == 0) {
      for (std::int32_t i = 0; i < n; ++i) {
        // Only the slots of the new files are written, so files opened earlier keep their ids.
        // load_dictionaries must have enlarged the table before this runs.
        ctx->lm_file_ids[static_cast<std::size_t>(first_file + i)] = get_i16(reply.body + 54 + 2 * i);
      }
    }
  }
  if (st != 0) {
    // After a failed incremental open the earlier databases go on using the login, so only a plain
    // open gives it up.
    if (!incremental) {
      if (ctx->ops.logout) ctx->ops.logout();
      ctx->logged_in = false;
    }
    // Clears what the failed request may have left in the status, so that the report below starts
    // from zero.
    ctx->status = 0;
    return dberr(st, kModule, __LINE__);
  }
  return 0;
}

// What a failed open puts back.
struct Remembered {
  std::int32_t open_state;
  std::int32_t lock_request_size, lock_free_size;
  std::int16_t largest_page;
  // Sizes are enough for the tables because an open only appends to them: cutting each one back to
  // its old length restores it without a copy.
  SchemaCounts counts;
  std::size_t db_count;
  std::int32_t key_count;
  std::size_t record_locks, set_locks, key_locks;
  std::size_t owners;
  std::int32_t selected_db, default_db;
  DB_ADDRESS current_record;
  std::int32_t current_timestamp;
};

// The values are matched to the fields by position alone, so a field added to Remembered must be
// added here at the same place.
Remembered remember(const TASK_CONTEXT* ctx) {
  return Remembered{ctx->open_state,       ctx->lock_request_size,     ctx->lock_free_size,
                    ctx->largest_page,     schema_counts(ctx->tables), ctx->dbs.size(),
                    ctx->key_count,        ctx->record_locks.size(),   ctx->set_locks.size(),
                    ctx->key_locks.size(), ctx->current_owners.size(), ctx->selected_db,
                    ctx->default_db,       ctx->current_record,        ctx->current_timestamp};
}

// Swapping with an empty vector gives the memory back, which clear() would not promise. The
// counters and selected numbers that describe these tables are not touched here; both callers
// reset them afterwards.
void free_all_tables(TASK_CONTEXT* ctx) {
  schema_truncate(ctx->tables, SchemaCounts{});
  std::vector<DB_ENTRY>().swap(ctx->dbs);
  std::vector<TASK_CONTEXT::ScanSlot>().swap(ctx->scan_slots);
  std::vector<char>().swap(ctx->file_open_state);
  std::vector<FileLockWords>().swap(ctx->lock_words);
  std::vector<std::int16_t>().swap(ctx->lm_file_ids);
  std::vector<LockDescriptor>().swap(ctx->record_locks);
  std::vector<LockDescriptor>().swap(ctx->set_locks);
  std::vector<LockDescriptor>().swap(ctx->key_locks);
  std::vector<DB_ADDRESS>().swap(ctx->current_owners);
  std::vector<DB_ADDRESS>().swap(ctx->current_members);
  std::vector<std::int32_t>().swap(ctx->owner_stamps);
  std::vector<std::int32_t>().swap(ctx->member_stamps);
  std::vector<std::int32_t>().swap(ctx->set_stamps);
  std::vector<HandleMapEntry>().swap(ctx->handle_map);
  ctx->clock_hand = 0;
}

// Puts the task back as it was before a failed open.
void roll_back(const Remembered& r) {
  TASK_CONTEXT* ctx = cur();
  // The task counts as not open while its tables are being taken apart; the remembered state
  // returns further down, once they agree with each other again.
  ctx->open_state = kOpenNone;
  // Files of the new databases that were opened go first.
  for (std::int32_t f = r.counts.files; f < static_cast<std::int32_t>(ctx->tables.files.size()); ++f) {
    (void)dio_close_file(f);  // closing everything: a failure is reported where it happens
  }
  // Nothing was open before, so there is nothing to preserve and the whole task is torn down.
  // Otherwise the earlier databases must go on working, and only what was appended is removed.
  if (r.db_count == 0) {
    log_close(-2);
    free_all_tables(ctx);
    dio_free_cache();
    log_release();
    taf_release();
  } else {
    // Closing everything: a failure is reported where it happens.
    if (ctx->log_file >= 0) (void)dio_close_file(ctx->log_file);
    // Comes after the files were closed, because closing goes by their numbers in the table that
    // is cut here.
    schema_truncate(ctx->tables, r.counts);
    const auto files = ctx->tables.files.size();
    ctx->dbs.resize(r.db_count);
    ctx->scan_slots.resize(r.db_count);
    ctx->file_open_state.resize(files);
    ctx->lock_words.resize(files);
    // This table is filled only when the lock manager is in use. An unguarded resize would make an
    // empty one grow and so look as if it held ids.
    if (ctx->lm_file_ids.size() > files) ctx->lm_file_ids.resize(files);
    ctx->record_locks.resize(r.record_locks);
    ctx->set_locks.resize(r.set_locks);
    ctx->key_locks.resize(r.key_locks);
    ctx->current_owners.resize(r.owners);
    ctx->current_members.resize(r.owners);
    // The stamp tables exist only if some open dictionary uses timestamps; an empty one has to
    // stay empty.
    if (!ctx->owner_stamps.empty()) ctx->owner_stamps.resize(r.owners);
    if (!ctx->member_stamps.empty()) ctx->member_stamps.resize(r.owners);
    if (!ctx->set_stamps.empty()) ctx->set_stamps.resize(r.owners);
    if (ctx->pg0.size() > files) ctx->pg0.resize(files);
    for (HandleMapEntry& e : ctx->handle_map) {
      // A slot still naming a dropped file would otherwise be taken for the next file that gets
      // the same number.
      if (e.file >= static_cast<std::int32_t>(files)) e = HandleMapEntry{};
    }
    (void)log_setup();  // the log name was accepted when the databases were opened
  }
  ctx->open_state = r.open_state;
  ctx->lock_request_size = r.lock_request_size;
  ctx->lock_free_size = r.lock_free_size;
  ctx->largest_page = r.largest_page;
  ctx->key_count = r.key_count;
  key_truncate(r.key_count);
  // With no database left, -1 stands for no selection, and the current record and its timestamp
  // are zero.
  ctx->selected_db = r.db_count == 0 ? -1 : r.selected_db;
  ctx->default_db = r.db_count == 0 ? -1 : r.default_db;
  ctx->current_record = r.db_count == 0 ? 0 : r.current_record;
  ctx->current_timestamp = r.db_count == 0 ? 0 : r.current_timestamp;
}

// Loads the new databases' dictionaries and sets up their currency.
[[nodiscard]] DB_STATUS load_dictionaries(const std::vector<DbName>& names) {
  TASK_CONTEXT* ctx = cur();
  const std::size_t first_db = ctx->dbs.size();
  // Counted in a local and stored only after the last dictionary was read, so a failure halfway
  // leaves the task's key count alone.
  std::int32_t next_key = ctx->key_count;
  const SchemaCounts before = schema_counts(ctx->tables);
  for (std::size_t k = 0; k < names.size(); ++k) {
    // Counts on from the databases already open: with two open, the first new one is number 2 and
    // is looked up in the directory lists under that number.
    const std::size_t number = first_db + k;
    DB_ENTRY db;
    std::strncpy(db.directory, names[k].dir.c_str(), sizeof db.directory - 1);
    std::strncpy(db.name, names[k].name.c_str(), sizeof db.name - 1);
    if (names[k].dir.size() + names[k].name.size() > 51) return dberr(DBE_NAME_TOO_LONG, kModule, __LINE__);
    std::string path;
    DB_STATUS st = dictionary_name(ctx->dbd_path, number, names[k].dir, names[k].name, path);
    if (st != 0) return dberr(st, kModule, __LINE__);
    // Taken before the dictionary is read, so that the loop below changes the file names of this
    // database only.
    const std::int32_t first_file = ctx->tables.file_count();
    st = dict_read(path, ctx->tables, db, next_key);
    if (st != 0) return dberr(st, kModule, __LINE__);
    try {
      ctx->dbs.push_back(db);
      ctx->scan_slots.push_back(TASK_CONTEXT::ScanSlot{});
    } catch (const std::bad_alloc&) {
      // What was appended so far stays in place on this and the other error returns; roll_back
      // removes it.
      return dberr(DBE_NO_MEMORY, kModule, __LINE__);
    }
    // If neither the database name nor the program gives a directory, the file names stay as the
    // dictionary has them.
    if (!names[k].dir.empty() || !ctx->dbf_path.empty()) {
      for (std::int32_t f = first_file; f < ctx->tables.file_count(); ++f) {
        FILE_ENTRY& fe = ctx->tables.files[static_cast<std::size_t>(f)];
        std::string full;
        st = data_file_name(ctx->dbf_path, number, names[k].dir, fe.name, full);
        if (st != 0) return dberr(st, kModule, __LINE__);
        // The field is cleared first because the copy brings no terminator, and a shorter new name
        // would keep the tail of the old one.
        std::memset(fe.name, 0, sizeof fe.name);
        std::memcpy(fe.name, full.data(), full.size());
      }
    }
    ctx->largest_page = std::max(ctx->largest_page, db.page_size);
  }
  ctx->key_count = next_key;

  const std::size_t files = ctx->tables.files.size();
  const std::size_t sets = ctx->tables.sets.size();
  try {
    ctx->file_open_state.resize(files, 'n');
    for (std::size_t f = static_cast<std::size_t>(before.files); f < files; ++f) ctx->file_open_state[f] = 'n';
    ctx->lock_words.resize(files);
    // Allocated by the first open only; an incremental open keeps the entries that files already
    // open are using.
    if (ctx->handle_map.empty()) ctx->handle_map.resize(static_cast<std::size_t>(ctx->handle_slots) + 1);
    ctx->current_owners.resize(sets, 0);
    ctx->current_members.resize(sets, 0);
    // If the new dictionary is the first with timestamps, these tables grow from empty to the full
    // set count, so sets of earlier databases get zero stamps too.
    if (ctx->tables.timestamped_records) {
      ctx->owner_stamps.resize(sets, 0);
      ctx->member_stamps.resize(sets, 0);
    }
    if (ctx->tables.timestamped_sets) ctx->set_stamps.resize(sets, 0);
    if (ctx->lockmgr_in_use) ctx->lm_file_ids.resize(files, 0);
  } catch (const std::bad_alloc&) {
    return dberr(DBE_NO_MEMORY, kModule, __LINE__);
  }
  for (std::size_t i = first_db; i < ctx->dbs.size(); ++i) {
    DB_ENTRY& db = ctx->dbs[i];
    if (db.system_record == 0) continue;
    for (std::int16_t r = db.records.first; r < db.records.first + db.records.count; ++r) {
      // A field count of -1 marks the system record. It becomes the current owner of the sets it
      // owns, so they can be used without finding an owner first. The search ends at the first
      // such record of the database.
      if (ctx->tables.records[static_cast<std::size_t>(r)].field_count != -1) continue;
      for (std::int16_t s = db.sets.first; s < db.sets.first + db.sets.count; ++s) {
        if (ctx->tables.sets[static_cast<std::size_t>(s)].owner == r) {
          ctx->current_owners[static_cast<std::size_t>(s)] = db.system_record;
        }
      }
      break;
    }
  }
  // The position in the database selected so far is put away in its entry before the first new
  // database takes over as selected and default.
  if (first_db > 0 && ctx->selected_db >= 0) {
    ctx->dbs[static_cast<std::size_t>(ctx->selected_db)].saved_current = ctx->current_record;
    ctx->dbs[static_cast<std::size_t>(ctx->selected_db)].saved_timestamp = ctx->current_timestamp;
  }
  ctx->selected_db = static_cast<std::int32_t>(first_db);
  ctx->default_db = static_cast<std::int32_t>(first_db);
  ctx->current_record = ctx->dbs[first_db].saved_current;
  ctx->current_timestamp = ctx->dbs[first_db].saved_timestamp;
  return 0;
}

[[nodiscard]] DB_STATUS close_databases();

// Runs both kinds of open. A plain one closes what is open and takes mode, configuration and
// country table anew; an incremental one keeps all of these and adds to the open tables. Errors up
// to that point return at once, since no table has grown yet. From load_dictionaries on, a failure
// has to pass through roll_back, and each step runs only while st is still 0.
[[nodiscard]] DB_STATUS open_databases(const char* names, const char* mode, bool has_mode, bool incremental) {
  TASK_CONTEXT* ctx = cur();
  if (names == nullptr) return dberr(DBE_BAD_POINTER, kModule, __LINE__);
  Remembered r = remember(ctx);
  if (!incremental && !ctx->dbs.empty()) {
    (void)close_databases();  // a failure to close is reported where it happens; the open goes on
    // Taken again because the close has emptied the tables; with the first snapshot, a failed open
    // would try to restore databases that are gone.
    r = remember(ctx);
  }
  if (incremental && ctx->dbs.empty()) return dberr(DBE_NOT_OPEN, kModule, __LINE__);
  if (incremental && in_transaction(ctx)) return dberr(DBE_TRANSACTION_ACTIVE, kModule, __LINE__);
  // The file table changes: the last commit's files are synced first.
  if (incremental) {
    if (const DB_STATUS st = dio_settle_committed(); st != 0) return st;
  }

  char letter = ctx->open_mode == 's' ? 's' : 'x';
  if (!incremental) {
    letter = 'x';
    // Without a mode the open counts as 'x', while file_share and lockmgr_in_use keep the values
    // they have.
    if (has_mode) {
      // Only the first character counts and case does not matter, so "Shared" opens as 's'. An
      // empty string gives a zero character and is refused as a bad mode.
      letter = static_cast<char>(std::tolower(static_cast<unsigned char>(mode[0])));
      switch (letter) {
        case 'o':
          ctx->file_share = ZSH_EXCLUSIVE;
          ctx->lockmgr_in_use = false;
          break;
        case 's':
          ctx->file_share = ZSH_SHARE_ALL;
          ctx->lockmgr_in_use = true;
          break;
        case 'x':
          ctx->file_share = ZSH_EXCLUSIVE;
          ctx->lockmgr_in_use = true;
          break;
        default: return dberr(DBE_BAD_LOCK, kModule, __LINE__);
      }
    }
    // Mode 'o' is stored as 'x' as well; after this line the two differ only in lockmgr_in_use.
    ctx->open_mode = letter == 's' ? 's' : 'x';
    DB_STATUS st = read_config();
    if (st != 0) return st;
    // Checked after read_config because the configuration file may be what supplies the transport.
    // The directory of the country table, loaded next, can come from there too.
    if (ctx->lockmgr_in_use && ctx->transport == LMC_NONE) return dberr(DBE_NO_TRANSPORT, kModule, __LINE__);
    st = load_country_table();
    if (st != 0) return st;
  } else {
    // The log has an entry of its own in the file table, so its file is closed before new files
    // are appended; log_setup prepares it again later.
    log_close_file();
  }

  const std::int32_t first_file = ctx->tables.file_count();
  const bool was_open = r.db_count > 0;
  bool taf_logged_in = false;
  DB_STATUS st = 0;
  {
    std::vector<DbName> parsed;
    st = parse_names(names, parsed);
    if (st != 0) st = dberr(st, kModule, __LINE__);
    if (st == 0) st = load_dictionaries(parsed);
    if (st == 0) st = key_open();
  }
  if (st == 0) {
    if (ctx->open_mode == 's') {
      build_lock_descriptors(r.counts.records, r.counts.sets, r.counts.fields);
      const auto files = static_cast<std::int32_t>(ctx->tables.file_count());
      // Largest message sizes for the whole file table: ten files allow 42 bytes for a lock
      // request and 22 for freeing. An incremental open works them out again over old and new
      // files together.
      ctx->lock_request_size = files * 4 + 2;
      ctx->lock_free_size = files * 2 + 2;
      ctx->open_state = kOpenShared;
    } else {
      ctx->open_state = kOpenExclusive;
    }
  }
  // Before anything reads or writes the activity file or a log: another
  // process holding the databases refuses this open here.
  if (st == 0 && !incremental && !(ctx->options & OPT_NO_TAF)) {
    st = taf_hold(ctx->open_mode != 's');
    if (st != 0) {
      roll_back(r);
      return st;
    }
  }
  if (st == 0 && !incremental && !(ctx->options & OPT_NO_TAF)) {
    st = ctx->ops.taf_login ? ctx->ops.taf_login() : 0;
    if (st != 0) {
      st = dberr(st, kModule, __LINE__);
      roll_back(r);
      return st;
    }
    // Lets the failure path below log out only if this open logged in; an incremental open never
    // sets it.
    taf_logged_in = true;
  }
  if (st == 0) st = lock_manager_open(first_file, incremental);
  if (st == 0) {
    st = log_setup();
    if (st != 0) st = dberr(st, kModule, __LINE__);
  }
  if (st == 0 && ctx->open_mode == 's' && !incremental) st = log_hold(ctx->log_file_name);
  // Comes last, when largest_page already covers the new dictionaries.
  if (st == 0) st = dio_init_cache();
  if (st == 0) return 0;

  if (!was_open && taf_logged_in && !(ctx->options & OPT_NO_TAF) && ctx->ops.taf_logout) {
    const DB_STATUS out = ctx->ops.taf_logout();
    if (out != 0) (void)dberr(out, kModule, __LINE__);  // reported: the call goes on
  }
  roll_back(r);
  // The calls made while rolling back may have changed the status, so the error that stopped the
  // open is put back.
  ctx->status = st;
  return st;
}

// Goes on after a failure, so that files, locks and memory are given up in any case; the first
// failure is kept and returned at the end. Whatever the result, the task has no open database
// afterwards. Closing when nothing is open succeeds.
[[nodiscard]] DB_STATUS close_databases() {
  TASK_CONTEXT* ctx = cur();
  if (ctx->dbs.empty()) return 0;
  DB_STATUS failure = 0;
  if (!in_transaction(ctx)) {
    // Changed pages that cannot be written are a failure of the close.
    failure = dio_flush_all(false);
  } else {
    // Changes of an unfinished transaction are dropped, not written.
    trx_abort();
  }
  // The last commit's files are synced and its log delisted before the
  // files close.
  if (const DB_STATUS st = dio_settle_committed(); failure == 0) failure = st;
  // The call in the first half of the if always runs; the condition only decides whether its
  // result is kept, so a later error never hides the first.
  if (const DB_STATUS st = trx_delist_released(); failure == 0) failure = st;
  dio_discard_all(true);
  const DB_STATUS locks = free_locks();
  if (failure == 0) failure = locks;
  for (std::int32_t f = 0; f < static_cast<std::int32_t>(ctx->tables.files.size()); ++f) {
    const DB_STATUS st = dio_close_file(f);
    if (failure == 0) failure = st;
  }
  if (ctx->ops.taf_close) ctx->ops.taf_close();
  std::string log_path;
  if (ctx->log_file >= 0 && static_cast<std::size_t>(ctx->log_file) < ctx->tables.files.size()) {
    // Copied now, because closing the log and freeing the tables remove the entry that holds the
    // name, and the file can be deleted only after that.
    log_path = ctx->tables.files[static_cast<std::size_t>(ctx->log_file)].name;
  }
  // The task's other logs, which commits may have taken in turn.
  std::vector<std::string> other_logs;
  for (const std::string& name : ctx->log_names) {
    if (!name.empty() && name != log_path) other_logs.push_back(name);
  }
  log_close(-2);
  if (ctx->logged_in) {
    if (ctx->lockmgr_in_use && !ctx->lm_file_ids.empty()) {
      const std::size_t n = std::min(ctx->lm_file_ids.size(), static_cast<std::size_t>(ctx->tables.file_count()));
      Message msg;
      msg.body = ctx->ops.msg_alloc(2 + 2 * n);
      // If there is no memory for the notice, it is left out and the logout still follows.
      if (msg.body != nullptr) {
        put_i16(msg.body, static_cast<std::int16_t>(n));
        for (std::size_t i = 0; i < n; ++i) put_i16(msg.body + 2 + 2 * i, ctx->lm_file_ids[i]);
        // A notice to the lock manager on the way out: nothing to undo.
        (void)lmc_request(2, msg.body, 2 + 2 * n, nullptr, 0);
      }
    }
    if (ctx->ops.logout) ctx->ops.logout();
  }
  // Must follow the notice above, which reads the file ids and the file count from these tables.
  free_all_tables(ctx);
  key_close();
  staged_keys_free();
  ctx->country_map.reset();
  dio_free_cache();
  DB_STATUS taf = 0;
  if (!(ctx->options & OPT_NO_TAF) && ctx->ops.taf_logout) taf = ctx->ops.taf_logout();
  // A log still listed for recovery is the only copy of its commit.
  // A log that cannot be removed is delisted already: the next commit reuses it.
  const bool listed = ctx->taf.log_pending || !ctx->taf.committed.empty() || !ctx->taf.released_listed.empty();
  // A log the close could not settle is left to recovery.
  trx_forget_committed();
  // Logs are removed only on request and only if none was still listed. That was worked out before
  // trx_forget_committed ran, as the lists it looks at are the ones being forgotten. The other
  // logs go under the same condition as the current one.
  if ((ctx->options & OPT_DELETELOG) && !log_path.empty() && !listed) {
    (void)pl::remove_file(log_path);
    for (const std::string& other : other_logs) (void)pl::remove_file(other);
  }
  // Nothing of the activity file or the logs is touched after this.
  log_release();
  taf_release();

  ctx->selected_db = -1;
  ctx->default_db = -1;
  ctx->current_record = 0;
  ctx->current_timestamp = 0;
  ctx->busy_pause = 1;
  // Back to the value a later open without a mode relies on, even if this one ran in mode 'o'.
  ctx->lockmgr_in_use = true;
  ctx->logged_in = false;
  ctx->log_spilled = false;
  ctx->key_count = 0;
  ctx->largest_page = 0;
  ctx->open_state = kOpenNone;
  ctx->lock_request_size = ctx->lock_free_size = 0;
  ctx->open_files = 0;
  ctx->log_file = -1;
  ctx->current_key_file = -1;
  ctx->tables.timestamped_records = ctx->tables.timestamped_sets = false;
  // A failed logout is returned in preference to an earlier failure; by this point everything is
  // released and reset, so either error still leaves the task closed.
  if (taf != 0) return dberr(taf, kModule, __LINE__);
  if (failure != 0) {
    ctx->status = failure;
    return failure;
  }
  ctx->status = 0;
  return 0;
}

// ------------------------------------------------------------- settings

[[nodiscard]] DB_STATUS settings_allowed() {
  // Guards settings that an open has already used: paths changed later would no longer match the
  // loaded file names.
  if (!cur()->dbs.empty()) return dberr(DBE_NOT_OPEN, kModule, __LINE__);
  return 0;
}

}  // namespace

}  // namespace rdb

using namespace rdb;

// A null mode is allowed and means that no mode was given, which differs from an empty string;
// null names are reported as a bad pointer.
DB_STATUS d_open(const char* names, const char* mode, TASK_HANDLE* task) {
  return api_call(task, kNoDatabase,
                  [&]() -> DB_STATUS { return open_databases(names, mode, mode != nullptr, false); });
}

// Adds databases in the mode the first ones were opened in; it needs at least one open database
// and no active transaction.
DB_STATUS d_incopen(const char* names, TASK_HANDLE* task) {
  return api_call(task, kNoDatabase, [&]() -> DB_STATUS { return open_databases(names, nullptr, false, true); });
}

DB_STATUS d_close(TASK_HANDLE* task) {
  return api_call(task, kNoDatabase, [&]() -> DB_STATUS { return close_databases(); });
}

DB_STATUS d_freeall(TASK_HANDLE* task) {
  return api_call(task, kNoDatabase, [&]() -> DB_STATUS {
    TASK_CONTEXT* ctx = cur();
    if (ctx->dbs.empty()) return dberr(DBE_NOT_OPEN, kModule, __LINE__);
    // Tested before the transaction check, so outside shared mode the call succeeds without doing
    // anything, even inside a transaction.
    if (ctx->open_state != kOpenShared) return 0;
    if (in_transaction(ctx)) return dberr(DBE_FREE_IN_TRANSACTION, kModule, __LINE__);
    return free_locks();
  });
}

DB_STATUS d_timeout(std::int32_t seconds, TASK_HANDLE* task) {
  return api_call(task, kNoDatabase, [&]() -> DB_STATUS {
    TASK_CONTEXT* ctx = cur();
    if (ctx->dbs.empty()) return dberr(DBE_NOT_OPEN, kModule, __LINE__);
    if (ctx->open_state != kOpenShared) return 0;
    Message msg;
    msg.body = ctx->ops.msg_alloc(2);
    if (msg.body == nullptr) return dberr(DBE_NO_MEMORY, kModule, __LINE__);
    // A negative time-out waits without limit: the task asks again whenever
    // the lock manager gives a request up (lmc.cpp). Values beyond the 16 bits
    // of the message are held to its range, so a long wait never turns into a
    // negative one.
    put_i16(msg.body, static_cast<std::int16_t>(std::clamp(seconds, -kLongestLockWait, kLongestLockWait)));
    const DB_STATUS st = lmc_request(7, msg.body, 2, nullptr, 0);
    if (st != 0) return dberr(st, kModule, __LINE__);
    // Stored only once the lock manager has accepted the value, and stored as given: the task
    // keeps the full number of seconds even where the message carried a shortened one.
    ctx->lock_timeout = seconds;
    return 0;
  });
}

DB_STATUS d_userstatus(const char* user_id, std::int32_t* value, TASK_HANDLE* task) {
  return api_call(task, kNoDatabase, [&]() -> DB_STATUS {
    TASK_CONTEXT* ctx = cur();
    if (value == nullptr) return dberr(DBE_BAD_POINTER, kModule, __LINE__);
    if (ctx->dbs.empty()) return dberr(DBE_NOT_OPEN, kModule, __LINE__);
    *value = 0;
    // Outside shared use, or without a user id, the answer is zero and no request is sent; the
    // caller's value has been set by then.
    if (ctx->open_state == kOpenExclusive || user_id == nullptr || user_id[0] == '\0') return 0;
    Message msg, reply;
    msg.body = ctx->ops.msg_alloc(20);
    // The status is the last two bytes of the 52, at offset 50. It is read as unsigned, so the
    // bits FFFF come out as 65535 and not as -1.
    reply.body = ctx->ops.msg_alloc(52);
    if (msg.body == nullptr || reply.body == nullptr) return dberr(DBE_NO_MEMORY, kModule, __LINE__);
    put_i16(msg.body, 4);
    put_i16(msg.body + 2, 0);
    // The id starts at offset 4, behind two 16-bit numbers, and is cut after 15 characters.
    std::strncpy(reinterpret_cast<char*>(msg.body + 4), user_id, 15);
    const DB_STATUS st = lmc_request(16, msg.body, 20, reply.body, 52);
    if (st != 0) return dberr(st, kModule, __LINE__);
    *value = static_cast<std::uint16_t>(get_i16(reply.body + 50));
    return 0;
  });
}

DB_STATUS d_dbdpath(const char* list, TASK_HANDLE* task) {
  return api_call(task, kNoDatabase, [&]() -> DB_STATUS {
    if (DB_STATUS st = settings_allowed()) return st;
    if (list == nullptr) return dberr(DBE_BAD_POINTER, kModule, __LINE__);
    // The whole list is checked before it is stored, so a bad one leaves the earlier setting in
    // force.
    if (DB_STATUS st = check_dir_list(list)) return dberr(st, kModule, __LINE__);
    cur()->dbd_path = list;
    return 0;
  });
}

DB_STATUS d_dbfpath(const char* list, TASK_HANDLE* task) {
  return api_call(task, kNoDatabase, [&]() -> DB_STATUS {
    if (DB_STATUS st = settings_allowed()) return st;
    if (list == nullptr) return dberr(DBE_BAD_POINTER, kModule, __LINE__);
    if (DB_STATUS st = check_dir_list(list)) return dberr(st, kModule, __LINE__);
    cur()->dbf_path = list;
    return 0;
  });
}

DB_STATUS d_ctbpath(const char* directory, TASK_HANDLE* task) {
  return api_call(task, kNoDatabase, [&]() -> DB_STATUS {
    if (DB_STATUS st = settings_allowed()) return st;
    // A null or empty directory is not an error here, unlike in the two list setters; it leaves
    // the present directory as it is.
    if (directory == nullptr || directory[0] == '\0') return 0;
    std::string dir(directory);
    // The limit allows for the separator added below: 33 characters without one and 34 with one
    // both end up as at most 34.
    if (dir.size() > (ends_dir(dir) ? 34u : 33u)) return dberr(DBE_NAME_TOO_LONG, kModule, __LINE__);
    append_sep(dir);
    cur()->ctb_path = dir;
    return 0;
  });
}

DB_STATUS d_dbtaf(const char* name, TASK_HANDLE* task) {
  return api_call(task, kNoDatabase, [&]() -> DB_STATUS {
    if (DB_STATUS st = settings_allowed()) return st;
    if (name == nullptr) return dberr(DBE_BAD_POINTER, kModule, __LINE__);
    std::string n(name);
    if (n.size() >= 48) return dberr(DBE_NAME_TOO_LONG, kModule, __LINE__);
    // A name that ends as a directory gets the default file name. At most 34 characters plus the 9
    // of "orvia.taf" make 43, which stays under the limit of 48.
    if (ends_dir(n)) {
      if (n.size() > 34) return dberr(DBE_NAME_TOO_LONG, kModule, __LINE__);
      n += "orvia.taf";
    } else {
      const std::size_t sep = last_separator(n);
      // The separator may stand at index 34 at most, so the directory part, separator included,
      // has no more than 35 characters. A name without a separator is bound only by the total
      // length.
      if (sep != std::string::npos && sep >= 35) return dberr(DBE_NAME_TOO_LONG, kModule, __LINE__);
    }
    cur()->taf_name = n;
    return 0;
  });
}

// Accepts any arguments and does nothing, so programs that make this setting carry on.
DB_STATUS d_dbtmp(const char*, TASK_HANDLE*) { return 0; }

// The file is read once per task, so a location given after the first open has read it has no
// effect. Unlike the path setters, this call does not ask whether databases are open.
DB_STATUS d_inidir(const char* directory, TASK_HANDLE* task) {
  return api_call(task, kNoDatabase, [&]() -> DB_STATUS {
    if (directory == nullptr) return dberr(DBE_BAD_POINTER, kModule, __LINE__);
    std::string full;
    if (DB_STATUS st = dbconfig_inidir(directory, full)) return dberr(st, kModule, __LINE__);
    cur()->config_file = full;
    return 0;
  });
}

// Changes the task's own table, which lasts until the databases are closed. The characters and the
// weight are cut to 8 bits, so 256 counts as 0; a null sort string is taken as an empty one.
DB_STATUS d_setcharmap(int in, int out, const char* sort, int weight, TASK_HANDLE* task) {
  return api_call(task, kNoDatabase, [&]() -> DB_STATUS {
    TASK_CONTEXT* ctx = cur();
    if (DB_STATUS st = ctb_create(ctx->country_map)) return dberr(st, kModule, __LINE__);
    const DB_STATUS st = ctb_setcharmap(*ctx->country_map, static_cast<unsigned char>(in),
                                        static_cast<unsigned char>(out), sort ? sort : "",
                                        static_cast<unsigned char>(weight));
    return st != 0 ? dberr(st, kModule, __LINE__) : 0;
  });
}

// Finds an open database by name and returns its number, so 0 means the first database here and
// not just success.
DB_STATUS d_dbnum(const char* name, TASK_HANDLE* task) {
  return api_call(task, kNoDatabase, [&]() -> DB_STATUS {
    TASK_CONTEXT* ctx = cur();
    if (name == nullptr) return dberr(DBE_BAD_POINTER, "DBNUM", __LINE__);
    const std::string_view full(name);
    if (full.size() >= 48) return dberr(DBE_NAME_TOO_LONG, "DBNUM", __LINE__);
    std::size_t split = last_separator(full);
    if (split == std::string_view::npos) split = full.find(':');
    const std::string_view dir = split == std::string_view::npos ? std::string_view{} : full.substr(0, split + 1);
    const std::string_view base = split == std::string_view::npos ? full : full.substr(split + 1);
    if (base.size() >= 9 || dir.size() >= 36) return dberr(DBE_NAME_TOO_LONG, "DBNUM", __LINE__);
    for (std::size_t i = 0; i < ctx->dbs.size(); ++i) {
      const DB_ENTRY& db = ctx->dbs[i];
      if (!same_text_nocase(db.name, base)) continue;
      // Without a directory the first database of that name is taken; with one, the directory must
      // match as well, which tells apart databases of the same name.
      if (!dir.empty() && !same_text_nocase(db.directory, dir)) continue;
      return static_cast<DB_STATUS>(i);
    }
    // Set directly instead of through dberr, so the error callback is not called just because a
    // name was not found.
    ctx->status = DBE_DICTIONARY;
    return DBE_DICTIONARY;
  });
}
