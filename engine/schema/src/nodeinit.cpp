// The database steps of making a node, over the engine's own calls.
#include "schema/nodeinit.h"

#include <cstring>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "base/log.h"
#include "base/ntsys.h"
#include "pl/paths.h"
#include "recorddb/records.h"
#include "schema/records.h"

namespace {

// The log that every message of the functions below goes to.
constexpr std::uint32_t kLog = MASTER_LOG;
// The one version a node can be created with. kal_init_node_db compares the whole text, and the
// same text is then stored in the host record.
constexpr char kVersion[] = "A.02.50";

// A record with every byte zero, padding between its members included, so
// that nothing but what is set reaches the disk.
template <typename R>
R zeroed() {
  R r;
  // Setting or value-initialising members need not touch padding. ItemRec, for one, has three such
  // bytes after the flag byte of each reminder.
  std::memset(static_cast<void*>(&r), 0, sizeof r);
  return r;
}

// Copies `text` into a text field of `N` bytes, NUL included; a text that does
// not fit is refused rather than cut.
template <std::size_t N>
[[nodiscard]] bool put_text(char (&field)[N], std::string_view text) {
  // Room for the terminator is required, so a field of 30 bytes takes at most 29 characters. An
  // embedded NUL is refused because a reader would stop there and see a shorter text.
  if (text.size() >= N || text.find('\0') != std::string_view::npos) return false;
  // Clears the whole field first, which supplies the terminator and leaves nothing of an earlier
  // value behind the new text.
  std::memset(field, 0, N);
  std::memcpy(field, text.data(), text.size());
  return true;
}

// A node name is a directory name of its own: no separators, not "." or "..".
bool plain_name(const std::string& name) {
  // A name has one or two characters: "a1" passes, "abc" does not. The length limit still lets
  // ".." through, so it is excluded by name.
  if (name.empty() || name.size() > 2 || name == "." || name == "..") return false;
  // The cast keeps bytes from 0x80 up from turning negative where char is signed; they would
  // otherwise count as below 0x21 and be refused along with spaces and control characters.
  for (char c : name)
    if (c == '/' || c == '\\' || c == ':' || static_cast<unsigned char>(c) < 0x21 || c == 0x7F) return false;
  return true;
}

// One database task and the failure it met, logged where it happens.
class Run {
 public:
  // The failure record belongs to the caller and may be null; each use tests for that.
  explicit Run(KalNodeDbFailure* failure) : failure_(failure) {}
  ~Run() {
    // Runs on every early return, so callers need no clean-up of the task. The databases are
    // closed before the task they were opened in, and the result is dropped so that it does not
    // replace the failure already noted.
    if (open_) (void)d_close(&task_);  // after a failure, already reported
    if (task_.context != nullptr) (void)dt_closetask(&task_);
  }
  // A copy would close the same databases and task a second time.
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  // Hands the status back so that a caller can report and return in one statement. It sets only
  // the step and leaves db_status alone, since no database call is involved.
  MV_Status fail(MV_Status status, const std::string& step) {
    if (failure_) failure_->step = step;
    WriteErrLog(kLog, status, step.c_str());
    return status;
  }

  // True when the call succeeded; else the failure is noted and logged.
  bool db(DB_STATUS st, const std::string& step) {
    // Callers chain these calls with && and stop at the first false, so the step that remains in
    // the failure record is the one that went wrong.
    if (st == 0) return true;
    if (failure_) {
      failure_->step = step;
      failure_->db_status = st;
    }
    WriteErrLogFormat(kLog, "db_ORVIA ERROR %ld -> %s", static_cast<std::int32_t>(st), step.c_str());
    return false;
  }

  MV_Status start() {
    // Must succeed before any other database call here, since all of them are passed this task.
    if (dt_opentask(&task_) != 0) return fail(KAL_NODEDB_NO_TASK, "InitDB: open task failed");
    return 0;
  }

  // Paths and sizes for the node directory `dir`, then both databases in mode "o".
  bool open(const std::string& dir, const std::string& db_name, const std::string& tmp_name, std::int32_t files,
            std::int32_t pages, std::int32_t index_pages) {
    // The list holds both names separated by a semicolon: "a" and "b" become "perm\a;tmp\b",
    // relative to the node directory set as the database path. The activity file lies in the
    // node's own tmp directory.
    return open_list(dir, "perm\\" + db_name + ";tmp\\" + tmp_name, dir + "/tmp/orvia.taf", files, pages,
                     index_pages, "2") == 0;
  }

  // Paths and sizes, then the databases of `list` in mode "o"; the status of
  // the open (0 once open), the step's number in the failure texts.
  DB_STATUS open_list(const std::string& dir, const std::string& list, const std::string& taf, std::int32_t files,
                      std::int32_t pages, std::int32_t index_pages, const std::string& n) {
    const std::string perm = dir + "/perm";
    // Kept in the object because close() has to find the same file again to remove it.
    taf_ = taf;
    // All settings are made before d_open, and the first failure ends the chain. db() reports only
    // true or false, so the status is fetched back from the failure record. If the caller gave
    // none, DBE_BAD_FIELD is returned, which keeps the result from being 0 after a failure.
    if (!db(d_ctbpath(perm.c_str(), &task_), "InitDB: d_ctbpath(" + n + ")") ||
        !db(d_dbdpath(dir.c_str(), &task_), "InitDB: d_dbdpath(" + n + ")") ||
        !db(d_dbfpath(dir.c_str(), &task_), "InitDB: d_dbfpath(" + n + ")") ||
        !db(d_dbtaf(taf_.c_str(), &task_), "InitDB: d_dbtaf(" + n + ")") ||
        !db(d_setpages(pages, index_pages, &task_), "InitDB: d_setpages(" + n + ")") ||
        !db(d_setfiles(files, &task_), "InitDB: d_setfiles(" + n + ")"))
      return failure_ != nullptr && failure_->db_status != 0 ? failure_->db_status : DBE_BAD_FIELD;
    const DB_STATUS st = d_open(list.c_str(), "o", &task_);
    // A recovery notice counts as a successful open and is turned into 0 below.
    if (st != 0 && st != DBE_RECOVERY_NOTICE) {
      // Only step "1", the read of an existing node, gets this quiet return. It is neither logged
      // nor noted in the failure record; in step "2" the same status is reported like the others.
      if (st == DBE_DICTIONARY && n == "1") return st;  // no database there: the caller skips the node
      (void)db(st, "InitDB: d_open(" + n + ")\n                 node_dir = \"" + dir +
                       "\"\n                 db_taf = \"" + taf_ + "\"\n                 db_open = \"" + list +
                       "\"\n                 db_files = " + std::to_string(files) +
                       "\n                 db_pages = " + std::to_string(pages) +
                       "\n                 db_pages = " + std::to_string(index_pages));
      return st;
    }
    // Set only after a successful open, so the destructor does not close databases that were never
    // opened.
    open_ = true;
    return 0;
  }

  // Reads the first member of a set of the open database.
  bool read_first(std::int32_t set, void* data, std::int32_t dbn) {
    // The find makes the record current and the read copies the current record, so the read must
    // not run after a failed find. The buffer has to be as large as the record's structure.
    return db(d_findfm(set, &task_, dbn), "InitDB: d_findfm") &&
           db(d_recread(data, &task_, dbn), "InitDB: d_recread");
  }

  // The number of an open database, emptied.
  bool initialize(const std::string& name, std::int32_t* dbn) {
    // The result is a database number or, when negative, an error status. Asking by name spares
    // the callers from relying on the order of the open list.
    const DB_STATUS n = d_dbnum(name.c_str(), &task_);
    if (n < 0) return db(n, "InitDB: d_dbnum(" + name + ")");
    *dbn = n;
    return db(d_initialize(&task_, n), "InitDB: d_initialize(" + name + ")");
  }

  bool fillnew(std::int32_t record, const void* data, std::int32_t dbn, const std::string& what) {
    // The bytes are taken as they stand, so data must point to the structure that belongs to the
    // record number. The label only serves the failure text.
    return db(d_fillnew(record, data, &task_, dbn), "InitDB: d_fillnew(" + what + ")");
  }

  bool connect(std::int32_t set, std::int32_t dbn, const std::string& what) {
    // No record is named, so it works on what the task holds as current; callers use it directly
    // after the fillnew of the record they mean.
    return db(d_connect(set, &task_, dbn), "InitDB: d_connect(" + what + ")");
  }

  // Closes the databases and removes the activity file.
  bool close() {
    // Cleared before the call, so that a failed close is not tried again by the destructor.
    open_ = false;
    if (!db(d_close(&task_), "InitDB: d_close")) return false;
    std::error_code ec;
    // Reached only after a successful close. The error code is ignored: a file that is missing or
    // cannot be removed does not make the close fail.
    std::filesystem::remove(pl::native_path(taf_), ec);
    return true;
  }

 private:
  KalNodeDbFailure* failure_;
  // The braces make the context null, which is how the destructor knows that no task was opened.
  TASK_HANDLE task_{};
  bool open_ = false;
  std::string taf_;
};

// Pairs a counter record with the set it is connected to; the two texts are only for failure
// messages. All start values fit in 16 bits, which the item counter needs.
struct Counter {
  std::int32_t record, set;
  const char* record_name;
  const char* set_name;
  std::uint32_t first;
};

// In the order a node has always been written in.
constexpr Counter kCounters[] = {
    {kalvor::NEXTTSKREC, kalvor::TSKBIN, "NEXTTSKREC", "TSKBIN", 1024},
    {kalvor::NEXTITEMREC, kalvor::ITEMBIN, "NEXTITEMREC", "ITEMBIN", 256},
    {kalvor::NEXTNOTEREC, kalvor::NOTEBIN, "NEXTNOTEREC", "NOTEBIN", 1024},
    {kalvor::NEXTEVENTREC, kalvor::EVENTBIN, "NEXTEVENTREC", "EVENTBIN", 1024},
    {kalvor::NEXTGROUPREC, kalvor::GROUPBIN, "NEXTGROUPREC", "GROUPBIN", 4096},
    {kalvor::NEXTCLASSREC, kalvor::CLASSBIN, "NEXTCLASSREC", "CLASSBIN", 1024},
    {kalvor::NEXTSTREAMREC, kalvor::STREAMBIN, "NEXTSTREAMREC", "STREAMBIN", 1024},
    {kalvor::NEXTREQUESTREC, kalvor::REQUESTBIN, "NEXTREQUESTREC", "REQUESTBIN", 1024},
    {kalvor::NEXTPROJECTREC, kalvor::PROJECTBIN, "NEXTPROJECTREC", "PROJECTBIN", 1024},
};

// Everything but the identifier and the surname stays zero, including the item type, so an
// operator is stored as neither a resource nor a user.
kalvor::ItemRec operator_item(std::uint16_t item, std::uint16_t node, const char* surname) {
  auto r = zeroed<kalvor::ItemRec>();
  r.xItemId = {item, node};
  (void)put_text(r.x400Name.surname, surname);  // the operators' names fit
  return r;
}

// Gives an operator its first password; false when it does not fit the
// field with its terminator.
bool put_password(kalvor::ItemRec& r, const std::string& password) {
  // No password is a valid choice: the field stays zero and PassWordNeeded stays 0.
  if (password.empty()) return true;
  if (password.size() >= sizeof r.PassWord || password.find('\0') != std::string::npos) return false;
  // Copies no terminator; the record comes from zeroed(), so the bytes after the password are
  // already 0. With 16 bytes in the field, 15 characters are the most that fit.
  std::memcpy(r.PassWord, password.data(), password.size());
  r.PassWordNeeded = 1;
  return true;
}

kalvor::SecurityRec security(kalvor::XItemId grantor, kalvor::XItemId grantee, std::uint32_t type,
                             std::uint32_t rights) {
  auto r = zeroed<kalvor::SecurityRec>();
  r.securityKey = {grantor, grantee, type};
  // The other three words of rights stay zero.
  r.rights[0] = rights;
  return r;
}

// Records 1 to 22 into the node database.
bool write_node_records(Run& run, std::int32_t dbn, std::uint16_t node, const std::string& version,
                        const std::string& sysop_password, const std::string& zwsop_password) {
  auto host = zeroed<kalvor::HostNodeRec>();
  host.nodeId = node;
  // No database call failed here, but passing a status through run.db() fills and logs the failure
  // record in the same way.
  if (!put_text(host.version, version)) return run.db(DBE_BAD_FIELD, "InitDB: d_fillnew(HOSTNODEREC)");
  host.reserved[0] = 86;
  if (!run.fillnew(kalvor::HOSTNODEREC, &host, dbn, "HOSTNODEREC") ||
      !run.connect(kalvor::HOSTNODE, dbn, "HOSTNODE"))
    return false;

  const kalvor::XItemId sysop{1, node}, holidayop{6, node}, everybody{0, 0};
  kalvor::ItemRec sysop_item = operator_item(1, node, "SYSOP");
  kalvor::ItemRec zwsop_item = operator_item(2, node, "ZWSOP");
  // Both passwords are checked before an item record is written.
  if (!put_password(sysop_item, sysop_password) || !put_password(zwsop_item, zwsop_password))
    return run.db(DBE_BAD_FIELD, "InitDB: operator password");
  const kalvor::ItemRec streamop_item = operator_item(3, node, "STREAMOP");
  const kalvor::ItemRec holidayop_item = operator_item(6, node, "HOLIDAYOP");
  const kalvor::SecurityRec sysop_rights = security(sysop, everybody, 7, 9);
  if (!run.fillnew(kalvor::ITEMREC, &sysop_item, dbn, "ITEMREC,SYSOP") ||
      !run.fillnew(kalvor::ITEMREC, &zwsop_item, dbn, "ITEMREC,ZWSOP") ||
      !run.fillnew(kalvor::ITEMREC, &streamop_item, dbn, "ITEMREC,STREAMOP") ||
      !run.fillnew(kalvor::SECURITYREC, &sysop_rights, dbn, "SECURITY") ||
      !run.fillnew(kalvor::ITEMREC, &holidayop_item, dbn, "ITEMREC,HOLIDAYOP"))
    return false;
  // Writes one record for each type from 1 to 6, so the types without rights have a record too;
  // only type 1 gets a value other than 0.
  for (std::uint32_t type = 1; type <= 6; ++type) {
    const kalvor::SecurityRec r = security(holidayop, everybody, type, type == 1 ? 193 : 0);
    if (!run.fillnew(kalvor::SECURITYREC, &r, dbn, "SECURITY,1")) return false;
  }
  // This does not clash with the type 2 record from the loop, because the grantee is part of the
  // key: there it is everybody, here the system operator.
  const kalvor::SecurityRec holiday_to_sysop = security(holidayop, sysop, 2, 1);
  if (!run.fillnew(kalvor::SECURITYREC, &holiday_to_sysop, dbn, "SECURITY,2")) return false;

  // Thirteen records are written by now: the host, four items and eight security records. The nine
  // counters bring the total to 22. The item counter starts at 256, above the operators' numbers
  // 1, 2, 3 and 6, so newly issued numbers do not meet them.
  for (const Counter& c : kCounters) {
    const kalvor::NextItemRec item{static_cast<std::uint16_t>(c.first)};
    const kalvor::NextIdRec id{c.first};
    // The item counter's record is two bytes long and the others four, so each needs its own
    // structure. The cast gives both branches a common pointer type.
    const void* data = c.record == kalvor::NEXTITEMREC ? static_cast<const void*>(&item) : &id;
    if (!run.fillnew(c.record, data, dbn, c.record_name) || !run.connect(c.set, dbn, c.set_name)) return false;
  }
  return true;
}

void remove_tree(const std::string& dir) {
  std::error_code ec;
  std::filesystem::remove_all(pl::native_path(dir), ec);
  // A failed removal is only logged, so the caller's earlier status stands. The command in the
  // message is mere wording; no shell is run.
  if (ec)
    WriteErrLogFormat(kLog, "InitDB: \"%s\" failed\n                 unable to remove existing node",
                      ("rm -rf " + dir).c_str());
}

}  // namespace

// Creates a node in a fixed order: check the arguments, open the task, make the directory, copy
// the template, then empty and fill both databases. The checks and the task come first so that
// their failures leave nothing on disk.
MV_Status kal_init_node_db(const KalNodeDb& node, KalNodeDbFailure* failure) {
  Run run(failure);
  if (node.node_id == 0) return run.fail(KAL_NODEDB_BAD_ARGUMENT, "InitDB: node id is out of range");
  if (!plain_name(node.name)) return run.fail(KAL_NODEDB_BAD_ARGUMENT, "InitDB: node name is not usable");
  if (node.version != kVersion)
    return run.fail(KAL_NODEDB_BAD_VERSION, "InitDB: version is not " + std::string(kVersion));
  if (MV_Status st = run.start()) return st;

  const std::string dir = node.db_dir + "/nodes/" + node.name;
  const std::string from = node.db_dir + "/nodes/" + node.template_name;
  std::error_code ec;
  // Returns without going through the removal at the end, so a node that is already there stays
  // untouched. If the test itself fails it counts as not existing, and making the directory
  // decides.
  if (std::filesystem::exists(pl::native_path(dir), ec))
    return run.fail(KAL_NODEDB_DIRECTORY_EXISTS, "InitDB: node directory exists");
  if (MV_Status st = nt_sys_mkdir(dir.c_str())) return run.fail(st, "InitDB: nt_sys_mkdir");
  // From here on the directory is this call's own: a failure removes it.
  MV_Status st = nt_sys_copy((from + "/*").c_str(), dir.c_str(), 1);
  if (st != 0) {
    st = run.fail(st, "InitDB: nt_sys_copy");
  } else {
    std::int32_t node_db = 0, tmp_db = 0;
    const kaltmp::NextSetRec next_set{1024};
    // The steps run strictly from left to right and stop at the first failure. Each database is
    // emptied before its first record is written, because emptying it later would lose the record.
    // The close belongs to the chain, so a node whose databases did not close properly counts as
    // failed.
    const bool ok =
        run.open(dir, node.db_name, node.tmp_name, node.db_files, node.db_pages, node.db_index_pages) &&
        run.initialize(node.db_name, &node_db) &&
        write_node_records(run, node_db, node.node_id, node.version, node.sysop_password, node.zwsop_password) &&
        run.initialize(node.tmp_name, &tmp_db) &&
        run.fillnew(kaltmp::NEXTSETREC, &next_set, tmp_db, "NEXTSETREC") &&
        run.connect(kaltmp::SETBIN, tmp_db, "SETBIN") && run.close();
    st = ok ? MV_Status{0} : MV_Status{KAL_NODEDB_DB_FAILED};
  }
  if (st != 0) remove_tree(dir);
  return st;
}

// Opens and empties both databases in an existing directory and writes no records, not even the
// counters; kal_init_node_db adds those to its own copy. The directory is given directly, and a
// failure leaves it in place.
MV_Status kal_init_node_template(const std::string& dir, const std::string& db_name, const std::string& tmp_name,
                                 KalNodeDbFailure* failure) {
  Run run(failure);
  if (MV_Status st = run.start()) return st;
  std::int32_t node_db = 0, tmp_db = 0;
  // Used only for its default file and page numbers.
  const KalNodeDb defaults;
  const bool ok =
      run.open(dir, db_name, tmp_name, defaults.db_files, defaults.db_pages, defaults.db_index_pages) &&
      run.initialize(db_name, &node_db) && run.initialize(tmp_name, &tmp_db) && run.close();
  return ok ? MV_Status{0} : MV_Status{KAL_NODEDB_DB_FAILED};
}

// Returns 0 in two cases: the host record was read, or there is no database to read, when exists
// stays false. The id and version are written only in the first case, so callers must look at
// exists before using them.
MV_Status kal_read_node_host(const KalNodeDb& node, bool* exists, std::uint16_t* node_id, std::string* version,
                             KalNodeDbFailure* failure) {
  *exists = false;
  Run run(failure);
  if (!plain_name(node.name)) return run.fail(KAL_NODEDB_BAD_ARGUMENT, "InitDB: node name is not usable");
  if (MV_Status st = run.start()) return st;
  const std::string dir = node.db_dir + "/nodes/" + node.name;
  // Opens the node database alone, with an activity file in the common tmp directory instead of
  // the node's own. The "1" selects the quiet return for a missing dictionary, handled on the next
  // line.
  const DB_STATUS st = run.open_list(dir, "perm\\" + node.db_name, node.db_dir + "/tmp/orvia.taf", node.db_files,
                                     node.db_pages, node.db_index_pages, "1");
  if (st == DBE_DICTIONARY) return 0;
  if (st != 0) return KAL_NODEDB_DB_FAILED;
  auto host = zeroed<kalvor::HostNodeRec>();
  // Database number 0 is the only one on the list. The close comes before the results are set, so
  // a failed close leaves exists false.
  if (!run.read_first(kalvor::HOSTNODE, &host, 0) || !run.close()) return KAL_NODEDB_DB_FAILED;
  *exists = true;
  *node_id = host.nodeId;
  // The length is bounded by the field, so a version that fills all 30 bytes without a terminator
  // is not read past its end.
  version->assign(host.version, strnlen(host.version, sizeof host.version));
  return 0;
}
