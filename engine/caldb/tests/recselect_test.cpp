/*
 * Tests the predicates that decide whether a stored record is selected by a search: items,
 * resources, events, instances, attendances, tasks, groups and smaller records. The tests build a
 * record, set the few fields that matter and call the predicate directly, with no database behind
 * it. A recurring scheme is a table whose names mask lists the bits that apply to a record; a loop
 * then passes single bits as include or exclude mask, where zero means no filter. The search key
 * functions also report through goOn whether a walk along a sorted key may continue, separately
 * from whether the record matched.
 */
#include "caldb/recselect.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "base/mv_list.h"
#include "schema/kalvor.h"
#include "recselect_internal.h"
#include "groups_internal.h"

using namespace kalvor;

namespace {

constexpr std::uint16_t kLocal = 7;

ItemRec Item(std::uint16_t id, std::uint16_t node, std::uint16_t type) {
  ItemRec item{};
  item.xItemId = XItemId{id, node};
  item.itemType = type;
  return item;
}

TEST(ItemSelectMatch, LocalAndRemoteResourcesButNoForeignOnes) {
  struct Case {
    const char* what;
    ItemRec item;
    bool want;
  };
  // 0x004 includes resources and 0x020 excludes foreign items. The foreign resource satisfies the
  // include mask and is still refused, so exclusion wins; the local user fails because 0x004
  // doesn't name it.
  const Case cases[] = {
      {"local resource", Item(300, kLocal, 1), true},
      {"remote resource", Item(300, 9, 1), true},
      {"foreign resource", Item(300, 60000, 1), false},
      {"local user", Item(300, kLocal, 2), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ItemSelectMatch(kLocal, c.item, 0, 0x004, 0x020), c.want) << c.what;
  }
}

TEST(ItemSelectMatch, EachBitNamesItsItems) {
  ItemRec withClass = Item(300, kLocal, 2);
  withClass.classId.id = 1024;
  struct Case {
    const char* what;
    ItemRec item;
    std::uint32_t names;  // every bit that names the item
  };
  // Ids 255 and 256 lie on either side of bit 0x010. Of the low ids, 1 and 2 take 0x080, while 3,
  // 70 and 255 take 0x100, so here exactly one of those two goes with 0x010.
  const Case cases[] = {
      {"local user", Item(300, kLocal, 2), 0x001 | 0x008},
      {"remote resource", Item(256, 9, 1), 0x002 | 0x004},
      {"foreign user", Item(70, 60015, 2), 0x020 | 0x008 | 0x010 | 0x100},
      {"SYSOP", Item(1, kLocal, 0), 0x001 | 0x010 | 0x080},
      {"ZWSOP of a remote node", Item(2, 9, 0), 0x002 | 0x010 | 0x080},
      {"STREAMOP", Item(3, kLocal, 0), 0x001 | 0x010 | 0x100},
      {"item 255", Item(255, kLocal, 0), 0x001 | 0x010 | 0x100},
      {"user with a class", withClass, 0x001 | 0x008 | 0x040},
  };
  for (const Case& c : cases) {
    // Nine single-bit masks from 0x001 to 0x100. As include mask a bit must select exactly the
    // records it names; as exclude mask, with include 0 filtering nothing, exactly the others.
    for (std::uint32_t bit = 1; bit <= 0x100; bit <<= 1) {
      const bool named = (c.names & bit) != 0;
      EXPECT_EQ(ItemSelectMatch(kLocal, c.item, 0, bit, 0), named) << c.what << " include " << bit;
      EXPECT_EQ(ItemSelectMatch(kLocal, c.item, 0, 0, bit), !named) << c.what << " exclude " << bit;
    }
  }
}

TEST(ItemSelectMatch, NodeFilterAndRelativeNode) {
  const ItemRec remote = Item(300, 9, 2);
  EXPECT_TRUE(ItemSelectMatch(kLocal, remote, 9, 0, 0));
  EXPECT_FALSE(ItemSelectMatch(kLocal, remote, 8, 0, 0));
  // ItemFlagsMatch takes "local" relative to the node it is given and filters nothing.
  EXPECT_TRUE(ItemFlagsMatch(remote, 9, 0x001, 0x002));
  EXPECT_FALSE(ItemFlagsMatch(remote, kLocal, 0x001, 0));
  EXPECT_TRUE(ItemFlagsMatch(remote, kLocal, 0x002, 0));
}

ItemRec Smith() {
  ItemRec item = Item(300, kLocal, 2);
  std::strcpy(item.x400Name.surname, "Smith");
  std::strcpy(item.x400Name.givenName, "John");
  std::strcpy(item.x400Address.org, "Acme");
  std::strcpy(item.x400Address.country, "DE");
  return item;
}

// A search with "*" in every part but those set.
struct X400Search {
  X400Name name{};
  X400Address address{};
  // The twelve parts are char arrays handled as plain pointers. Smith() leaves several parts
  // empty, and a blank search part would demand an empty value, so an asterisk is needed to make a
  // part irrelevant.
  X400Search() {
    for (char* p : {name.surname, name.givenName, name.initials, name.generation, address.ou1, address.ou2,
                    address.ou3, address.ou4, address.org, address.country, address.admd, address.prmd}) {
      std::strcpy(p, "*");
    }
  }
};

TEST(ItemX400Match, WalkedPartDecidesTheWalkOtherPartsTheMatch) {
  struct Case {
    const char* what;
    const char* surname;
    const char* org;
    std::uint32_t keyPart;
    bool exact;
    bool want;
    bool goOn;
  };
  // keyPart is the walked part, 1 for the surname and 9 for the organisation, the same places they
  // have in the X400Search constructor's list. exact concerns that part alone: with the
  // organisation walked exactly, "sm*" still matches Smith as a prefix, while "smit" without
  // asterisk must equal the whole name and fails.
  const Case cases[] = {
      {"surname prefix", "smi", "*", 1, false, true, true},
      {"surname whole", "SMITH", "*", 1, true, true, true},
      {"surname prefix but exact", "smi", "*", 1, true, false, false},
      {"surname differs", "jones", "*", 1, false, false, false},
      {"organisation prefix", "*", "AC", 9, false, true, true},
      {"walked org, surname prefix", "sm*", "acme", 9, true, true, true},
      {"walked org, surname differs", "jo*", "acme", 9, true, false, true},
      {"walked org, surname without asterisk", "smit", "acme", 9, true, false, true},
  };
  for (const Case& c : cases) {
    X400Search search;
    std::strcpy(search.name.surname, c.surname);
    std::strcpy(search.address.org, c.org);
    // Preset to the opposite of the expected answer, so a call that leaves goOn unwritten is
    // caught.
    bool goOn = !c.goOn;
    EXPECT_EQ(ItemX400Match(Smith(), search.name, search.address, 0, kLocal, 0, c.keyPart, c.exact, &goOn), c.want)
        << c.what;
    EXPECT_EQ(goOn, c.goOn) << c.what;
  }
  // An empty search part matches only an empty value outside the walked part.
  X400Search search;
  std::strcpy(search.name.surname, "smith");
  search.address.ou1[0] = 0;
  bool goOn = false;
  EXPECT_TRUE(ItemX400Match(Smith(), search.name, search.address, 0, kLocal, 0, 1, false, &goOn));
  search.address.country[0] = 0;
  EXPECT_FALSE(ItemX400Match(Smith(), search.name, search.address, 0, kLocal, 0, 1, false, &goOn));
  // Node filter and exclude mask.
  X400Search any;
  std::strcpy(any.name.surname, "smith");
  // The fourth argument is the node filter and the sixth the exclude mask. Smith lives on node 7,
  // so 9 refuses him; 0x008 names users and excludes him, 0x004 names resources and doesn't.
  EXPECT_FALSE(ItemX400Match(Smith(), any.name, any.address, 9, kLocal, 0, 1, false, &goOn));
  EXPECT_FALSE(ItemX400Match(Smith(), any.name, any.address, 0, kLocal, 0x008, 1, false, &goOn));
  EXPECT_TRUE(ItemX400Match(Smith(), any.name, any.address, kLocal, kLocal, 0x004, 1, false, &goOn));
}

// Holds one search, one room and an empty node list. The list exists from SetUp on but takes no
// part until a test stores its handle in search_.nodes; TearDown destroys it. The test changes
// search_ in place, so later checks inherit the texts and filters of earlier ones.
class ResourceSearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(MV_ListCreate(&nodes_, sizeof(std::uint16_t), 0, MV_LIST_NODATA, MV_ListCompareBytes, nullptr), 0u);
    std::strcpy(search_.name, "Room*");
    std::strcpy(search_.number, "*");
    room_ = Item(400, kLocal, 1);
    std::strcpy(room_.g_478.resourceName, "ROOM 12");
    std::strcpy(room_.g_478.resourceNumber, "12");
  }
  void TearDown() override { EXPECT_EQ(MV_ListDestroy(&nodes_), 0u); }
  MV_Status Select(const ItemRec& item, std::int32_t key, bool* goOn, std::uint32_t include = 0,
                   std::uint32_t exclude = 0) {
    return SelectResourceBySearchKey(kLocal, key, item, search_, include, exclude, false, goOn);
  }
  MV_ListHandle nodes_ = nullptr;
  ResourceSearch search_;
  ItemRec room_{};
};

TEST_F(ResourceSearchTest, NameNumberTypeKeysAndNodeList) {
  bool goOn = false;
  std::strcpy(search_.name, "room");
  EXPECT_EQ(Select(room_, ITEMREC_resourceName, &goOn), 0u);
  EXPECT_TRUE(goOn);
  std::strcpy(search_.name, "hall");
  EXPECT_EQ(Select(room_, ITEMREC_resourceName, &goOn), CAL_NOT_SELECTED);
  EXPECT_FALSE(goOn);
  // Walking the number, the name is the other text: a trailing asterisk makes it a prefix.
  std::strcpy(search_.number, "1");
  std::strcpy(search_.name, "roo*");
  EXPECT_EQ(Select(room_, ITEMREC_resourceNumber, &goOn), 0u);
  std::strcpy(search_.name, "room");
  // The name now has to equal "ROOM 12" as a whole and fails, but the walked number "1" still fits
  // "12", so the walk goes on.
  EXPECT_EQ(Select(room_, ITEMREC_resourceNumber, &goOn), CAL_NOT_SELECTED);
  EXPECT_TRUE(goOn);
  // A user under the type key stops the walk.
  search_.typeKeyType = 1;
  EXPECT_EQ(Select(Item(300, kLocal, 2), ITEMREC_itemTypeKey, &goOn), CAL_NOT_SELECTED);
  EXPECT_FALSE(goOn);
  search_.typeKeyNode = 9;
  EXPECT_EQ(Select(room_, ITEMREC_itemTypeKey, &goOn), CAL_NOT_SELECTED);
  search_.typeKeyNode = 0;
  EXPECT_EQ(Select(room_, ITEMREC_itemTypeKey, &goOn), 0u);
  // A node list admits only its nodes.
  search_.nodes = nodes_;
  const std::uint16_t node9 = 9;
  ASSERT_EQ(MV_ListAddLast(nodes_, &node9, nullptr), 0u);
  EXPECT_EQ(Select(room_, ITEMREC_itemTypeKey, &goOn), CAL_NOT_SELECTED);
  ASSERT_EQ(MV_ListAddLast(nodes_, &kLocal, nullptr), 0u);
  EXPECT_EQ(Select(room_, ITEMREC_itemTypeKey, &goOn), 0u);
  // Masks over local, remote, operator, foreign and class bits only.
  EXPECT_EQ(Select(room_, ITEMREC_itemTypeKey, &goOn, 0x002), CAL_NOT_SELECTED);
  // Unlike ItemSelectMatch, this selector gives 0x004 no meaning, so an include mask of that bit
  // alone refuses even a real resource.
  EXPECT_EQ(Select(room_, ITEMREC_itemTypeKey, &goOn, 0x004), CAL_NOT_SELECTED) << "resource bit names nothing";
  EXPECT_EQ(Select(room_, ITEMREC_itemTypeKey, &goOn, 0x001, 0x002), 0u);
}

EventRec Event(std::uint16_t eventClass, std::uint32_t access) {
  EventRec e{};
  e.eventClass = eventClass;
  e.access = access;
  e.owner = XItemId{300, kLocal};
  return e;
}

TEST(EventPredicates, ClassAndAccessBits) {
  struct Case {
    std::uint16_t eventClass;
    std::uint32_t access;
    std::uint32_t names;
  };
  // Classes 1 to 4 take the bits 0x01, 0x02, 0x04 and 0x08, and class 0 takes 0x10. Access 4 adds
  // 0x20, access 3 does not.
  const Case cases[] = {
      {0, 0, 0x10}, {1, 0, 0x01}, {2, 4, 0x02 | 0x20}, {3, 3, 0x04}, {4, 0, 0x08},
  };
  for (const Case& c : cases) {
    const EventRec e = Event(c.eventClass, c.access);
    for (std::uint32_t bit = 1; bit <= 0x40; bit <<= 1) {
      const bool named = (c.names & bit) != 0;
      EXPECT_EQ(AttendeeOwnerSelectMatch(e, bit, 0), named) << c.eventClass << " " << bit;
      EXPECT_EQ(EventOwnerSelectMatch(e, bit, 0, false), named) << c.eventClass << " " << bit;
      // The last argument makes bit 0x40 admit the event whatever its class; without it 0x40 names
      // nothing.
      EXPECT_EQ(EventOwnerSelectMatch(e, bit, 0, true), named || bit == 0x40) << c.eventClass << " " << bit;
    }
  }
}

TEST(EventPredicates, InstanceWindowBothEndsInclusive) {
  const EventRec e = Event(0, 0);
  InstanceRec inst{};
  inst.duration = 60;
  struct Case {
    std::uint32_t start;
    bool want;
  };
  // Window 1000 to 2000.
  const Case cases[] = {
      {939, false}, {940, true}, {1000, true}, {1500, true}, {2000, true}, {2001, false}, {0xFFFFFFC3u, false},
  };
  // With a duration of 60, a start of 939 ends at 999 and misses the window, while 940 ends at
  // 1000 and touches it. 0xFFFFFFC3 + 60 is 0xFFFFFFFF, the highest value without wrapping to
  // zero, and lies far beyond 2000.
  for (const Case& c : cases) {
    inst.start = c.start;
    EXPECT_EQ(InstanceOwnerSelectMatch(e, inst, 0, 0, 1000, 2000, false), c.want) << c.start;
  }
  inst.start = 900;
  inst.duration = 2000;  // begins before and ends after
  EXPECT_TRUE(InstanceOwnerSelectMatch(e, inst, 0, 0, 1000, 2000, false));
  inst.instanceFlags = 1;
  EXPECT_TRUE(InstanceOwnerSelectMatch(e, inst, 0x80, 0, 1000, 2000, false));
  EXPECT_FALSE(InstanceOwnerSelectMatch(e, inst, 0, 0x80, 1000, 2000, false));
}

// The parameters are named after record offsets 58 and 59. attendeeFlags starts at offset 56,
// hence the subtraction, which gives index 2 and 3. The event comes from node 5 and the attendee
// from node 7, so tests can tell the two nodes apart.
AttendeeRec Attendance(std::uint8_t f58, std::uint8_t f59) {
  AttendeeRec a{};
  a.xAttendeeId.xInstanceId.xEventId.nodeId = 5;
  a.xAttendeeId.xItemId = XItemId{300, kLocal};
  a.start = 1000;
  a.duration = 60;
  a.attendeeFlags[58 - 56] = f58;
  a.attendeeFlags[59 - 56] = f59;
  return a;
}

// Opens both time windows to the full 32-bit range so that neither gets in the way of the masks;
// tests then narrow one criterion at a time.
AttendCriteria Window(std::uint32_t include, std::uint32_t exclude) {
  AttendCriteria c;
  c.windowStart = 0;
  c.windowEnd = 0xFFFFFFFFu;
  c.reminderStart = 0;
  c.reminderEnd = 0xFFFFFFFFu;
  c.include = include;
  c.exclude = exclude;
  return c;
}

TEST(AttendPredicates, OwnerFlagBitsDifferBetweenTheTwoPredicates) {
  // In AttendSelectMatch both bits require the flag at 58: 0x008 wants 59 set as well, and 0x010
  // is met with 59 clear. AttendInstancesSelectMatch accepts 0x008 with 59 alone and 0x010 with
  // both flags clear, so a mask can't be moved from one predicate to the other unchanged.
  const AttendeeRec both = Attendance(1, 1);
  const AttendeeRec only59 = Attendance(0, 1);
  EXPECT_TRUE(AttendSelectMatch(both, nullptr, nullptr, Window(0x008, 0)));
  EXPECT_FALSE(AttendSelectMatch(only59, nullptr, nullptr, Window(0x008, 0)));
  EXPECT_TRUE(AttendInstancesSelectMatch(both, nullptr, nullptr, 0x008, 0));
  EXPECT_TRUE(AttendInstancesSelectMatch(only59, nullptr, nullptr, 0x008, 0));
  const AttendeeRec only58 = Attendance(1, 0);
  EXPECT_TRUE(AttendSelectMatch(only58, nullptr, nullptr, Window(0x010, 0)));
  EXPECT_FALSE(AttendSelectMatch(Attendance(0, 0), nullptr, nullptr, Window(0x010, 0)));
  EXPECT_TRUE(AttendInstancesSelectMatch(Attendance(0, 0), nullptr, nullptr, 0x010, 0));
}

TEST(AttendPredicates, BitsOfAttendanceInstanceAndEvent) {
  AttendeeRec a = Attendance(0, 0);
  a.g_24 = XItemId{5, 9};
  a.attendeeFlags[60 - 56] = 1;
  a.attendeeFlags[57 - 56] = 1;
  a.attendeeFlags[62 - 56] = 1;
  a.reminder.flags = 0x05;
  a.reminder.lead = 10;
  InstanceRec inst{};
  inst.instanceFlags = 1;
  EventRec e = Event(3, 4);
  e.owner = a.xAttendeeId.xItemId;
  // Thirteen of the 26 bits tried below apply. 0x4000, 0x20000 and 0x2000000 are read from the
  // event and 0x40000 from the instance, which the checks at the end of the test confirm.
  const std::uint32_t names = 0x100 | 0x001 | 0x200 | 0x002 | 0x800 | 0x080 | 0x020 | 0x80000 | 0x200000 | 0x4000 |
                              0x20000 | 0x40000 | 0x2000000;
  for (std::uint32_t bit = 1; bit <= 0x2000000; bit <<= 1) {
    const bool named = (names & bit) != 0;
    EXPECT_EQ(AttendSelectMatch(a, &inst, &e, Window(bit, 0)), named) << bit;
    EXPECT_EQ(AttendSelectMatch(a, &inst, &e, Window(0, bit)), !named) << bit;
  }
  // Without the event and instance their bits name nothing.
  EXPECT_FALSE(AttendSelectMatch(a, nullptr, nullptr, Window(0x40000 | 0x4000, 0)));
  // The Needs functions take both masks and tell a caller whether the other record has to be at
  // hand; a bit in the exclude mask counts too. With null passed instead, such an include bit
  // refuses the attendance, as checked just above.
  EXPECT_TRUE(AttendSelectNeedsInstance(0, 0x40000));
  EXPECT_FALSE(AttendSelectNeedsInstance(0x20000, 0));
  for (const std::uint32_t bit : {0x1000u, 0x2000u, 0x4000u, 0x8000u, 0x10000u, 0x20000u, 0x2000000u}) {
    EXPECT_TRUE(AttendSelectNeedsEvent(bit, 0)) << bit;
  }
  EXPECT_FALSE(AttendSelectNeedsEvent(0x40000 | 0x800 | 0x1000000, 0));
}

TEST(AttendPredicates, WindowsNodesAndAttendeeBits) {
  AttendeeRec a = Attendance(0, 0);
  a.attendeeBits = 0x0006;
  AttendCriteria c = Window(0, 0);
  c.windowStart = 1060;  // touches the end
  EXPECT_TRUE(AttendSelectMatch(a, nullptr, nullptr, c));
  c.windowStart = 1061;
  EXPECT_FALSE(AttendSelectMatch(a, nullptr, nullptr, c));
  c = Window(0, 0);
  a.reminder.flags = 1;
  a.reminder.lead = 15;  // reminds at 985
  c.reminderStart = 985;
  c.reminderEnd = 985;
  EXPECT_TRUE(AttendSelectMatch(a, nullptr, nullptr, c));
  c.reminderStart = 986;
  EXPECT_FALSE(AttendSelectMatch(a, nullptr, nullptr, c));
  a.reminder.lead = 2000;  // before the epoch: never in a window
  c.reminderStart = 0;
  EXPECT_FALSE(AttendSelectMatch(a, nullptr, nullptr, c));
  a.reminder.flags = 0;  // no reminder: the reminder window does not apply
  EXPECT_TRUE(AttendSelectMatch(a, nullptr, nullptr, c));
  c = Window(0, 0);
  // This compares with the node of the event id, 5, not with the attendee's node 7.
  c.requiredEventNode = 5;
  EXPECT_TRUE(AttendSelectMatch(a, nullptr, nullptr, c));
  c.requiredEventNode = 6;
  EXPECT_FALSE(AttendSelectMatch(a, nullptr, nullptr, c));
  c = Window(0, 0);
  c.excludedEventNode = 5;
  EXPECT_FALSE(AttendSelectMatch(a, nullptr, nullptr, c));
  c = Window(0, 0);
  c.attendeeBits = 0x0009;
  EXPECT_FALSE(AttendSelectMatch(a, nullptr, nullptr, c));
  // attendeeBits in the record is 0x0006: 0x0009 shares no bit with it, 0x000C shares 0x0004, and
  // one common bit is enough.
  c.attendeeBits = 0x000C;
  EXPECT_TRUE(AttendSelectMatch(a, nullptr, nullptr, c));
}

SecurityRec TskRights(std::uint32_t w1) {
  SecurityRec r{};
  r.securityKey.securityType = 3;
  r.rights[0] = w1;
  return r;
}

TEST(TskPredicates, ClassVisibilityUnderTaskRights) {
  struct Case {
    std::uint32_t taskClass;
    std::uint32_t w1;
    bool visible;
  };
  // Class 0 is hidden by right 0x1, while class 1 is shown with or without it. Class 2 needs 0x2,
  // class 3 needs 0x4, class 4 needs 0x10 where 0x8 is not enough, and class 5 stays hidden even
  // with 31, the five lowest rights together.
  const Case cases[] = {
      {0, 0, true},  {0, 1, false}, {1, 0, true},  {1, 1, true},  {2, 0, false},  {2, 2, true},
      {3, 2, false}, {3, 4, true},  {4, 8, false}, {4, 16, true}, {5, 31, false},
  };
  for (const Case& c : cases) {
    TskRec t{};
    t.taskClass = c.taskClass;
    EXPECT_EQ(TskSelectMatch(t, TskRights(c.w1), TskCriteria{}), c.visible) << c.taskClass << " " << c.w1;
  }
  TskRec t{};
  SecurityRec agenda = TskRights(22);
  agenda.securityKey.securityType = 1;
  // 22 is 0x2 + 0x4 + 0x10 and lacks 0x1, the right that hides a class 0 task, so the refusal
  // comes from type 1.
  EXPECT_FALSE(TskSelectMatch(t, agenda, TskCriteria{})) << "rights of another type";
}

TEST(TskPredicates, TreeAndReminderBits) {
  struct Case {
    std::uint8_t subs;
    std::uint32_t parent;
    std::uint32_t bit;
  };
  // The four bits split tasks by sub-tasks and parent, and a task has exactly one of them: 0x04
  // has sub-tasks and no parent, 0x08 a parent only, 0x10 both, 0x20 neither.
  const Case cases[] = {{2, 0, 0x04}, {0, 77, 0x08}, {1, 77, 0x10}, {0, 0, 0x20}};
  for (const Case& c : cases) {
    TskRec t{};
    t.subTaskCount = c.subs;
    t.parentTask.id = c.parent;
    for (const std::uint32_t bit : {0x04u, 0x08u, 0x10u, 0x20u}) {
      TskCriteria crit;
      crit.include = bit;
      EXPECT_EQ(TskSelectMatch(t, TskRights(0), crit), bit == c.bit) << c.bit << " " << bit;
    }
  }
  TskRec t{};
  t.due = 5000;
  t.dueReminder.flags = 0x6;
  TskCriteria crit;
  for (const std::uint32_t bit : {0x0800u, 0x1000000u, 0x20000u, 0x40000u, 0x0100u}) {
    crit.include = bit;
    EXPECT_TRUE(TskSelectMatch(t, TskRights(0), crit)) << bit;
  }
  for (const std::uint32_t bit : {0x1000u, 0x10000u, 0x80000u, 0x100000u, 0x0080u, 0x0040u, 0x2000u, 0x4000u}) {
    crit.include = bit;
    EXPECT_FALSE(TskSelectMatch(t, TskRights(0), crit)) << bit;
  }
}

TEST(TskPredicates, CriteriaAndRanges) {
  TskRec t{};
  t.owner = XItemId{300, kLocal};
  t.parentTask = XTskId{1024, kLocal, 0};
  t.project = XProjectId{2000, kLocal, 0};
  t.completion = 50;
  t.start = 1000;
  t.due = 3000;
  t.startReminder.flags = 1;
  t.startReminder.lead = 100;  // reminds at 900
  const SecurityRec rights = TskRights(0);
  struct Case {
    const char* what;
    // Writes the criteria under test into a fresh TskCriteria; what it leaves alone asks for
    // nothing, which the first case confirms.
    std::function<void(TskCriteria&)> apply;
    bool want;
  };
  const Case cases[] = {
      {"nothing asked", [](TskCriteria&) {}, true},
      {"owner",
       [](TskCriteria& c) {
         c.owner = XItemId{300, kLocal};
       },
       true},
      {"other owner",
       [](TskCriteria& c) {
         c.owner = XItemId{301, kLocal};
       },
       false},
      {"parent",
       [](TskCriteria& c) {
         c.parent = XTskId{1024, kLocal, 0};
       },
       true},
      {"other parent",
       [](TskCriteria& c) {
         c.parent = XTskId{1025, kLocal, 0};
       },
       false},
      {"other project",
       [](TskCriteria& c) {
         // Same project number but node 9 instead of 7: the node is part of the identity.
         c.project = XProjectId{2000, 9, 0};
       },
       false},
      {"attendance",
       [](TskCriteria& c) {
         c.attendee.xItemId = XItemId{1, 1};
       },
       false},
      {"completion range",
       [](TskCriteria& c) {
         // A range of one value takes that value, so both ends are inclusive.
         c.completion = ValueRange{50, 50};
       },
       true},
      {"completion below",
       [](TskCriteria& c) {
         c.completion = ValueRange{51, 100};
       },
       false},
      {"start reminder in",
       [](TskCriteria& c) {
         c.startReminder = ValueRange{900, 900};
       },
       true},
      {"start reminder out",
       [](TskCriteria& c) {
         c.startReminder = ValueRange{901, 1000};
       },
       false},
      {"due reminder range ignored without a due reminder",
       [](TskCriteria& c) {
         c.dueReminder = ValueRange{0, 0};
       },
       true},
      {"either reminder: start one in",
       [](TskCriteria& c) {
         // This include bit makes the two reminder ranges alternatives. The task has no due
         // reminder, yet its start reminder at 900 is in range, and that is enough.
         c.include = 0x1000000;
         c.dueReminder = ValueRange{0, 0};
         c.startReminder = ValueRange{900, 900};
       },
       true},
      {"either reminder: none in",
       [](TskCriteria& c) {
         c.include = 0x1000000;
         c.startReminder = ValueRange{0, 10};
       },
       false},
      {"due range",
       [](TskCriteria& c) {
         c.due = ValueRange{3001, 4000};
       },
       false},
      {"start range",
       [](TskCriteria& c) {
         c.start = ValueRange{1000, 1000};
       },
       true},
      {"u32 at 516 range",
       [](TskCriteria& c) {
         c.u32_516 = ValueRange{1, 5};
       },
       false},
      {"u8 at 512 range",
       [](TskCriteria& c) {
         c.u8_512 = ValueRange{1, 5};
       },
       false},
  };
  for (const Case& c : cases) {
    TskCriteria crit;
    c.apply(crit);
    EXPECT_EQ(TskSelectMatch(t, rights, crit), c.want) << c.what;
  }
}

TEST(TskPredicates, ActiveInWindow) {
  const XItemId owner{300, kLocal};
  struct Case {
    const char* what;
    std::uint32_t start;
    std::uint32_t due;
    std::uint8_t completion;
    std::uint32_t u32_516;
    std::uint32_t now;
    bool want;
  };
  // Window 1000 to 2000.
  const Case cases[] = {
      {"neither start nor due", 0, 0, 0, 0, 0, true},
      {"done, due in window", 0, 1500, 100, 0, 0, true},
      {"done, u32 at 516 in window", 0, 0, 100, 2000, 0, true},
      {"done, neither in window", 500, 3000, 100, 0, 1500, false},
      {"no start, now to due spans window", 0, 3000, 0, 0, 500, true},
      {"no start, due before now before window", 0, 300, 0, 0, 500, false},
      {"no start, due before window, window reached", 0, 300, 0, 0, 1000, true},
      {"start in window", 1500, 0, 0, 0, 0, true},
      {"start before window, window not reached", 500, 0, 0, 0, 999, false},
      {"start before window, window reached", 500, 0, 0, 0, 1000, true},
      {"start to due covers window", 500, 2500, 0, 0, 0, true},
      {"start after window", 2500, 3000, 0, 0, 5000, false},
  };
  // A finished task counts by its due or u32_516 value, even if start to due spans the window.
  // Without a start the span runs from now to due, so 500 to 3000 covers the window. An overdue or
  // open-ended task joins once now reaches 1000; 999 is too early. A start after the window is
  // refused even with now at 5000.
  for (const Case& c : cases) {
    TskRec t{};
    t.owner = owner;
    t.start = c.start;
    t.due = c.due;
    t.completion = c.completion;
    t.u32_516 = c.u32_516;
    EXPECT_EQ(TskActiveSelectMatch(t, TskRights(0), 0, 0, owner, c.now, 1000, 2000), c.want) << c.what;
  }
  TskRec t{};
  t.owner = owner;
  EXPECT_FALSE(TskActiveSelectMatch(t, TskRights(0), 0, 0, XItemId{301, kLocal}, 0, 1000, 2000));
  EXPECT_FALSE(TskActiveSelectMatch(t, TskRights(0), 0x0002, 0, owner, 0, 1000, 2000)) << "class 0 is not 0x0002";
}

TEST(SecuritySelectMatch, Bits) {
  struct Case {
    std::uint32_t type;
    std::uint32_t w1;
    bool everybody;
    std::uint32_t names;
  };
  // For type 7 the word 0x16 is 0x2 + 0x4 + 0x10 and names three bits, while 0x8 names none. The
  // type 2 word isn't read bit by bit: 0x0FFFFFFC contains 0x4 and names nothing, yet 0x4 alone
  // names 0x20. The same 0x16 under type 1 names nothing, so the type decides how the word is
  // read.
  const Case cases[] = {
      {2, 0x0FFFFFFC, false, 0},    {2, 0x0FFFFFFD, true, 0x01}, {2, 0x0FFFFFFE, false, 0x02 | 0x20},
      {2, 0x2, false, 0x02 | 0x20}, {2, 0x4, false, 0x20},       {7, 0x16, false, 0x04 | 0x08 | 0x10},
      {7, 0x8, false, 0},           {1, 0x16, false, 0},
  };
  for (const Case& c : cases) {
    SecurityRec rec{};
    rec.securityKey.securityType = c.type;
    rec.securityKey.grantee = c.everybody ? XItemId{} : XItemId{300, kLocal};
    rec.rights[0] = c.w1;
    for (std::uint32_t bit = 1; bit <= 0x20; bit <<= 1) {
      EXPECT_EQ(SecuritySelectMatch(rec, bit, 0), (c.names & bit) != 0) << c.type << " " << c.w1 << " " << bit;
    }
  }
}

// priv takes the values labelled in the table below: 0 public, 1 private, 2 restricted. The group
// lives on the local node.
GroupRec Group(std::uint32_t id, std::uint32_t priv, XItemId owner, const char* name = "Team") {
  GroupRec g{};
  g.xGroupId = XGroupId{id, kLocal, 0};
  g.private_ = priv;
  g.owner = owner;
  std::strcpy(g.name, name);
  return g;
}

TEST(GroupSelectMatch, Bits) {
  const XItemId me{300, kLocal};
  const XItemId other{301, kLocal};
  const XItemId sysop{1, kLocal};
  // Id 4095 is refused even to its owner with both switches on; 4096, used below, is not.
  EXPECT_FALSE(GroupSelectMatch(me, kLocal, Group(4095, 0, me), 0, 0, true, true)) << "system group";
  struct Case {
    const char* what;
    GroupRec group;
    bool visible;
    bool admin;
    std::uint32_t names;
  };
  // Ownership, not just the kind of group, sets the bits: my private group gets 0x01 and 0x10 on
  // top of 0x20, another's gets 0x20 alone. In this table 0x08 appears only for the public group
  // owned by item 1 with the admin switch on; the private one doesn't get it.
  const Case cases[] = {
      {"own private", Group(4096, 1, me), true, false, 0x01 | 0x20 | 0x10},
      {"other's private", Group(4096, 1, other), true, false, 0x20},
      {"other's restricted", Group(4096, 2, other), true, false, 0x04 | 0x10},
      {"other's public, no switch", Group(4096, 0, other), false, false, 0x02},
      {"SYSOP's public with admin", Group(5000, 0, sysop), false, true, 0x02 | 0x08},
      {"SYSOP's private with admin", Group(5000, 1, sysop), false, true, 0x20},
  };
  for (const Case& c : cases) {
    for (std::uint32_t bit = 1; bit <= 0x20; bit <<= 1) {
      EXPECT_EQ(GroupSelectMatch(me, kLocal, c.group, bit, 0, c.visible, c.admin), (c.names & bit) != 0)
          << c.what << " " << bit;
    }
  }
}

TEST(SelectGroupBySearchKey, NamesPrivacyAndMembership) {
  const XItemId me{300, kLocal};
  const XItemId other{301, kLocal};
  int asked = 0;
  MV_Status answer = CAL_NOT_GROUP_MEMBER;
  // Stands in for the membership lookup. It captures asked and answer by reference, so a step
  // changes the answer by assigning the variable, and the counter shows whether the lookup was
  // made at all.
  const GroupMemberTest isMember = [&](XItemId, XGroupId) {
    ++asked;
    return answer;
  };
  GroupSearch search;
  std::strcpy(search.name, "te");
  bool goOn = false;
  // A public group by prefix, no membership asked.
  EXPECT_EQ(SelectGroupBySearchKey(me, kLocal, Group(5000, 0, other), search, 0, 0, false, false, &goOn, isMember),
            0u);
  EXPECT_TRUE(goOn);
  EXPECT_EQ(asked, 0);
  // Whole name asked: prefix no longer enough, and the walk stops.
  EXPECT_EQ(SelectGroupBySearchKey(me, kLocal, Group(5000, 0, other), search, 0, 0, false, true, &goOn, isMember),
            CAL_NOT_SELECTED);
  EXPECT_FALSE(goOn);
  // Another's restricted group: only for members.
  EXPECT_EQ(SelectGroupBySearchKey(me, kLocal, Group(5000, 2, other), search, 0, 0, false, false, &goOn, isMember),
            CAL_NOT_SELECTED);
  // Refused on membership while the name still fits, so the walk goes on; a later group may be
  // open to the caller.
  EXPECT_TRUE(goOn);
  answer = 0;
  EXPECT_EQ(SelectGroupBySearchKey(me, kLocal, Group(5000, 2, other), search, 0x10, 0, false, false, &goOn,
                                   isMember),
            0u);
  // The local SYSOP sees every private group without being a member.
  answer = CAL_NOT_GROUP_MEMBER;
  // Reset so that the count of 0 below belongs to the SYSOP call alone.
  asked = 0;
  EXPECT_EQ(SelectGroupBySearchKey(XItemId{1, kLocal}, kLocal, Group(5000, 1, other), search, 0, 0, false, false,
                                   &goOn, isMember),
            0u);
  EXPECT_EQ(asked, 0);
  // A membership failure is returned.
  answer = CAL_GROUPMEMBER_LOOKUP_FAILED;
  // A failed lookup has its own status, apart from "not a member", and must reach the caller
  // instead of turning into a plain refusal.
  EXPECT_EQ(SelectGroupBySearchKey(me, kLocal, Group(5000, 1, other), search, 0, 0, false, false, &goOn, isMember),
            CAL_GROUPMEMBER_LOOKUP_FAILED);
  // System groups, other nodes and masks.
  EXPECT_EQ(SelectGroupBySearchKey(me, kLocal, Group(1, 0, other), search, 0, 0, false, false, &goOn, isMember),
            CAL_NOT_SELECTED);
  search.nodeId = 9;
  EXPECT_EQ(SelectGroupBySearchKey(me, kLocal, Group(5000, 0, other), search, 0, 0, false, false, &goOn, isMember),
            CAL_NOT_SELECTED);
  search.nodeId = 0;
  EXPECT_EQ(SelectGroupBySearchKey(me, kLocal, Group(5000, 0, me), search, 0, 0x01, false, false, &goOn, isMember),
            CAL_NOT_SELECTED);
}

TEST(OtherPredicates, RequestsNotesProjectsNodes) {
  RequestRec req{};
  req.NodeId = 9;
  req.TrCode = 1282;
  req.Status = 5;
  req.CreatedTime = 100;
  req.XItemId = XItemId{300, kLocal};
  EXPECT_TRUE(RequestSelectMatch(req, 0, 0, 0, 0, 0xFFFFFFFFu, XItemId{}, 0, 0));
  // The masks don't test the raw bits of Status: 5 contains 0x1, yet excluding 0x3 doesn't refuse
  // it, while 0x4 names it. The time range 100 to 100 shows both ends inclusive.
  EXPECT_TRUE(RequestSelectMatch(req, 9, 1282, 5, 100, 100, XItemId{300, kLocal}, 0x4, 0x3));
  EXPECT_FALSE(RequestSelectMatch(req, 8, 0, 0, 0, 0xFFFFFFFFu, XItemId{}, 0, 0));
  EXPECT_FALSE(RequestSelectMatch(req, 0, 1283, 0, 0, 0xFFFFFFFFu, XItemId{}, 0, 0));
  EXPECT_FALSE(RequestSelectMatch(req, 0, 0, 2, 0, 0xFFFFFFFFu, XItemId{}, 0, 0));
  EXPECT_FALSE(RequestSelectMatch(req, 0, 0, 0, 101, 0xFFFFFFFFu, XItemId{}, 0, 0));
  EXPECT_FALSE(RequestSelectMatch(req, 0, 0, 0, 0, 0xFFFFFFFFu, XItemId{301, kLocal}, 0, 0));
  EXPECT_FALSE(RequestSelectMatch(req, 0, 0, 0, 0, 0xFFFFFFFFu, XItemId{}, 0x3, 0));
  EXPECT_FALSE(RequestSelectMatch(req, 0, 0, 0, 0, 0xFFFFFFFFu, XItemId{}, 0, 0x4));

  NoteRec note{};
  note.owner = XItemId{300, kLocal};
  note.day = 10;
  EXPECT_TRUE(NoteSelectMatch(note, XItemId{}, 10, 10));
  EXPECT_FALSE(NoteSelectMatch(note, XItemId{}, 11, 20));
  EXPECT_FALSE(NoteSelectMatch(note, XItemId{301, kLocal}, 1, 20));

  ProjectRec project{};
  project.owner = XItemId{300, kLocal};
  project.publicFlag = 1;
  EXPECT_TRUE(ProjectSelectMatch(project, 0x2, 0, XItemId{}));
  EXPECT_FALSE(ProjectSelectMatch(project, 0x4, 0, XItemId{}));
  // 0x1 depends on the owner passed in: with the project's owner it matches, with a default id it
  // names nothing.
  EXPECT_TRUE(ProjectSelectMatch(project, 0x1, 0, XItemId{300, kLocal}));
  EXPECT_FALSE(ProjectSelectMatch(project, 0x1, 0, XItemId{}));
  EXPECT_FALSE(ProjectSelectMatch(project, 0, 0, XItemId{301, kLocal}));

  RemoteNodeRec node{};
  struct Case {
    std::uint32_t method;
    std::uint32_t include;
    std::uint32_t exclude;
    bool want;
  };
  const Case cases[] = {
      {1, 1, 0, true},  {2, 1, 0, false}, {0, 1, 0, false}, {0, 0, 3, true},
      {1, 0, 3, false}, {2, 0, 1, true},  {2, 3, 2, false}, {0, 0, 0, true},
  };
  // Method 1 answers to bit 1, method 2 to bit 2 and method 0 to neither, so excluding 3 leaves
  // method 0 selected. In the case 2, 3, 2 both masks name the method and exclusion wins.
  for (const Case& c : cases) {
    node.RN_ACCESSMETHOD = c.method;
    EXPECT_EQ(NodeSelectMatch(node, c.include, c.exclude), c.want)
        << c.method << " " << c.include << " " << c.exclude;
  }
}

}  // namespace
