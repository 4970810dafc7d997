// The node's keys do what the calendar layer looks records up by: identifiers
// compared as unsigned numbers and raw bytes, names without regard to case,
// public projects ahead of private ones, requests by code and by time, and
// the fields that are written one at a time.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "recorddb/records.h"
#include "schema/records.h"
#include "schema/testnode.h"

using namespace kalvor;

namespace {

// Each test works on its own new node: it stores records through the fixture, then finds them
// again through a key and compares what comes back with fixed expectations. One task handle serves
// all the calls and carries the current record and the position in a key from one call to the
// next, so the order of calls matters: a find, a step or an insert decides what the following read
// or field write touches. The template's own records are present too, and the item listing has to
// count them.
constexpr std::int32_t kNode = 0;
// The node id stored inside records, not to be confused with kNode, the database's place in the
// open list, which the d_ calls take.
constexpr std::uint16_t kNodeId = 7;

class FreshNode : public ::testing::Test {
 protected:
  // The node's files must exist before the database can be opened, and the task must be open
  // before paths are set on it.
  void SetUp() override {
    dir_ = kaltest::MakeNode(inst_, kNodeId);
    ASSERT_EQ(dt_opentask(&t_), 0);
    ASSERT_EQ(kaltest::OpenNode(&t_, dir_, "o"), 0);
  }
  // Reverse order of SetUp: the database is closed while its task still exists.
  void TearDown() override {
    EXPECT_EQ(d_close(&t_), 0);
    EXPECT_EQ(dt_closetask(&t_), 0);
  }

  template <typename R>
  void Add(std::int32_t record, const R& r) {
    // Nothing ties `record` to R, so the caller must pass the struct that belongs to the record
    // number. The inserted record becomes the current one, which FieldsWrittenOneAtATime relies
    // on.
    ASSERT_EQ(d_fillnew(record, &r, &t_, kNode), 0) << record;
  }

  // The records met walking `key` from `first` (a key value, or null for the
  // key's first entry) while `more` holds for them.
  template <typename R, typename Pred>
  std::vector<R> Walk(std::int32_t key, const void* first, Pred more) {
    std::vector<R> out;
    // A key value must match an entry exactly; if it is missing, the status is nonzero, the loop
    // never runs and the result is empty.
    DB_STATUS st = first ? d_keyfind(key, first, &t_, kNode) : d_keyfrst(key, &t_, kNode);
    for (; st == 0; st = d_keynext(key, &t_, kNode)) {
      R r{};
      EXPECT_EQ(d_recread(&r, &t_, kNode), 0);
      // The first record that fails the test ends the walk and is not returned, so matching
      // records must be adjacent in key order.
      if (!more(r)) break;
      out.push_back(r);
    }
    return out;
  }
  template <typename R>
  std::vector<R> WalkAll(std::int32_t key) {
    return Walk<R>(key, nullptr, [](const R&) { return true; });
  }

  kaltest::ScratchInstall inst_;
  std::string dir_;
  TASK_HANDLE t_{};
};

ItemRec Item(std::uint16_t id, std::uint16_t node, const char* surname, const char* given = "") {
  // Fields not set here stay zero, so the other name fields are empty strings.
  ItemRec r{};
  r.xItemId = {id, node};
  r.itemType = 2;
  std::strcpy(r.x400Name.surname, surname);
  std::strcpy(r.x400Name.givenName, given);
  return r;
}

TEST_F(FreshNode, TimeStampsWhoseIdentifiersBeginWithZeroBytesStayDistinct) {
  // Identifiers packed with leading zero bytes: compared up to a NUL they
  // would all be one key.
  const std::uint8_t ids[][16] = {{0, 0, 0, 1}, {0, 0, 0, 2}, {0, 0, 1, 0}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 9}};
  // Both types get the same four identifiers, so the type must count in the key as well. The times
  // run 2001 to 2004 for type 2 and 6001 to 6004 for type 6, which tells the stamps apart.
  for (std::uint32_t type : {2u, 6u}) {
    std::uint32_t time = 1000 * type;
    for (const auto& id : ids) {
      TimeStampRec r{};
      r.time = ++time;
      r.type = type;
      std::memcpy(r.objectId, id, 16);
      Add(TIMESTAMPREC, r);
    }
  }
  // The agenda lookup (type 6) finds each object's own stamp.
  std::uint32_t expect = 6000;
  for (const auto& id : ids) {
    // The key value is laid out by hand as the 4-byte type followed by the 16 identifier bytes.
    std::uint8_t key[20] = {};
    const std::uint32_t type = 6;
    std::memcpy(key, &type, 4);
    std::memcpy(key + 4, id, 16);
    ASSERT_EQ(d_keyfind(TIMESTAMPREC_timeStampKey, key, &t_, kNode), 0);
    TimeStampRec found{};
    ASSERT_EQ(d_recread(&found, &t_, kNode), 0);
    EXPECT_EQ(found.time, ++expect);
    EXPECT_EQ(std::memcmp(found.objectId, id, 16), 0);
  }
  EXPECT_EQ(WalkAll<TimeStampRec>(TIMESTAMPREC_timeStampKey).size(), 8u);
}

TEST_F(FreshNode, ItemsComeInIdOrderPerNode) {
  // 40000 and 60000 would be negative as signed 16-bit numbers and would sort first; the wanted
  // order has them after 300 and after node 7.
  Add(ITEMREC, Item(40000, kNodeId, "High"));
  Add(ITEMREC, Item(300, kNodeId, "Low"));
  Add(ITEMREC, Item(256, 60000, "Foreign"));  // a pseudo-node sorts after the real ones
  Add(ITEMREC, Item(65535, 3, "Other"));
  std::vector<std::pair<int, int>> order;
  for (const ItemRec& r : WalkAll<ItemRec>(ITEMREC_itemKey))
    order.emplace_back(r.xItemId.nodeId, r.xItemId.itemId);
  // The node id decides before the item id, so {3, 65535} leads. Items 1, 2, 3 and 6 of node 7 are
  // the operators that came with the template.
  const std::vector<std::pair<int, int>> want = {{3, 65535}, {7, 1},   {7, 2},     {7, 3},
                                                 {7, 6},     {7, 300}, {7, 40000}, {60000, 256}};
  EXPECT_EQ(order, want);
}

TEST_F(FreshNode, NamesAreFoundWithoutRegardToCase) {
  ItemRec smith = Item(300, kNodeId, "Smith", "John");
  std::strcpy(smith.g_478.resourceName, "Smith");
  Add(ITEMREC, smith);
  GroupRec group{};
  group.xGroupId = {4096, kNodeId, 0};
  group.owner = {1, kNodeId};
  std::strcpy(group.name, "Smith");
  Add(GROUPREC, group);

  // Starts zeroed so that the name parts not filled in equal those Item left empty.
  X400Name name{};
  std::strcpy(name.surname, "smith");
  std::strcpy(name.givenName, "JOHN");
  ASSERT_EQ(d_keyfind(ITEMREC_x400Name, &name, &t_, kNode), 0);
  ItemRec found{};
  ASSERT_EQ(d_recread(&found, &t_, kNode), 0);
  EXPECT_EQ(found.xItemId.itemId, 300);

  char text[33] = "SMITH";
  EXPECT_EQ(d_keyfind(ITEMREC_resourceName, text, &t_, kNode), 0);
  EXPECT_EQ(d_keyfind(GROUPREC_name, text, &t_, kNode), 0);
  char given[17] = "john";
  EXPECT_EQ(d_keyfind(ITEMREC_givenNameKey, given, &t_, kNode), 0);

  // A synchronisation key is exact.
  ClassRec cls{};
  cls.classId = {1024, kNodeId, 0};
  cls.kind = 3;
  cls.xItemId = {300, kNodeId};
  std::strcpy(cls.key, "Smith");
  Add(CLASSREC, cls);
  // 4 bytes of kind, then the text in the remaining 33, zero filled.
  char key[37] = {};
  const std::uint32_t kind = 3;
  std::memcpy(key, &kind, 4);
  std::strcpy(key + 4, "Smith");
  EXPECT_EQ(d_keyfind(CLASSREC_classNameKey, key, &t_, kNode), 0);
  std::strcpy(key + 4, "smith");
  EXPECT_EQ(d_keyfind(CLASSREC_classNameKey, key, &t_, kNode), DB_NOT_FOUND);
}

TEST_F(FreshNode, PublicProjectsComeFirstInNameOrder) {
  const struct {
    std::uint32_t id, is_public;
    const char* name;
  } projects[] = {{1024, 1, "beta"}, {1025, 0, "alpha"}, {1026, 1, "Alpha"}, {1027, 0, "zed"}, {1028, 1, "Gamma"}};
  for (const auto& p : projects) {
    ProjectRec r{};
    r.xProjectId = {p.id, kNodeId, 0};
    r.publicFlag = p.is_public;
    r.owner = {1, kNodeId};
    std::strcpy(r.name, p.name);
    Add(PROJECTREC, r);
  }
  std::vector<std::string> names;
  // The walk stops at the first private project, so one sorted among the public ones would cut the
  // list short.
  for (const ProjectRec& r :
       Walk<ProjectRec>(PROJECTREC_nameKey, nullptr, [](const ProjectRec& p) { return p.publicFlag == 1; }))
    names.emplace_back(r.name);
  // Comparing raw bytes would give Alpha, Gamma, beta, because capitals come before small letters.
  EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "beta", "Gamma"}));
}

TEST_F(FreshNode, RequestsAreSelectedByCodeAndByTime) {
  const struct {
    std::uint32_t id;
    std::uint16_t node;
    std::uint32_t code, status, created, queued;
  } requests[] = {{1024, 5, 1290, 2, 300, 50},
                  {1025, 5, 1282, 2, 100, 40},
                  {1026, 6, 1290, 1, 200, 0},
                  {1027, 6, 1300, 2, 40000, 45}};
  for (const auto& q : requests) {
    RequestRec r{};
    r.RequestId = q.id;
    r.NodeId = q.node;
    r.TrCode = q.code;
    r.Status = q.status;
    r.CreatedTime = q.created;
    // The queue time is kept in ReturnCode, and the order expected from statusKey below depends on
    // it.
    r.ReturnCode = q.queued;
    Add(REQUESTREC, r);
  }
  const std::uint32_t code = 1290;
  // Two requests share code 1290, so the find must land on the first of the duplicates for the
  // walk to return both.
  const auto by_code =
      Walk<RequestRec>(REQUESTREC_TrCode, &code, [](const RequestRec& r) { return r.TrCode == 1290; });
  ASSERT_EQ(by_code.size(), 2u);
  std::vector<std::uint32_t> ids;
  for (const RequestRec& r : WalkAll<RequestRec>(REQUESTREC_CreatedTime)) ids.push_back(r.RequestId);
  EXPECT_EQ(ids, (std::vector<std::uint32_t>{1025, 1026, 1024, 1027}));
  // The next unserviced request: the smallest queue time among status 2.
  const std::uint32_t waiting[2] = {2, 0};
  const auto queue = Walk<RequestRec>(REQUESTREC_statusKey, nullptr, [](const RequestRec&) { return true; });
  ids.clear();
  for (const RequestRec& r : queue) ids.push_back(r.RequestId);
  // Status first, then queue time: (1, 0), (2, 40), (2, 45), (2, 50).
  EXPECT_EQ(ids, (std::vector<std::uint32_t>{1026, 1025, 1027, 1024}));
  // No entry equals (2, 0), but the failed find still leaves a position between (1, 0) and (2,
  // 40), and the d_keynext below steps from there to request 1025.
  EXPECT_EQ(d_keyfind(REQUESTREC_statusKey, waiting, &t_, kNode), DB_NOT_FOUND);  // positioned before 1025
  RequestRec next{};
  ASSERT_EQ(d_keynext(REQUESTREC_statusKey, &t_, kNode), 0);
  ASSERT_EQ(d_recread(&next, &t_, kNode), 0);
  EXPECT_EQ(next.RequestId, 1025u);
  const std::uint16_t node = 5;
  EXPECT_EQ(Walk<RequestRec>(REQUESTREC_NodeId, &node, [](const RequestRec& r) { return r.NodeId == 5; }).size(),
            2u);
}

TEST_F(FreshNode, FieldsWrittenOneAtATime) {
  // A key value for itemKey has the node id first, the reverse of the order in which Item fills
  // xItemId.
  const std::uint16_t sysop[2] = {kNodeId, 1};
  // Makes the SYSOP item current; the three field writes below go to that record.
  ASSERT_EQ(d_keyfind(ITEMREC_itemKey, sysop, &t_, kNode), 0);
  const std::uint8_t needed = 1, sysop_can = 0;
  const std::uint8_t password[16] = {'p', 0, 'w', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF};
  ASSERT_EQ(d_crwrite(ITEMREC_PassWordNeeded, &needed, &t_, kNode), 0);
  ASSERT_EQ(d_crwrite(ITEMREC_SysopCanWritePsw, &sysop_can, &t_, kNode), 0);
  ASSERT_EQ(d_crwrite(ITEMREC_PassWord, password, &t_, kNode), 0);
  ItemRec item{};
  ASSERT_EQ(d_recread(&item, &t_, kNode), 0);
  EXPECT_EQ(item.PassWordNeeded, 1);
  EXPECT_EQ(item.SysopCanWritePsw, 0);
  EXPECT_EQ(std::memcmp(item.PassWord, password, 16), 0);  // all 16 bytes, past the zeros
  // The surname from the template is intact, so the single-field writes did not disturb the rest
  // of the record.
  EXPECT_STREQ(item.x400Name.surname, "SYSOP");

  TimeStampRec stamp{};
  stamp.type = 2;
  stamp.time = 5;
  Add(TIMESTAMPREC, stamp);
  const std::uint32_t later = 77;
  // No find is needed, since the stamp just added is still current.
  ASSERT_EQ(d_crwrite(TIMESTAMPREC_time, &later, &t_, kNode), 0);
  // The first byte makes the 4-byte type 2 in little-endian order; the other 16 bytes match the
  // stamp's zero objectId.
  std::uint8_t key[20] = {2};
  ASSERT_EQ(d_keyfind(TIMESTAMPREC_timeStampKey, key, &t_, kNode), 0);
  ASSERT_EQ(d_recread(&stamp, &t_, kNode), 0);
  EXPECT_EQ(stamp.time, 77u);

  SessionRec session{};
  session.SESSIONKEY = 3;
  Add(SESSIONREC, session);
  const std::uint32_t last = 123456;
  ASSERT_EQ(d_crwrite(SESSIONREC_lastRequest, &last, &t_, kNode), 0);
  const std::uint32_t id = 3;
  // Finding the session again by its key shows that the new value is reached through the stored
  // record and that the key still leads to it.
  ASSERT_EQ(d_keyfind(SESSIONREC_SESSIONKEY, &id, &t_, kNode), 0);
  ASSERT_EQ(d_recread(&session, &t_, kNode), 0);
  EXPECT_EQ(session.lastRequest, 123456u);
}

}  // namespace
