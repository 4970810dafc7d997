// The calendar database layer against SQLite on items: creating 10^5 items
// through the layer (ItemMakeNew, 1000 items per durable commit) and looking
// each up by its XItemId (ItemGetByXItemId) and by its X.400 name
// (KeyPositionFirst on the name key, then ItemReadRec).
//
// The node is a real one, made by the node-creation steps from the built
// template, so every item write keeps the item's 18 keys current. SQLite
// holds the same items in two tables with equivalent indexes: "item" with
// the keyed fields as columns (texts compared without case, as the node's
// collation does) and the rest of the record as a blob, a unique index on
// (node, item) and one index per other key of the item record; and
// "itemname", the name key's four parts with the item's rowid, which is what
// the name look-up searches, as the node's name key file holds the names
// apart from the records. Both are durable: the engine commits through its
// log in one-user mode, SQLite in WAL mode with synchronous=FULL, one commit
// per 1000 items. Caches: 8 MiB each.
//
// Items are spread over two node ids (50000 each; item ids are 16 bits), with
// distinct surnames. Every case runs 5 times with the runs of all cases
// shuffled together (bench_report.h); the ratios printed at the end are the
// layer's median time per item over SQLite's, every case with its row.
// Files live under $TMPDIR, which must be a disk for the creation figures;
// the path and its file system are printed. --help lists the flags; --quick
// is a short run (one repetition).
//
// Run: cmake -S . -B build-bench -G Ninja -DKAL_BUILD_BENCH=ON &&
//      ninja -C build-bench kal_bench_caldb && build-bench/bench/kal_bench_caldb
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench_env.h"
#include "bench_report.h"
#include "caldb/context.h"
#include "positioning.h"
#include "recaccess.h"
#include "caldb/transactions.h"
#include "kaltest/scratch.h"
#include "recorddb/records.h"
#include "schema/kalvor.h"
#include "schema/records.h"
#include "schema/testnode.h"

namespace {

using namespace kalvor;

constexpr int kItems = 100000;
constexpr int kPerCommit = 1000;
constexpr int kPerNode = 50000;

kaltest::ScratchInstall* g_install = nullptr;
int g_next_node = 0;

// The item number i as a record: its id, its name and a few fields.
ItemRec MakeItem(int i) {
  ItemRec r{};
  r.xItemId = {static_cast<std::uint16_t>(256 + i % kPerNode), static_cast<std::uint16_t>(7 + i / kPerNode)};
  r.itemType = 2;
  std::snprintf(r.x400Name.surname, sizeof r.x400Name.surname, "Surname%06d", i);
  std::snprintf(r.x400Name.givenName, sizeof r.x400Name.givenName, "Given%d", i % 97);
  std::snprintf(r.x400Name.initials, sizeof r.x400Name.initials, "%c", 'A' + i % 26);
  std::snprintf(r.x400Address.org, sizeof r.x400Address.org, "Organisation %d", i % 13);
  std::snprintf(r.x400Address.country, sizeof r.x400Address.country, "DE");
  r.dayStart = 480;
  r.dayEnd = 1140;
  return r;
}

// ---------------------------------------------------------------- layer

// A node opened by one task. Only one is open at a time: the tasks of a
// thread share one page cache, which the node's creation sizes anew.
class Layer {
 public:
  // A new node, or the node in `dir` kept when the object goes.
  explicit Layer(const std::string& dir = {}) : dir_(dir), keep_(!dir.empty()) {
    if (dir_.empty()) dir_ = kaltest::MakeNode(*g_install, 7, "B" + std::to_string(g_next_node++ % 10));
    DB_STATUS st = dt_opentask(&task_);
    if (st == 0) st = d_setpages(256, 256, &task_);  // 8 MiB of the largest pages
    if (st == 0) st = kaltest::OpenNode(&task_, dir_, "o");
    if (st != 0) error_ = "open: status " + std::to_string(st);
    ctx_.task = &task_;
    ctx_.nodeDb = 0;
    ctx_.nodeId = 7;
  }
  ~Layer() {
    // The figures are taken; a close that fails changes none of them.
    if (DB_STATUS st = d_close(&task_)) std::fprintf(stderr, "d_close: status %d\n", st);
    if (DB_STATUS st = dt_closetask(&task_)) std::fprintf(stderr, "dt_closetask: status %d\n", st);
    if (!keep_) std::filesystem::remove_all(g_install->drive() + dir_);
  }
  const std::string& error() const { return error_; }
  const std::string& where() const { return dir_; }
  void keep() { keep_ = true; }

  bool Create(int count) {
    for (int i = 0; i < count; i += kPerCommit) {
      if (db_TrBegin(ctx_, "ItemAllocate") != 0) return false;
      for (int j = i; j < i + kPerCommit && j < count; ++j) {
        if (ItemMakeNew(ctx_, MakeItem(j)) != 0) {
          (void)db_TrAbort(ctx_);  // (void): the failure is the one told
          return false;
        }
      }
      if (db_TrEnd(ctx_) != 0) return false;
    }
    return true;
  }
  bool ById(int i) {
    ItemRec r{};
    const ItemRec want = MakeItem(i);
    return ItemGetByXItemId(ctx_, want.xItemId, &r) == 0 && r.xItemId.itemId == want.xItemId.itemId;
  }
  bool ByName(int i) {
    const ItemRec want = MakeItem(i);
    bool found = false, exact = false;
    ItemRec r{};
    return KeyPositionFirst(ctx_, ITEMREC_x400Name, &want.x400Name, false, &found, &exact) == 0 && exact &&
           ItemReadRec(ctx_, &r) == 0 && r.xItemId.itemId == want.xItemId.itemId;
  }

 private:
  std::string dir_;
  bool keep_;
  TASK_HANDLE task_{};
  SessionContext ctx_;
  std::string error_;
};

// ---------------------------------------------------------------- SQLite

class Sqlite {
 public:
  // A new database, or the one at `path` kept when the object goes.
  explicit Sqlite(const std::string& path = {})
      : path_(path.empty() ? g_install->drive() + "/items" + std::to_string(g_next_node++) + ".db" : path),
        keep_(!path.empty()) {
    if (sqlite3_open(path_.c_str(), &db_) != SQLITE_OK) {
      error_ = "open";
      return;
    }
    exec("PRAGMA journal_mode=WAL");
    exec("PRAGMA synchronous=FULL");
    exec("PRAGMA cache_size=-8192");
    if (keep_) {
      PrepareAll();
      return;
    }
    exec(
        "CREATE TABLE item(node INTEGER NOT NULL, item INTEGER NOT NULL, classno INTEGER, classnode INTEGER,"
        " itemtype INTEGER, surname TEXT COLLATE NOCASE, given TEXT COLLATE NOCASE,"
        " initials TEXT COLLATE NOCASE, generation TEXT COLLATE NOCASE, ou1 TEXT COLLATE NOCASE,"
        " ou2 TEXT COLLATE NOCASE, ou3 TEXT COLLATE NOCASE, ou4 TEXT COLLATE NOCASE, org TEXT COLLATE NOCASE,"
        " country TEXT COLLATE NOCASE, admd TEXT COLLATE NOCASE, prmd TEXT COLLATE NOCASE,"
        " resname TEXT COLLATE NOCASE, resno TEXT COLLATE NOCASE, pdir INTEGER, pdirnode INTEGER,"
        " record BLOB)");
    exec(
        "CREATE TABLE itemname(surname TEXT COLLATE NOCASE, given TEXT COLLATE NOCASE,"
        " initials TEXT COLLATE NOCASE, generation TEXT COLLATE NOCASE, itemrow INTEGER NOT NULL)");
    exec("CREATE UNIQUE INDEX item_id ON item(node, item)");
    exec("CREATE INDEX item_name ON itemname(surname, given, initials, generation)");
    for (const char* cols :
         {"classno, classnode", "itemtype, node", "resname", "resno", "pdir, pdirnode", "given", "initials",
          "generation", "ou1", "ou2", "ou3", "ou4", "org", "country", "admd", "prmd"}) {
      std::string name = "item_";
      for (const char* c = cols; *c != '\0' && *c != ','; ++c) name.push_back(*c);
      exec(("CREATE INDEX " + name + " ON item(" + cols + ")").c_str());
    }
    PrepareAll();
  }
  ~Sqlite() {
    for (sqlite3_stmt* s : {insert_, insertName_, byId_, byName_}) sqlite3_finalize(s);
    sqlite3_close(db_);
    if (!keep_) {
      for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path_ + suffix);
    }
  }
  const std::string& error() const { return error_; }
  const std::string& where() const { return path_; }
  void keep() { keep_ = true; }

  bool Create(int count) {
    for (int i = 0; i < count; i += kPerCommit) {
      if (!exec("BEGIN")) return false;
      for (int j = i; j < i + kPerCommit && j < count; ++j) {
        if (!Insert(MakeItem(j))) return false;
      }
      if (!exec("COMMIT")) return false;
    }
    return true;
  }
  bool ById(int i) {
    const ItemRec want = MakeItem(i);
    sqlite3_bind_int(byId_, 1, want.xItemId.nodeId);
    sqlite3_bind_int(byId_, 2, want.xItemId.itemId);
    return Found(byId_, want);
  }
  bool ByName(int i) {
    const ItemRec want = MakeItem(i);
    const X400Name& n = want.x400Name;
    const char* parts[] = {n.surname, n.givenName, n.initials, n.generation};
    for (int p = 0; p < 4; ++p) sqlite3_bind_text(byName_, p + 1, parts[p], -1, SQLITE_STATIC);
    return Found(byName_, want);
  }

 private:
  void PrepareAll() {
    prepare(
        "INSERT INTO item VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18,"
        " ?19, ?20, ?21, ?22)",
        &insert_);
    prepare("INSERT INTO itemname VALUES(?1, ?2, ?3, ?4, last_insert_rowid())", &insertName_);
    prepare("SELECT record FROM item WHERE node = ?1 AND item = ?2", &byId_);
    prepare(
        "SELECT i.record FROM itemname n JOIN item i ON i.rowid = n.itemrow WHERE n.surname = ?1 AND n.given = ?2"
        " AND n.initials = ?3 AND n.generation = ?4 LIMIT 1",
        &byName_);
  }
  bool Insert(const ItemRec& r) {
    sqlite3_stmt* s = insert_;
    int c = 1;
    for (int v :
         {static_cast<int>(r.xItemId.nodeId), static_cast<int>(r.xItemId.itemId), static_cast<int>(r.classId.id),
          static_cast<int>(r.classId.nodeId), static_cast<int>(r.itemType)}) {
      sqlite3_bind_int(s, c++, v);
    }
    const X400Name& n = r.x400Name;
    const X400Address& a = r.x400Address;
    for (const char* t : {n.surname, n.givenName, n.initials, n.generation, a.ou1, a.ou2, a.ou3, a.ou4, a.org,
                          a.country, a.admd, a.prmd, r.g_478.resourceName, r.g_478.resourceNumber}) {
      sqlite3_bind_text(s, c++, t, -1, SQLITE_STATIC);
    }
    sqlite3_bind_int64(s, c++, r.personalDirectory.id);
    sqlite3_bind_int(s, c++, r.personalDirectory.nodeId);
    sqlite3_bind_blob(s, c, &r, sizeof r, SQLITE_STATIC);
    if (!Done(s)) return false;
    for (int p = 0; p < 4; ++p) {
      const char* parts[] = {n.surname, n.givenName, n.initials, n.generation};
      sqlite3_bind_text(insertName_, p + 1, parts[p], -1, SQLITE_STATIC);
    }
    return Done(insertName_);
  }
  static bool Found(sqlite3_stmt* s, const ItemRec& want) {
    bool ok = sqlite3_step(s) == SQLITE_ROW && sqlite3_column_bytes(s, 0) == static_cast<int>(sizeof(ItemRec));
    if (ok) {
      ItemRec r{};
      std::memcpy(&r, sqlite3_column_blob(s, 0), sizeof r);
      ok = r.xItemId.itemId == want.xItemId.itemId;
    }
    sqlite3_reset(s);
    return ok;
  }
  static bool Done(sqlite3_stmt* s) {
    const bool ok = sqlite3_step(s) == SQLITE_DONE;
    sqlite3_reset(s);
    return ok;
  }
  bool exec(const char* sql) {
    char* msg = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &msg) == SQLITE_OK) return true;
    if (error_.empty()) error_ = std::string(sql) + ": " + (msg ? msg : "?");
    sqlite3_free(msg);
    return false;
  }
  void prepare(const char* sql, sqlite3_stmt** out) {
    if (sqlite3_prepare_v2(db_, sql, -1, out, nullptr) != SQLITE_OK && error_.empty()) error_ = sql;
  }

  std::string path_;
  bool keep_;
  sqlite3* db_ = nullptr;
  sqlite3_stmt* insert_ = nullptr;
  sqlite3_stmt* insertName_ = nullptr;
  sqlite3_stmt* byId_ = nullptr;
  sqlite3_stmt* byName_ = nullptr;
  std::string error_;
};

// ---------------------------------------------------------------- cases

template <typename Store>
void BM_Create(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto store = std::make_unique<Store>();
    if (!store->error().empty()) {
      state.SkipWithError(store->error().c_str());
      return;
    }
    state.ResumeTiming();
    if (!store->Create(kItems)) {
      state.SkipWithError("create failed");
      return;
    }
    state.PauseTiming();
    store.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kItems);
}

// Where the store of 10^5 items of each kind lives: filled by the first
// look-up run, then opened afresh by every run, so that each run starts from
// the same cold cache.
template <typename Store>
std::string& FilledAt() {
  static std::string at;
  return at;
}

template <typename Store>
std::unique_ptr<Store> OpenFilled() {
  std::string& at = FilledAt<Store>();
  if (at.empty()) {
    auto store = std::make_unique<Store>();
    if (!store->error().empty() || !store->Create(kItems)) return nullptr;
    store->keep();
    at = store->where();
  }
  return std::make_unique<Store>(at);
}

template <typename Store, bool kByName>
void BM_Lookup(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    std::unique_ptr<Store> store = OpenFilled<Store>();
    if (!store || !store->error().empty()) {
      state.SkipWithError("cannot fill or open the store");
      return;
    }
    state.ResumeTiming();
    for (int i = 0; i < kItems; ++i) {
      if (!(kByName ? store->ByName(i) : store->ById(i))) {
        state.SkipWithError("look-up failed");
        return;
      }
    }
    state.PauseTiming();
    store.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kItems);
}

BENCHMARK_TEMPLATE(BM_Create, Layer)->Name("LayerCreate")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_TEMPLATE(BM_Create, Sqlite)->Name("SqliteCreate")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_TEMPLATE(BM_Lookup, Layer, false)->Name("LayerById")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_TEMPLATE(BM_Lookup, Sqlite, false)->Name("SqliteById")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_TEMPLATE(BM_Lookup, Layer, true)->Name("LayerByName")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_TEMPLATE(BM_Lookup, Sqlite, true)->Name("SqliteByName")->Unit(benchmark::kMillisecond)->Iterations(1);

constexpr const char* kUsage =
    "kal_bench_caldb: the calendar database layer against SQLite (WAL, synchronous=FULL) on 10^5 items:\n"
    "durable creation, look-ups by XItemId and by X.400 name.\n"
    "\n"
    "  --quick   a short run: one repetition of each case\n"
    "  --help    this text\n"
    "\n"
    "Files live under $TMPDIR (else /tmp), which must be a disk.\n";

}  // namespace

int main(int argc, char** argv) {
  if (kalbench::AnswerHelp(argc, argv, kUsage)) return 0;
  const bool quick = kalbench::TakeFlag(&argc, argv, "--quick");
  kaltest::ScratchInstall install;
  g_install = &install;
  std::vector<char*> args = kalbench::with_default_flags(argc, argv, quick);
  int n = static_cast<int>(args.size()) - 1;
  benchmark::Initialize(&n, args.data());
  std::printf("caldb bench: %s; load average %s at the start\n",
              kalbench::StorageNote(kalbench::ScratchBase()).c_str(), kalbench::LoadAverage().c_str());
  kalbench::RatioReporter reporter(1e6);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf(
      "\nlayer / SQLite (WAL, synchronous=FULL), median time per item of 10^5; load average %s at the end:\n",
      kalbench::LoadAverage().c_str());
  kalbench::SummaryHeader("layer", "SQLite");
  const struct {
    const char* what;
    const char* layer;
    const char* sqlite;
  } rows[] = {
      {"create, 1000 per commit", "LayerCreate", "SqliteCreate"},
      {"look-up by XItemId", "LayerById", "SqliteById"},
      {"look-up by X.400 name", "LayerByName", "SqliteByName"},
  };
  for (const auto& r : rows)
    kalbench::SummaryRow(r.what, reporter.median(r.layer), reporter.median(r.sqlite), 1, "us");
  std::printf("(ratio: the layer's time over SQLite's; above 1 the layer is slower)\n");
  benchmark::Shutdown();
  return 0;
}
