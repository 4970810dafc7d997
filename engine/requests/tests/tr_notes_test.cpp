// The security, task, note and project requests over the wire against a real
// kalengd: one table in which each request answers a valid and an invalid
// call with its statuses and an answer of its full shape, the operator-only
// requests refused for a plain user, and what the reads bring back.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "caldb/status.h"
#include "caldb/groups.h"
#include "recaccess.h"
#include "evwire_fixture.h"
#include "recorddb/records.h"
#include "recorddb/transactions.h"
#include "schema/kalvor.h"
#include "protocol/kal_requests.h"

namespace {

using evwire::Answer;
using kalvor::XItemId;

constexpr std::uint16_t kFarNode = 9;  // a remote node, known to node 1
// Stands for a user of the other node. Its rights record is sent by ZWSOP in the 376 row, and
// Ann's attempt to send the same one is refused.
constexpr XItemId kFar{400, kFarNode};
constexpr std::uint16_t kZwsop = 2;

// Fills the key and the first rights word; the rest stays zero. Some rows want just the key and
// pass 0 for the rights, and the group row passes an empty grantee.
KalSecurity Security(XItemId grantor, XItemId grantee, std::uint32_t type, std::uint32_t w1) {
  KalSecurity s{};
  s.key = KalSecurityKey{{grantor.itemId, grantor.nodeId}, {grantee.itemId, grantee.nodeId}, type};
  s.rights[0] = w1;
  return s;
}

class NoteWire : public evwire::EventWire {
 protected:
  // Node 9 is known, with one of its users; Ann owns a private group with Bob.
  void SetUp() override {
    EventWire::SetUp();
    // The records below are written directly, so the engine must be down until the inner block has
    // closed the session.
    StopEngine();
    {
      engtest::NodeSession s(nodeDir_, 1);
      SessionContext& ctx = s.ctx();
      ASSERT_EQ(d_trbegin("Setup", ctx.task), 0);
      ASSERT_NO_FATAL_FAILURE(evwire::KnowRemoteUser(ctx, kFarNode, kFar));
      ASSERT_EQ(d_trend(ctx.task), 0);
      // The group calls take no owner argument, so the session has to stand for Ann before the
      // group is created. Both items are set, and this comes after the remote user has been
      // written.
      ctx.actingItem = ctx.signedOnItem = XItemId{Ann(), 1};
      kalvor::GroupRec g{};
      g.private_ = GROUP_PRIVATE;
      std::strcpy(g.name, "team");
      ASSERT_EQ(db_GroupCreate(ctx, 0, g, &group_), 0u);
      kalvor::MemberRec m{};
      m.member = XItemId{Bob(), 1};
      // The member record repeats the group's id, which exists only once db_GroupCreate has filled
      // group_, so the order of the two calls matters.
      m.groupId = group_.id;
      m.groupNode = group_.nodeId;
      // The 1 in the span is the number of member records: Bob is the one member added.
      ASSERT_EQ(db_GroupAddTo(ctx, 1, group_, std::span<const kalvor::MemberRec>(&m, 1)), 0u);
    }
    engine_ = Start();
  }
  XItemId A() const { return {Ann(), 1}; }
  XItemId B() const { return {Bob(), 1}; }

  // Filled in by SetUp for each test and used by the 381 row as the group that receives rights.
  kalvor::XGroupId group_{};
};

// A request answered with the status and nothing else.
MV_Status Plain(TrHandle trh, std::uint32_t code, std::vector<TrPutItem> in) {
  Answer a(trh, code, std::move(in));
  return a.status();
}

// A single long table over shared variables. Rows store ids, sets and records that later rows send
// back, so their order is part of the test.
TEST_F(NoteWire, EachRequestAnswersAValidAndAnInvalidCall) {
  TrHandle ann = Session(Ann());
  TrHandle bob = Session(Bob());
  TrHandle zw = Session(kZwsop);
  const KalU32 m0{0};

  // ---- the calls, each reading its whole answer
  auto secRec = [&](TrHandle t, std::uint32_t code, const KalSecurity& s) {
    // The whole record is sent, for creating (314) as well as for rewriting (316).
    return Plain(t, code, {TrPutStruct(I_MODE, &m0), TrPutStruct(I_SECURITY, &s)});
  };
  // The key alone is enough here. 317 is the grantor's own deletion, while 377 reports a deletion
  // and is accepted from ZWSOP but not from Ann.
  auto secKey = [&](TrHandle t, std::uint32_t code, const KalSecurityKey& k) {
    return Plain(t, code, {TrPutStruct(I_MODE, &m0), TrPutStruct(I_SECURITYKEY, &k)});
  };
  KalSecurity got{};
  auto secGet = [&](TrHandle t, const KalSecurityKey& k) {
    Answer a(t, REQ_dbSecurityGetByKey, {TrPutStruct(I_MODE, &m0), TrPutStruct(I_SECURITYKEY, &k)});
    // Read before the status is checked, since a refused call also sends a record that must be
    // taken off the wire.
    got = a.Get<KalSecurity>(I_SECURITY);
    return a.status();
  };
  // Each selection overwrites both, even when it fails. That is why each page row stands right
  // after the selection whose set it pages, ahead of the failing selections.
  std::uint32_t setId = 0, count = 0;
  auto selected = [&](Answer& a) {
    setId = a.Get<KalU32>(I_SETID).value;
    count = a.U32();
    return a.status();
  };
  auto secSelect = [&](TrHandle t, XItemId grantor) {
    const KalU32 mask{0};
    const KalXItemId g{grantor.itemId, grantor.nodeId};
    Answer a(t, REQ_dbSecuritySelectForGrantor,
             {TrPutStruct(I_MODE, &m0), TrPutStruct(I_MASK, &mask), TrPutStruct(I_MASK, &mask),
              TrPutStruct(I_XITEMID, &g)});
    return selected(a);
  };
  // A page: status, count, records and end flag (the flag first for 424).
  std::uint32_t paged = 0;
  // The null pointer at the end serves only to deduce the record type, and structId must name that
  // same type. The set is passed in, so a row can also ask for one that doesn't exist.
  auto page = [&]<class Wire>(TrHandle t, std::uint32_t code, std::uint32_t structId, std::uint32_t type,
                              std::uint32_t set, const Wire*) {
    const KalU32 call{type}, s{set}, max{50};
    Answer a(t, code,
             {TrPutStruct(I_PAGEKIND, &call), TrPutStruct(I_MODE, &m0), TrPutStruct(I_SETID, &s),
              TrPutStruct(I_U32, &max)});
    paged = a.U32();
    // 424 puts its end flag between the count and the records, the other page requests put it
    // after them. Reading it in the wrong place would shift every record.
    if (code == REQ_dbProjectEnum) (void)a.Get<KalU8>(I_U8);
    for (std::uint32_t i = 0; i < paged; ++i) (void)a.Get<Wire>(structId);
    if (code != REQ_dbProjectEnum) (void)a.Get<KalU8>(I_U8);
    return a.status();
  };
  const KalSecurity annToBob = Security(A(), B(), 1, 3);
  const KalSecurity farToAnn = Security(kFar, A(), 1, 3);
  auto addOrUpdate = [&](TrHandle t) {
    const KalU32 time{1000};
    return Plain(t, REQ_dbSecurityAddOrUpdate,
                 {TrPutStruct(I_MODE, &m0), TrPutStruct(I_SECURITY, &farToAnn), TrPutStruct(I_TIME, &time)});
  };
  auto forGroup = [&](TrHandle t, KalXId g) {
    // The grantee is left empty in this template because the group id sent with it names who
    // receives the rights.
    const KalSecurity templ = Security(A(), XItemId{}, 1, 3);
    return Plain(t, REQ_dbSecuritySetForGroup,
                 {TrPutStruct(I_MODE, &m0), TrPutStruct(I_SECURITY, &templ), TrPutStruct(I_XGROUPID, &g)});
  };

  // Ids of the latest note and project that were created successfully. The reading, updating and
  // deleting rows capture them by reference and use whatever is here when they run.
  KalXId note{}, project{};
  KalNote noteGot{};
  KalProject projectGot{};
  auto noteCreate = [&](TrHandle t, std::uint16_t day) {
    KalNote n{};
    n.day = day;
    std::strcpy(n.text, "call the printer");
    Answer a(t, REQ_dbNoteCreate, {TrPutStruct(I_MODE, &m0), TrPutStruct(I_NOTE, &n)});
    const KalXId id = a.Get<KalXId>(I_XNOTEID);
    // The row with day 0 fails after the good one and must not replace the id of Ann's note.
    if (a.status() == 0) note = id;
    return a.status();
  };
  auto noteGet = [&](TrHandle t) {
    Answer a(t, REQ_dbNoteGetById, {TrPutStruct(I_MODE, &m0), TrPutStruct(I_XNOTEID, &note)});
    // Overwritten by a refused read too. Bob's refused read therefore comes before Ann's good one,
    // which leaves the record that the 414 rows send back.
    noteGot = a.Get<KalNote>(I_NOTE);
    return a.status();
  };
  auto noteUpdate = [&](TrHandle t) {
    KalNote n = noteGot;
    // A stored note comes back with this word set to 1, and an update carrying it is refused with
    // CAL_NOTE_INVALID. It has to be cleared before the record can be sent again.
    n.s10 = 0;
    std::strcpy(n.text, "printer called");
    return Plain(t, REQ_dbNoteUpdate, {TrPutStruct(I_MODE, &m0), TrPutStruct(I_NOTE, &n)});
  };
  // First and last day travel under the same structure id, so their order decides. 0 and 0 select
  // every day, while 10 and 9 are refused as reversed.
  auto noteSelect = [&](TrHandle t, std::uint16_t first, std::uint16_t last) {
    const KalU32 mask{0};
    const KalXItemId owner{Ann(), 1};
    const KalU16 f{first}, l{last};
    Answer a(t, REQ_dbNoteSelect,
             {TrPutStruct(I_MODE, &m0), TrPutStruct(I_MASK, &mask), TrPutStruct(I_MASK, &mask),
              TrPutStruct(I_XITEMID, &owner), TrPutStruct<I_U16>(&f.value), TrPutStruct<I_U16>(&l.value)});
    return selected(a);
  };
  // The table uses word12 to spoil the record: 0 is accepted and 1 is refused with
  // CAL_PROJECT_INVALID.
  auto projectCreate = [&](TrHandle t, std::uint32_t word12) {
    KalProject p{};
    p.l12 = word12;
    std::strcpy(p.name, "move the office");
    Answer a(t, REQ_dbProjectCreate, {TrPutStruct(I_MODE, &m0), TrPutStruct(I_PROJECT, &p)});
    const KalXId id = a.Get<KalXId>(I_XPROJECTID);
    // Replaced again by the second successful 419 row, after the first project has been deleted,
    // so the 473 row links the task to a project that exists.
    if (a.status() == 0) project = id;
    return a.status();
  };
  auto projectGet = [&](TrHandle t) {
    Answer a(t, REQ_dbProjectGetById, {TrPutStruct(I_MODE, &m0), TrPutStruct(I_XPROJECTID, &project)});
    projectGot = a.Get<KalProject>(I_PROJECT);
    return a.status();
  };
  auto projectUpdate = [&](TrHandle t) {
    // Builds on the last record read, so Ann's good 422 read must directly precede the 420 rows.
    // Bob then sends the same record and is refused for who he is, not for what it contains.
    KalProject p = projectGot;
    std::strcpy(p.name, "move the whole office");
    return Plain(t, REQ_dbProjectUpdate, {TrPutStruct(I_MODE, &m0), TrPutStruct(I_PROJECT, &p)});
  };
  bool more = true;
  KalXId last{};
  // An empty id starts from the beginning. Passing the project's id asks to continue after it,
  // which this selection refuses with CAL_PROJECT_CONTINUE_BOTH.
  auto projectSelect = [&](TrHandle t, KalXId after) {
    const KalU32 mask{0}, max{0};
    const KalXItemId owner{Ann(), 1};
    Answer a(t, REQ_dbProjectSelect,
             {TrPutStruct(I_MODE, &m0), TrPutStruct(I_MASK, &mask), TrPutStruct(I_MASK, &mask),
              TrPutStruct(I_XITEMID, &owner), TrPutStruct(I_XPROJECTID, &after), TrPutStruct(I_U32, &max)});
    selected(a);
    // The flag and the last id follow the set id and count, so selected() has to run first. Its
    // result is dropped because the status is returned at the end.
    more = a.Get<KalU8>(I_U8).value != 0;
    last = a.Get<KalXId>(I_XPROJECTID);
    return a.status();
  };
  const KalNote* noNote = nullptr;
  const KalProject* noProject = nullptr;
  const KalSecurity* noSecurity = nullptr;

  // ---- tasks
  kalvor::XTskId tsk{}, sub{}, del{}, asg{}, bobCopy{};
  // Used wherever a row needs a task that can't be found: reading, type, selection by parent,
  // comment, file and copy.
  const kalvor::XTskId noTask{999999, 1, 0};
  KalTsk tskGot{};
  // The tasks made here play different parts: tsk is rewritten, commented and linked, sub becomes
  // its child, del is delegated and asg is assigned.
  auto tskCreate = [&](TrHandle t, std::uint32_t cls, kalvor::XTskId* made) {
    KalTsk in{};
    in.taskClass = cls;
    in.weight = 1;
    std::strcpy(in.title, "pack the boxes");
    Answer a(t, REQ_dbTskCreate, {TrPutStruct(I_MODE, &m0), TrPutStruct(I_TSK, &in)});
    const kalvor::XTskId id = a.Get<kalvor::XTskId>(I_XTSKID);
    // The id is stored whatever the status, unlike the note and project ids. The row that expects
    // a refusal passes nullptr so that it can't overwrite a good id.
    if (made != nullptr) *made = id;
    return a.status();
  };
  auto tskGet = [&](TrHandle t, kalvor::XTskId id) {
    Answer a(t, REQ_dbTskGetById, {TrPutStruct(I_MODE, &m0), TrPutStruct(I_XTSKID, &id)});
    // A failed read replaces this record as well. That is the reason for the row that reads the
    // task again between the missing task and the 358 rows.
    tskGot = a.Get<KalTsk>(I_TSK);
    return a.status();
  };
  auto tskUpdate = [&](TrHandle t) {
    KalTsk in = tskGot;
    // The completion is the one change; all the other fields go back as they were read.
    in.completion = 50;
    return Plain(t, REQ_dbTskUpdate, {TrPutStruct(I_MODE, &m0), TrPutStruct(I_TSK, &in)});
  };
  // For requests that need nothing but a task id: detaching (407) and deleting (359).
  auto onTask = [&](TrHandle t, std::uint32_t code, kalvor::XTskId id, std::uint32_t mode = 0) {
    const KalU32 m{mode};
    return Plain(t, code, {TrPutStruct(I_MODE, &m), TrPutStruct(I_XTSKID, &id)});
  };
  // Parent and child have the same structure id, so swapping them would build the opposite tree.
  // Passing the same task twice gives CAL_TSK_OWN_PARENT.
  auto tskAttach = [&](TrHandle t, kalvor::XTskId parent, kalvor::XTskId child) {
    return Plain(t, REQ_dbTskAttach,
                 {TrPutStruct(I_MODE, &m0), TrPutStruct(I_XTSKID, &parent), TrPutStruct(I_XTSKID, &child)});
  };
  auto tskType = [&](TrHandle t, kalvor::XTskId id) {
    Answer a(t, REQ_dbTskTypeGet, {TrPutStruct(I_MODE, &m0), TrPutStruct(I_XTSKID, &id)});
    (void)a.Get<KalU16>(I_U16);
    return a.status();
  };
  // Sent as structure 296 in both task selections. It stays zero in all rows.
  struct {
    std::uint32_t word;
    std::uint16_t half;
  } pair{};
  // Bob's search passes an empty parent, while the 361 rows pass a task and so ask for its
  // sub-tasks.
  auto tskSelect = [&](TrHandle t, XItemId owner, kalvor::XTskId parent) {
    const KalU32 mask{0};
    const kalvor::XAttendeeId noAttendee{};
    const kalvor::XProjectId noProject{};
    Answer a(t, REQ_dbTskSelect,
             {TrPutStruct(I_MODE, &m0), TrPutStruct(I_MASK, &mask), TrPutStruct(I_MASK, &mask),
              TrPutStruct(I_XITEMID, &owner), TrPutStruct(I_XTSKID, &parent),
              TrPutStruct(I_XATTENDEEID, &noAttendee), TrPutStruct(I_XPROJECTID, &noProject),
              TrPutStruct(296, &pair)});
    return selected(a);
  };
  // The items must come in exactly this order: two task ids, the links, ten times, four bytes and
  // the maximum. Most have the same structure id as a neighbour, so a missing or swapped one can't
  // be told by its type.
  auto tskSelectFull = [&](TrHandle t, std::uint8_t completionLow, std::uint8_t completionHigh) {
    const KalU32 mask{0}, zero{0}, max{0};
    const XItemId owner = A();
    const kalvor::XTskId none{};
    const kalvor::XAttendeeId noAttendee{};
    const kalvor::XProjectId noProject{};
    const KalU8 b0{0}, b255{255}, cl{completionLow}, ch{completionHigh};
    std::vector<TrPutItem> in = {TrPutStruct(I_MODE, &m0),
                                 TrPutStruct(I_MASK, &mask),
                                 TrPutStruct(I_MASK, &mask),
                                 TrPutStruct(I_XITEMID, &owner),
                                 TrPutStruct(I_XTSKID, &none),
                                 TrPutStruct(I_XTSKID, &none),
                                 TrPutStruct(I_XATTENDEEID, &noAttendee),
                                 TrPutStruct(I_XPROJECTID, &noProject),
                                 TrPutStruct(296, &pair)};
    // Ten times, all zero. Pushing the address of the same variable ten times is fine, because the
    // items are read when the request is sent and zero is still alive then.
    for (int i = 0; i < 10; ++i) in.push_back(TrPutStruct(I_TIME, &zero));
    // Two byte ranges, low before high: the first is fixed at 0 to 255, the second is the
    // completion. 0 to 100 is accepted, 50 to 40 ends in CAL_FAILED.
    for (const KalU8* b : {&b0, &b255, &cl, &ch}) in.push_back(TrPutStruct(I_U8, b));
    in.push_back(TrPutStruct(I_U32, &max));
    Answer a(t, REQ_dbTskSelect_470, std::move(in));
    selected(a);
    (void)a.Get<KalU8>(I_U8);
    return a.status();
  };
  // The end flag and the last task id follow the common part and are read off to finish the
  // answer, though no row continues from them.
  auto tskActive = [&](TrHandle t, XItemId owner) {
    const KalU32 mask{0}, zero{0}, max{10};
    const kalvor::XTskId none{};
    Answer a(t, REQ_dbTskSelectActive,
             {TrPutStruct(I_MODE, &m0), TrPutStruct(I_MASK, &mask), TrPutStruct(I_MASK, &mask),
              TrPutStruct(I_XITEMID, &owner), TrPutStruct(I_TIME, &zero), TrPutStruct(I_TIME, &zero),
              TrPutStruct(I_XTSKID, &none), TrPutStruct(I_U32, &max)});
    selected(a);
    (void)a.Get<KalU8>(I_U8);
    (void)a.Get<kalvor::XTskId>(I_XTSKID);
    return a.status();
  };
  // Used for the comment as well as for the attached file, so both reads can compare with it. It
  // is sent with its size of 10 bytes and no terminator.
  const std::string words = "bring tape";
  auto commentReplace = [&](TrHandle t) {
    Answer a(t, REQ_dbTskCommentReplace,
             {TrPutStruct(I_MODE, &m0), TrPutStruct(I_XTSKID, &tsk),
              TrPutBinary(words.data(), static_cast<std::uint32_t>(words.size()))});
    (void)a.U32();
    return a.status();
  };
  auto commentGet = [&](TrHandle t, kalvor::XTskId id) {
    Answer a(t, REQ_dbTskCommentGet, {TrPutStruct(I_MODE, &m0), TrPutStruct(I_XTSKID, &id)});
    // The size comes first and gives the number of bytes to read. The text is compared on success
    // alone, as the row for a missing task gets none to compare.
    const std::uint32_t size = a.U32();
    const std::string bytes = a.Bytes(size);
    if (a.status() == 0) {
      EXPECT_EQ(bytes, words);
    }
    return a.status();
  };
  auto attachReplace = [&](TrHandle t) {
    KalAttachment d{};
    d.word[0] = 1;
    d.kind = 1;
    d.code = 1;
    // The descriptor goes ahead of the file's bytes, and attachGet reads the two back in the same
    // order.
    Answer a(t, REQ_dbTskAttachReplace,
             {TrPutStruct(I_MODE, &m0), TrPutStruct(I_XTSKID, &tsk), TrPutStruct(I_ATTACHMENT, &d),
              TrPutBinary(words.data(), static_cast<std::uint32_t>(words.size()))});
    (void)a.U32();
    return a.status();
  };
  auto attachGet = [&](TrHandle t, kalvor::XTskId id) {
    Answer a(t, REQ_dbTskAttachGet, {TrPutStruct(I_MODE, &m0), TrPutStruct(I_XTSKID, &id)});
    (void)a.Get<KalAttachment>(I_ATTACHMENT);
    const std::uint32_t size = a.U32();
    const std::string bytes = a.Bytes(size);
    if (a.status() == 0) {
      EXPECT_EQ(bytes, words);
    }
    return a.status();
  };
  // An empty attendance id is accepted and leaves the task without a link. An id with an unknown
  // event ends in CAL_ATTENDEE_NOT_FOUND.
  auto linkEvent = [&](TrHandle t, kalvor::XAttendeeId to) {
    return Plain(t, REQ_dbTskLinkToEvent,
                 {TrPutStruct(I_MODE, &m0), TrPutStruct(I_XTSKID, &tsk), TrPutStruct(I_XATTENDEEID, &to)});
  };
  auto linkProject = [&](TrHandle t, KalXId to) {
    return Plain(t, REQ_dbTskLinkToProject,
                 {TrPutStruct(I_MODE, &m0), TrPutStruct(I_XTSKID, &tsk), TrPutStruct(I_XPROJECTID, &to)});
  };
  // Delegating (405) and assigning (408) send the same items, the task and the person who gets it.
  // They use different tasks, as a task delegated once can't be delegated again.
  auto handOver = [&](TrHandle t, std::uint32_t code, kalvor::XTskId id, XItemId to) {
    return Plain(t, code, {TrPutStruct(I_MODE, &m0), TrPutStruct(I_XTSKID, &id), TrPutStruct(I_XITEMID, &to)});
  };
  // Bob's copy of the delegated task: the first of Bob's tasks.
  auto findBobCopy = [&] {
    // A non-zero status ends the search and becomes the row's result. At this point the delegated
    // copy is the only task the table has given Bob; the 408 row assigns him another one later, so
    // this must run before it.
    if (MV_Status st = tskSelect(bob, B(), kalvor::XTskId{})) return st;
    const KalU32 call{1}, max{1};
    const KalU32 set{setId};
    Answer a(bob, REQ_dbTskEnum,
             {TrPutStruct(I_PAGEKIND, &call), TrPutStruct(I_MODE, &m0), TrPutStruct(I_SETID, &set),
              TrPutStruct(I_U32, &max)});
    const std::uint32_t n = a.U32();
    // With a maximum of 1 the loop runs at most once. If Bob had no task, bobCopy would stay empty
    // and the next row would fail.
    for (std::uint32_t i = 0; i < n; ++i) {
      const KalXId id = a.Get<KalTsk>(I_TSK).xTskId;
      bobCopy = kalvor::XTskId{id.id, id.nodeId, 0};
    }
    (void)a.Get<KalU8>(I_U8);
    return a.status();
  };
  auto ownerStatus = [&](TrHandle t, kalvor::XTskId id) {
    // The same status goes out in both 410 rows. Bob may set it on the copy he holds, and Ann is
    // refused because her task isn't a copy.
    const KalU32 status{2};
    return Plain(t, REQ_dbTskOwnerStatusChange,
                 {TrPutStruct(I_MODE, &m0), TrPutStruct(I_XTSKID, &id), TrPutStruct(I_U32, &status)});
  };
  auto tskCopy = [&](TrHandle t, kalvor::XTskId id) {
    Answer a(t, REQ_dbTskCopy, {TrPutStruct(I_MODE, &m0), TrPutStruct(I_XTSKID, &id)});
    (void)a.Get<kalvor::XTskId>(I_XTSKID);
    return a.status();
  };
  const KalTsk* noTsk = nullptr;

  struct Row {
    const char* what;
    // Held as a function so that captured ids, sets and records are read when the row's turn
    // comes. findBobCopy is stored as a copy, but it still writes to the shared bobCopy because it
    // captures by reference.
    std::function<MV_Status()> call;
    MV_Status expect;
  };
  const Row rows[] = {
      {"314 Ann grants Bob", [&] { return secRec(ann, REQ_dbSecurityCreate, annToBob); }, 0},
      {"314 for another grantor", [&] { return secRec(bob, REQ_dbSecurityCreate, annToBob); }, CAL_NO_RIGHT},
      {"315 the grantee reads", [&] { return secGet(bob, annToBob.key); }, 0},
      {"315 no such record", [&] { return secGet(ann, Security(A(), B(), 3, 0).key); }, CAL_SECURITY_NOT_FOUND},
      {"316 the grantor rewrites", [&] { return secRec(ann, REQ_dbSecurityUpdate, Security(A(), B(), 1, 1)); }, 0},
      {"316 invalid rights", [&] { return secRec(ann, REQ_dbSecurityUpdate, Security(A(), B(), 1, 2)); },
       CAL_SECURITY_INVALID},
      {"318 the grantor's records", [&] { return secSelect(ann, A()); }, 0},
      {"319 a page of them", [&] { return page(ann, 319, I_SECURITY, 1, setId, noSecurity); }, 0},
      {"319 a bad call type", [&] { return page(ann, 319, I_SECURITY, 3, setId, noSecurity); }, CAL_BAD_PAGE_TYPE},
      {"318 a missing grantor",
       [&] {
         return secSelect(zw, XItemId{999, 1});
       },
       CAL_ITEM_NOT_FOUND},
      {"317 the grantor deletes", [&] { return secKey(ann, REQ_dbSecurityDeleteByKey, annToBob.key); }, 0},
      {"317 deleted already", [&] { return secKey(ann, REQ_dbSecurityDeleteByKey, annToBob.key); },
       CAL_SECURITY_NOT_FOUND},
      {"376 from ZWSOP", [&] { return addOrUpdate(zw); }, 0},
      {"376 from a plain user", [&] { return addOrUpdate(ann); }, CAL_NO_RIGHT},
      {"377 from a plain user", [&] { return secKey(ann, REQ_dbSecurityDeleted, farToAnn.key); }, CAL_NO_RIGHT},
      {"377 from ZWSOP", [&] { return secKey(zw, REQ_dbSecurityDeleted, farToAnn.key); }, 0},
      {"381 to Ann's group",
       [&] {
         return forGroup(ann, KalXId{group_.id, group_.nodeId});
       },
       0},
      {"381 to a missing group",
       [&] {
         return forGroup(ann, KalXId{999999, 1});
       },
       CAL_FAILED},

      {"413 Ann's note", [&] { return noteCreate(ann, 12000); }, 0},
      {"413 day 0", [&] { return noteCreate(ann, 0); }, CAL_NOTE_INVALID},
      {"416 another user, private", [&] { return noteGet(bob); }, CAL_NO_RIGHT},
      {"416 the owner reads", [&] { return noteGet(ann); }, 0},
      {"414 sent back as read",
       [&] {
         // Sends the record untouched, with the marker word still 1 from the read. It shows why
         // noteUpdate has to clear that word.
         return Plain(ann, REQ_dbNoteUpdate, {TrPutStruct(I_MODE, &m0), TrPutStruct(I_NOTE, &noteGot)});
       },
       CAL_NOTE_INVALID},
      {"414 the owner rewrites", [&] { return noteUpdate(ann); }, 0},
      {"414 another user", [&] { return noteUpdate(bob); }, CAL_NO_RIGHT},
      {"417 every day", [&] { return noteSelect(ann, 0, 0); }, 0},
      {"418 a page of them", [&] { return page(ann, 418, I_NOTE, 1, setId, noNote); }, 0},
      {"418 not started", [&] { return page(ann, 418, I_NOTE, 2, 0, noNote); }, CAL_NO_SUCH_SET},
      {"417 days reversed", [&] { return noteSelect(ann, 10, 9); }, CAL_NOTE_DAYS_REVERSED},
      {"415 the owner deletes",
       [&] {
         return Plain(ann, REQ_dbNoteDeleteById, {TrPutStruct(I_MODE, &m0), TrPutStruct(I_XNOTEID, &note)});
       },
       0},
      {"415 deleted already",
       [&] {
         // Repeats the deletion with the same id, which shows that the first one really removed
         // the note.
         return Plain(ann, REQ_dbNoteDeleteById, {TrPutStruct(I_MODE, &m0), TrPutStruct(I_XNOTEID, &note)});
       },
       CAL_NOTE_NOT_FOUND},

      {"419 Ann's project", [&] { return projectCreate(ann, 0); }, 0},
      {"419 invalid", [&] { return projectCreate(ann, 1); }, CAL_PROJECT_INVALID},
      {"422 another user, private", [&] { return projectGet(bob); }, CAL_NO_RIGHT},
      {"422 the owner reads", [&] { return projectGet(ann); }, 0},
      {"420 the owner rewrites", [&] { return projectUpdate(ann); }, 0},
      {"420 another user", [&] { return projectUpdate(bob); }, CAL_NO_RIGHT},
      {"423 the owner's", [&] { return projectSelect(ann, KalXId{}); }, 0},
      {"424 a page of them", [&] { return page(ann, 424, I_PROJECT, 1, setId, noProject); }, 0},
      {"424 a bad call type", [&] { return page(ann, 424, I_PROJECT, 0, setId, noProject); }, CAL_BAD_PAGE_TYPE},
      {"423 continued over both lists", [&] { return projectSelect(ann, project); }, CAL_PROJECT_CONTINUE_BOTH},
      {"421 the owner deletes",
       [&] {
         return Plain(ann, REQ_dbProjectDeleteById,
                      {TrPutStruct(I_MODE, &m0), TrPutStruct(I_XPROJECTID, &project)});
       },
       0},
      {"421 deleted already",
       [&] {
         return Plain(ann, REQ_dbProjectDeleteById,
                      {TrPutStruct(I_MODE, &m0), TrPutStruct(I_XPROJECTID, &project)});
       },
       CAL_PROJECT_NOT_FOUND},
      {"357 Ann's task", [&] { return tskCreate(ann, 1, &tsk); }, 0},
      {"357 class 9", [&] { return tskCreate(ann, 9, nullptr); }, CAL_TSK_INVALID},
      {"357 a second", [&] { return tskCreate(ann, 1, &sub); }, 0},
      {"357 one to delegate", [&] { return tskCreate(ann, 1, &del); }, 0},
      {"357 one to assign", [&] { return tskCreate(ann, 1, &asg); }, 0},
      {"360 the owner reads", [&] { return tskGet(ann, tsk); }, 0},
      {"360 no such task", [&] { return tskGet(ann, noTask); }, CAL_TSK_NOT_FOUND},
      {"360 read again", [&] { return tskGet(ann, tsk); }, 0},
      {"358 the owner rewrites", [&] { return tskUpdate(ann); }, 0},
      {"358 another user", [&] { return tskUpdate(bob); }, CAL_NO_RIGHT},
      {"406 a sub-task", [&] { return tskAttach(ann, tsk, sub); }, 0},
      {"406 its own parent", [&] { return tskAttach(ann, del, del); }, CAL_TSK_OWN_PARENT},
      {"412 the parent's type", [&] { return tskType(ann, tsk); }, 0},
      {"412 no such task", [&] { return tskType(ann, noTask); }, CAL_TSK_NOT_FOUND},
      {"361 the parent's sub-tasks", [&] { return tskSelect(ann, A(), tsk); }, 0},
      {"362 a page of them", [&] { return page(ann, 362, I_TSK, 1, setId, noTsk); }, 0},
      {"362 a bad call type", [&] { return page(ann, 362, I_TSK, 3, setId, noTsk); }, CAL_BAD_PAGE_TYPE},
      {"361 a missing parent", [&] { return tskSelect(ann, A(), noTask); }, CAL_TSK_NOT_FOUND},
      {"470 every completion", [&] { return tskSelectFull(ann, 0, 100); }, 0},
      {"470 a reversed completion range", [&] { return tskSelectFull(ann, 50, 40); }, CAL_FAILED},
      {"479 always active", [&] { return tskActive(ann, A()); }, 0},
      {"479 a missing owner",
       [&] {
         return tskActive(ann, XItemId{999, 1});
       },
       CAL_ITEM_NOT_FOUND},
      {"407 out of its parent", [&] { return onTask(ann, REQ_dbTskDetach, sub); }, 0},
      {"407 without a parent", [&] { return onTask(ann, REQ_dbTskDetach, sub); }, CAL_TSK_NO_PARENT},
      {"402 the owner's comment", [&] { return commentReplace(ann); }, 0},
      {"402 another user", [&] { return commentReplace(bob); }, CAL_NO_RIGHT},
      {"401 the comment", [&] { return commentGet(ann, tsk); }, 0},
      {"401 no such task", [&] { return commentGet(ann, noTask); }, CAL_TSK_NOT_FOUND},
      {"404 the owner's file", [&] { return attachReplace(ann); }, 0},
      {"404 another user", [&] { return attachReplace(bob); }, CAL_NO_RIGHT},
      {"403 the file", [&] { return attachGet(ann, tsk); }, 0},
      {"403 no such task", [&] { return attachGet(ann, noTask); }, CAL_TSK_NOT_FOUND},
      {"409 unlinked", [&] { return linkEvent(ann, kalvor::XAttendeeId{}); }, 0},
      {"409 a missing attendance",
       [&] {
         kalvor::XAttendeeId a{};
         // Event 999 was not created in this test, so the id is complete in form and fails only
         // because there is no such attendance.
         a.xInstanceId.xEventId = kalvor::XEventId{999, 1, 0};
         a.xInstanceId.instanceId = 1;
         a.xItemId = A();
         return linkEvent(ann, a);
       },
       CAL_ATTENDEE_NOT_FOUND},
      {"419 a project for the task", [&] { return projectCreate(ann, 0); }, 0},
      {"473 linked", [&] { return linkProject(ann, project); }, 0},
      {"473 a missing project",
       [&] {
         return linkProject(ann, KalXId{999999, 1});
       },
       CAL_PROJECT_NOT_FOUND},
      {"405 delegated to Bob", [&] { return handOver(ann, REQ_dbTskDelegate, del, B()); }, 0},
      {"405 delegated already", [&] { return handOver(ann, REQ_dbTskDelegate, del, B()); }, CAL_TSK_DELEGATED},
      {"Bob finds his copy", findBobCopy, 0},
      {"410 the copy's holder", [&] { return ownerStatus(bob, bobCopy); }, 0},
      {"410 not a copy", [&] { return ownerStatus(ann, tsk); }, CAL_TSK_NOT_A_COPY},
      {"314 Bob lets Ann assign", [&] { return secRec(bob, REQ_dbSecurityCreate, Security(B(), A(), 3, 8)); }, 0},
      {"408 assigned to Bob", [&] { return handOver(ann, REQ_dbTskAssign, asg, B()); }, 0},
      {"408 to its owner", [&] { return handOver(ann, REQ_dbTskAssign, tsk, A()); }, CAL_TSK_ASSIGN_TO_OWNER},
      {"411 a copy", [&] { return tskCopy(ann, tsk); }, 0},
      {"411 no such task", [&] { return tskCopy(ann, noTask); }, CAL_TSK_NOT_FOUND},
      {"359 the owner deletes", [&] { return onTask(ann, REQ_dbTskDeleteById, tsk); }, 0},
      {"359 deleted already", [&] { return onTask(ann, REQ_dbTskDeleteById, tsk); }, CAL_TSK_NOT_FOUND},
  };
  // The trace names the row in any failure reported inside its call, such as a text that differs,
  // as well as in the status check. The loop goes on after a failure.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(r.call(), r.expect);
  }
  Close(ann);
  Close(bob);
  Close(zw);
}

// A three-level tree over the wire, linked to Ann's place in a meeting and to
// her project: completed leaves roll up to the top, a selection by the
// attendance or the project finds the linked task, and a parent takes 255
// sub-tasks but not a 256th.
TEST_F(NoteWire, ATaskTreeRollsUpAndAParentTakes255SubTasks) {
  TrHandle ann = Session(Ann());
  const KalU32 m0{0};
  KalXId event{};
  // The start is counted in minutes: 12000 days of 1440 minutes plus 600 is 17280600, which is
  // 10:00 on day 12000.
  ASSERT_EQ(Create(ann, Event(0, "Move"), {Ann(), Bob()}, {{12000 * 1440 + 600, 60, 0}}, "", "", &event), 0u);
  kalvor::XAttendeeId place{};
  place.xInstanceId.xEventId = kalvor::XEventId{event.id, event.nodeId, 0};
  // The meeting was created with a single time, so its one instance has number 1. Together with
  // the event and Ann's item this names her attendance.
  place.xInstanceId.instanceId = 1;
  place.xItemId = A();
  KalProject p{};
  std::strcpy(p.name, "office");
  KalXId project{};
  {
    Answer a(ann, REQ_dbProjectCreate, {TrPutStruct(I_MODE, &m0), TrPutStruct(I_PROJECT, &p)});
    project = a.Get<KalXId>(I_XPROJECTID);
    ASSERT_EQ(a.status(), 0u);
  }
  // Checks the status with EXPECT because ASSERT can't be used in a lambda that returns a value. A
  // failure is reported here, and the test goes on with the id it received.
  auto create = [&](std::uint8_t weight) {
    KalTsk in{};
    in.taskClass = 1;
    in.weight = weight;
    std::strcpy(in.title, "step");
    Answer a(ann, REQ_dbTskCreate, {TrPutStruct(I_MODE, &m0), TrPutStruct(I_TSK, &in)});
    const kalvor::XTskId id = a.Get<kalvor::XTskId>(I_XTSKID);
    EXPECT_EQ(a.status(), 0u);
    return id;
  };
  auto attach = [&](kalvor::XTskId parent, kalvor::XTskId child) {
    return Plain(ann, REQ_dbTskAttach,
                 {TrPutStruct(I_MODE, &m0), TrPutStruct(I_XTSKID, &parent), TrPutStruct(I_XTSKID, &child)});
  };
  auto read = [&](kalvor::XTskId id) {
    Answer a(ann, REQ_dbTskGetById, {TrPutStruct(I_MODE, &m0), TrPutStruct(I_XTSKID, &id)});
    const KalTsk t = a.Get<KalTsk>(I_TSK);
    EXPECT_EQ(a.status(), 0u);
    return t;
  };
  // Reads the task first because an update sends the whole record. Building one from scratch would
  // send empty values for the title, weight and links.
  auto complete = [&](kalvor::XTskId id, std::uint8_t completion) {
    KalTsk t = read(id);
    t.completion = completion;
    return Plain(ann, REQ_dbTskUpdate, {TrPutStruct(I_MODE, &m0), TrPutStruct(I_TSK, &t)});
  };
  // The leaves' weights of 1 and 3 are chosen so that one finished leaf gives 25 and not 50, which
  // tells a weighted mean from a plain one.
  const kalvor::XTskId top = create(1), mid = create(1), leafA = create(1), leafB = create(3);
  ASSERT_EQ(attach(top, mid), 0u);
  ASSERT_EQ(attach(mid, leafA), 0u);
  ASSERT_EQ(attach(mid, leafB), 0u);
  // The links are made on the top task alone. The selections below count on that: they must not
  // find the tasks beneath it.
  ASSERT_EQ(Plain(ann, REQ_dbTskLinkToEvent,
                  {TrPutStruct(I_MODE, &m0), TrPutStruct(I_XTSKID, &top), TrPutStruct(I_XATTENDEEID, &place)}),
            0u);
  ASSERT_EQ(Plain(ann, REQ_dbTskLinkToProject,
                  {TrPutStruct(I_MODE, &m0), TrPutStruct(I_XTSKID, &top), TrPutStruct(I_XPROJECTID, &project)}),
            0u);
  ASSERT_EQ(complete(leafA, 100), 0u);
  // One leaf at 100 with weight 1 and one at 0 with weight 3 give (1 * 100 + 3 * 0) / 4 = 25.
  EXPECT_EQ(read(mid).completion, 25u);  // weights 1 and 3
  // mid is the only child of top, so its 25 is carried up unchanged. Updating the leaf was enough;
  // nobody wrote to mid or top.
  EXPECT_EQ(read(top).completion, 25u);
  ASSERT_EQ(complete(leafB, 100), 0u);
  // Now (1 * 100 + 3 * 100) / 4 = 100 for mid, and the same for top.
  EXPECT_EQ(read(top).completion, 100u);
  const KalTsk linked = read(top);
  EXPECT_EQ(linked.attendeeLink.instance.event.id, event.id);
  EXPECT_EQ(linked.project.id, project.id);
  // Selected by the attendance and by the project: the top alone.
  struct {
    std::uint32_t word;
    std::uint16_t half;
  } pair{};
  const KalU32 mask{0};
  const XItemId nobody{};
  const kalvor::XTskId none{};
  const kalvor::XAttendeeId noPlace{};
  const KalXId noProject{};
  // Each pass fills in one link and leaves the other empty, and neither names an owner. A hit can
  // therefore come only from the link being tried.
  for (const bool byProject : {false, true}) {
    Answer a(ann, REQ_dbTskSelect,
             {TrPutStruct(I_MODE, &m0), TrPutStruct(I_MASK, &mask), TrPutStruct(I_MASK, &mask),
              TrPutStruct(I_XITEMID, &nobody), TrPutStruct(I_XTSKID, &none),
              TrPutStruct(I_XATTENDEEID, byProject ? &noPlace : &place),
              TrPutStruct(I_XPROJECTID, byProject ? &project : &noProject), TrPutStruct(296, &pair)});
    (void)a.Get<KalU32>(I_SETID);
    // One task and no more: the sub-tasks are not counted through their linked parent. The set id
    // is read before this because it precedes the count on the wire.
    EXPECT_EQ(a.U32(), 1u) << (byProject ? "by project" : "by attendance");
    EXPECT_EQ(a.status(), 0u);
  }
  // 255 sub-tasks, then the 256th is refused.
  const kalvor::XTskId parent = create(1);
  // ASSERT stops at the first refusal, and i tells how many sub-tasks had been attached by then.
  for (int i = 0; i < 255; ++i) ASSERT_EQ(attach(parent, create(1)), 0u) << i;
  // The 256th task itself is created without trouble; it is the attaching that is refused.
  EXPECT_EQ(attach(parent, create(1)), CAL_TSK_SUBTASKS_FULL);
  // The refused attachment must leave the count where it was.
  EXPECT_EQ(read(parent).subTaskCount, 255u);
  Close(ann);
}

// What the reads bring back: the record as stored (the note's marker word
// set, the project's owner word made), the selection's count and page.
TEST_F(NoteWire, ReadsBringBackTheStoredRecords) {
  TrHandle ann = Session(Ann());
  const KalU32 m0{0};
  KalNote n{};
  n.day = 12000;
  // Together with the text and the day this is all that is sent. The id, owner and marker word are
  // left zero, so the values found in the read below were supplied by the service.
  n.publicFlag = 1;
  std::strcpy(n.text, "lunch");
  KalXId id{};
  {
    Answer a(ann, REQ_dbNoteCreate, {TrPutStruct(I_MODE, &m0), TrPutStruct(I_NOTE, &n)});
    id = a.Get<KalXId>(I_XNOTEID);
    ASSERT_EQ(a.status(), 0u);
  }
  {
    Answer a(ann, REQ_dbNoteGetById, {TrPutStruct(I_MODE, &m0), TrPutStruct(I_XNOTEID, &id)});
    const KalNote got = a.Get<KalNote>(I_NOTE);
    EXPECT_EQ(a.status(), 0u);
    EXPECT_EQ(got.xNoteId.id, id.id);
    // Sent as 0 and stored as 1. This is the word an update has to clear before it sends the note
    // back.
    EXPECT_EQ(got.s10, 1u);
    EXPECT_EQ(got.owner.itemId, Ann());
    EXPECT_STREQ(got.text, "lunch");
  }
  KalProject p{};
  std::strcpy(p.name, "plan");
  {
    Answer a(ann, REQ_dbProjectCreate, {TrPutStruct(I_MODE, &m0), TrPutStruct(I_PROJECT, &p)});
    // The variable is used again for the project; the note's id is no longer needed.
    id = a.Get<KalXId>(I_XPROJECTID);
    ASSERT_EQ(a.status(), 0u);
  }
  {
    Answer a(ann, REQ_dbProjectGetById, {TrPutStruct(I_MODE, &m0), TrPutStruct(I_XPROJECTID, &id)});
    const KalProject got = a.Get<KalProject>(I_PROJECT);
    EXPECT_EQ(a.status(), 0u);
    // The low half holds 1 and the high half the owner's item id: for an item 5 that would be
    // 0x00050001. The id is widened to 32 unsigned bits before the shift, because a 16-bit value
    // would be shifted as a signed int.
    EXPECT_EQ(got.privateOwner, 1u | (std::uint32_t{Ann()} << 16));
    EXPECT_STREQ(got.name, "plan");
  }
  {
    // A failed read sends the record all zero.
    const KalXId missing{999, 1};
    // Just one project was created in this test, so 999 on the local node names none.
    Answer a(ann, REQ_dbProjectGetById, {TrPutStruct(I_MODE, &m0), TrPutStruct(I_XPROJECTID, &missing)});
    const KalProject got = a.Get<KalProject>(I_PROJECT);
    EXPECT_EQ(a.status(), CAL_PROJECT_NOT_FOUND);
    // An empty name stands for the cleared record here. The record still has to be read in full
    // even though the status reports a failure.
    EXPECT_EQ(got.name[0], '\0');
  }
  Close(ann);
}

}  // namespace
