// Item selections of the calendar database layer against SQLite, on a node
// of 10^4 and of 10^5 users: what a client pays for a search, i.e. the
// selection into a result set, reading it back in pages of 100 records
// (db_ItemEnum) and deleting the set, for
//   - an exact X.400 surname ("S=<surname>", 10 users bear each surname),
//   - a wildcard prefix ("S=Sm*", a twentieth of the users) bounded to 100,
//   - a group of 100 members (db_ItemSelectByGroupId).
// The result sizes are the same at both node sizes, so the growth from 10^4
// to 10^5 shows what the node's size alone costs. The layer's selections are
// also measured alone (the set deleted unread), to tell the walk from the
// reading of the pages.
//
// The node is a real one made from the built template; its users are written
// through the layer (ItemMakeNew, so every key of the item record is kept),
// half of them local and half copies of a remote node's, 1000 per commit; the
// groups (one per 100 users, members spread over the id range) and their
// member records 100 groups per commit. SQLite holds the same users in a
// table "item" with the searched fields as columns (texts without case, as
// the node compares them) and the record as a blob, indexed as its users
// would: unique (node, item), (surname, given, initials, generation), given
// name, organisation; "grp" for the groups and "member" with an index by
// group. WAL mode, synchronous=FULL; the queries are the ones a user would
// write (the prefix as a range of the name index, in its order, LIMIT;
// LIKE with a bound pattern would be prepared anew at every binding), and
// their plans are printed. SQLite's rows are copied into records as the
// layer's pages are. Both caches are 8 MiB; the node is opened in one-user
// mode (no lock manager), as by the layer's other benches.
//
// Building a node of 10^5 takes a while, so both stores of each size are
// kept under $TMPDIR/kal-itemselect and reused while the built template and
// the data's version are unchanged (--rebuild makes them anew). Every case
// runs 5 times with all runs shuffled together (bench_report.h); the summary
// gives the medians of the time per query, the ratio and the scaling. The
// time is the process's CPU time: both stores are in the system's file cache
// after the first run and a query waits on no disk (its set is not synced),
// so on a quiet machine that is its latency, while on a shared one the wall
// clock also counts the other processes' turns.
//
// Run: cmake -S . -B build-bench -G Ninja -DKAL_BUILD_BENCH=ON &&
//      ninja -C build-bench kal_bench_itemselect && build-bench/bench/kal_bench_itemselect
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <type_traits>
#include <vector>

#include "base/mv_list.h"
#include "bench_env.h"
#include "bench_report.h"
#include "caldb/context.h"
#include "caldb/groups.h"
#include "caldb/items.h"
#include "recaccess.h"
#include "recclear.h"
#include "caldb/sessions.h"
#include "caldb/transactions.h"
#include "kaltest/scratch.h"
#include "pl/paths.h"
#include "recorddb/records.h"
#include "schema/kalvor.h"
#include "schema/nodeinit.h"
#include "schema/records.h"
#include "schema/testnode.h"
#include "resultsets_internal.h"

namespace {

using namespace kalvor;

constexpr std::uint16_t kNode = 7;
constexpr std::uint16_t kRemote = 9;
constexpr int kSizes[] = {10000, 100000};
constexpr int kPerSurname = 10;
constexpr int kPerGroup = 100;
constexpr std::uint32_t kFirstGroup = kFirstClientGroupId;
constexpr int kPerCommit = 1000;
constexpr int kGroupsPerCommit = 100;
constexpr std::uint32_t kPage = 100;
constexpr std::uint32_t kPrefixCount = 100;
// The surname family and group searched for: present at both sizes.
constexpr int kWantedFamily = 123;
constexpr int kWantedGroup = 42;
// Changes whenever the generated users or groups do, so that a kept store
// made from other data is not measured.
constexpr const char* kDataVersion = "users v2";

constexpr const char* kStems[] = {"Smith",  "Jones",   "Brown",   "Taylor", "Wilson", "Davies",   "Evans",
                                  "Thomas", "Johnson", "Roberts", "Walker", "Wright", "Robinson", "Thompson",
                                  "White",  "Hughes",  "Edwards", "Green",  "Hall",   "Wood"};
constexpr int kStemCount = sizeof kStems / sizeof kStems[0];
constexpr const char* kGiven[] = {"Anne", "Bob",  "Carl", "Dora", "Emil", "Fay",  "Gus",  "Hana",
                                  "Ivo",  "Jana", "Karl", "Lena", "Mats", "Nina", "Otto", "Pia"};
constexpr int kGivenCount = sizeof kGiven / sizeof kGiven[0];

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "setting up: %s failed\n", what);
    std::exit(1);
  }
}

// ------------------------------------------------------------------ the users

// The surname of a family: its stem and three letters, so that a family of
// the stem "Smith" starts with "Sm" and no other does.
std::string Surname(int family) {
  std::string s = kStems[family % kStemCount];
  int rest = family / kStemCount;
  for (int i = 0; i < 3; ++i, rest /= 26) s.push_back(static_cast<char>('a' + rest % 26));
  return s;
}

// User i of a node of n: the first half local, the second a remote node's.
// Families and groups are dealt out over a permutation of the users, so that
// neither sits together in id order.
struct User {
  XItemId id;
  int family;
  int group;
};
User UserOf(int i, int n) {
  const int shuffled = static_cast<int>((static_cast<std::int64_t>(i) * 7919) % n);
  const bool local = i < n / 2;
  const int ordinal = local ? i : i - n / 2;
  return {{static_cast<std::uint16_t>(256 + ordinal), local ? kNode : kRemote},
          shuffled / kPerSurname,
          i % (n / kPerGroup)};
}

ItemRec MakeUser(int i, int n) {
  const User u = UserOf(i, n);
  ItemRec r{};
  ItemRecordClear(r, 2);
  r.xItemId = u.id;
  r.itemType = ITEM_USER;
  std::snprintf(r.x400Name.surname, sizeof r.x400Name.surname, "%s", Surname(u.family).c_str());
  std::snprintf(r.x400Name.givenName, sizeof r.x400Name.givenName, "%s", kGiven[i % kGivenCount]);
  std::snprintf(r.x400Name.initials, sizeof r.x400Name.initials, "%c", 'A' + i % 26);
  std::snprintf(r.x400Address.org, sizeof r.x400Address.org, "Organisation %d", i % 13);
  std::snprintf(r.x400Address.country, sizeof r.x400Address.country, "DE");
  r.dayStart = 480;
  r.dayEnd = 1140;
  return r;
}

// The owner of every group and the acting item of the searches.
XItemId Owner() { return {256, kNode}; }

// ------------------------------------------------------------------ the cache

// Where the stores of every size are kept: a drive of its own (template and
// nodes) and the SQLite files beside it.
std::string CacheDir() { return kalbench::ScratchBase() + "/kal-itemselect"; }
std::string NodeName(int n) { return n == 10000 ? "U4" : "U5"; }
std::string NodeDir(int n) { return "/users/kalvor/db/nodes/" + NodeName(n); }
std::string SqlitePath(int n) { return CacheDir() + "/users-" + std::to_string(n) + ".db"; }
std::string MarkerPath(int n) { return CacheDir() + "/complete-" + std::to_string(n); }

// The kept stores serve while the template they were made from is the built
// one; otherwise the whole cache goes.
void CheckCache(bool rebuild) {
  namespace fs = std::filesystem;
  const std::string dbd = "/perm/kalvor.dbd";
  const std::string kept = CacheDir() + "/drive/users/kalvor/db/nodes/Zezeri" + dbd;
  if (rebuild || !fs::exists(kept) ||
      kaltest::ReadFile(kept) != kaltest::ReadFile(kaltest::NodeTemplateDir() + dbd)) {
    std::error_code ec;
    fs::remove_all(CacheDir(), ec);
  }
  fs::create_directories(CacheDir() + "/drive/users/kalvor/db/tmp");
  fs::create_directories(CacheDir() + "/drive/users/kalvor/db/nodes");
  if (!fs::exists(kept)) {
    std::error_code ec;
    fs::copy(kaltest::NodeTemplateDir(), CacheDir() + "/drive/users/kalvor/db/nodes/Zezeri",
             fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
    check(!ec, "copying the node template");
  }
}

bool Kept(int n) {
  return std::filesystem::exists(MarkerPath(n)) && kaltest::ReadFile(MarkerPath(n)) == kDataVersion;
}

// ------------------------------------------------------------------ the layer

// One session on the node of n users, acting as the groups' owner, its sets
// in the node's result-set database.
class Layer {
 public:
  // readPages false: each selection's set is deleted unread.
  explicit Layer(int n, bool readPages = true) : readPages_(readPages) {
    check(dt_opentask(&task_) == 0, "dt_opentask");
    check(d_setpages(256, 256, &task_) == 0, "d_setpages");  // 8 MiB of the largest pages
    check(kaltest::OpenNode(&task_, NodeDir(n), "o") == 0, "opening the node");
    ctx_.task = &task_;
    ctx_.baseOpen = true;
    ctx_.nodeDb = 0;
    ctx_.nodeId = kNode;
    ctx_.actingItem = ctx_.signedOnItem = Owner();
    check(ResultSetDbAttach(ctx_, 1) == 0, "ResultSetDbAttach");
  }
  ~Layer() {
    ResultSetsClose(ctx_);
    // The figures are taken; a close that fails changes none of them.
    (void)d_close(&task_);
    (void)dt_closetask(&task_);
  }
  Layer(const Layer&) = delete;
  Layer& operator=(const Layer&) = delete;

  // Fills a fresh node with n users and n / 100 groups.
  void Fill(int n) {
    check(db_TrBegin(ctx_, "ItemAllocate") == 0, "db_TrBegin");
    RemoteNodeRec node{};
    node.RN_NODEID = kRemote;
    node.RN_ACCESSMETHOD = 1;
    check(d_fillnew(REMOTENODEREC, &node, ctx_.task, ctx_.nodeDb) == 0, "remote node");
    check(db_TrEnd(ctx_) == 0, "db_TrEnd");
    for (int i = 0; i < n; i += kPerCommit) {
      check(db_TrBegin(ctx_, "ItemAllocate") == 0, "db_TrBegin");
      for (int j = i; j < i + kPerCommit && j < n; ++j)
        check(ItemMakeNew(ctx_, MakeUser(j, n)) == 0, "ItemMakeNew");
      check(db_TrEnd(ctx_) == 0, "db_TrEnd");
    }
    // The members of each group, gathered first: one pass over the users.
    const int groups = n / kPerGroup;
    std::vector<std::vector<XItemId>> members(static_cast<std::size_t>(groups));
    for (int i = 0; i < n; ++i) {
      const User u = UserOf(i, n);
      members[static_cast<std::size_t>(u.group)].push_back(u.id);
    }
    for (int g = 0; g < groups; g += kGroupsPerCommit) {
      check(db_TrBegin(ctx_, "GroupCreate") == 0, "db_TrBegin");
      for (int k = g; k < g + kGroupsPerCommit && k < groups; ++k) {
        GroupRec rec{};
        rec.xGroupId = {kFirstGroup + static_cast<std::uint32_t>(k), kNode, 0};
        rec.owner = Owner();
        rec.private_ = GROUP_PUBLIC;
        std::snprintf(rec.name, sizeof rec.name, "team %d", k);
        check(d_fillnew(GROUPREC, &rec, ctx_.task, ctx_.nodeDb) == 0, "group");
        check(d_setor(GROUPMEMBERSET, ctx_.task, ctx_.nodeDb) == 0, "d_setor");
        for (const XItemId& id : members[static_cast<std::size_t>(k)]) {
          MemberRec m{};
          m.member = id;
          m.groupId = rec.xGroupId.id;
          m.groupNode = kNode;
          check(d_fillnew(MEMBERREC, &m, ctx_.task, ctx_.nodeDb) == 0, "member");
          check(d_connect(GROUPMEMBERSET, ctx_.task, ctx_.nodeDb) == 0, "d_connect");
        }
      }
      check(db_TrEnd(ctx_) == 0, "db_TrEnd");
    }
  }

  // The surname search: the records it found, 0 on any failure.
  std::uint32_t ByX400(const char* text, std::uint32_t maxCount) {
    std::uint32_t setId = 0, count = 0;
    bool more = false;
    XItemId last{};
    if (db_ItemSelectByX400(ctx_, 0, text, 0, maxCount, 0, {}, &setId, &count, &more, &last) != 0) return 0;
    return ReadAndDrop(setId, count);
  }
  std::uint32_t ByGroup(std::uint32_t group) {
    std::uint32_t setId = 0, count = 0;
    if (db_ItemSelectByGroupId(ctx_, 0, {group, kNode, 0}, 0, 0, &setId, &count) != 0) return 0;
    return ReadAndDrop(setId, count);
  }

 private:
  // Reads the set in pages as a client does and deletes it; the records read
  // when they are as many as were selected.
  std::uint32_t ReadAndDrop(std::uint32_t setId, std::uint32_t selected) {
    std::uint32_t read = readPages_ ? 0 : selected;
    bool ok = true;
    for (std::uint32_t type = 1; ok && readPages_; type = 2) {
      MV_ListHandle list = nullptr;
      ok = MV_ListCreate(&list, sizeof(XItemId), sizeof(ItemRec), 0, nullptr, nullptr) == 0;
      std::uint32_t count = 0;
      bool ended = false;
      ok = ok && db_ItemEnum(ctx_, type, 0, setId, kPage, list, &count, &ended) == 0;
      read += count;
      (void)MV_ListDestroy(&list);  // a list that cannot be freed changes no figure
      if (ended || count == 0) break;
    }
    ok = db_SetDeleteById(ctx_, 0, setId) == 0 && ok;
    return ok && read == selected ? read : 0;
  }

  bool readPages_;
  TASK_HANDLE task_{};
  SessionContext ctx_;
};

// The selections alone: what the reading of the pages adds to them shows.
struct LayerSelectOnly : Layer {
  explicit LayerSelectOnly(int n) : Layer(n, false) {}
};

// -------------------------------------------------------------------- SQLite

class Sqlite {
 public:
  explicit Sqlite(int n) {
    check(sqlite3_open(SqlitePath(n).c_str(), &db_) == SQLITE_OK, "sqlite3_open");
    exec("PRAGMA journal_mode=WAL");
    exec("PRAGMA synchronous=FULL");
    exec("PRAGMA cache_size=-8192");
    exec(
        "CREATE TABLE IF NOT EXISTS item(node INTEGER NOT NULL, item INTEGER NOT NULL, itemtype INTEGER,"
        " surname TEXT COLLATE NOCASE, given TEXT COLLATE NOCASE, initials TEXT COLLATE NOCASE,"
        " generation TEXT COLLATE NOCASE, org TEXT COLLATE NOCASE, country TEXT COLLATE NOCASE, record BLOB)");
    exec("CREATE UNIQUE INDEX IF NOT EXISTS item_id ON item(node, item)");
    exec("CREATE INDEX IF NOT EXISTS item_name ON item(surname, given, initials, generation)");
    exec("CREATE INDEX IF NOT EXISTS item_given ON item(given)");
    exec("CREATE INDEX IF NOT EXISTS item_org ON item(org)");
    exec(
        "CREATE TABLE IF NOT EXISTS grp(id INTEGER NOT NULL, node INTEGER NOT NULL, ownernode INTEGER,"
        " owneritem INTEGER, private INTEGER, name TEXT, PRIMARY KEY(id, node))");
    exec(
        "CREATE TABLE IF NOT EXISTS member(groupid INTEGER NOT NULL, groupnode INTEGER NOT NULL,"
        " node INTEGER NOT NULL, item INTEGER NOT NULL)");
    exec("CREATE INDEX IF NOT EXISTS member_group ON member(groupid, groupnode)");
    byName_ = prepare(kByNameSql);
    byPrefix_ = prepare(kByPrefixSql);
    group_ = prepare(kGroupSql);
    members_ = prepare(kMembersSql);
  }
  ~Sqlite() {
    for (sqlite3_stmt* s : {byName_, byPrefix_, group_, members_}) sqlite3_finalize(s);
    sqlite3_close(db_);
  }
  Sqlite(const Sqlite&) = delete;
  Sqlite& operator=(const Sqlite&) = delete;

  void Fill(int n) {
    sqlite3_stmt* item = prepare("INSERT INTO item VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)");
    for (int i = 0; i < n; i += kPerCommit) {
      exec("BEGIN");
      for (int j = i; j < i + kPerCommit && j < n; ++j) {
        const ItemRec r = MakeUser(j, n);
        sqlite3_bind_int(item, 1, r.xItemId.nodeId);
        sqlite3_bind_int(item, 2, r.xItemId.itemId);
        sqlite3_bind_int(item, 3, r.itemType);
        int c = 4;
        for (const char* t : {r.x400Name.surname, r.x400Name.givenName, r.x400Name.initials, r.x400Name.generation,
                              r.x400Address.org, r.x400Address.country}) {
          sqlite3_bind_text(item, c++, t, -1, SQLITE_STATIC);
        }
        sqlite3_bind_blob(item, c, &r, sizeof r, SQLITE_STATIC);
        Done(item, "insert item");
      }
      exec("COMMIT");
    }
    sqlite3_finalize(item);
    sqlite3_stmt* grp = prepare("INSERT INTO grp VALUES(?1, ?2, ?3, ?4, ?5, ?6)");
    sqlite3_stmt* member = prepare("INSERT INTO member VALUES(?1, ?2, ?3, ?4)");
    exec("BEGIN");
    for (int g = 0; g < n / kPerGroup; ++g) {
      const std::string name = "team " + std::to_string(g);
      const int values[] = {static_cast<int>(kFirstGroup) + g, kNode, Owner().nodeId, Owner().itemId,
                            GROUP_PUBLIC};
      for (int c = 0; c < 5; ++c) sqlite3_bind_int(grp, c + 1, values[c]);
      sqlite3_bind_text(grp, 6, name.c_str(), -1, SQLITE_TRANSIENT);
      Done(grp, "insert group");
    }
    for (int i = 0; i < n; ++i) {
      const User u = UserOf(i, n);
      const int values[] = {static_cast<int>(kFirstGroup) + u.group, kNode, u.id.nodeId, u.id.itemId};
      for (int c = 0; c < 4; ++c) sqlite3_bind_int(member, c + 1, values[c]);
      Done(member, "insert member");
    }
    exec("COMMIT");
    sqlite3_finalize(grp);
    sqlite3_finalize(member);
  }

  // The plan SQLite chose for each query.
  void PrintPlans() {
    for (const char* sql : {kByNameSql, kByPrefixSql, kGroupSql, kMembersSql}) {
      sqlite3_stmt* s = prepare((std::string("EXPLAIN QUERY PLAN ") + sql).c_str());
      std::printf("  %s\n", sql);
      while (sqlite3_step(s) == SQLITE_ROW) {
        std::printf("    -> %s\n", reinterpret_cast<const char*>(sqlite3_column_text(s, 3)));
      }
      sqlite3_finalize(s);
    }
  }

  std::uint32_t ByName(const std::string& surname) {
    sqlite3_bind_text(byName_, 1, surname.c_str(), -1, SQLITE_TRANSIENT);
    return Rows(byName_);
  }
  // The names from the prefix up to the next prefix of its length: the
  // range form keeps the plan on the name index whatever the value bound.
  std::uint32_t ByPrefix(const std::string& prefix, std::uint32_t maxCount) {
    std::string end = prefix;
    ++end.back();
    sqlite3_bind_text(byPrefix_, 1, prefix.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(byPrefix_, 2, end.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(byPrefix_, 3, static_cast<int>(maxCount));
    return Rows(byPrefix_);
  }
  // The group's record decides whether the acting user may see it, as the
  // layer's check does; then its members' records.
  std::uint32_t ByGroup(std::uint32_t group, XItemId acting) {
    sqlite3_bind_int(group_, 1, static_cast<int>(group));
    sqlite3_bind_int(group_, 2, kNode);
    bool may = false;
    if (sqlite3_step(group_) == SQLITE_ROW) {
      may = sqlite3_column_int(group_, 2) == GROUP_PUBLIC ||
            (sqlite3_column_int(group_, 0) == acting.nodeId && sqlite3_column_int(group_, 1) == acting.itemId);
    }
    sqlite3_reset(group_);
    if (!may) return 0;
    sqlite3_bind_int(members_, 1, static_cast<int>(group));
    sqlite3_bind_int(members_, 2, kNode);
    return Rows(members_);
  }

 private:
  static constexpr const char* kByNameSql = "SELECT record FROM item WHERE surname = ?1";
  static constexpr const char* kByPrefixSql =
      "SELECT record FROM item WHERE surname >= ?1 AND surname < ?2 ORDER BY surname, given, initials, generation"
      " LIMIT ?3";
  static constexpr const char* kGroupSql =
      "SELECT ownernode, owneritem, private FROM grp WHERE id = ?1 AND node = ?2";
  static constexpr const char* kMembersSql =
      "SELECT i.record FROM member m JOIN item i ON i.node = m.node AND i.item = m.item"
      " WHERE m.groupid = ?1 AND m.groupnode = ?2";

  // Copies every row's record into a list of records, as the layer's pages
  // are; the rows read.
  std::uint32_t Rows(sqlite3_stmt* s) {
    rows_.clear();
    while (sqlite3_step(s) == SQLITE_ROW) {
      if (sqlite3_column_bytes(s, 0) != static_cast<int>(sizeof(ItemRec))) break;
      ItemRec r{};
      std::memcpy(&r, sqlite3_column_blob(s, 0), sizeof r);
      rows_.push_back(r);
    }
    sqlite3_reset(s);
    return static_cast<std::uint32_t>(rows_.size());
  }
  static void Done(sqlite3_stmt* s, const char* what) {
    check(sqlite3_step(s) == SQLITE_DONE, what);
    sqlite3_reset(s);
  }
  void exec(const char* sql) { check(sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK, sql); }
  sqlite3_stmt* prepare(const char* sql) {
    sqlite3_stmt* s = nullptr;
    check(sqlite3_prepare_v2(db_, sql, -1, &s, nullptr) == SQLITE_OK, sql);
    return s;
  }

  sqlite3* db_ = nullptr;
  sqlite3_stmt* byName_ = nullptr;
  sqlite3_stmt* byPrefix_ = nullptr;
  sqlite3_stmt* group_ = nullptr;
  sqlite3_stmt* members_ = nullptr;
  std::vector<ItemRec> rows_;
};

// Makes the stores of n users unless they are kept from an earlier run.
void Prepare(int n) {
  if (Kept(n)) return;
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::remove_all(pl::native_path(NodeDir(n)), ec);
  for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(SqlitePath(n) + suffix, ec);
  std::printf("making the stores of %d users under %s ...\n", n, CacheDir().c_str());
  std::fflush(stdout);
  KalNodeDb node;
  node.node_id = kNode;
  node.name = NodeName(n);
  KalNodeDbFailure failure;
  if (kal_init_node_db(node, &failure) != 0) {
    std::fprintf(stderr, "making the node: %s (%d)\n", failure.step.c_str(), failure.db_status);
    std::exit(1);
  }
  Layer(n).Fill(n);
  Sqlite(n).Fill(n);
  kaltest::WriteFile(MarkerPath(n), kDataVersion);
}

// ---------------------------------------------------------------------- cases

enum Case { kExact, kPrefix, kGroup };
constexpr const char* kCaseNames[] = {"Exact", "Prefix", "Group"};
constexpr std::uint32_t kExpected[] = {kPerSurname, kPrefixCount, kPerGroup};

template <typename Store>
std::uint32_t RunCase(Store& store, Case c) {
  const std::string surname = Surname(kWantedFamily);
  const std::uint32_t group = kFirstGroup + kWantedGroup;
  if constexpr (std::is_base_of_v<Layer, Store>) {
    switch (c) {
      case kExact: return store.ByX400(("S=" + surname).c_str(), 0);
      case kPrefix: return store.ByX400("S=Sm*", kPrefixCount);
      case kGroup: return store.ByGroup(group);
    }
  } else {
    switch (c) {
      case kExact: return store.ByName(surname);
      case kPrefix: return store.ByPrefix("Sm", kPrefixCount);
      case kGroup: return store.ByGroup(group, Owner());
    }
  }
  return 0;
}

template <typename Store>
void BM_Select(benchmark::State& state, Case c, int n) {
  Store store(n);
  for (auto _ : state) {
    if (RunCase(store, c) != kExpected[c]) {
      state.SkipWithError("a selection failed or found other than expected");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

std::string CaseName(const char* store, Case c, int n) {
  return std::string(store) + kCaseNames[c] + "/" + std::to_string(n);
}

template <typename Store>
void RegisterCase(const char* store, Case c, int n) {
  benchmark::RegisterBenchmark(CaseName(store, c, n).c_str(), [c, n](benchmark::State& s) {
    BM_Select<Store>(s, c, n);
  })->Unit(benchmark::kMicrosecond);
}

void Register() {
  for (const int n : kSizes) {
    for (const Case c : {kExact, kPrefix, kGroup}) {
      RegisterCase<Layer>("Layer", c, n);
      RegisterCase<LayerSelectOnly>("LayerSelect", c, n);
      RegisterCase<Sqlite>("Sqlite", c, n);
    }
  }
}

// The median at 10^5 users over the median at 10^4, "-" without both.
std::string Growth(const kalbench::RatioReporter& reporter, const char* store, Case c) {
  const double small = reporter.median(CaseName(store, c, kSizes[0]));
  const double large = reporter.median(CaseName(store, c, kSizes[1]));
  char cell[16] = "-";
  if (small > 0 && large > 0) std::snprintf(cell, sizeof cell, "%.2f", large / small);
  return cell;
}

constexpr const char* kUsage =
    "kal_bench_itemselect: item selections of the calendar database layer against SQLite (WAL) on nodes of\n"
    "10^4 and 10^5 users: an exact X.400 surname (10 users), a prefix \"S=Sm*\" bounded to 100, a group of\n"
    "100 members; each selected, read in pages of 100 and its set deleted. Prints the median CPU time per\n"
    "query, the ratio, the layer's selection alone and how each grows from 10^4 to 10^5 users.\n"
    "\n"
    "  --quick     a short run: one repetition of each case\n"
    "  --rebuild   make the kept stores anew\n"
    "  --help      this text\n"
    "\n"
    "The stores are kept under $TMPDIR/kal-itemselect (else /tmp) between runs; making those of 10^5\n"
    "users takes a while.\n";

}  // namespace

int main(int argc, char** argv) {
  if (kalbench::AnswerHelp(argc, argv, kUsage)) return 0;
  const bool quick = kalbench::TakeFlag(&argc, argv, "--quick");
  const bool rebuild = kalbench::TakeFlag(&argc, argv, "--rebuild");
  // A scratch registry; the drive is the kept one.
  kaltest::ScratchInstall install;
  CheckCache(rebuild);
  pl::set_drive_root(CacheDir() + "/drive");
  for (const int n : kSizes) Prepare(n);

  std::vector<char*> args = kalbench::with_default_flags(argc, argv, quick);
  int argn = static_cast<int>(args.size()) - 1;
  benchmark::Initialize(&argn, args.data());
  Register();
  std::printf("itemselect bench: %s; load average %s at the start\nSQLite's plans:\n",
              kalbench::StorageNote(CacheDir()).c_str(), kalbench::LoadAverage().c_str());
  Sqlite(kSizes[0]).PrintPlans();
  kalbench::RatioReporter reporter(1e6);
  benchmark::RunSpecifiedBenchmarks(&reporter);

  std::printf("\nlayer / SQLite (WAL), median CPU time per query; load average %s at the end:\n",
              kalbench::LoadAverage().c_str());
  kalbench::SummaryHeader("layer", "SQLite");
  const char* what[] = {"exact surname (10)", "prefix Sm*, max 100", "group of 100"};
  for (const Case c : {kExact, kPrefix, kGroup}) {
    for (const int n : kSizes) {
      kalbench::SummaryRow(std::string(what[c]) + ", " + std::to_string(n),
                           reporter.median(CaseName("Layer", c, n)), reporter.median(CaseName("Sqlite", c, n)), 1,
                           "us");
    }
  }
  std::printf("(ratio: the layer's time over SQLite's; above 1 the layer is slower)\n");
  std::printf("\nthe layer's selection alone (its set deleted unread), median CPU time per query:\n");
  for (const Case c : {kExact, kPrefix, kGroup}) {
    for (const int n : kSizes) {
      const double select = reporter.median(CaseName("LayerSelect", c, n));
      const double whole = reporter.median(CaseName("Layer", c, n));
      char share[16] = "-";
      if (select > 0 && whole > 0) std::snprintf(share, sizeof share, "%.0f%%", 100 * select / whole);
      std::printf("  %-30s %11.2f us %6s of the whole\n",
                  (std::string(what[c]) + ", " + std::to_string(n)).c_str(), select, share);
    }
  }
  std::printf("\nscaling, median at 10^5 users over median at 10^4 (same result sizes):\n");
  std::printf("  %-30s %8s %8s %8s\n", "case", "layer", "SQLite", "select");
  for (const Case c : {kExact, kPrefix, kGroup}) {
    std::printf("  %-30s %8s %8s %8s\n", what[c], Growth(reporter, "Layer", c).c_str(),
                Growth(reporter, "Sqlite", c).c_str(), Growth(reporter, "LayerSelect", c).c_str());
  }
  benchmark::Shutdown();
  return 0;
}
