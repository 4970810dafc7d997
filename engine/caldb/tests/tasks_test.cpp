// Tasks: creation and its refusals, a tree that rolls its completion up, who
// sees which class of task however it is asked for, delegation, assignment
// and copies in random order, and the cascades of an attendance, a project
// and an owner going away, each followed by the consistency walk.
#include "caldb/tasks.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "base/mv_list.h"
#include "consistency.h"
#include "caldb/events.h"
#include "caldb/sessions.h"
#include "caldb/security.h"
#include "caldb/streams.h"
#include "items_fixture.h"
#include "pl/paths.h"
#include "security_rights.h"
#include "tasks_internal.h"
#include "resultsets_internal.h"
#include "eventdelete_internal.h"

namespace {

using namespace kalvor;
using itemtest::kNode;

constexpr XItemId kAnn{300, kNode};
constexpr XItemId kBob{301, kNode};
constexpr XItemId kCid{302, kNode};
constexpr XItemId kRoom{400, kNode};

class TaskTest : public itemtest::ItemFixture {
 protected:
  // The base fixture comes first because AddUser writes to the node it sets up. The three users
  // are items of type 2, the room is a resource of type 1. The directory has to exist before
  // ResultSetsOpen puts its index file there; native_path turns the backslash path into one the
  // file system understands.
  void SetUp() override {
    ItemFixture::SetUp();
    for (const XItemId id : {kAnn, kBob, kCid}) AddUser(id, 2);
    AddUser(kRoom, 1);
    const std::string dir = "\\users\\kalvor\\db\\tmp\\tsk";
    std::filesystem::create_directories(pl::native_path(dir));
    ResultSetsOpen(ctx(), true, false, IndexSetOptions{}, dir, "kaltmp.ndx");
    ASSERT_NE(ctx().sets.ndx, nullptr);
  }
  void TearDown() override {
    ResultSetsClose(ctx());
    ItemFixture::TearDown();
  }
  void AddUser(XItemId id, std::uint16_t type) {
    // The item and its default security record are written separately. The default record is what
    // lets others see tasks of class 0 and 1 when no record is given to them by name.
    AddItem(id, type, "Name", "Given");
    Write([&] { ASSERT_EQ(DefaultSecurityForItemAdd(ctx(), kNode, id), 0u); });
  }
  // Acting and signed-on item are set together; AGoneCreatorReadsAsTheOwner sets them apart, as
  // one item working for another.
  void Act(XItemId id) { ctx().actingItem = ctx().signedOnItem = id; }
  // Leaves the grantor acting, so a test that goes on as someone else must call Act again. The
  // record is keyed by grantor and grantee, so a test that changes a right deletes the old record
  // first.
  void Grant(XItemId grantor, XItemId grantee, std::uint32_t w1) {
    Act(grantor);
    SecurityRec r{};
    r.securityKey = SecurityKey{grantor, grantee, 3};
    r.rights[0] = w1;
    ASSERT_EQ(db_SecurityCreate(ctx(), 0, r), 0u);
  }
  // Leaves the owner acting. The new task's owner is taken from the acting item and not from the
  // request, which is why Act comes first. title has to fit TskRec's array together with its end
  // byte.
  XTskId Create(XItemId owner, std::uint32_t cls = 1, const char* title = "t", std::uint8_t weight = 1) {
    Act(owner);
    TskRec t{};
    t.taskClass = cls;
    t.weight = weight;
    std::strcpy(t.title, title);
    XTskId id{};
    EXPECT_EQ(db_TskCreate(ctx(), 0, t, &id), 0u);
    return id;
  }
  // Reads the record through TskGetByXTskId; db_TskGetById would answer by the rights of whoever
  // acts and show the owner in place of a creator that is gone.
  TskRec Stored(XTskId id) {
    TskRec t{};
    EXPECT_EQ(TskGetByXTskId(ctx(), id.id, id.nodeId, &t), 0u);
    return t;
  }
  // Starts from the stored record so that the update changes completion and nothing else, and acts
  // as the task's owner so that it is not refused. The owner is still acting afterwards.
  void SetCompletion(XTskId id, std::uint8_t c) {
    TskRec t = Stored(id);
    Act(t.owner);
    t.completion = c;
    ASSERT_EQ(db_TskUpdate(ctx(), 0, t), 0u);
  }
  // The walk reports inconsistencies as text and still returns 0, so a test has to look at the
  // vector: empty means that no fault was found.
  std::vector<std::string> Walk() {
    std::vector<std::string> faults;
    EXPECT_EQ(TaskSideConsistencyWalk(ctx(), &faults), 0u);
    return faults;
  }
  // Without setId the call uses mode 1 and the count is enough. With setId it uses mode 0 and
  // hands out the set, which Enumerated then reads. n counts the tasks the acting item may see,
  // not those stored.
  std::uint32_t Selected(TskSelection sel, std::uint32_t* setId = nullptr) {
    std::uint32_t set = 0, n = 0;
    bool more = false;
    EXPECT_EQ(db_TskSelect(ctx(), setId == nullptr ? 1 : 0, sel, &set, &n, &more), 0u);
    if (setId != nullptr) *setId = set;
    return n;
  }
  // Reads at most 100 tasks of the set into a list keyed by task id. n can be lower than the
  // selection's count, because rights are looked at again here.
  std::uint32_t Enumerated(std::uint32_t setId) {
    MV_ListHandle list = nullptr;
    EXPECT_EQ(MV_ListCreate(&list, sizeof(XTskId), sizeof(TskRec), 0, nullptr, nullptr), 0u);
    std::uint32_t n = 0;
    bool ended = false;
    EXPECT_EQ(db_TskEnum(ctx(), 1, 0, setId, 100, list, &n, &ended), 0u);
    (void)MV_ListDestroy(&list);
    return n;
  }
  void AddProject(std::uint32_t id, XItemId owner, std::uint32_t isPublic) {
    Write([&] {
      ProjectRec p{};
      p.xProjectId = XProjectId{id, kNode, 0};
      p.publicFlag = isPublic;
      p.owner = owner;
      ASSERT_EQ(d_fillnew(PROJECTREC, &p, ctx().task, ctx().nodeDb), 0);
    });
  }
  // The event and instance ids are fixed, so attendances of different items belong to one
  // instance, and a second one for the same item would have the same key. No event record is made
  // for it.
  XAttendeeId AddAttendance(XItemId who) {
    XAttendeeId a{};
    a.xInstanceId.xEventId = XEventId{77, kNode, 0};
    a.xInstanceId.instanceId = 1;
    a.xItemId = who;
    Write([&] {
      AttendeeRec rec{};
      rec.xAttendeeId = a;
      ASSERT_EQ(d_fillnew(ATTENDEEREC, &rec, ctx().task, ctx().nodeDb), 0);
    });
    return a;
  }
};

TEST_F(TaskTest, CreationAndItsRefusals) {
  const XAttendeeId bobs = AddAttendance(kBob);
  AddProject(5, kBob, 0);
  AddProject(6, kBob, 1);
  struct Case {
    const char* what;
    XItemId acting;
    std::uint32_t mode;
    void (*change)(TskRec&, const XAttendeeId&);
    MV_Status want;
  };
  const Case cases[] = {
      {"plain", kAnn, 0, [](TskRec&, const XAttendeeId&) {}, 0},
      {"mode", kAnn, 1, [](TskRec&, const XAttendeeId&) {}, CAL_BAD_MODE},
      {"nobody", XItemId{}, 0, [](TskRec&, const XAttendeeId&) {}, CAL_NOT_SIGNED_ON},
      {"operator", XItemId{1, kNode}, 0, [](TskRec&, const XAttendeeId&) {}, CAL_RESERVED_ITEM},
      {"resource as itself", kRoom, 0, [](TskRec&, const XAttendeeId&) {}, CAL_RESOURCE_REFUSED},
      {"class 5", kAnn, 0, [](TskRec& t, const XAttendeeId&) { t.taskClass = 5; }, CAL_TSK_INVALID},
      {"completion 101", kAnn, 0, [](TskRec& t, const XAttendeeId&) { t.completion = 101; }, CAL_TSK_INVALID},
      {"lead without due", kAnn, 0, [](TskRec& t, const XAttendeeId&) { t.dueReminder.lead = 5; },
       CAL_TSK_INVALID},
      {"another's attendance", kAnn, 0, [](TskRec& t, const XAttendeeId& a) { t.attendeeLink = a; },
       CAL_TSK_ATTENDANCE_NOT_OURS},
      {"own attendance", kBob, 0, [](TskRec& t, const XAttendeeId& a) { t.attendeeLink = a; }, 0},
      {"missing project", kAnn, 0,
       [](TskRec& t, const XAttendeeId&) {
         // Projects 5 and 6 exist, 9 does not. 5 is private to Bob and refused to Ann, 6 is public
         // and open to her.
         t.project = XProjectId{9, kNode, 0};
       },
       CAL_PROJECT_NOT_FOUND},
      {"private project of another", kAnn, 0,
       [](TskRec& t, const XAttendeeId&) {
         t.project = XProjectId{5, kNode, 0};
       },
       CAL_TSK_PROJECT_NOT_OURS},
      {"public project", kAnn, 0,
       [](TskRec& t, const XAttendeeId&) {
         t.project = XProjectId{6, kNode, 0};
       },
       0},
  };
  for (const Case& c : cases) {
    Act(c.acting);
    TskRec t{};
    t.taskClass = 1;
    t.subTaskCount = 9;  // server-managed: never taken from the request
    c.change(t, bobs);
    XTskId id{};
    EXPECT_EQ(db_TskCreate(ctx(), c.mode, t, &id), c.want) << c.what;
    if (c.want == 0) {
      const TskRec s = Stored(id);
      // The owner comes from the acting item, as the request names none. A fresh task has owner
      // status 3, the status a delegated copy has to reach before it can be delegated on.
      EXPECT_TRUE(SameItem(s.owner, c.acting)) << c.what;
      EXPECT_EQ(s.ownerStatus, 3u);
      EXPECT_EQ(s.changeState, 1u);
      EXPECT_EQ(s.subTaskCount, 0u);
    } else {
      EXPECT_EQ(id.id, 0u) << c.what;
    }
  }
  EXPECT_TRUE(Walk().empty());
}

TEST_F(TaskTest, AThreeLevelTreeRollsItsCompletionUp) {
  const XTskId top = Create(kAnn);
  const XTskId mid = Create(kAnn);
  const XTskId leafA = Create(kAnn, 1, "a", 1);
  const XTskId leafB = Create(kAnn, 1, "b", 3);
  Act(kAnn);
  ASSERT_EQ(db_TskAttach(ctx(), 0, mid, top), 0u);
  ASSERT_EQ(db_TskAttach(ctx(), 0, leafA, mid), 0u);
  ASSERT_EQ(db_TskAttach(ctx(), 0, leafB, mid), 0u);
  SetCompletion(leafA, 100);
  // (1 * 100 + 3 * 0) / 4 = 25. The middle is the top's only sub-task, so its 25 passes up
  // unchanged.
  EXPECT_EQ(Stored(mid).completion, 25u);  // weights 1 and 3
  EXPECT_EQ(Stored(top).completion, 25u);
  SetCompletion(leafB, 100);
  EXPECT_EQ(Stored(top).completion, 100u);
  std::uint32_t type = 0;
  Act(kAnn);
  for (const auto& [id, want] :
       {std::pair{top, TSK_TYPE_TOP}, std::pair{mid, TSK_TYPE_INNER}, std::pair{leafA, TSK_TYPE_LEAF}}) {
    EXPECT_EQ(db_TskTypeGet(ctx(), 0, id, &type), 0u);
    EXPECT_EQ(type, want);
  }
  // An entered completion of a parent is not taken: it is its sub-tasks'.
  TskRec t = Stored(top);
  t.completion = 10;
  ASSERT_EQ(db_TskUpdate(ctx(), 0, t), 0u);
  EXPECT_EQ(Stored(top).completion, 100u);
  // Refusals: itself, a second parent, a cycle, a task without parent.
  EXPECT_EQ(db_TskAttach(ctx(), 0, top, top), CAL_TSK_OWN_PARENT);
  EXPECT_EQ(db_TskAttach(ctx(), 0, leafA, top), CAL_TSK_HAS_PARENT);
  // The leaf hangs under the middle and the middle under the top, so this would close a ring. It
  // is refused with the same code as attaching a task to itself.
  EXPECT_EQ(db_TskAttach(ctx(), 0, top, leafA), CAL_TSK_OWN_PARENT);
  EXPECT_EQ(db_TskDetach(ctx(), 0, top), CAL_TSK_NO_PARENT);
  Act(kBob);
  EXPECT_EQ(db_TskDetach(ctx(), 0, leafA), CAL_NO_RIGHT);
  EXPECT_TRUE(Walk().empty());
  // Leaving: B goes, A alone makes the middle's completion.
  SetCompletion(leafA, 40);
  Act(kAnn);
  // With both leaves the middle stood at (1 * 40 + 3 * 100) / 4 = 85. Detaching recomputes it from
  // the remaining leaf, 40 / 1, and lowers the count to 1.
  ASSERT_EQ(db_TskDetach(ctx(), 0, leafB), 0u);
  EXPECT_EQ(Stored(mid).completion, 40u);
  EXPECT_EQ(Stored(mid).subTaskCount, 1u);
  EXPECT_TRUE(Walk().empty());
  // Deleting the middle takes A with it; the top keeps no sub-task.
  ASSERT_EQ(db_TskDeleteById(ctx(), 0, mid), 0u);
  EXPECT_EQ(XTskIdExist(ctx(), leafA.id, leafA.nodeId), CAL_TSK_NOT_FOUND);
  EXPECT_EQ(Stored(top).subTaskCount, 0u);
  EXPECT_TRUE(Walk().empty());
}

TEST_F(TaskTest, TheTwoHundredFiftySixthSubTaskIsRefused) {
  const XTskId top = Create(kAnn);
  Act(kAnn);
  // kTskMaxSubTasks is 255, as the stored count shows. The 256th attach is refused and must leave
  // that count and the walk as they were.
  for (std::uint32_t i = 0; i < kTskMaxSubTasks; ++i) {
    const XTskId sub = Create(kAnn);
    ASSERT_EQ(db_TskAttach(ctx(), 0, sub, top), 0u) << i;
  }
  const XTskId last = Create(kAnn);
  EXPECT_EQ(db_TskAttach(ctx(), 0, last, top), CAL_TSK_SUBTASKS_FULL);
  EXPECT_EQ(Stored(top).subTaskCount, 255u);
  EXPECT_TRUE(Walk().empty());
}

TEST_F(TaskTest, EachReaderSeesTheClassesItsRightsShow) {
  // Bob reads Ann's tasks under each record Ann gives him (-1: only the
  // default record for everybody, word 0).
  struct Case {
    // Used as the first rights word. The table shows its bits: 1 hides class 0, 2 shows class 2, 4
    // shows class 3 and 16 shows class 4; class 1 is seen in every row. 23 is 16 + 4 + 2 + 1, so
    // class 0 goes and the others are seen.
    std::int64_t w1;
    bool seen[5];  // by class 0 to 4
  };
  const Case cases[] = {
      {-1, {true, true, false, false, false}}, {1, {false, true, false, false, false}},
      {2, {true, true, true, false, false}},   {4, {true, true, false, true, false}},
      {16, {true, true, false, false, true}},  {23, {false, true, true, true, true}},
  };
  XTskId ids[5];
  for (std::uint32_t cls = 0; cls < 5; ++cls) ids[cls] = Create(kAnn, cls);
  // The row with -1 has to come first: it grants nothing, and a record left by an earlier row
  // would take the place of the default.
  for (const Case& c : cases) {
    if (c.w1 >= 0) {
      Act(kAnn);
      (void)db_SecurityDeleteByKey(ctx(), 0, SecurityKey{kAnn, kBob, 3});
      Grant(kAnn, kBob, static_cast<std::uint32_t>(c.w1));
    }
    Act(kBob);
    std::uint32_t visible = 0;
    for (std::uint32_t cls = 0; cls < 5; ++cls) {
      TskRec t{};
      EXPECT_EQ(db_TskGetById(ctx(), 0, ids[cls], &t), c.seen[cls] ? 0u : CAL_NO_RIGHT) << c.w1 << " " << cls;
      if (!c.seen[cls]) {
        EXPECT_EQ(t.xTskId.id, 0u);
      }
      visible += c.seen[cls] ? 1 : 0;
    }
    TskSelection byOwner;
    byOwner.owner = kAnn;
    std::uint32_t set = 0;
    // Single reads, a selection by owner, and an unrestricted selection with its enumeration must
    // agree on the count. Bob owns no task himself, so the unrestricted one adds nothing to Ann's.
    EXPECT_EQ(Selected(byOwner), visible) << c.w1;
    EXPECT_EQ(Selected(TskSelection{}, &set), visible) << c.w1;
    EXPECT_EQ(Enumerated(set), visible) << c.w1;
    // Rights taken away after the selection: the page shows nothing more.
    if (c.w1 == 23) {
      Act(kAnn);
      ASSERT_EQ(db_SecurityDeleteByKey(ctx(), 0, SecurityKey{kAnn, kBob, 3}), 0u);
      Grant(kAnn, kBob, 1);  // class 0 hidden, the others not shown
      Act(kBob);
      // The set was built with classes 1 to 4. The record with word 1 leaves class 1 of them, so
      // the rights are checked again at enumeration and not taken over from the selection.
      EXPECT_EQ(Enumerated(set), 1u);
    }
  }
  // The owner sees every class; a tree walk wants class 1 throughout.
  Act(kAnn);
  std::uint32_t set = 0;
  EXPECT_EQ(Selected(TskSelection{}, &set), 5u);
  TskStreamList list;
  EXPECT_EQ(db_TskStreamsCopy(ctx(), 1, ids[1], &list), 0u);
  EXPECT_EQ(db_TskStreamsCopy(ctx(), 1, ids[2], &list), CAL_NO_RIGHT);
}

TEST_F(TaskTest, ASessionWithoutASignOnReadsAndCopiesNoTask) {
  // Classes 0 and 1 are those that other users see by default, so the refusals below come from the
  // missing sign-on and not from the class.
  const XTskId tasks[] = {Create(kAnn, 0), Create(kAnn, 1)};
  Act(XItemId{});
  for (const XTskId& id : tasks) {
    SCOPED_TRACE(id.id);
    TskRec t{};
    t.xTskId.id = 9;
    EXPECT_EQ(db_TskGetById(ctx(), 0, id, &t), CAL_NOT_SIGNED_ON);
    EXPECT_EQ(t.xTskId.id, 0u);
    std::uint32_t type = 9;
    EXPECT_EQ(db_TskTypeGet(ctx(), 0, id, &type), CAL_NOT_SIGNED_ON);
    EXPECT_EQ(type, 0u);
    std::uint32_t stream = 9;
    XItemId reader{};
    Attachment description{};
    EXPECT_EQ(db_TskCommentGet(ctx(), 0, id, &stream, &reader), CAL_NOT_SIGNED_ON);
    EXPECT_EQ(db_TskAttachGet(ctx(), 0, id, &stream, &reader, &description), CAL_NOT_SIGNED_ON);
    EXPECT_EQ(stream, 0u);
    TskStreamList list;
    EXPECT_EQ(db_TskStreamsCopy(ctx(), 0, id, &list), CAL_NOT_SIGNED_ON);
    XTskId copy{};
    EXPECT_EQ(db_TskCopy(ctx(), 0, id, list, &copy), CAL_NOT_SIGNED_ON);
    EXPECT_EQ(copy.id, 0u);
  }
  Act(kAnn);
  EXPECT_EQ(Selected(TskSelection{}), 2u) << "no copy was made";
}

TEST_F(TaskTest, SelectionRangesAreChecked) {
  Act(kAnn);
  struct Case {
    void (*set)(TskSelection&);
    MV_Status want;
  };
  const Case cases[] = {
      {[](TskSelection& s) {
         s.start = {10, 5};
       },
       CAL_AGENDA_RANGE},
      {[](TskSelection& s) {
         s.dueReminder = {10, 5};
       },
       CAL_RD_REMINDER_RANGE},
      {[](TskSelection& s) {
         s.u8_512 = {10, 5};
       },
       CAL_TSK_BYTE_RANGE},
      {[](TskSelection& s) {
         // 50 to 40 lies inside 0 to 100 but runs backwards; the next case runs forwards but
         // passes 100. Both are refused with the same code.
         s.completion = {50, 40};
       },
       CAL_TSK_COMPLETION_RANGE},
      {[](TskSelection& s) {
         s.completion = {0, 101};
       },
       CAL_TSK_COMPLETION_RANGE},
      {[](TskSelection& s) {
         s.root = XTskId{999, kNode, 0};
       },
       CAL_TSK_NOT_FOUND},
      {[](TskSelection& s) {
         s.owner = XItemId{999, kNode};
       },
       CAL_ITEM_NOT_FOUND},
      {[](TskSelection& s) {
         s.project = XProjectId{999, kNode, 0};
       },
       CAL_PROJECT_NOT_FOUND},
  };
  for (const Case& c : cases) {
    TskSelection s;
    c.set(s);
    std::uint32_t set = 0, n = 0;
    bool more = false;
    EXPECT_EQ(db_TskSelect(ctx(), 1, s, &set, &n, &more), c.want);
  }
}

// Random delegations, owner statuses, assignments, copies and deletions
// between three users: after each step both sides of every coupling and
// every tree must still fit.
TEST_F(TaskTest, RandomDelegationsAssignmentsAndCopiesKeepTheWalkClean) {
  const XItemId users[] = {kAnn, kBob, kCid};
  for (const XItemId a : users) {
    for (const XItemId b : users) {
      if (!SameItem(a, b)) Grant(b, a, 8);  // b lets a assign tasks to it
    }
  }
  // A fixed seed and the sequence the standard defines for mt19937 draw the same numbers in each
  // run, so a failure can be reproduced from its step number.
  std::mt19937 rng(31);
  std::vector<XTskId> tasks;
  for (int i = 0; i < 6; ++i) tasks.push_back(Create(users[i % 3]));
  std::uint32_t done[8] = {};
  for (int step = 0; step < 400; ++step) {
    const XTskId id = tasks[rng() % tasks.size()];
    TskRec t{};
    if (TskGetByXTskId(ctx(), id.id, id.nodeId, &t) != 0) continue;
    // other may be the owner as well, and parent below may be the task itself or another user's:
    // such steps put the refusals to the test.
    const XItemId other = users[rng() % 3];
    Act(t.owner);
    MV_Status st = 0;
    const std::uint32_t op = rng() % 8;
    switch (op) {
      case 0:
        st = db_TskDelegate(ctx(), rng() % 4, id, other);
        if (st == 0) tasks.push_back(XTskId{Stored(id).delegateeTaskId, kNode, 0});
        break;
      case 1: st = db_TskOwnerStatusChange(ctx(), 0, id, 2 + rng() % 2); break;
      case 2: st = db_TskAssign(ctx(), rng() % 4, id, other); break;
      case 3: {
        Act(other);
        TskStreamList list;
        XTskId copy{};
        // One mode for both calls: the stream list has to match the tasks that db_TskCopy visits,
        // and the mode decides whether that is one task or a tree.
        const std::uint32_t mode = rng() % 2;
        st = db_TskStreamsCopy(ctx(), mode, id, &list);
        if (st == 0) st = db_TskCopy(ctx(), mode, id, list, &copy);
        if (st == 0) tasks.push_back(copy);
        break;
      }
      case 4: {
        const XTskId parent = tasks[rng() % tasks.size()];
        st = db_TskAttach(ctx(), 0, id, parent);
        break;
      }
      case 5: st = rng() % 3 == 0 ? db_TskDeleteById(ctx(), 0, id) : db_TskDetach(ctx(), 0, id); break;
      case 6: {
        // An owner goes, or is replaced by another user, now and then.
        if (rng() % 4 != 0) break;
        const XItemId gone = users[rng() % 3];
        // No heir in about half of the draws, and also when other is the one that goes, so an
        // owner is not replaced by itself. Without an heir the owner's tasks go, with one they
        // change hands.
        const XItemId heir = rng() % 2 == 0 || SameItem(other, gone) ? XItemId{} : other;
        Write([&] { st = TskOwnerVisitAll(ctx(), gone, heir); });
        break;
      }
      default: tasks.push_back(Create(users[rng() % 3])); break;
    }
    // Refusals are part of the model: the walk decides.
    if (st == 0) ++done[op];
    // Walked after each operation and not once at the end, so the first step that breaks something
    // is named. faults.front() is evaluated when the assertion fails, that is when the list is not
    // empty.
    const std::vector<std::string> faults = Walk();
    ASSERT_TRUE(faults.empty()) << "step " << step << ": " << faults.front();
  }
  for (std::uint32_t op = 0; op < 7; ++op) EXPECT_GT(done[op], 0u) << "operation " << op << " never succeeded";
}

TEST_F(TaskTest, DelegationRefusalsAndTheOwnerStatusGoingBack) {
  const XTskId a = Create(kAnn);
  Act(kAnn);
  EXPECT_EQ(db_TskDelegate(ctx(), 4, a, kBob), CAL_BAD_MODE);
  EXPECT_EQ(db_TskDelegate(ctx(), 0, a, XItemId{5, kNode}), CAL_RESERVED_ITEM);
  EXPECT_EQ(db_TskDelegate(ctx(), 0, a, kAnn), CAL_TSK_DELEGATE_TO_OWNER);
  ASSERT_EQ(db_TskDelegate(ctx(), 0, a, kBob), 0u);
  EXPECT_EQ(db_TskDelegate(ctx(), 0, a, kCid), CAL_TSK_DELEGATED);
  const TskRec stored = Stored(a);
  // The delegated task stores the id and node of the copy made for the delegatee; from here on a
  // is Ann's task and copy is Bob's.
  const XTskId copy{stored.delegateeTaskId, stored.delegateeTaskNode, 0};
  Act(kBob);
  // A copy can be passed on once its owner status is 3. Bob sets it below, and Ann's task a then
  // shows the 3 as well.
  EXPECT_EQ(db_TskDelegate(ctx(), 0, copy, kCid), CAL_TSK_OWNER_STATUS_NOT_3);
  EXPECT_EQ(db_TskOwnerStatusChange(ctx(), 0, copy, 5), CAL_TSK_OWNER_STATUS_RANGE);
  ASSERT_EQ(db_TskOwnerStatusChange(ctx(), 0, copy, 3), 0u);
  EXPECT_EQ(Stored(a).ownerStatus, 3u);
  EXPECT_EQ(Stored(copy).changeState, 0u);
  ASSERT_EQ(db_TskDelegate(ctx(), 0, copy, kCid), 0u);
  const TskRec second = Stored(copy);
  const XTskId copy2{second.delegateeTaskId, second.delegateeTaskNode, 0};
  Act(kCid);
  ASSERT_EQ(db_TskOwnerStatusChange(ctx(), 0, copy2, 3), 0u);
  // The chain is Ann, Bob, Cid. Ann owns its first task, so giving this copy to her would close a
  // ring.
  EXPECT_EQ(db_TskDelegate(ctx(), 0, copy2, kAnn), CAL_TSK_IN_CHAIN);
  Act(kAnn);
  EXPECT_EQ(db_TskOwnerStatusChange(ctx(), 0, a, 1), CAL_TSK_NOT_A_COPY);
  // Another user cannot reach the delegator's task through a copy not its own.
  Act(kCid);
  EXPECT_EQ(db_TskOwnerStatusChange(ctx(), 0, copy, 1), CAL_NO_RIGHT);
  EXPECT_TRUE(Walk().empty());
  // Bob, the middle of the chain, goes: Ann's task now names Cid's copy.
  Write([&] { ASSERT_EQ(TskOwnerVisitAll(ctx(), kBob, XItemId{}), 0u); });
  const TskRec bridged = Stored(a);
  // Bob had no heir, so his copy is taken out of the middle and its neighbours are joined in both
  // directions: a names Cid as delegatee, and copy2 names a as its delegator task.
  EXPECT_TRUE(SameItem(bridged.delegatee, kCid));
  EXPECT_EQ(bridged.changeState, 7u);
  EXPECT_EQ(Stored(copy2).changeState, 6u);
  EXPECT_EQ(Stored(copy2).delegatorTask.id, a.id);
  EXPECT_TRUE(Walk().empty());
  // Ann, the first delegator, goes: Cid's copy keeps no delegator.
  Write([&] { ASSERT_EQ(TskOwnerVisitAll(ctx(), kAnn, XItemId{}), 0u); });
  EXPECT_EQ(Stored(copy2).changeState, 4u);
  EXPECT_TRUE(IsNobody(Stored(copy2).delegator));
  EXPECT_TRUE(Walk().empty());
}

TEST_F(TaskTest, AssignmentWantsTheNewOwnersRight) {
  const XTskId top = Create(kAnn);
  const XTskId sub = Create(kAnn);
  Act(kAnn);
  ASSERT_EQ(db_TskAttach(ctx(), 0, sub, top), 0u);
  // Bob has given Ann no record with bit 8. Owning the task is not enough, and acting as item 1
  // does not help either.
  EXPECT_EQ(db_TskAssign(ctx(), 0, top, kBob), CAL_NO_RIGHT);
  Act(XItemId{1, kNode});
  EXPECT_EQ(db_TskAssign(ctx(), 0, top, kBob), CAL_NO_RIGHT);
  Grant(kBob, kAnn, 8);
  Act(kAnn);
  // With the right in place the other rules show: a sub-task cannot leave its tree this way, and
  // the new owner must differ from the old one and must not be a resource.
  EXPECT_EQ(db_TskAssign(ctx(), 0, sub, kBob), CAL_TSK_HAS_PARENT);
  EXPECT_EQ(db_TskAssign(ctx(), 0, top, kAnn), CAL_TSK_ASSIGN_TO_OWNER);
  EXPECT_EQ(db_TskAssign(ctx(), 0, top, kRoom), CAL_TSK_OWNER_IS_RESOURCE);
  ASSERT_EQ(db_TskAssign(ctx(), 1, top, kBob), 0u);
  EXPECT_TRUE(SameItem(Stored(sub).owner, kBob));
  EXPECT_TRUE(Walk().empty());
}

TEST_F(TaskTest, CopiesNeedAMatchingStreamList) {
  const XTskId top = Create(kAnn);
  const XTskId sub = Create(kAnn);
  Act(kAnn);
  ASSERT_EQ(db_TskAttach(ctx(), 0, sub, top), 0u);
  Act(kBob);
  TskStreamList list;
  ASSERT_EQ(db_TskStreamsCopy(ctx(), 1, top, &list), 0u);
  // One entry for each of the two tasks, although neither has a stream. The length is what
  // db_TskCopy can hold against the tree, and the shortened list fails on it.
  ASSERT_EQ(list.size(), 2u);
  const TskStreamList shorter(list.begin(), list.begin() + 1);
  XTskId copy{};
  EXPECT_EQ(db_TskCopy(ctx(), 1, top, shorter, &copy), CAL_TSK_STREAM_LIST);
  TskSelection mine;
  mine.owner = kBob;
  EXPECT_EQ(Selected(mine), 0u);
  ASSERT_EQ(db_TskCopy(ctx(), 1, top, list, &copy), 0u);
  EXPECT_EQ(Selected(mine), 2u);
  EXPECT_EQ(Stored(copy).subTaskCount, 1u);
  // One task of a tree alone: its copy keeps no sub-task count.
  ASSERT_EQ(db_TskStreamsCopy(ctx(), 0, top, &list), 0u);
  ASSERT_EQ(db_TskCopy(ctx(), 0, top, list, &copy), 0u);
  EXPECT_EQ(Stored(copy).subTaskCount, 0u);
  EXPECT_TRUE(Walk().empty());
}

TEST_F(TaskTest, CascadesLeaveTheWalkClean) {
  AddProject(5, kAnn, 1);
  const XAttendeeId anns = AddAttendance(kAnn);
  const XTskId linked = Create(kAnn);
  const XTskId other = Create(kBob);
  Act(kAnn);
  ASSERT_EQ(db_TskLinkToEvent(ctx(), 0, linked, anns), 0u);
  ASSERT_EQ(db_TskLinkToProject(ctx(), 0, linked, XProjectId{5, kNode, 0}), 0u);
  Act(kBob);
  ASSERT_EQ(db_TskLinkToProject(ctx(), 0, other, XProjectId{5, kNode, 0}), 0u);
  EXPECT_EQ(db_TskLinkToEvent(ctx(), 0, other, anns), CAL_NO_RIGHT);
  // The project goes, Bob's link spared first, then all.
  Write([&] { ASSERT_EQ(TskRefsDeleteForXProjectId(ctx(), XProjectId{5, kNode, 0}, kBob), 0u); });
  // The last argument names an owner whose links are kept: Bob's task still has project 5 while
  // Ann's is cleared. The second call names nobody, so no link is kept.
  EXPECT_EQ(Stored(linked).project.id, 0u);
  EXPECT_EQ(Stored(other).project.id, 5u);
  Write([&] { ASSERT_EQ(TskRefsDeleteForXProjectId(ctx(), XProjectId{5, kNode, 0}, XItemId{}), 0u); });
  EXPECT_EQ(Stored(other).project.id, 0u);
  // The attendance goes.
  Write([&] { ASSERT_EQ(TsksUnLinkByXAttendeeId(ctx(), anns), 0u); });
  EXPECT_EQ(Stored(linked).attendeeLink.xItemId.itemId, 0u);
  EXPECT_TRUE(Walk().empty());
  // Bob is replaced by Cid: his tree is Cid's now.
  const XTskId sub = Create(kBob);
  Act(kBob);
  ASSERT_EQ(db_TskAttach(ctx(), 0, sub, other), 0u);
  // The heir receives the whole tree: sub was attached under other, and it is found under Cid as
  // well.
  Write([&] { ASSERT_EQ(TskOwnerVisitAll(ctx(), kBob, kCid), 0u); });
  EXPECT_TRUE(SameItem(Stored(sub).owner, kCid));
  EXPECT_TRUE(Walk().empty());
}

// A comment is read only by those who may see the task, and a replacement
// takes only a stream the session uploaded: never another item's.
TEST_F(TaskTest, CommentsGoOnlyWhereTheyMay) {
  // Class 2 is hidden from Bob as long as Ann gives him no record with bit 2, so his calls below
  // are refused.
  const XTskId id = Create(kAnn, 2);
  const std::byte text[] = {std::byte{'h'}, std::byte{'i'}};
  std::uint32_t bobs = 0, upload = 0;
  // bobs is owned and created by Bob. upload is created by Ann and owned by item 3, which is how a
  // fresh upload looks until an operation takes it over.
  ASSERT_EQ(LockStreamCreate(ctx(), kBob, kBob, 0, text, 0, &bobs), 0u);
  ASSERT_EQ(LockStreamCreate(ctx(), XItemId{3, kNode}, kAnn, 0, text, 0, &upload), 0u);
  Act(kAnn);
  std::uint32_t sid = 0;
  XItemId reader{};
  EXPECT_EQ(db_TskCommentGet(ctx(), 0, id, &sid, &reader), CAL_NO_STREAM);
  EXPECT_EQ(db_TskCommentReplace(ctx(), 0, id, bobs), CAL_NO_RIGHT);
  ASSERT_EQ(db_TskCommentReplace(ctx(), 0, id, upload), 0u);
  EXPECT_EQ(db_TskCommentGet(ctx(), 0, id, &sid, &reader), 0u);
  EXPECT_EQ(sid, upload);
  Act(kBob);
  EXPECT_EQ(db_TskCommentGet(ctx(), 0, id, &sid, &reader), CAL_NO_RIGHT);
  EXPECT_EQ(sid, 0u);
  EXPECT_EQ(db_TskCommentReplace(ctx(), 0, id, 0), CAL_NO_RIGHT);
  Act(kAnn);
  ASSERT_EQ(db_TskCommentReplace(ctx(), 0, id, 0), 0u);
  EXPECT_EQ(Stored(id).commentStream, 0u);
  EXPECT_TRUE(Walk().empty());
}

// A creator that is gone (its id perhaps given to a newer item) reads as
// the task's owner.
TEST_F(TaskTest, AGoneCreatorReadsAsTheOwner) {
  ctx().actingItem = kAnn;
  ctx().signedOnItem = kBob;  // working on Ann's behalf
  TskRec t{};
  t.taskClass = 1;
  XTskId id{};
  ASSERT_EQ(db_TskCreate(ctx(), 0, t, &id), 0u);
  TskRec read{};
  ASSERT_EQ(db_TskGetById(ctx(), 0, id, &read), 0u);
  EXPECT_TRUE(SameItem(read.creator, kBob));
  Write([&] {
    // XItemIdExist makes Bob's item the current record, and d_delete removes the current record,
    // so the two have to follow each other directly.
    ASSERT_EQ(XItemIdExist(ctx(), kBob), 0u);
    ASSERT_EQ(d_delete(ctx().task, ctx().nodeDb), 0);
  });
  ASSERT_EQ(db_TskGetById(ctx(), 0, id, &read), 0u);
  EXPECT_TRUE(SameItem(read.creator, kAnn));
}

// Streams follow their tasks: a delegation copies them for the delegatee, an
// assignment that drops them deletes them after its commit, and a deleted
// tree takes its streams along.
TEST_F(TaskTest, StreamsFollowTheirTasks) {
  const auto upload = [&]() {
    const std::byte text[] = {std::byte{'x'}};
    std::uint32_t id = 0;
    EXPECT_EQ(LockStreamCreate(ctx(), XItemId{3, kNode}, kAnn, 0, text, 0, &id), 0u);
    return id;
  };
  // Counts the stream records of the whole node, so a copy or a stream left behind shows up even
  // when no task names it.
  const auto streams = [&]() { return All<StreamRec>(STREAMREC).size(); };
  Attachment file{};
  file.u32_0 = 1;
  file.kind = 1;
  file.code = 1;
  const XTskId a = Create(kAnn);
  Act(kAnn);
  ASSERT_EQ(db_TskCommentReplace(ctx(), 0, a, upload()), 0u);
  ASSERT_EQ(db_TskAttachReplace(ctx(), 0, a, upload(), file), 0u);
  Attachment bad = file;
  bad.code = 2;
  EXPECT_EQ(db_TskAttachReplace(ctx(), 0, a, 0, bad), CAL_ATTACHMENT_INVALID);
  ASSERT_EQ(streams(), 2u);
  // Mode 3 passes the comment on and drops the attached file.
  ASSERT_EQ(db_TskDelegate(ctx(), TSK_STREAMS_COMMENT, a, kBob), 0u);
  const TskRec delegated = Stored(a);
  const TskRec copy = Stored(XTskId{delegated.delegateeTaskId, kNode, 0});
  EXPECT_NE(copy.commentStream, 0u);
  EXPECT_EQ(copy.attachment.streamId, 0u);
  EXPECT_EQ(streams(), 3u);
  EXPECT_TRUE(Walk().empty());
  // Bob's copy goes with its stream; Ann's task forgets it.
  Act(kBob);
  ASSERT_EQ(db_TskDeleteById(ctx(), 0, copy.xTskId), 0u);
  EXPECT_EQ(streams(), 2u);
  EXPECT_TRUE(IsNobody(Stored(a).delegatee));
  // Assigned in mode 1: both streams are deleted.
  Grant(kBob, kAnn, 8);
  Act(kAnn);
  ASSERT_EQ(db_TskAssign(ctx(), TSK_STREAMS_NONE, a, kBob), 0u);
  EXPECT_EQ(streams(), 0u);
  EXPECT_EQ(Stored(a).commentStream, 0u);
  EXPECT_TRUE(Walk().empty());
}

// Parent links read from a damaged node are never trusted: a cycle ends
// every walk with an error instead of going round, and the consistency walk
// names it.
TEST_F(TaskTest, ACycleInATreeEndsEveryWalk) {
  const XTskId a = Create(kAnn);
  const XTskId b = Create(kAnn);
  Write([&] {
    // db_TskAttach refuses a ring, so the links are written with TskModify. Each of the two tasks
    // has one sub-task and the count of 1 fits that, which leaves the ring as the fault to be
    // found.
    for (const auto& [child, parent] : {std::pair{a, b}, std::pair{b, a}}) {
      TskRec t = Stored(child);
      t.parentTask = parent;
      t.subTaskCount = 1;
      ASSERT_EQ(TskModify(ctx(), t), 0u);
    }
  });
  Act(kAnn);
  TskSelection tree;
  tree.root = a;
  std::uint32_t set = 0, n = 0;
  bool more = false;
  EXPECT_EQ(db_TskSelect(ctx(), 1, tree, &set, &n, &more), CAL_TSK_TREE_BROKEN);
  EXPECT_EQ(db_TskDeleteById(ctx(), 0, a), CAL_TSK_TREE_BROKEN);
  EXPECT_EQ(XTskIdExist(ctx(), a.id, a.nodeId), 0u);
  const std::vector<std::string> faults = Walk();
  ASSERT_FALSE(faults.empty());
  EXPECT_NE(faults.front().find("go round"), std::string::npos) << faults.front();
}

// The active tasks of one owner come page by page, each page continuing
// after the last task of the one before, and only the classes the reader may
// see.
TEST_F(TaskTest, ActiveTasksComePageByPage) {
  for (const std::uint32_t cls : {1u, 1u, 2u, 1u}) Create(kAnn, cls);
  // The page size is 2 and the page starts behind the task passed as after; an empty id begins
  // with the first task.
  const auto page = [&](XTskId after, std::uint32_t* n, bool* more, XTskId* last) {
    std::uint32_t set = 0;
    return db_TskSelectActive(ctx(), 1, 0, 0, kAnn, 0, 0, after, 2, &set, n, more, last);
  };
  std::uint32_t n = 0;
  bool more = false;
  XTskId last{};
  Act(kBob);
  ASSERT_EQ(page(XTskId{}, &n, &more, &last), 0u);
  EXPECT_EQ(n, 2u);
  EXPECT_TRUE(more);
  // last is both start and result. after is passed by value, so it keeps the old id while the call
  // writes the new one.
  ASSERT_EQ(page(last, &n, &more, &last), 0u);
  EXPECT_EQ(n, 1u);  // the class-2 task stays hidden
  EXPECT_FALSE(more);
  Act(kAnn);
  ASSERT_EQ(page(XTskId{}, &n, &more, &last), 0u);
  ASSERT_EQ(page(last, &n, &more, &last), 0u);
  EXPECT_EQ(n, 2u);
  std::uint32_t set = 0;
  EXPECT_EQ(db_TskSelectActive(ctx(), 1, 0, 0, kAnn, 10, 5, XTskId{}, 0, &set, &n, &more, &last),
            CAL_AGENDA_RANGE);
  EXPECT_EQ(db_TskSelectActive(ctx(), 1, 0, 0, XItemId{999, kNode}, 0, 0, XTskId{}, 0, &set, &n, &more, &last),
            CAL_ITEM_NOT_FOUND);
}

}  // namespace
