// Result sets and streams of the calendar database layer against SQLite.
//
// Sets: 10^4 items of a node selected into a result set and read back in
// pages of 100 records, on the session's result-set database and on the
// index-file store, against a SQLite temporary table of the same keys
// (node id, item id) whose pages join back to the item table.
// Streams: writing (one transaction) and reading back a stream of 1 KiB,
// 64 KiB and 1 MiB, against a SQLite blob of the same size in a WAL database
// with synchronous=FULL, the engine's commit being synced as well.
// Every case runs 5 times, the runs of all cases shuffled together; prints
// the ratios (layer time / SQLite time) of the medians, every case with its
// row. Files live under $TMPDIR (else /tmp), which must be a disk for the
// streams' durable figures; the path and its file system are printed.
// --help lists the flags; --quick is a short run.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_env.h"
#include "bench_report.h"
#include "caldb/sessions.h"
#include "caldb/streams.h"
#include "resultsets_internal.h"
#include "setkeys.h"
#include "kaltest/scratch.h"
#include "pl/paths.h"
#include "recorddb/db.h"
#include "recorddb/records.h"
#include "recorddb/transactions.h"
#include "schema/kalvor.h"
#include "schema/records.h"
#include "resultsets_internal.h"
#include "setkeys.h"

namespace {

// Times two parts of a calendar database layer against SQLite doing matching work: selecting,
// paging and deleting a set of 10001 items, and writing, reading back and deleting streams. main
// makes a scratch installation, fills one node in it and then runs the registered cases. Each
// layer case opens its own Session on that node, and each SQLite case its own connection to a file
// in the same installation. The node must be filled and closed before the first Session, which
// opens its files and may copy its set database.
constexpr std::uint16_t kNode = 7;
constexpr int kItems = 10000;
// BM_SetSqlite repeats this 100 as a literal LIMIT and stops on a page shorter than kPage, so the
// two must change together: a LIMIT below kPage would end the reading after the first page.
constexpr std::uint32_t kPage = 100;
const kalvor::XItemId kSysop{1, kNode};
// Every file of both databases stays open, as in an engine session.
constexpr std::int32_t kOpenFiles = 128;
// A page cache that holds the selection, as an engine session is given.
constexpr std::int32_t kCachePages = 2000;

// Guards the timed loops as well as the setup, so a run that fails or comes up short ends the
// process with status 1 and gives no figure. As a plain function it evaluates the calls passed to
// it in every build type, unlike an assert.
void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "setting up: %s failed\n", what);
    std::exit(1);
  }
}

// Scatters the item numbers in no sorted order: 0 gives 256, 1 gives 8175 and 8 gives 3608 (63352
// mod 60000 is 3352). 7919 shares no factor with 60000, so the numbers are distinct for i below
// 60000, and the largest possible, 60255, fits 16 bits. None is below 256, so none meets the
// system operator's item 1.
std::uint16_t item_of(int i) { return static_cast<std::uint16_t>(256 + (i * 7919) % 60000); }

// ------------------------------------------------------------------ the node

kaltest::ScratchInstall* g_inst = nullptr;

// Builds the node with kalvor as database 0 and kaltmp as database 1, the order in which d_open
// names them. All records go in under one transaction, and the task is closed at the end so that
// sessions find finished files. g_inst must already be set.
void make_node() {
  std::filesystem::create_directories(g_inst->drive() + "/node/tmp");
  std::filesystem::copy_file(std::string(KAL_SCHEMA_BUILD_DIR) + "/kalvor.dbd",
                             g_inst->drive() + "/node/kalvor.dbd");
  std::filesystem::copy_file(std::string(KAL_SCHEMA_BUILD_DIR) + "/kaltmp.dbd",
                             g_inst->drive() + "/node/tmp/kaltmp.dbd");
  TASK_HANDLE t{};
  check(dt_opentask(&t) == 0, "dt_opentask");
  check(d_dbtaf("\\node\\", &t) == 0 && d_dblog("\\node\\", &t) == 0, "paths");
  check(d_setfiles(kOpenFiles, &t) == 0 && d_setpages(kCachePages, kCachePages, &t) == 0, "cache");
  check(d_open("\\node\\kalvor;\\node\\tmp\\kaltmp", "o", &t) == 0, "d_open");
  check(d_initialize(&t, 0) == 0 && d_initialize(&t, 1) == 0, "d_initialize");
  check(d_trbegin("MakeNode", &t) == 0, "d_trbegin");
  const std::uint32_t first = 1024;
  // d_connect works on the record d_fillnew has just made current, so each pair must stay together
  // in this order.
  check(d_fillnew(kalvor::NEXTSTREAMREC, &first, &t, 0) == 0 && d_connect(kalvor::STREAMBIN, &t, 0) == 0, "bin");
  check(d_fillnew(kaltmp::NEXTSETREC, &first, &t, 1) == 0 && d_connect(kaltmp::SETBIN, &t, 1) == 0, "set bin");
  kalvor::ItemRec item{};
  item.xItemId = kSysop;
  check(d_fillnew(kalvor::ITEMREC, &item, &t, 0) == 0, "sysop");
  // With the system operator's record above, the node holds kItems + 1 = 10001 items, the count
  // the set cases check.
  for (int i = 0; i < kItems; ++i) {
    item.xItemId = {item_of(i), kNode};
    check(d_fillnew(kalvor::ITEMREC, &item, &t, 0) == 0, "item");
  }
  check(d_trend(&t) == 0, "d_trend");
  check(d_close(&t) == 0 && dt_closetask(&t) == 0, "d_close");
}

// One session: its sets in its copy of the result-set database or in an
// index file.
struct Session {
  // ctx points at this member, so a Session must stay where it was built: a copy's context would
  // still point at the original's task.
  TASK_HANDLE task{};
  SessionContext ctx;
  // Both kinds of store use the same directory under the node's tmp, so only one Session may live
  // at a time. The cases keep to that by building one and destroying it on return.
  explicit Session(bool ndx) {
    check(dt_opentask(&task) == 0, "dt_opentask");
    check(d_dbtaf("\\node\\", &task) == 0 && d_dblog("\\node\\", &task) == 0, "paths");
    check(d_setfiles(kOpenFiles, &task) == 0 && d_setpages(kCachePages, kCachePages, &task) == 0, "cache");
    ctx.task = &task;
    ctx.nodeDb = 0;
    ctx.nodeId = kNode;
    if (ndx) {
      std::filesystem::create_directories(pl::native_path("\\node\\tmp\\1"));
      ResultSetsOpen(ctx, true, false, IndexSetOptions{}, "\\node\\tmp\\1", "kaltmp.ndx");
      check(ctx.sets.ndx != nullptr, "IndexSetCreate");
      check(d_open("\\node\\kalvor", "o", &task) == 0, "d_open");
    } else {
      // The copy must exist before d_open, which opens it as database 1, the number then given to
      // ResultSetDbAttach. Its source is the kaltmp that make_node initialised and closed.
      check(ResultSetDbCopy("\\node\\tmp", "\\node\\tmp\\1") == 0, "ResultSetDbCopy");
      check(d_open("\\node\\kalvor;\\node\\tmp\\1\\kaltmp", "o", &task) == 0, "d_open");
      check(ResultSetDbAttach(ctx, 1) == 0, "ResultSetDbAttach");
    }
    ctx.baseOpen = true;  // as a base open leaves a session: the set calls ask for it
  }
  // The sets are closed first, while the task and its databases are still open, and the files go
  // only after d_close. Both stores are cleaned up whichever was used, as removing an absent index
  // file is no error.
  ~Session() {
    ResultSetsClose(ctx);
    (void)d_close(&task);  // nothing to tell a benchmark's end
    (void)dt_closetask(&task);
    std::filesystem::remove(pl::native_path("\\node\\tmp\\1\\kaltmp.ndx"));
    ResultSetDbRemove("\\node\\tmp\\1");
  }
};

// Selects every item into a set, reads it in pages, deletes it: the records read.
std::uint32_t select_and_page(Session& s) {
  SessionContext& ctx = s.ctx;
  // The whole selection is one set operation. Each step runs only while st is 0, so the first
  // failure is what db_SetOpEnd receives.
  check(db_SetOpBegin(ctx, -1, "ItemSelect") == 0, "db_SetOpBegin");
  kaltmp::SetRec d{};
  MV_Status st = SetCreate(ctx, SETCLASS_ITEM, &d);
  if (st == 0) st = SetMakeCurrent(ctx, d.setId, nullptr);
  // Any status but 0 from the key calls ends the walk, so a walk that stops early shows up in the
  // callers' check of the record count.
  for (DB_STATUS k = d_keyfrst(kalvor::ITEMREC_itemKey, ctx.task, 0); st == 0 && k == 0;
       k = d_keynext(kalvor::ITEMREC_itemKey, ctx.task, 0)) {
    kalvor::XItemId id{};
    check(d_crread(kalvor::ITEMREC_xItemId, &id, ctx.task, 0) == 0, "d_crread");
    st = SetSelectMemberToCurrent(ctx, &id);
  }
  check(db_SetOpEnd(ctx, -1, st, false) == 0, "selection");
  std::uint32_t read = 0;
  std::vector<std::byte> records;
  // The first request is of type 1 and the later ones of type 2, which carry on from the page
  // before. Each page is an operation of its own, and the loop stops on ended, not on a short
  // count.
  for (std::uint32_t type = 1;; type = 2) {
    records.clear();
    std::uint32_t count = 0;
    bool ended = false;
    check(db_SetOpBegin(ctx, -1, "ItemEnum") == 0, "db_SetOpBegin");
    st = SetEnumPage(ctx, SETCLASS_ITEM, type, d.setId, kPage, records, &count, &ended);
    check(db_SetOpEnd(ctx, -1, st, false) == 0, "page");
    read += count;
    if (ended) break;
  }
  // Deleting the set is part of the timed work, as the DELETE FROM selection is on the SQLite
  // side.
  check(db_SetDeleteById(ctx, 0, d.setId) == 0, "db_SetDeleteById");
  return read;
}

// The Session is built before the loop, so copying and opening the databases is not timed.
void BM_SetDatabase(benchmark::State& state) {
  Session s(false);
  for (auto _ : state) check(select_and_page(s) == kItems + 1, "all records");
  state.SetItemsProcessed(state.iterations() * (kItems + 1));
}

void BM_SetIndexFile(benchmark::State& state) {
  Session s(true);
  for (auto _ : state) check(select_and_page(s) == kItems + 1, "all records");
  state.SetItemsProcessed(state.iterations() * (kItems + 1));
}

// -------------------------------------------------------------------- SQLite

struct Sqlite {
  sqlite3* db = nullptr;
  explicit Sqlite(const std::string& path) {
    check(sqlite3_open(path.c_str(), &db) == SQLITE_OK, "sqlite3_open");
    exec("PRAGMA journal_mode=WAL");
    exec("PRAGMA synchronous=FULL");
  }
  // Statements must be finalized before this runs: sqlite3_close answers SQLITE_BUSY and leaves
  // the connection open while one remains.
  ~Sqlite() { sqlite3_close(db); }
  void exec(const char* sql) { check(sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK, sql); }
  sqlite3_stmt* prepare(const char* sql) {
    sqlite3_stmt* s = nullptr;
    check(sqlite3_prepare_v2(db, sql, -1, &s, nullptr) == SQLITE_OK, sql);
    return s;
  }
};

std::string g_sqlite_dir;

void BM_SetSqlite(benchmark::State& state) {
  Sqlite q(g_sqlite_dir + "/items.db");
  // The library may call this function several times in one process while the file stays, so the
  // table can already exist with rows in it. The temporary table further down belongs to the
  // connection and starts empty on each call.
  q.exec("CREATE TABLE IF NOT EXISTS items(node INTEGER, item INTEGER, data BLOB, PRIMARY KEY(node, item))");
  q.exec("DELETE FROM items");
  q.exec("BEGIN");
  sqlite3_stmt* ins = q.prepare("INSERT INTO items VALUES(?, ?, ?)");
  const std::vector<std::byte> blob(sizeof(kalvor::ItemRec));
  // Starts at -1 to add the system operator's item 1, which makes the same 10001 rows as in the
  // node.
  for (int i = -1; i < kItems; ++i) {
    sqlite3_bind_int(ins, 1, kNode);
    sqlite3_bind_int(ins, 2, i < 0 ? 1 : item_of(i));
    sqlite3_bind_blob(ins, 3, blob.data(), static_cast<int>(blob.size()), SQLITE_STATIC);
    check(sqlite3_step(ins) == SQLITE_DONE, "insert");
    sqlite3_reset(ins);
  }
  sqlite3_finalize(ins);
  q.exec("COMMIT");
  q.exec("CREATE TEMP TABLE IF NOT EXISTS selection(node INTEGER, item INTEGER, PRIMARY KEY(node, item))");
  // Pages by key: the row comparison resumes just after the last (node, item) read, so later pages
  // do not step over earlier rows again as an OFFSET would.
  sqlite3_stmt* page = q.prepare(
      "SELECT s.node, s.item, i.data FROM selection s JOIN items i ON i.node = s.node AND i.item = s.item "
      "WHERE (s.node, s.item) > (?, ?) ORDER BY s.node, s.item LIMIT 100");
  for (auto _ : state) {
    q.exec("BEGIN");
    q.exec("INSERT INTO selection SELECT node, item FROM items");
    q.exec("COMMIT");
    // The pair -1, -1 sorts before every key, so the first page begins at the first row.
    int node = -1, item = -1, read = 0;
    std::vector<std::byte> records;
    while (true) {
      records.clear();
      sqlite3_bind_int(page, 1, node);
      sqlite3_bind_int(page, 2, item);
      int n = 0;
      while (sqlite3_step(page) == SQLITE_ROW) {
        node = sqlite3_column_int(page, 0);
        item = sqlite3_column_int(page, 1);
        // The pointer is valid only until the next step or reset, so the bytes are copied out at
        // once.
        const auto* b = static_cast<const std::byte*>(sqlite3_column_blob(page, 2));
        records.insert(records.end(), b, b + sqlite3_column_bytes(page, 2));
        ++n;
      }
      // The statement must be reset before the next page's keys can be bound.
      sqlite3_reset(page);
      read += n;
      // 10001 rows make 100 full pages and one of a single row, which ends the loop. With an exact
      // multiple of 100 an empty page would end it.
      if (n < static_cast<int>(kPage)) break;
    }
    check(read == kItems + 1, "all rows");
    q.exec("DELETE FROM selection");
  }
  sqlite3_finalize(page);
  state.SetItemsProcessed(state.iterations() * (kItems + 1));
}

// ------------------------------------------------------------------- streams

void BM_StreamWriteRead(benchmark::State& state) {
  const auto size = static_cast<std::uint32_t>(state.range(0));
  Session s(true);
  const std::vector<std::byte> data(size, std::byte{0x5A});
  std::vector<std::byte> back(65536);
  for (auto _ : state) {
    std::uint32_t id = 0;
    check(LockStreamCreate(s.ctx, kSysop, kSysop, 0, data, 0, &id) == 0, "LockStreamCreate");
    // Moves on by what each call says it returned, at most the 64 KiB that back holds, so a stream
    // of 1 MiB takes at least 16 calls.
    for (std::uint32_t offset = 0; offset < size;) {
      std::uint32_t got = 0, left = 0;
      check(LockStreamGet(s.ctx, kSysop, id, offset, back, &got, &left) == 0, "LockStreamGet");
      offset += got;
    }
    check(LockStreamDelete(s.ctx, kSysop, id) == 0, "LockStreamDelete");
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_BlobWriteRead(benchmark::State& state) {
  const auto size = static_cast<int>(state.range(0));
  Sqlite q(g_sqlite_dir + "/blobs.db");
  q.exec("CREATE TABLE IF NOT EXISTS streams(id INTEGER PRIMARY KEY, data BLOB)");
  const std::vector<std::byte> data(static_cast<std::size_t>(size), std::byte{0x5A});
  std::vector<std::byte> back(65536);
  sqlite3_stmt* ins = q.prepare("INSERT INTO streams(id, data) VALUES(1, ?)");
  sqlite3_stmt* del = q.prepare("DELETE FROM streams WHERE id = 1");
  for (auto _ : state) {
    // No BEGIN is issued, so the insert and the delete each commit on their own. The id is always
    // 1, so the row must be deleted before the next iteration can insert.
    sqlite3_bind_blob(ins, 1, data.data(), size, SQLITE_STATIC);
    check(sqlite3_step(ins) == SQLITE_DONE, "insert");
    sqlite3_reset(ins);
    sqlite3_blob* blob = nullptr;
    check(sqlite3_blob_open(q.db, "main", "streams", "data", 1, 0, &blob) == SQLITE_OK, "sqlite3_blob_open");
    for (int offset = 0; offset < size;) {
      // sqlite3_blob_read fails when asked for bytes past the end, so the last read is cut to what
      // is left.
      const int n = std::min(size - offset, 65536);
      check(sqlite3_blob_read(blob, back.data(), n, offset) == SQLITE_OK, "sqlite3_blob_read");
      offset += n;
    }
    sqlite3_blob_close(blob);
    check(sqlite3_step(del) == SQLITE_DONE, "delete");
    sqlite3_reset(del);
  }
  sqlite3_finalize(ins);
  sqlite3_finalize(del);
  state.SetItemsProcessed(state.iterations());
}

// Every case beside its peer; quick: one repetition.
void Register(bool quick) {
  const int repetitions = quick ? 1 : 5;
  benchmark::RegisterBenchmark("BM_SetDatabase", BM_SetDatabase)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->Repetitions(repetitions);
  benchmark::RegisterBenchmark("BM_SetIndexFile", BM_SetIndexFile)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->Repetitions(repetitions);
  benchmark::RegisterBenchmark("BM_SetSqlite", BM_SetSqlite)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->Repetitions(repetitions);
  for (const char* name : {"BM_StreamWriteRead", "BM_BlobWriteRead"}) {
    // The character after "BM_" picks the function: S for the stream case, B for the blob case.
    benchmark::RegisterBenchmark(name, name[3] == 'S' ? BM_StreamWriteRead : BM_BlobWriteRead)
        ->Arg(1024)
        ->Arg(65536)
        ->Arg(1048576)
        ->UseRealTime()
        ->Repetitions(repetitions);
  }
}

constexpr const char* kUsage =
    "kal_bench_rsets: result sets (on the session's set database and on the index-file store) and streams\n"
    "of the calendar database layer against SQLite (a temporary table; blobs in WAL, synchronous=FULL).\n"
    "\n"
    "  --quick   a short run: one short repetition of each case\n"
    "  --help    this text\n"
    "\n"
    "Files live under $TMPDIR (else /tmp), which must be a disk.\n";

}  // namespace

int main(int argc, char** argv) {
  if (kalbench::AnswerHelp(argc, argv, kUsage)) return 0;
  const bool quick = kalbench::TakeFlag(&argc, argv, "--quick");
  kaltest::ScratchInstall inst;
  // Set before make_node, which finds the drive through it.
  g_inst = &inst;
  g_sqlite_dir = inst.root();
  make_node();

  std::vector<char*> args = kalbench::with_default_flags(argc, argv, quick);
  int n = static_cast<int>(args.size()) - 1;
  benchmark::Initialize(&n, args.data());
  Register(quick);
  std::printf("rsets bench: %s; load average %s at the start\n",
              kalbench::StorageNote(kalbench::ScratchBase()).c_str(), kalbench::LoadAverage().c_str());
  kalbench::RatioReporter reporter(1e6);
  benchmark::RunSpecifiedBenchmarks(&reporter);

  std::printf("\nlayer / SQLite, median time per record (sets) or per stream; load average %s at the end:\n",
              kalbench::LoadAverage().c_str());
  kalbench::SummaryHeader("layer", "SQLite");
  // One SQLite median serves both stores. The names looked up here lack the "BM_" of the
  // registration, and the stream rows add the size after a slash, so a size changed in Register
  // must change here too.
  const double sq = reporter.median("SetSqlite");
  for (const char* store : {"SetDatabase", "SetIndexFile"})
    kalbench::SummaryRow(store, reporter.median(store), sq, 1, "us");
  for (const char* bytes : {"1024", "65536", "1048576"}) {
    kalbench::SummaryRow(std::string("stream of ") + bytes + " B",
                         reporter.median(std::string("StreamWriteRead/") + bytes),
                         reporter.median(std::string("BlobWriteRead/") + bytes), 1, "us");
  }
  std::printf("(ratio: the layer's time over SQLite's; above 1 the layer is slower)\n");
  // Cleared while inst still exists, so the pointer does not outlive it.
  g_inst = nullptr;
  benchmark::Shutdown();
  return 0;
}
