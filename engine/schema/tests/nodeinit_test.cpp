// A new node made from the template: exactly the starting records, usable in
// one-user and shared mode, no file smaller than the template's, and refusals
// that leave nothing behind.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "dbpaths.h"
#include "dict.h"
#include "kaltest/scratch.h"
#include "pl/paths.h"
#include "recorddb/records.h"
#include "schema/records.h"
#include "schema/testnode.h"

namespace fs = std::filesystem;
using namespace kalvor;

namespace {

constexpr std::int32_t kNode = 0;  // database numbers in the open list
constexpr std::int32_t kTmp = 1;

class Task {
 public:
  Task() { EXPECT_EQ(dt_opentask(&h_), 0); }
  ~Task() {
    (void)d_close(&h_);  // the test asserted what it needed
    (void)dt_closetask(&h_);
  }
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;
  TASK_HANDLE* get() { return &h_; }

 private:
  TASK_HANDLE h_{};
};

template <typename R>
std::vector<R> ReadAll(TASK_HANDLE* t, std::int32_t record, std::int32_t dbn) {
  std::vector<R> out;
  DB_STATUS st = d_recfrst(record, t, dbn);
  for (; st == 0; st = d_recnext(t, dbn)) {
    R r{};
    EXPECT_EQ(d_recread(&r, t, dbn), 0);
    out.push_back(r);
  }
  EXPECT_EQ(st, DB_NOT_FOUND) << record;
  return out;
}

std::int32_t Members(TASK_HANDLE* t, std::int32_t set, std::int32_t dbn) {
  std::int32_t n = -1;
  EXPECT_EQ(d_members(set, &n, t, dbn), 0) << set;
  return n;
}

// Records are compared as the bytes they are stored as, padding included.
bool SameBytes(const void* a, const void* b, std::size_t n) { return std::memcmp(a, b, n) == 0; }

template <typename R>
R Zeroed() {
  R r;
  std::memset(static_cast<void*>(&r), 0, sizeof r);
  return r;
}

// Every text field (one-dimensional 'c') of a record holds its NUL within its length.
void ExpectTextsTerminated(const void* data, int record, const char* dictionary) {
  const std::string bytes = kaltest::ReadFile(std::string(KAL_SCHEMA_BUILD_DIR) + "/" + dictionary);
  rdb::DictImage d;
  ASSERT_EQ(rdb::dict_decode({reinterpret_cast<const std::byte*>(bytes.data()), bytes.size()}, false, d), 0);
  const rdb::RECORD_ENTRY& r = d.records[static_cast<std::size_t>(record - 10000)];
  for (int i = 0; i < r.field_count; ++i) {
    const rdb::FIELD_ENTRY& f = d.fields[static_cast<std::size_t>(r.first_field + i)];
    if (f.type != 'c' || f.dims[0] == 0 || f.dims[1] != 0) continue;
    const auto* at = static_cast<const char*>(data) + (f.offset - r.data_offset);
    EXPECT_NE(std::memchr(at, 0, static_cast<std::size_t>(f.length)), nullptr) << "field " << record << "." << i;
  }
}

TEST(NodeInit, FreshNodeHoldsExactlyTheStartingRecords) {
  kaltest::ScratchInstall inst;
  const std::string dir = kaltest::MakeNode(inst, 7);
  Task t;
  ASSERT_EQ(kaltest::OpenNode(t.get(), dir, "o"), 0);

  const auto hosts = ReadAll<HostNodeRec>(t.get(), HOSTNODEREC, kNode);
  ASSERT_EQ(hosts.size(), 1u);
  unsigned char host_bytes[34] = {7, 0, 'A', '.', '0', '2', '.', '5', '0'};
  host_bytes[32] = 86;
  EXPECT_TRUE(SameBytes(&hosts[0], host_bytes, sizeof host_bytes));
  EXPECT_EQ(Members(t.get(), HOSTNODE, kNode), 1);

  // The operators 1, 2, 3 and 6, surname only, in no set; no item 4 or 5.
  const auto items = ReadAll<ItemRec>(t.get(), ITEMREC, kNode);
  ASSERT_EQ(items.size(), 4u);
  const struct {
    std::uint16_t id;
    const char* surname;
  } ops[] = {{1, "SYSOP"}, {2, "ZWSOP"}, {3, "STREAMOP"}, {6, "HOLIDAYOP"}};
  for (std::size_t i = 0; i < 4; ++i) {
    auto want = Zeroed<ItemRec>();
    want.xItemId = {ops[i].id, 7};
    std::strcpy(want.x400Name.surname, ops[i].surname);
    EXPECT_TRUE(SameBytes(&items[i], &want, sizeof want)) << ops[i].surname;
    ExpectTextsTerminated(&items[i], ITEMREC, "kalvor.dbd");
  }
  ExpectTextsTerminated(&hosts[0], HOSTNODEREC, "kalvor.dbd");
  for (std::uint16_t absent : {4, 5}) {
    const std::uint16_t key[2] = {7, absent};  // node id first
    EXPECT_EQ(d_keyfind(ITEMREC_itemKey, key, t.get(), kNode), DB_NOT_FOUND) << absent;
  }

  // SYSOP grants everybody type 7; HOLIDAYOP grants everybody types 1 to 6 and SYSOP type 2.
  const auto rights = ReadAll<SecurityRec>(t.get(), SECURITYREC, kNode);
  struct Grant {
    std::uint16_t grantor, grantee;
    std::uint32_t type, first;
  };
  const Grant grants[] = {{1, 0, 7, 9}, {6, 0, 1, 193}, {6, 0, 2, 0}, {6, 0, 3, 0},
                          {6, 0, 4, 0}, {6, 0, 5, 0},   {6, 0, 6, 0}, {6, 1, 2, 1}};
  ASSERT_EQ(rights.size(), std::size(grants));
  for (std::size_t i = 0; i < rights.size(); ++i) {
    auto want = Zeroed<SecurityRec>();
    const std::uint16_t grantee_node = grants[i].grantee == 0 ? 0 : 7;
    want.securityKey = {{grants[i].grantor, 7}, {grants[i].grantee, grantee_node}, grants[i].type};
    want.rights[0] = grants[i].first;
    EXPECT_TRUE(SameBytes(&rights[i], &want, sizeof want)) << i;
  }

  // One counter in each bin, and nothing else anywhere.
  const struct {
    std::int32_t record, set;
    std::uint32_t first;
  } bins[] = {{NEXTITEMREC, ITEMBIN, 256},        {NEXTEVENTREC, EVENTBIN, 1024},
              {NEXTGROUPREC, GROUPBIN, 4096},     {NEXTCLASSREC, CLASSBIN, 1024},
              {NEXTPROJECTREC, PROJECTBIN, 1024}, {NEXTNOTEREC, NOTEBIN, 1024},
              {NEXTTSKREC, TSKBIN, 1024},         {NEXTREQUESTREC, REQUESTBIN, 1024},
              {NEXTSTREAMREC, STREAMBIN, 1024}};
  for (const auto& b : bins) {
    SCOPED_TRACE(b.record);
    EXPECT_EQ(Members(t.get(), b.set, kNode), 1);
    ASSERT_EQ(d_findfm(b.set, t.get(), kNode), 0);
    std::uint32_t value = 0;
    if (b.record == NEXTITEMREC) {
      NextItemRec r{};
      ASSERT_EQ(d_recread(&r, t.get(), kNode), 0);
      value = r.value;
    } else {
      ASSERT_EQ(d_crread((b.record - 10000) * 1000, &value, t.get(), kNode), 0);  // field 0: the value
    }
    EXPECT_EQ(value, b.first);
    EXPECT_EQ(ReadAll<NextIdRec>(t.get(), b.record, kNode).size(), 1u);
  }
  for (std::int32_t r : {EVENTREC, TSKREC,     INSTANCEREC, ATTENDEEREC,   STREAMREC,    GROUPREC,     MEMBERREC,
                         CLASSREC, PROJECTREC, NOTEREC,     REMOTENODEREC, REQUESTREC,   TIMESTAMPREC, SESSIONREC,
                         UNUSED15, BLOCK48REC, BLOCK240REC, BLOCK1200REC,  BLOCK6000REC, UNUSED32})
    EXPECT_EQ(d_recfrst(r, t.get(), kNode), DB_NOT_FOUND) << r;
  for (std::int32_t s : {PUBLICGROUPSET, UNUSEDSET12, UNUSEDSET15, UNUSEDSET16, UNUSEDSET17})
    EXPECT_EQ(Members(t.get(), s, kNode), 0) << s;

  // The result-set database: the set-id counter only.
  EXPECT_EQ(Members(t.get(), kaltmp::SETBIN, kTmp), 1);
  const auto next_sets = ReadAll<kaltmp::NextSetRec>(t.get(), kaltmp::NEXTSETREC, kTmp);
  ASSERT_EQ(next_sets.size(), 1u);
  EXPECT_EQ(next_sets[0].value, 1024u);
  EXPECT_EQ(d_recfrst(kaltmp::SETREC, t.get(), kTmp), DB_NOT_FOUND);
  EXPECT_EQ(d_recfrst(kaltmp::SETMEMBERREC, t.get(), kTmp), DB_NOT_FOUND);
  EXPECT_EQ(Members(t.get(), kaltmp::CURRENTSET, kTmp), 0);
}

TEST(NodeInit, OpensInSharedModeUnderTheSharedFileLockManager) {
  kaltest::ScratchInstall inst;
  const std::string dir = kaltest::MakeNode(inst, 12, "A1");
  for (const char* user : {"u1", "u2"}) {
    Task t;
    ASSERT_EQ(d_dbuserid(user, t.get()), 0);
    ASSERT_EQ(d_lockcomm(LMC_GENERAL, t.get()), 0);
    ASSERT_EQ(kaltest::OpenNode(t.get(), dir, "s"), 0) << user;
    const LOCK_REQUEST items[] = {{static_cast<std::uint32_t>(HOSTNODE), 'r'},
                                  {static_cast<std::uint32_t>(HOSTNODEREC), 'r'}};
    ASSERT_EQ(d_lock(2, items, t.get(), kNode), 0);
    ASSERT_EQ(d_findfm(HOSTNODE, t.get(), kNode), 0);
    HostNodeRec host{};
    ASSERT_EQ(d_recread(&host, t.get(), kNode), 0);
    EXPECT_EQ(host.nodeId, 12);
    EXPECT_STREQ(host.version, "A.02.50");
    EXPECT_EQ(d_freeall(t.get()), 0);
    EXPECT_EQ(d_close(t.get()), 0);
  }
}

TEST(NodeInit, NoFileOfANewNodeIsSmallerThanTheTemplates) {
  kaltest::ScratchInstall inst;
  const std::string dir = kaltest::MakeNode(inst, 3);
  const fs::path node = pl::native_path(dir);
  const fs::path tpl = kaltest::NodeTemplateDir();
  std::size_t files = 0;
  for (const auto& e : fs::recursive_directory_iterator(tpl)) {
    if (!e.is_regular_file()) continue;
    ++files;
    const fs::path same = node / fs::relative(e.path(), tpl);
    ASSERT_TRUE(fs::exists(same)) << same;
    EXPECT_GE(fs::file_size(same), e.file_size()) << same;
  }
  // 94 node files, 6 result-set files, two dictionaries and the collation.
  EXPECT_EQ(files, 103u);
  EXPECT_EQ(kaltest::ReadFile((tpl / "perm/orvia.ctb").string()), "ignorecase\n");
  // Data files hold page zero only, system.dat the system record's page too;
  // key files page zero and an empty root.
  EXPECT_EQ(fs::file_size(tpl / "perm/event.dat"), 4096u);
  EXPECT_EQ(fs::file_size(tpl / "perm/block0.dat"), 30208u);
  EXPECT_EQ(fs::file_size(tpl / "perm/system.dat"), 2 * 4096u);
  EXPECT_EQ(fs::file_size(tpl / "perm/item.key"), 2 * 4096u);
  EXPECT_EQ(fs::file_size(tpl / "tmp/tsys.dat"), 2 * 4096u);
}

TEST(NodeInit, RefusalsLeaveNothingBehind) {
  kaltest::ScratchInstall inst;
  kaltest::InstallNodeTemplate(inst);
  const std::string nodes = inst.drive() + "/users/kalvor/db/nodes/";
  struct Case {
    std::uint16_t id;
    const char* name;
    const char* version;
    MV_Status status;
  } cases[] = {
      {0, "N1", "A.02.50", KAL_NODEDB_BAD_ARGUMENT},  {5, "", "A.02.50", KAL_NODEDB_BAD_ARGUMENT},
      {5, "N10", "A.02.50", KAL_NODEDB_BAD_ARGUMENT}, {5, "..", "A.02.50", KAL_NODEDB_BAD_ARGUMENT},
      {5, "a/", "A.02.50", KAL_NODEDB_BAD_ARGUMENT},  {5, "N1", "A.01.02", KAL_NODEDB_BAD_VERSION},
  };
  for (const Case& c : cases) {
    KalNodeDb node;
    node.node_id = c.id;
    node.name = c.name;
    node.version = c.version;
    EXPECT_EQ(kal_init_node_db(node), c.status) << c.name;
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(nodes), fs::directory_iterator()), 1);  // the template only

  // An existing node is not overwritten.
  const std::string dir = kaltest::MakeNode(inst, 4, "N1");
  const auto before = fs::file_size(pl::native_path(dir + "/perm/item.dat"));
  KalNodeDb again;
  again.node_id = 9;
  again.name = "N1";
  EXPECT_EQ(kal_init_node_db(again), KAL_NODEDB_DIRECTORY_EXISTS);
  EXPECT_EQ(fs::file_size(pl::native_path(dir + "/perm/item.dat")), before);

  // A template the engine cannot open: the database failure is reported and
  // the half-made node removed.
  kaltest::WriteFile(nodes + "Zezeri/perm/kalvor.dbd", "not a dictionary");
  KalNodeDb broken;
  broken.node_id = 8;
  broken.name = "N2";
  KalNodeDbFailure failure;
  EXPECT_EQ(kal_init_node_db(broken, &failure), KAL_NODEDB_DB_FAILED);
  EXPECT_EQ(failure.step.rfind("InitDB: d_open(2)", 0), 0u) << failure.step;
  EXPECT_NE(failure.db_status, 0);
  EXPECT_FALSE(fs::exists(nodes + "N2"));

  // No template at all: the copy fails and nothing stays.
  fs::remove_all(nodes + "Zezeri");
  broken.name = "N3";
  EXPECT_NE(kal_init_node_db(broken, &failure), 0u);
  EXPECT_FALSE(fs::exists(nodes + "N3"));
}

// Full file names are at most 47 characters and directory list elements 34:
// every file of a node in the longest node directory the suite configures,
// and of a session's copy of the result-set database below it, fits.
TEST(NodeInit, EveryPathOfTheLongestNodeDirectoryFits) {
  const std::string node_dir = "/users/kalvor/db/nodes/X9";  // names have at most 2 characters
  const std::string session_dir = node_dir + "/tmp/999999";  // a 6-digit session id
  for (const char* dictionary : {"kalvor.dbd", "kaltmp.dbd"}) {
    const std::string bytes = kaltest::ReadFile(std::string(KAL_SCHEMA_BUILD_DIR) + "/" + dictionary);
    rdb::DictImage d;
    ASSERT_EQ(rdb::dict_decode({reinterpret_cast<const std::byte*>(bytes.data()), bytes.size()}, false, d), 0);
    const bool node = std::strcmp(dictionary, "kalvor.dbd") == 0;
    const std::string dir = node ? "perm\\" : "tmp\\";
    std::string full;
    EXPECT_EQ(rdb::dictionary_name(node_dir, 0, dir, node ? "kalvor" : "kaltmp", full), 0);
    for (const rdb::FILE_ENTRY& f : d.files) {
      EXPECT_EQ(rdb::data_file_name(node_dir, 0, dir, f.name, full), 0) << f.name;
      if (!node) {
        EXPECT_EQ(rdb::data_file_name("", 0, session_dir + "/", f.name, full), 0) << f.name;
        EXPECT_LE(full.size(), 47u) << full;
      }
    }
    if (!node) {
      EXPECT_EQ(rdb::dictionary_name("", 0, session_dir + "/", "kaltmp", full), 0);
    }
  }
}

}  // namespace
