// The record database engine against SQLite and LMDB on one small
// calendar-like schema: owners with a unique id; members (appointments) with
// a unique compound key (owner, day, start), a length and a title; every
// member in its owner's set. SQLite holds the same data in two tables, twice:
// a rowid table with a unique index on (owner, day, start) ("sqlite"), and a
// table clustered on that key (WITHOUT ROWID, "clustered"), which is what a
// SQLite user would choose for these scans; LMDB in two sub-databases,
// members keyed by the big-endian (owner, day, start), so an owner's members
// are one key range (its "set").
//
// No side is durable: our engine opens the database for one user with no
// transaction; SQLite runs with journal_mode=OFF and synchronous=OFF; LMDB
// with MDB_NOSYNC. Caches are 128 MiB for our engine (32749 pages of 4 KiB,
// its largest) and SQLite; LMDB maps its file and leaves caching to the
// kernel. Files live under $TMPDIR (put it on tmpfs to take the disk out).
//
// Measured, per item: bulk creation of 10^5 members (100 owners x 1000) and
// of 10^6 members (10 owners x 10^5), each timed to the database's close;
// lookups by the unique compound key that hit and that miss (a hit reads the
// member: our record, SQLite's row, a copy of LMDB's value); a scan of one
// owner's week (700 members); walking an owner's 10^3 and 10^5 members;
// changing a member's start (a key field); deleting members. The whole set
// of cases runs in rounds (5 by default, --rounds=N), every case once per
// engine in turn within a round, so that a change of the machine's load hits
// all engines alike. The ratios printed at the end are our median time per
// item over each peer's, medians over the rounds; every engine has its
// column. --help lists the flags; --quick is a short run.
//
// Run: cmake -S . -B build-bench -G Ninja -DKAL_BUILD_BENCH=ON &&
//      ninja -C build-bench kal_bench_recorddb && build-bench/bench/kal_bench_recorddb
#include <benchmark/benchmark.h>
#include <lmdb.h>
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench_env.h"
#include "bench_report.h"
#include "kaltest/scratch.h"
#include "pl/bytes.h"
#include "recorddb/db.h"
#include "recorddb/records.h"
#include "recorddb/schema.h"

namespace {

// ------------------------------------------------------------------ data

struct Shape {
  std::int32_t owners;
  std::int32_t per_owner;
  const char* name;
};
constexpr Shape kSmall{100, 1000, "1e5"};
constexpr Shape kLarge{10, 100000, "1e6"};

// Member i of an owner: 100 starts a day, ten minutes apart.
struct Member {
  std::int32_t owner, day;
  std::int16_t start, len;
};
Member member_of(std::int32_t owner, std::int32_t i) {
  return Member{owner, i / 100, static_cast<std::int16_t>((i % 100) * 10), 30};
}
constexpr char kTitle[24] = "weekly planning meeting";

// Every member of a shape, in one fixed random order.
const std::vector<Member>& members(const Shape& s) {
  static std::map<std::string, std::vector<Member>> cache;
  auto& v = cache[s.name];
  if (v.empty()) {
    for (std::int32_t o = 0; o < s.owners; ++o) {
      for (std::int32_t i = 0; i < s.per_owner; ++i) v.push_back(member_of(o, i));
    }
    std::shuffle(v.begin(), v.end(), std::mt19937(4711));
  }
  return v;
}

// Probes spread over a shape: existing members, or their start + 5 (absent).
std::vector<Member> probes(const Shape& s, std::size_t n, bool hit, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<Member> out;
  for (std::size_t k = 0; k < n; ++k) {
    Member m = member_of(static_cast<std::int32_t>(rng() % static_cast<unsigned>(s.owners)),
                         static_cast<std::int32_t>(rng() % static_cast<unsigned>(s.per_owner)));
    if (!hit) m.start = static_cast<std::int16_t>(m.start + 5);
    out.push_back(m);
  }
  return out;
}

std::string g_dir;

// ------------------------------------------------------------ our engine

constexpr const char* kSchema = R"(
page 4096
file data cal.dat
file key cal.key
record sysrec system in cal.dat
record owner in cal.dat
  field id long unique key in cal.key
  field name char[16]
record member in cal.dat
  field owner long
  field day long
  field start short
  field len short
  field title char[24]
  compound when unique key in cal.key
    component owner
    component day
    component start
set agenda owner owner order last
  member member
)";

constexpr std::int32_t kOwnerRec = 10001, kMemberRec = 10002, kOwnerId = 1000, kWhen = 2005, kAgenda = 20000;

void fail(const char* what, long status) {
  std::fprintf(stderr, "%s: %ld\n", what, status);
  std::exit(1);
}

std::array<std::byte, 36> member_data(const Member& m) {
  std::array<std::byte, 36> d{};
  pl::put_le32(d.data(), static_cast<std::uint32_t>(m.owner));
  pl::put_le32(d.data() + 4, static_cast<std::uint32_t>(m.day));
  pl::put_le16(d.data() + 8, static_cast<std::uint16_t>(m.start));
  pl::put_le16(d.data() + 10, static_cast<std::uint16_t>(m.len));
  std::memcpy(d.data() + 12, kTitle, sizeof kTitle);
  return d;
}

std::array<std::byte, 10> when_key(const Member& m) {
  std::array<std::byte, 10> k{};
  pl::put_le32(k.data(), static_cast<std::uint32_t>(m.owner));
  pl::put_le32(k.data() + 4, static_cast<std::uint32_t>(m.day));
  pl::put_le16(k.data() + 8, static_cast<std::uint16_t>(m.start));
  return k;
}

class Ours {
 public:
  // The engine names files by suite paths under the drive root.
  explicit Ours(const Shape& s) : suite_dir_(std::string("/ours-") + s.name), dir_(g_dir + suite_dir_) {}
  ~Ours() { close(); }
  void wipe() { std::filesystem::remove_all(dir_); }

  void create(const Shape& s) {
    std::filesystem::create_directories(dir_);
    std::vector<std::byte> bytes;
    std::string error;
    if (!db_compile_schema(kSchema, "bench", bytes, error)) fail("schema", 0);
    std::ofstream(dir_ + "/cal.dbd", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    open();
    if (DB_STATUS st = d_initialize(&t_, 0)) fail("d_initialize", st);
    std::vector<DB_ADDRESS> owners;
    for (std::int32_t o = 0; o < s.owners; ++o) {
      std::array<std::byte, 20> d{};
      pl::put_le32(d.data(), static_cast<std::uint32_t>(o));
      std::memcpy(d.data() + 4, "owner", 5);
      if (DB_STATUS st = d_fillnew(kOwnerRec, d.data(), &t_, 0)) fail("d_fillnew owner", st);
      DB_ADDRESS a = 0;
      if (DB_STATUS st = d_crget(&a, &t_, 0)) fail("d_crget", st);
      owners.push_back(a);
    }
    for (const Member& m : members(s)) {
      const auto d = member_data(m);
      if (DB_STATUS st = d_crset(&owners[static_cast<std::size_t>(m.owner)], &t_, 0)) fail("d_crset", st);
      if (DB_STATUS st = d_setor(kAgenda, &t_, 0)) fail("d_setor", st);
      if (DB_STATUS st = d_fillnew(kMemberRec, d.data(), &t_, 0)) fail("d_fillnew member", st);
      if (DB_STATUS st = d_connect(kAgenda, &t_, 0)) fail("d_connect", st);
    }
    close();
  }
  void open() {
    if (open_) return;
    if (DB_STATUS st = dt_opentask(&t_)) fail("dt_opentask", st);
    // The tasks of this thread share one cache: sized by the first only.
    if (DB_STATUS st = d_setpages(32749, 8, &t_); st != 0 && st != DBE_SETPAGES) fail("d_setpages", st);
    const std::string here = suite_dir_ + "/";
    if (DB_STATUS st = d_dbtaf(here.c_str(), &t_)) fail("d_dbtaf", st);
    if (DB_STATUS st = d_dblog(here.c_str(), &t_)) fail("d_dblog", st);
    const std::string name = suite_dir_ + "/cal";
    if (DB_STATUS st = d_open(name.c_str(), "o", &t_)) fail("d_open", st);
    open_ = true;
  }
  void close() {
    if (!open_) return;
    if (DB_STATUS st = d_close(&t_)) fail("d_close", st);
    if (DB_STATUS st = dt_closetask(&t_)) fail("dt_closetask", st);
    open_ = false;
  }
  void begin() {}
  void commit() {}

  // Finds the member and reads it, as a query fetches the row.
  bool lookup(const Member& m) {
    if (!find(m)) return false;
    std::array<std::byte, 36> d{};
    if (DB_STATUS st = d_recread(d.data(), &t_, 0)) fail("d_recread", st);
    benchmark::DoNotOptimize(d);
    return true;
  }
  std::int64_t scan_days(std::int32_t owner, std::int32_t day, std::int32_t days) {
    const auto k = when_key(Member{owner, day, 0, 0});
    std::int64_t n = 0;
    DB_STATUS st = d_keyfind(kWhen, k.data(), &t_, 0);
    if (st == DB_NOT_FOUND) st = d_keynext(kWhen, &t_, 0);
    std::array<std::byte, 36> d{};
    for (; st == 0; st = d_keynext(kWhen, &t_, 0)) {
      if (DB_STATUS rd = d_recread(d.data(), &t_, 0)) fail("d_recread", rd);
      const auto o = static_cast<std::int32_t>(pl::get_le32(d.data()));
      const auto dd = static_cast<std::int32_t>(pl::get_le32(d.data() + 4));
      if (o != owner || dd >= day + days) break;
      ++n;
    }
    return n;
  }
  std::int64_t walk(std::int32_t owner) {
    if (d_keyfind(kOwnerId, &owner, &t_, 0) != 0) fail("owner", owner);
    if (DB_STATUS st = d_setor(kAgenda, &t_, 0)) fail("d_setor", st);
    std::int64_t n = 0;
    std::array<std::byte, 36> d{};
    for (DB_STATUS st = d_findfm(kAgenda, &t_, 0); st == 0; st = d_findnm(kAgenda, &t_, 0)) {
      if (DB_STATUS rd = d_recread(d.data(), &t_, 0)) fail("d_recread", rd);
      ++n;
    }
    return n;
  }
  void update_start(const Member& m, std::int16_t start) {
    if (!find(m)) fail("update: lookup", m.start);
    std::array<std::byte, 36> d{};
    if (DB_STATUS st = d_recread(d.data(), &t_, 0)) fail("d_recread", st);
    pl::put_le16(d.data() + 8, static_cast<std::uint16_t>(start));
    if (DB_STATUS st = d_recwrite(d.data(), &t_, 0)) fail("d_recwrite", st);
  }
  void remove(const Member& m) {
    if (!find(m)) fail("remove: lookup", m.start);
    if (DB_STATUS st = d_disdel(&t_, 0)) fail("d_disdel", st);
  }

 private:
  // The member made current by its key, not read.
  bool find(const Member& m) {
    const auto k = when_key(m);
    return d_keyfind(kWhen, k.data(), &t_, 0) == 0;
  }

  std::string suite_dir_, dir_;
  TASK_HANDLE t_{};
  bool open_ = false;
};

// ---------------------------------------------------------------- SQLite

// Clustered: the members' table is ordered by its key (WITHOUT ROWID).
template <bool Clustered>
class LiteTable {
 public:
  explicit LiteTable(const Shape& s) : path_(g_dir + (Clustered ? "/clustered-" : "/lite-") + s.name + ".db") {}
  ~LiteTable() { close(); }
  void wipe() { std::filesystem::remove(path_); }

  void create(const Shape& s) {
    open_file();
    exec("CREATE TABLE owner(id INTEGER PRIMARY KEY, name TEXT)");
    if (Clustered) {
      exec(
          "CREATE TABLE member(owner INTEGER, day INTEGER, start INTEGER, len INTEGER, title TEXT, "
          "PRIMARY KEY(owner, day, start)) WITHOUT ROWID");
    } else {
      exec("CREATE TABLE member(owner INTEGER, day INTEGER, start INTEGER, len INTEGER, title TEXT)");
      exec("CREATE UNIQUE INDEX member_when ON member(owner, day, start)");
    }
    exec("BEGIN");
    sqlite3_stmt* o = prepare("INSERT INTO owner VALUES(?, 'owner')");
    for (std::int32_t i = 0; i < s.owners; ++i) {
      sqlite3_bind_int(o, 1, i);
      step_done(o);
    }
    sqlite3_finalize(o);
    sqlite3_stmt* ins = prepare("INSERT INTO member VALUES(?, ?, ?, ?, ?)");
    for (const Member& m : members(s)) {
      sqlite3_bind_int(ins, 1, m.owner);
      sqlite3_bind_int(ins, 2, m.day);
      sqlite3_bind_int(ins, 3, m.start);
      sqlite3_bind_int(ins, 4, m.len);
      sqlite3_bind_text(ins, 5, kTitle, -1, SQLITE_STATIC);
      step_done(ins);
    }
    sqlite3_finalize(ins);
    exec("COMMIT");
    close();
  }
  void open() {
    if (db_ != nullptr) return;
    open_file();
    find_ = prepare("SELECT owner, day, start, len, title FROM member WHERE owner=? AND day=? AND start=?");
    scan_ = prepare(
        "SELECT owner, day, start, len, title FROM member WHERE owner=? AND day>=? AND day<? "
        "ORDER BY day, start");
    walk_ = prepare("SELECT owner, day, start, len, title FROM member WHERE owner=? ORDER BY day, start");
    owner_ = prepare("SELECT id FROM owner WHERE id=?");
    update_ = prepare("UPDATE member SET start=? WHERE owner=? AND day=? AND start=?");
    delete_ = prepare("DELETE FROM member WHERE owner=? AND day=? AND start=?");
  }
  void close() {
    if (db_ == nullptr) return;
    for (sqlite3_stmt* s : {find_, scan_, walk_, owner_, update_, delete_}) sqlite3_finalize(s);
    find_ = scan_ = walk_ = owner_ = update_ = delete_ = nullptr;
    sqlite3_close(db_);
    db_ = nullptr;
  }
  void begin() { exec("BEGIN"); }
  void commit() { exec("COMMIT"); }

  // The whole row, its columns read as the engine reads the record.
  bool lookup(const Member& m) {
    bind3(find_, m);
    const bool found = sqlite3_step(find_) == SQLITE_ROW;
    if (found) {
      benchmark::DoNotOptimize(sqlite3_column_int(find_, 0) + sqlite3_column_int(find_, 1) +
                               sqlite3_column_int(find_, 2) + sqlite3_column_int(find_, 3));
      benchmark::DoNotOptimize(sqlite3_column_text(find_, 4));
    }
    sqlite3_reset(find_);
    return found;
  }
  std::int64_t scan_days(std::int32_t owner, std::int32_t day, std::int32_t days) {
    sqlite3_bind_int(scan_, 1, owner);
    sqlite3_bind_int(scan_, 2, day);
    sqlite3_bind_int(scan_, 3, day + days);
    std::int64_t n = read_rows(scan_);
    sqlite3_reset(scan_);
    return n;
  }
  std::int64_t walk(std::int32_t owner) {
    sqlite3_bind_int(owner_, 1, owner);
    if (sqlite3_step(owner_) != SQLITE_ROW) fail("owner", owner);
    sqlite3_reset(owner_);
    sqlite3_bind_int(walk_, 1, owner);
    std::int64_t n = read_rows(walk_);
    sqlite3_reset(walk_);
    return n;
  }
  void update_start(const Member& m, std::int16_t start) {
    sqlite3_bind_int(update_, 1, start);
    sqlite3_bind_int(update_, 2, m.owner);
    sqlite3_bind_int(update_, 3, m.day);
    sqlite3_bind_int(update_, 4, m.start);
    step_done(update_);
    if (sqlite3_changes(db_) != 1) fail("update", m.start);
  }
  void remove(const Member& m) {
    bind3(delete_, m);
    step_done(delete_);
    if (sqlite3_changes(db_) != 1) fail("delete", m.start);
  }

 private:
  void open_file() {
    if (sqlite3_open(path_.c_str(), &db_) != SQLITE_OK) fail("sqlite3_open", 0);
    exec("PRAGMA page_size=4096");
    exec("PRAGMA cache_size=-131000");
    exec("PRAGMA journal_mode=OFF");
    exec("PRAGMA synchronous=OFF");
    exec("PRAGMA locking_mode=EXCLUSIVE");
  }
  void exec(const char* sql) {
    char* err = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &err) != SQLITE_OK) {
      std::fprintf(stderr, "%s: %s\n", sql, err ? err : "?");
      std::exit(1);
    }
  }
  sqlite3_stmt* prepare(const char* sql) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db_, sql, -1, &s, nullptr) != SQLITE_OK) fail(sql, 0);
    return s;
  }
  void step_done(sqlite3_stmt* s) {
    if (sqlite3_step(s) != SQLITE_DONE) fail(sqlite3_errmsg(db_), 0);
    sqlite3_reset(s);
  }
  static void bind3(sqlite3_stmt* s, const Member& m) {
    sqlite3_bind_int(s, 1, m.owner);
    sqlite3_bind_int(s, 2, m.day);
    sqlite3_bind_int(s, 3, m.start);
  }
  static std::int64_t read_rows(sqlite3_stmt* s) {
    std::int64_t n = 0;
    while (sqlite3_step(s) == SQLITE_ROW) {
      benchmark::DoNotOptimize(sqlite3_column_int(s, 2) + sqlite3_column_int(s, 3));
      benchmark::DoNotOptimize(sqlite3_column_text(s, 4));
      ++n;
    }
    return n;
  }

  std::string path_;
  sqlite3* db_ = nullptr;
  sqlite3_stmt *find_ = nullptr, *scan_ = nullptr, *walk_ = nullptr, *owner_ = nullptr, *update_ = nullptr,
               *delete_ = nullptr;
};

using Lite = LiteTable<false>;
using Clustered = LiteTable<true>;

// ------------------------------------------------------------------ LMDB

// Sign bits flipped, so that the bytes order as the signed numbers.
std::array<unsigned char, 10> lmdb_key(const Member& m) {
  std::array<unsigned char, 10> k{};
  pl::put_be32(k.data(), static_cast<std::uint32_t>(m.owner) ^ 0x80000000u);
  pl::put_be32(k.data() + 4, static_cast<std::uint32_t>(m.day) ^ 0x80000000u);
  pl::put_be16(k.data() + 8, static_cast<std::uint16_t>(static_cast<std::uint16_t>(m.start) ^ 0x8000u));
  return k;
}

std::int32_t key_owner(const MDB_val& k) {
  return static_cast<std::int32_t>(pl::get_be32(static_cast<const unsigned char*>(k.mv_data)) ^ 0x80000000u);
}
std::int32_t key_day(const MDB_val& k) {
  return static_cast<std::int32_t>(pl::get_be32(static_cast<const unsigned char*>(k.mv_data) + 4) ^ 0x80000000u);
}

class Lmdb {
 public:
  explicit Lmdb(const Shape& s) : dir_(g_dir + "/lmdb-" + s.name) {}
  ~Lmdb() { close(); }
  void wipe() { std::filesystem::remove_all(dir_); }

  void create(const Shape& s) {
    std::filesystem::create_directories(dir_);
    open();
    begin();
    for (std::int32_t o = 0; o < s.owners; ++o) {
      unsigned char k[4];
      pl::put_be32(k, static_cast<std::uint32_t>(o) ^ 0x80000000u);
      MDB_val key{4, k}, val{5, const_cast<char*>("owner")};
      check(mdb_put(txn_, owners_, &key, &val, MDB_NOOVERWRITE), "put owner");
    }
    for (const Member& m : members(s)) put(m);
    commit();
    close();
  }
  void open() {
    if (env_ != nullptr) return;
    check(mdb_env_create(&env_), "env");
    check(mdb_env_set_mapsize(env_, std::size_t{4} << 30), "mapsize");
    check(mdb_env_set_maxdbs(env_, 2), "maxdbs");
    check(mdb_env_open(env_, dir_.c_str(), MDB_NOSYNC | MDB_WRITEMAP, 0640), "env open");
    MDB_txn* t = nullptr;
    check(mdb_txn_begin(env_, nullptr, 0, &t), "txn");
    check(mdb_dbi_open(t, "owner", MDB_CREATE, &owners_), "dbi");
    check(mdb_dbi_open(t, "member", MDB_CREATE, &members_), "dbi");
    check(mdb_txn_commit(t), "commit");
  }
  void close() {
    if (env_ == nullptr) return;
    if (txn_ != nullptr) commit();
    mdb_env_close(env_);
    env_ = nullptr;
  }
  // Reads and writes run in one write transaction, opened on demand.
  void begin() {
    if (txn_ == nullptr) check(mdb_txn_begin(env_, nullptr, 0, &txn_), "txn");
  }
  void commit() {
    if (txn_ != nullptr) check(mdb_txn_commit(txn_), "commit");
    txn_ = nullptr;
  }

  // The value copied out, as the others read the record or row.
  bool lookup(const Member& m) {
    begin();
    auto k = lmdb_key(m);
    MDB_val key{k.size(), k.data()}, val;
    if (mdb_get(txn_, members_, &key, &val) != 0) return false;
    std::array<unsigned char, 26> copy{};
    std::memcpy(copy.data(), val.mv_data, std::min(val.mv_size, copy.size()));
    benchmark::DoNotOptimize(copy);
    return true;
  }
  std::int64_t scan_days(std::int32_t owner, std::int32_t day, std::int32_t days) {
    begin();
    auto k = lmdb_key(Member{owner, day, 0, 0});
    MDB_val key{k.size(), k.data()}, val;
    MDB_cursor* c = nullptr;
    check(mdb_cursor_open(txn_, members_, &c), "cursor");
    std::int64_t n = 0;
    for (int rc = mdb_cursor_get(c, &key, &val, MDB_SET_RANGE); rc == 0;
         rc = mdb_cursor_get(c, &key, &val, MDB_NEXT)) {
      if (key_owner(key) != owner || key_day(key) >= day + days) break;
      benchmark::DoNotOptimize(val.mv_data);
      ++n;
    }
    mdb_cursor_close(c);
    return n;
  }
  std::int64_t walk(std::int32_t owner) {
    begin();
    unsigned char ok[4];
    pl::put_be32(ok, static_cast<std::uint32_t>(owner) ^ 0x80000000u);
    MDB_val okey{4, ok}, oval;
    if (mdb_get(txn_, owners_, &okey, &oval) != 0) fail("owner", owner);
    auto k = lmdb_key(Member{owner, INT32_MIN, INT16_MIN, 0});
    MDB_val key{k.size(), k.data()}, val;
    MDB_cursor* c = nullptr;
    check(mdb_cursor_open(txn_, members_, &c), "cursor");
    std::int64_t n = 0;
    for (int rc = mdb_cursor_get(c, &key, &val, MDB_SET_RANGE); rc == 0;
         rc = mdb_cursor_get(c, &key, &val, MDB_NEXT)) {
      if (key_owner(key) != owner) break;
      benchmark::DoNotOptimize(val.mv_data);
      ++n;
    }
    mdb_cursor_close(c);
    return n;
  }
  void update_start(const Member& m, std::int16_t start) {
    begin();
    auto k = lmdb_key(m);
    MDB_val key{k.size(), k.data()}, val;
    check(mdb_get(txn_, members_, &key, &val), "update get");
    std::array<unsigned char, 26> copy{};
    std::memcpy(copy.data(), val.mv_data, std::min(val.mv_size, copy.size()));
    check(mdb_del(txn_, members_, &key, nullptr), "update del");
    Member moved = m;
    moved.start = start;
    auto nk = lmdb_key(moved);
    MDB_val nkey{nk.size(), nk.data()}, nval{copy.size(), copy.data()};
    check(mdb_put(txn_, members_, &nkey, &nval, MDB_NOOVERWRITE), "update put");
  }
  void remove(const Member& m) {
    begin();
    auto k = lmdb_key(m);
    MDB_val key{k.size(), k.data()};
    check(mdb_del(txn_, members_, &key, nullptr), "delete");
  }

 private:
  void put(const Member& m) {
    auto k = lmdb_key(m);
    std::array<unsigned char, 26> v{};
    pl::put_le16(v.data(), static_cast<std::uint16_t>(m.len));
    std::memcpy(v.data() + 2, kTitle, sizeof kTitle);
    MDB_val key{k.size(), k.data()}, val{v.size(), v.data()};
    check(mdb_put(txn_, members_, &key, &val, MDB_NOOVERWRITE), "put member");
  }
  static void check(int rc, const char* what) {
    if (rc != 0) {
      std::fprintf(stderr, "%s: %s\n", what, mdb_strerror(rc));
      std::exit(1);
    }
  }

  std::string dir_;
  MDB_env* env_ = nullptr;
  MDB_txn* txn_ = nullptr;
  MDB_dbi owners_ = 0, members_ = 0;
};

// ------------------------------------------------------------ benchmarks

// One database of each engine and shape, created by the bulk creation
// benchmark (or on first use) and kept open for the others.
template <class E>
std::unique_ptr<E>& db_slot(const Shape& s) {
  static std::map<std::string, std::unique_ptr<E>> dbs;
  return dbs[s.name];
}

// Both shapes stay open, so that no case starts on a cache another emptied.
template <class E>
E& db(const Shape& s) {
  auto& p = db_slot<E>(s);
  if (!p) {
    p = std::make_unique<E>(s);
    p->wipe();
    p->create(s);
  }
  p->open();
  return *p;
}

const Shape& shape_arg(const benchmark::State& state) { return state.range(0) == 0 ? kSmall : kLarge; }

template <class E>
void BM_Create(benchmark::State& state) {
  const Shape& s = shape_arg(state);
  for (auto _ : state) {
    state.PauseTiming();
    for (const Shape* other : {&kSmall, &kLarge}) {
      if (db_slot<E>(*other)) db_slot<E>(*other)->close();
    }
    auto& p = db_slot<E>(s);
    p.reset();
    p = std::make_unique<E>(s);
    p->wipe();
    state.ResumeTiming();
    p->create(s);
  }
  state.SetItemsProcessed(state.iterations() * s.owners * s.per_owner);
}

template <class E>
void BM_Lookup(benchmark::State& state) {
  E& e = db<E>(kLarge);
  const bool hit = state.range(1) != 0;
  const std::vector<Member> ps = probes(kLarge, 4096, hit, 99);
  std::size_t i = 0;
  for (auto _ : state) {
    if (e.lookup(ps[i++ & 4095]) != hit) state.SkipWithError("wrong answer");
  }
  state.SetItemsProcessed(state.iterations());
}

template <class E>
void BM_ScanWeek(benchmark::State& state) {
  E& e = db<E>(kLarge);
  std::mt19937 rng(7);
  std::int64_t n = 0;
  for (auto _ : state) {
    const auto owner = static_cast<std::int32_t>(rng() % kLarge.owners);
    const auto day = static_cast<std::int32_t>(rng() % 990);
    const std::int64_t got = e.scan_days(owner, day, 7);
    if (got != 700) state.SkipWithError("wrong count");
    n += got;
  }
  state.SetItemsProcessed(n);
}

template <class E>
void BM_Walk(benchmark::State& state) {
  const Shape& s = shape_arg(state);
  E& e = db<E>(s);
  std::int64_t n = 0;
  std::int32_t owner = 0;
  for (auto _ : state) {
    const std::int64_t got = e.walk(owner);
    if (got != s.per_owner) state.SkipWithError("wrong count");
    owner = (owner + 1) % s.owners;
    n += got;
  }
  state.SetItemsProcessed(n);
}

// Moves members to start + 5 and back: every change is a key change.
template <class E>
void BM_UpdateKey(benchmark::State& state) {
  E& e = db<E>(kLarge);
  std::vector<Member> ps = probes(kLarge, 4096, true, 5);
  std::sort(ps.begin(), ps.end(), [](const Member& a, const Member& b) {
    return std::tie(a.owner, a.day, a.start) < std::tie(b.owner, b.day, b.start);
  });
  ps.erase(std::unique(ps.begin(), ps.end(),
                       [](const Member& a, const Member& b) {
                         return a.owner == b.owner && a.day == b.day && a.start == b.start;
                       }),
           ps.end());
  std::shuffle(ps.begin(), ps.end(), std::mt19937(6));
  std::vector<bool> moved(ps.size(), false);
  e.begin();
  std::size_t i = 0;
  for (auto _ : state) {
    const std::size_t k = i++ % ps.size();
    Member m = ps[k];
    if (moved[k]) {
      m.start = static_cast<std::int16_t>(m.start + 5);
      e.update_start(m, ps[k].start);
    } else {
      e.update_start(m, static_cast<std::int16_t>(m.start + 5));
    }
    moved[k] = !moved[k];
  }
  // Everything back where it was, for the benchmarks that follow (the loop
  // is over: this is not timed, nor is the commit).
  for (std::size_t k = 0; k < ps.size(); ++k) {
    if (!moved[k]) continue;
    Member m = ps[k];
    m.start = static_cast<std::int16_t>(m.start + 5);
    e.update_start(m, ps[k].start);
  }
  e.commit();
  state.SetItemsProcessed(state.iterations());
}

// Deletes members in a fixed random order. The database is dropped
// afterwards (not timed): the cases of the next round, whether or not a
// creation runs before them, find every member again.
template <class E>
void BM_Delete(benchmark::State& state) {
  E& e = db<E>(kLarge);
  const std::vector<Member>& all = members(kLarge);
  std::size_t next = 0;
  e.begin();
  for (auto _ : state) {
    if (next >= all.size()) {
      state.SkipWithError("out of members");
      break;
    }
    e.remove(all[next++]);
  }
  // The loop is over: neither is timed.
  e.commit();
  db_slot<E>(kLarge).reset();
  state.SetItemsProcessed(state.iterations());
}

// One round: every case, each engine in turn.
template <class E>
void register_case(const char* op, const char* engine, int which) {
  const std::string name = std::string(op) + "/" + engine;
  switch (which) {
    case 0:
      benchmark::RegisterBenchmark(name.c_str(), BM_Create<E>)
          ->Arg(0)
          ->Iterations(1)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
      break;
    case 1:
      benchmark::RegisterBenchmark(name.c_str(), BM_Create<E>)
          ->Arg(1)
          ->Iterations(1)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
      break;
    case 2: benchmark::RegisterBenchmark(name.c_str(), BM_Lookup<E>)->Args({1, 1})->UseRealTime(); break;
    case 3: benchmark::RegisterBenchmark(name.c_str(), BM_Lookup<E>)->Args({1, 0})->UseRealTime(); break;
    case 4: benchmark::RegisterBenchmark(name.c_str(), BM_ScanWeek<E>)->UseRealTime(); break;
    case 5: benchmark::RegisterBenchmark(name.c_str(), BM_Walk<E>)->Arg(0)->UseRealTime(); break;
    case 6: benchmark::RegisterBenchmark(name.c_str(), BM_Walk<E>)->Arg(1)->UseRealTime(); break;
    case 7: benchmark::RegisterBenchmark(name.c_str(), BM_UpdateKey<E>)->UseRealTime(); break;
    case 8: benchmark::RegisterBenchmark(name.c_str(), BM_Delete<E>)->Iterations(20000)->UseRealTime(); break;
    default: break;
  }
}

struct Case {
  const char* label;
  const char* op;
  const char* args;
};
constexpr Case kCases[] = {
    {"bulk create, 10^5 members", "Create", "/0"},
    {"bulk create, 10^6 members", "Create", "/1"},
    {"lookup by unique key, hit", "LookupHit", "/1/1"},
    {"lookup by unique key, miss", "LookupMiss", "/1/0"},
    {"range scan of an owner's week", "ScanWeek", ""},
    {"set navigation, 10^3 members", "Walk", "/0"},
    {"set navigation, 10^5 members", "Walk", "/1"},
    {"update of a key field", "UpdateKey", ""},
    {"delete", "Delete", ""},
};

void register_rounds(int rounds) {
  for (int r = 0; r < rounds; ++r) {
    for (int c = 0; c < static_cast<int>(std::size(kCases)); ++c) {
      register_case<Ours>(kCases[c].op, "Ours", c);
      register_case<Lite>(kCases[c].op, "Lite", c);
      register_case<Clustered>(kCases[c].op, "Clustered", c);
      register_case<Lmdb>(kCases[c].op, "Lmdb", c);
    }
  }
}

// "--rounds=N" taken out of the arguments; 5 when absent.
int take_rounds(int* argc, char** argv) {
  int rounds = 5;
  int out = 1;
  for (int i = 1; i < *argc; ++i) {
    if (std::strncmp(argv[i], "--rounds=", 9) == 0) {
      rounds = std::max(1, std::atoi(argv[i] + 9));
    } else {
      argv[out++] = argv[i];
    }
  }
  *argc = out;
  return rounds;
}

}  // namespace

constexpr const char* kUsage =
    "kal_bench_recorddb: the record engine against SQLite (rowid and clustered tables) and LMDB, none\n"
    "durable, on bulk creation, lookups, a week's range scan, set walks, key updates and deletes.\n"
    "\n"
    "  --rounds=N   rounds of every case on every engine, interleaved (default 5)\n"
    "  --quick      a short run: one round, short cases\n"
    "  --help       this text\n"
    "\n"
    "Files live under $TMPDIR (else /tmp); on a tmpfs the disk is out of the figures.\n";

int main(int argc, char** argv) {
  if (kalbench::AnswerHelp(argc, argv, kUsage)) return 0;
  const bool quick = kalbench::TakeFlag(&argc, argv, "--quick");
  kaltest::ScratchInstall install;  // a drive root of our own for the engine
  g_dir = install.drive();
  std::printf("record bench: %s; load average %s at the start\n",
              kalbench::StorageNote(kalbench::ScratchBase()).c_str(), kalbench::LoadAverage().c_str());

  int rounds = take_rounds(&argc, argv);
  std::vector<char*> args(argv, argv + argc);
  static char short_cases[] = "--benchmark_min_time=0.05";
  if (quick) {
    rounds = 1;
    args.push_back(short_cases);
  }
  args.push_back(nullptr);
  argc = static_cast<int>(args.size()) - 1;
  argv = args.data();
  // The members' shuffled order made before any timing, not by the first creation timed.
  for (const Shape* s : {&kSmall, &kLarge}) benchmark::DoNotOptimize(members(*s).data());
  benchmark::Initialize(&argc, argv);
  register_rounds(rounds);
  kalbench::RatioReporter reporter(1e9);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Closed while the engine's per-thread state still exists.
  for (const Shape* s : {&kSmall, &kLarge}) {
    db_slot<Ours>(*s).reset();
    db_slot<Lite>(*s).reset();
    db_slot<Clustered>(*s).reset();
    db_slot<Lmdb>(*s).reset();
  }

  std::printf("\nour engine / peer, median time per item (ns) over %d rounds; load average %s at the end:\n",
              rounds, kalbench::LoadAverage().c_str());
  std::printf("  %-32s %9s %9s %9s %9s %8s %10s %8s\n", "case", "ours", "sqlite", "clustered", "lmdb", "/sqlite",
              "/clustered", "/lmdb");
  auto ratio = [](double a, double b) { return a > 0 && b > 0 ? a / b : 0.0; };
  for (const Case& c : kCases) {
    auto med = [&](const char* engine) { return reporter.median(std::string(c.op) + "/" + engine + c.args); };
    const double ours = med("Ours"), lite = med("Lite"), clustered = med("Clustered"), lmdb = med("Lmdb");
    std::printf("  %-32s %9.1f %9.1f %9.1f %9.1f %8.2f %10.2f %8.2f\n", c.label, ours, lite, clustered, lmdb,
                ratio(ours, lite), ratio(ours, clustered), ratio(ours, lmdb));
  }
  std::printf("(0.0: no run of that case; a ratio above 1: ours is slower)\n");
  benchmark::Shutdown();
  return 0;
}
