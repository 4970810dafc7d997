// Notes and projects: who may create, read, change and delete them, what the
// selections return (and to whom), the task links a project takes with it,
// the owner cascades, and a consistency walk that stays clean throughout.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "consistency.h"
#include "caldb/notes.h"
#include "recaccess.h"
#include "caldb/sessions.h"
#include "caldb/status.h"
#include "caldb/transactions.h"
#include "kaltest/scratch.h"
#include "node_fixture.h"
#include "pl/paths.h"
#include "recorddb/records.h"
#include "resultsets_internal.h"
#include "projects_internal.h"
#include "notes_internal.h"

namespace {

using namespace kalvor;
using caldbtest::kNode;

// Plays two parts: as the acting item it stands for nobody signed on, and as the owner given to a
// selection it means no restriction to one owner.
constexpr XItemId kNobody{0, 0};
constexpr XItemId kSysop{1, kNode};
constexpr XItemId kZwsop{2, kNode};
constexpr XItemId kAnn{300, kNode};
constexpr XItemId kBob{301, kNode};
constexpr XItemId kRoom{400, kNode};  // a resource

// Starts from an all-zero record, so the marker word, the link and the owner are 0 unless a test
// sets them. Copying at most size - 1 bytes keeps the last byte 0, so the text is terminated
// whatever its length.
NoteRec Note(std::uint16_t day, const char* text, std::uint32_t publicFlag = 0) {
  NoteRec n{};
  n.day = day;
  n.publicFlag = publicFlag;
  std::strncpy(n.text, text, sizeof n.text - 1);
  return n;
}
// Built like Note: the zeroed record leaves u32_12, the owner and the id at 0, and the name keeps
// its terminator.
ProjectRec Project(const char* name, std::uint32_t publicFlag) {
  ProjectRec p{};
  p.publicFlag = publicFlag;
  std::strncpy(p.name, name, sizeof p.name - 1);
  return p;
}

// Every test gets its own node, one-user session and result sets. Tests change identity inside
// that single session through As, and TearDown checks the whole node after each of them.
class NotesProjects : public ::testing::Test {
 protected:
  void SetUp() override {
    caldbtest::MakeNode(inst_);
    s_ = std::make_unique<caldbtest::Session>();
    ASSERT_EQ(s_->Open(), 0);
    // The item type decides what an item may do: type 2 makes the users who can own notes and
    // projects, type 1 the resource whose own creations are refused.
    for (const XItemId id : {kAnn, kBob}) AddItem(id, 2);
    AddItem(kRoom, 1);
    // The fixture's Logs object does not route this id, so it gets a file of its own here. The
    // tests can then assert that expected refusals write nothing to it.
    EXPECT_EQ(SetLog(DBOPS_LOG, 1, "\\ops.log"), 0u);
    const std::string dir = "\\users\\kalvor\\db\\tmp\\np";
    // The directory is created under its native path, while the result sets are given the
    // installation's own form of the same path.
    std::filesystem::create_directories(pl::native_path(dir));
    ResultSetsOpen(ctx(), true, false, IndexSetOptions{}, dir, "kaltmp.ndx");
    // The outcome of opening is judged by the index handle; without it no selection could be
    // stored or paged.
    ASSERT_NE(ctx().sets.ndx, nullptr);
  }
  // Runs before the members are destroyed, so the session is still open for the walk. Comparing
  // the fault list with an empty one, besides the status, makes a failure print the faults
  // themselves.
  void TearDown() override {
    std::vector<std::string> faults;
    EXPECT_EQ(EventSideConsistencyWalk(ctx(), &faults), 0u);
    EXPECT_EQ(faults, std::vector<std::string>{});
    ResultSetsClose(ctx());
  }
  // Returns void because ASSERT_EQ leaves the function with a plain return. The helpers that hand
  // back a value use EXPECT_EQ for that reason.
  void AddItem(XItemId id, std::uint16_t type) {
    ItemRec item{};
    item.xItemId = id;
    item.itemType = type;
    ASSERT_EQ(ItemMakeNew(ctx(), item), 0u);
  }
  SessionContext& ctx() { return s_->ctx(); }
  // Swaps the identity in place, without a logon. It stays until the next call, so a test has to
  // call this again after NewNote or NewProject, which leave the owner signed on.
  void As(XItemId item) {
    ctx().actingItem = item;
    ctx().signedOnItem = item;
  }
  // The owner is not written into the record: creation takes it from the acting item, which is why
  // As comes first.
  XNoteId NewNote(XItemId owner, const NoteRec& n) {
    As(owner);
    XNoteId id{};
    EXPECT_EQ(db_NoteCreate(ctx(), 0, n, &id), 0u);
    return id;
  }
  XProjectId NewProject(XItemId owner, const char* name, std::uint32_t publicFlag) {
    As(owner);
    XProjectId id{};
    EXPECT_EQ(db_ProjectCreate(ctx(), 0, Project(name, publicFlag), &id), 0u);
    return id;
  }
  // A task of `owner` linked to the project, written directly.
  XTskId LinkedTask(std::uint32_t id, XItemId owner, XProjectId project) {
    // Going past the layer's operations skips their rights checks, so a test can link Bob's task
    // to a private project of Ann's. The caller picks the id, and each test uses different ones.
    TskRec t{};
    t.xTskId = XTskId{id, kNode, 0};
    t.owner = owner;
    t.project = project;
    // The task is committed before the helper returns, so the operations under test find the link
    // already stored.
    Transaction tr(ctx());
    EXPECT_EQ(tr.Begin("test"), 0u);
    EXPECT_EQ(TskMakeNew(ctx(), t), 0u);
    EXPECT_EQ(tr.Commit(), 0u);
    return t.xTskId;
  }
  // Reads the task record itself. An id of 0 in the result means the task has no link; a failed
  // read would also give 0, but the status check reports it.
  XProjectId LinkOf(XTskId id) {
    TskRec t{};
    EXPECT_EQ(TskGetByXTskId(ctx(), id.id, id.nodeId, &t), 0u);
    return t.project;
  }
  // The notes (texts) or projects (names) of a selection, paged in one go.
  std::vector<std::string> NoteTexts(std::uint32_t setId) {
    MV_ListHandle list = nullptr;
    // The key and data sizes have to match what the enumeration stores: a note id with its note
    // record.
    EXPECT_EQ(MV_ListCreate(&list, sizeof(XNoteId), sizeof(NoteRec), 0, nullptr, nullptr), 0u);
    std::uint32_t n = 0;
    bool ended = false;
    // Type 1 starts at the beginning of the set, and the limit of 100 is far above what these
    // tests create, so one call brings everything.
    EXPECT_EQ(db_NoteEnum(ctx(), 1, 0, setId, 100, list, &n, &ended), 0u);
    std::vector<std::string> out;
    NoteRec rec{};
    // The key is not wanted, hence the null pointer. The walk ends at the first status other than
    // 0, which is also how an empty list gives no texts.
    for (MV_Status st = MV_ListGetFirst(list, nullptr, &rec); st == 0; st = MV_ListGetNext(list, nullptr, &rec))
      out.push_back(rec.text);
    // The reported count must agree with what the list really holds.
    EXPECT_EQ(out.size(), n);
    (void)MV_ListDestroy(&list);
    return out;
  }
  std::vector<std::string> ProjectNames(std::uint32_t setId) {
    MV_ListHandle list = nullptr;
    // Same paging as for notes, with the sizes of a project id and record. A note set must not be
    // passed here, nor a project set to NoteTexts.
    EXPECT_EQ(MV_ListCreate(&list, sizeof(XProjectId), sizeof(ProjectRec), 0, nullptr, nullptr), 0u);
    std::uint32_t n = 0;
    bool ended = false;
    EXPECT_EQ(db_ProjectEnum(ctx(), 1, 0, setId, 100, list, &n, &ended), 0u);
    std::vector<std::string> out;
    ProjectRec rec{};
    for (MV_Status st = MV_ListGetFirst(list, nullptr, &rec); st == 0; st = MV_ListGetNext(list, nullptr, &rec))
      out.push_back(rec.name);
    (void)MV_ListDestroy(&list);
    return out;
  }
  // A missing file also reads as "", so comparing with "" holds when nothing was ever logged.
  std::string OpsLog() const { return logs_.Read("ops.log"); }

  // Declaration order matters: logs_ is built from inst_, and destruction runs backwards, so
  // logging is switched off first, then the session closes, and the installation goes last.
  kaltest::ScratchInstall inst_;
  std::unique_ptr<caldbtest::Session> s_;
  caldbtest::Logs logs_{inst_};
};

TEST_F(NotesProjects, NoteCreateGuardsAndTheMarkerWord) {
  struct Case {
    const char* what;
    XItemId acting;
    std::uint32_t mode;
    NoteRec note;
    MV_Status expect;
  };
  // Each record prepared here breaks one rule and is otherwise acceptable, so the refusal can only
  // come from that field.
  NoteRec marked = Note(5, "x");
  marked.u16_10 = 1;
  NoteRec linked = Note(5, "x");
  linked.link.id = 3;
  NoteRec unterminated = Note(5, "");
  // Overwrites every byte, including the final 0 that Note keeps, so no terminator is left within
  // the field.
  std::memset(unterminated.text, 'a', sizeof unterminated.text);
  // Day 0 is refused and day 1 accepted, which pins the lower bound of the day.
  const Case cases[] = {
      {"mode 1", kAnn, 1, Note(5, "x"), CAL_BAD_MODE},
      {"not signed on", kNobody, 0, Note(5, "x"), CAL_NOT_SIGNED_ON},
      {"an operator", kSysop, 0, Note(5, "x"), CAL_RESERVED_ITEM},
      {"a resource for itself", kRoom, 0, Note(5, "x"), CAL_RESOURCE_REFUSED},
      {"day 0", kAnn, 0, Note(0, "x"), CAL_NOTE_INVALID},
      {"marker set", kAnn, 0, marked, CAL_NOTE_INVALID},
      {"a link", kAnn, 0, linked, CAL_NOTE_INVALID},
      {"public 2", kAnn, 0, Note(5, "x", 2), CAL_NOTE_INVALID},
      {"text not terminated", kAnn, 0, unterminated, CAL_NOTE_INVALID},
      {"made", kAnn, 0, Note(1, "first day"), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    As(c.acting);
    // Starts from a non-zero id so that the check below proves a refused creation clears it,
    // rather than finding a 0 that was there before.
    XNoteId id{9, 9, 0};
    EXPECT_EQ(db_NoteCreate(ctx(), c.mode, c.note, &id), c.expect);
    if (c.expect != 0) {
      EXPECT_EQ(id.id, 0u);
      continue;
    }
    EXPECT_EQ(id.nodeId, kNode);
    NoteRec got{};
    ASSERT_EQ(db_NoteGetById(ctx(), 0, id, &got), 0u);
    EXPECT_EQ(got.u16_10, 1u);
    EXPECT_EQ(got.owner.itemId, kAnn.itemId);
    EXPECT_STREQ(got.text, "first day");
    // Sent back as read, the marker refuses the update; cleared, it passes.
    EXPECT_EQ(db_NoteUpdate(ctx(), 0, got), CAL_NOTE_INVALID);
    // A read returns the marker as 1 while an update demands 0, so a caller that edits what it
    // read has to clear it first.
    got.u16_10 = 0;
    std::strcpy(got.text, "changed");
    EXPECT_EQ(db_NoteUpdate(ctx(), 0, got), 0u);
    // The marker was already cleared above, which leaves the changed owner as the reason for this
    // refusal.
    got.owner = kBob;
    EXPECT_EQ(db_NoteUpdate(ctx(), 0, got), CAL_NOTE_INVALID);
  }
  EXPECT_EQ(OpsLog(), "");  // expected statuses are answered without a log line
}

// Who reads, changes and deletes a note, private and public.
TEST_F(NotesProjects, NoteRights) {
  const XNoteId secret = NewNote(kAnn, Note(10, "secret"));
  const XNoteId open = NewNote(kAnn, Note(10, "open", 1));
  struct Case {
    const char* what;
    XItemId acting;
    XNoteId note;
    MV_Status read, update;
  };
  // Reading and changing are separate rights: a public note can be read by Bob but not changed.
  // ZWSOP may do both on a private note, SYSOP neither.
  const Case cases[] = {
      {"owner", kAnn, secret, 0, 0},
      {"another user, private", kBob, secret, CAL_NO_RIGHT, CAL_NO_RIGHT},
      {"another user, public", kBob, open, 0, CAL_NO_RIGHT},
      {"ZWSOP", kZwsop, secret, 0, 0},
      {"SYSOP", kSysop, secret, CAL_NO_RIGHT, CAL_NO_RIGHT},
      {"missing", kAnn, XNoteId{999, kNode, 0}, CAL_NOTE_NOT_FOUND, CAL_NOTE_NOT_FOUND},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    As(c.acting);
    // Filled with a non-zero day so that clearing on failure can be seen.
    NoteRec got = Note(3, "junk");
    EXPECT_EQ(db_NoteGetById(ctx(), 0, c.note, &got), c.read);
    if (c.read != 0) {
      EXPECT_EQ(got.day, 0u);  // cleared on failure
    }
    // Built afresh instead of from the record just read, so the marker is 0 and the owner right
    // even where the read failed. The update status then depends on the acting item and the note
    // id alone.
    NoteRec change = Note(10, "rewritten");
    change.xNoteId = c.note;
    change.owner = kAnn;
    EXPECT_EQ(db_NoteUpdate(ctx(), 0, change), c.update);
  }
  // Deletion: the owner, or the local SYSOP; ZWSOP and others not.
  for (const XItemId who : {kBob, kZwsop}) {
    // The refused attempts come first, while the note still exists; afterwards they would only
    // report it as not found.
    As(who);
    EXPECT_EQ(db_NoteDeleteById(ctx(), 0, secret), CAL_NO_RIGHT);
  }
  // SYSOP can delete this note although the table above denies it both reading and changing, so
  // deletion follows a rule of its own.
  As(kSysop);
  EXPECT_EQ(db_NoteDeleteById(ctx(), 0, secret), 0u);
  As(kAnn);
  EXPECT_EQ(db_NoteDeleteById(ctx(), 0, open), 0u);
  EXPECT_EQ(db_NoteDeleteById(ctx(), 0, open), CAL_NOTE_NOT_FOUND);
  // The id went back to the bin and is issued again (a later generation).
  const XNoteId again = NewNote(kAnn, Note(2, "again"));
  // The low 24 bits are the reused number and the difference lies above them, so an old id does
  // not match the new note. Two numbers were free by now, and the one released first is expected
  // back.
  EXPECT_EQ(again.id & 0xFFFFFFu, secret.id & 0xFFFFFFu);
  EXPECT_NE(again.id, secret.id);
  EXPECT_EQ(OpsLog(), "");
}

TEST_F(NotesProjects, NoteSelectionsByOwnerAndDays) {
  NewNote(kAnn, Note(9, "ann 9"));
  NewNote(kAnn, Note(10, "ann 10"));
  NewNote(kAnn, Note(10, "ann 10 public", 1));
  NewNote(kAnn, Note(12, "ann 12"));
  NewNote(kBob, Note(10, "bob 10", 1));
  NewNote(kBob, Note(11, "bob 11"));
  struct Case {
    const char* what;
    XItemId acting, owner;
    std::uint32_t first, last;
    MV_Status expect;
    std::vector<std::string> texts;
  };
  // In the "every owner" row, days 10 to 11 match four notes, but "bob 11" is private and Ann is
  // acting, so three remain. The last day 65535 is the largest 16-bit value and leaves the range
  // open at the top.
  const Case cases[] = {
      {"one day", kAnn, kAnn, 10, 10, 0, {"ann 10", "ann 10 public"}},
      {"a range", kAnn, kAnn, 10, 12, 0, {"ann 10", "ann 10 public", "ann 12"}},
      {"every owner", kAnn, kNobody, 10, 11, 0, {"ann 10", "ann 10 public", "bob 10"}},
      {"reversed", kAnn, kAnn, 10, 9, CAL_NOTE_DAYS_REVERSED, {}},
      {"missing owner", kAnn, XItemId{999, kNode}, 1, 65535, CAL_ITEM_NOT_FOUND, {}},
      // Another user's private notes stay private in a selection too.
      {"as another user", kBob, kAnn, 1, 65535, 0, {"ann 10 public"}},
      {"as ZWSOP", kZwsop, kBob, 1, 65535, 0, {"bob 10", "bob 11"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    As(c.acting);
    // Non-zero start values show that both outputs are written, also when the selection is
    // refused.
    std::uint32_t setId = 7, count = 7;
    // Mode 1 only counts and leaves the set id 0; mode 0 below builds a set that can be paged.
    // Both must give the same status and count.
    EXPECT_EQ(db_NoteSelect(ctx(), 1, 0, 0, c.owner, c.first, c.last, &setId, &count), c.expect);
    EXPECT_EQ(setId, 0u);
    EXPECT_EQ(count, c.texts.size());
    EXPECT_EQ(db_NoteSelect(ctx(), 0, 0, 0, c.owner, c.first, c.last, &setId, &count), c.expect);
    EXPECT_EQ(count, c.texts.size());
    if (c.expect == 0) {
      std::vector<std::string> got = NoteTexts(setId);
      // Sorting makes the comparison independent of the set's order, so the expected texts in the
      // table have to be written in sorted order.
      std::sort(got.begin(), got.end());
      EXPECT_EQ(got, c.texts);
    }
  }
  std::uint32_t setId = 0, count = 0;
  EXPECT_EQ(db_NoteSelect(ctx(), 2, 0, 0, kAnn, 1, 2, &setId, &count), CAL_BAD_MODE);
  EXPECT_EQ(OpsLog(), "");
}

TEST_F(NotesProjects, ProjectRightsAndTheOwnerWord) {
  ProjectRec invalid = Project("p", 0);
  // The caller must leave this word 0; any other field of the record is valid here.
  invalid.u32_12 = 1;
  As(kAnn);
  XProjectId id{};
  EXPECT_EQ(db_ProjectCreate(ctx(), 0, invalid, &id), CAL_PROJECT_INVALID);
  As(kRoom);
  EXPECT_EQ(db_ProjectCreate(ctx(), 0, Project("p", 0), &id), CAL_RESOURCE_REFUSED);
  const XProjectId secret = NewProject(kAnn, "secret", 0);
  const XProjectId open = NewProject(kAnn, "open", 1);
  ProjectRec got{};
  ASSERT_EQ(db_ProjectGetById(ctx(), 0, secret, &got), 0u);
  // The owner word of a private project holds the node in its low 16 bits and the item above: for
  // Ann 7 + 300 * 65536 = 19660807. A public project holds 0 instead, as checked next.
  EXPECT_EQ(got.privateOwner, std::uint32_t{kNode} | (std::uint32_t{kAnn.itemId} << 16));
  ASSERT_EQ(db_ProjectGetById(ctx(), 0, open, &got), 0u);
  EXPECT_EQ(got.privateOwner, 0u);
  struct Case {
    const char* what;
    XItemId acting;
    XProjectId project;
    MV_Status read, update;
  };
  // Unlike with notes, SYSOP may read and change another user's private project.
  const Case cases[] = {
      {"owner", kAnn, secret, 0, 0},
      {"another user, private", kBob, secret, CAL_NO_RIGHT, CAL_NO_RIGHT},
      {"another user, public", kBob, open, 0, CAL_NO_RIGHT},
      {"SYSOP", kSysop, secret, 0, 0},
      {"ZWSOP", kZwsop, secret, 0, 0},
      {"missing", kAnn, XProjectId{999, kNode, 0}, CAL_PROJECT_NOT_FOUND, CAL_PROJECT_NOT_FOUND},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    As(c.acting);
    // The public flag starts at 1 so that a cleared record can be told from an untouched one.
    ProjectRec out = Project("junk", 1);
    EXPECT_EQ(db_ProjectGetById(ctx(), 0, c.project, &out), c.read);
    if (c.read != 0) {
      EXPECT_EQ(out.publicFlag, 0u);
    }
    ProjectRec change = Project("secret", 0);
    change.xProjectId = c.project;
    change.owner = kAnn;
    EXPECT_EQ(db_ProjectUpdate(ctx(), 0, change), c.update);
  }
  // An update may not hand the project to somebody else.
  As(kAnn);
  ProjectRec change = Project("secret", 1);
  change.xProjectId = secret;
  // Ann has the right to change this project, so the answer is an invalid record and not a missing
  // right.
  change.owner = kBob;
  EXPECT_EQ(db_ProjectUpdate(ctx(), 0, change), CAL_PROJECT_INVALID);
  // Deletion: owner; SYSOP for the local node's; ZWSOP only for other nodes'.
  for (const XItemId who : {kBob, kZwsop}) {
    // ZWSOP was allowed to update this same project above, yet may not delete it.
    As(who);
    EXPECT_EQ(db_ProjectDeleteById(ctx(), 0, secret), CAL_NO_RIGHT);
  }
  As(kSysop);
  EXPECT_EQ(db_ProjectDeleteById(ctx(), 0, secret), 0u);
  EXPECT_EQ(db_ProjectDeleteById(ctx(), 0, secret), CAL_PROJECT_NOT_FOUND);
  EXPECT_EQ(OpsLog(), "");
}

// A public project made private keeps only its owner's task links; deleting
// it takes every link.
TEST_F(NotesProjects, ProjectsTakeTheirTaskLinks) {
  const XProjectId p = NewProject(kAnn, "shared", 1);
  const XProjectId other = NewProject(kBob, "other", 1);
  const XTskId annTask = LinkedTask(1, kAnn, p);
  const XTskId bobTask = LinkedTask(2, kBob, p);
  // The control: Bob's task on a project that is never touched must keep its link through both
  // steps.
  const XTskId bobOther = LinkedTask(3, kBob, other);
  As(kAnn);
  ProjectRec change = Project("shared", 0);
  change.xProjectId = p;
  change.owner = kAnn;
  ASSERT_EQ(db_ProjectUpdate(ctx(), 0, change), 0u);
  EXPECT_EQ(LinkOf(annTask).id, p.id);
  // Bob can no longer see the project once it is private, so his link is set to 0 while the task
  // itself stays.
  EXPECT_EQ(LinkOf(bobTask).id, 0u);
  EXPECT_EQ(LinkOf(bobOther).id, other.id);
  ASSERT_EQ(db_ProjectDeleteById(ctx(), 0, p), 0u);
  EXPECT_EQ(LinkOf(annTask).id, 0u);
  EXPECT_EQ(LinkOf(bobOther).id, other.id);
}

TEST_F(NotesProjects, ProjectSelections) {
  NewProject(kAnn, "a private", 0);
  NewProject(kAnn, "a public", 1);
  NewProject(kBob, "b private", 0);
  NewProject(kBob, "b public", 1);
  NewProject(kBob, "b public 2", 1);
  struct Case {
    const char* what;
    XItemId acting, owner;
    std::uint32_t include, exclude;
    MV_Status expect;
    std::vector<std::string> names;
  };
  // The rows show the flag bits: 1 takes the owner's projects, 2 the public ones, 4 the owner's
  // private ones. A given owner limits bit 2 as well: "public only" for Ann leaves out Bob's two.
  // Excluding 2 from Ann's pair drops "a public" and leaves "a private".
  const Case cases[] = {
      // The owner's public project is found through both keys, counted once.
      {"owner, default flags", kAnn, kAnn, 0, 0, 0, {"a private", "a public"}},
      {"owner's only", kAnn, kAnn, 1, 0, 0, {"a private", "a public"}},
      {"owner's private", kAnn, kAnn, 4, 0, 0, {"a private"}},
      {"owner's, not public", kAnn, kAnn, 1, 2, 0, {"a private"}},
      {"public only", kAnn, kAnn, 2, 0, 0, {"a public"}},
      {"no owner", kAnn, kNobody, 0, 0, 0, {"a public", "b public", "b public 2"}},
      {"not the owner's", kAnn, kAnn, 0, 1, 0, {}},
      {"missing owner", kAnn, XItemId{999, kNode}, 0, 0, CAL_ITEM_NOT_FOUND, {}},
      // Another user's private projects stay private in a selection too.
      {"as another user", kBob, kAnn, 1, 0, 0, {"a public"}},
      {"as SYSOP", kSysop, kBob, 1, 0, 0, {"b private", "b public", "b public 2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    As(c.acting);
    ProjectSelection sel;
    // Counting only: the set id stays 0, and a refused selection gives a count of 0, matching its
    // empty list of names.
    EXPECT_EQ(db_ProjectSelect(ctx(), 1, c.include, c.exclude, c.owner, XProjectId{}, 0, &sel), c.expect);
    EXPECT_EQ(sel.setId, 0u);
    EXPECT_EQ(sel.count, c.names.size());
    EXPECT_EQ(db_ProjectSelect(ctx(), 0, c.include, c.exclude, c.owner, XProjectId{}, 0, &sel), c.expect);
    if (c.expect == 0) {
      std::vector<std::string> got = ProjectNames(sel.setId);
      std::sort(got.begin(), got.end());
      EXPECT_EQ(got, c.names);
    }
  }
  As(kAnn);
  ProjectSelection sel;
  // Continuing needs a single key.
  EXPECT_EQ(db_ProjectSelect(ctx(), 0, 0, 0, kAnn, XProjectId{1, kNode, 0}, 0, &sel), CAL_PROJECT_CONTINUE_BOTH);
  EXPECT_EQ(db_ProjectSelect(ctx(), 0, 2, 0, kNobody, XProjectId{999, kNode, 0}, 0, &sel), CAL_PROJECT_NOT_FOUND);
  // Pages of two through the public projects, continued after the last one.
  std::vector<std::string> all;
  // A zero id means starting at the beginning.
  XProjectId after{};
  // Three public projects in pages of two: the first page brings two with more set, the second
  // brings one without it and leaves the loop. The bound of three keeps a wrong flag from looping
  // on.
  for (int page = 0; page < 3; ++page) {
    ASSERT_EQ(db_ProjectSelect(ctx(), 0, 0, 0, kNobody, after, 2, &sel), 0u);
    const std::vector<std::string> names = ProjectNames(sel.setId);
    all.insert(all.end(), names.begin(), names.end());
    EXPECT_EQ(sel.more, page == 0);
    if (!sel.more) break;
    after = sel.last;
  }
  std::sort(all.begin(), all.end());
  EXPECT_EQ(all, (std::vector<std::string>{"a public", "b public", "b public 2"}));
  EXPECT_EQ(OpsLog(), "");
}

// A page leaves out what changed since its selection: a note made private, a
// project made private or deleted. The count is what the list got, the end
// flag the set's, and the rest keeps its order across the pages.
TEST_F(NotesProjects, PagesLeaveOutWhatChangedSinceTheSelection) {
  struct Page {
    std::vector<std::string> names;
    std::uint32_t count;
    bool ended;
  };
  // Fetches one page of at most two entries through either enumeration. Type 1 starts the set and
  // type 2 goes on where the previous page stopped, so the calls on one set depend on their order.
  // The sizes and nameOf must belong to the same record type as enumFn.
  auto pageOf = [&](auto enumFn, auto nameOf, std::size_t idSize, std::size_t recSize, std::uint32_t type,
                    std::uint32_t setId) {
    MV_ListHandle list = nullptr;
    EXPECT_EQ(MV_ListCreate(&list, idSize, recSize, 0, nullptr, nullptr), 0u);
    // The count starts at 9, more than a page can hold, so a count that was never written would
    // show.
    Page page{{}, 9, false};
    EXPECT_EQ(enumFn(ctx(), type, 0, setId, 2, list, &page.count, &page.ended), 0u);
    std::vector<std::byte> rec(recSize);
    for (MV_Status st = MV_ListGetFirst(list, nullptr, rec.data()); st == 0;
         st = MV_ListGetNext(list, nullptr, rec.data()))
      page.names.push_back(nameOf(rec.data()));
    (void)MV_ListDestroy(&list);
    return page;
  };
  const auto noteText = [](const std::byte* r) { return std::string(reinterpret_cast<const NoteRec*>(r)->text); };
  const auto projectName = [](const std::byte* r) {
    return std::string(reinterpret_cast<const ProjectRec*>(r)->name);
  };

  NewNote(kBob, Note(10, "bob 10", 1));
  const XNoteId hidden = NewNote(kBob, Note(11, "bob 11", 1));
  NewNote(kBob, Note(12, "bob 12", 1));
  NewNote(kBob, Note(13, "bob 13", 1));
  NewNote(kBob, Note(14, "bob 14", 1));
  // Ann has to be the reader: Bob would still see his own note after making it private.
  As(kAnn);
  std::uint32_t setId = 0, count = 0;
  ASSERT_EQ(db_NoteSelect(ctx(), 0, 0, 0, kBob, 1, 65535, &setId, &count), 0u);
  ASSERT_EQ(count, 5u);
  As(kBob);
  NoteRec note{};
  ASSERT_EQ(db_NoteGetById(ctx(), 0, hidden, &note), 0u);
  note.publicFlag = 0;
  note.u16_10 = 0;  // the marker a read sets
  ASSERT_EQ(db_NoteUpdate(ctx(), 0, note), 0u);
  As(kAnn);
  // The page uses up days 10 and 11 and drops the hidden one without fetching a replacement. A
  // page shorter than the limit is therefore no sign of the end; only the ended flag is.
  Page p = pageOf(db_NoteEnum, noteText, sizeof(XNoteId), sizeof(NoteRec), 1, setId);
  EXPECT_EQ(p.names, (std::vector<std::string>{"bob 10"}));
  EXPECT_EQ(p.count, 1u);
  EXPECT_FALSE(p.ended);
  p = pageOf(db_NoteEnum, noteText, sizeof(XNoteId), sizeof(NoteRec), 2, setId);
  EXPECT_EQ(p.names, (std::vector<std::string>{"bob 12", "bob 13"}));
  EXPECT_EQ(p.count, 2u);
  EXPECT_FALSE(p.ended);
  // Only day 14 is left, so this page is short and this time the set has ended.
  p = pageOf(db_NoteEnum, noteText, sizeof(XNoteId), sizeof(NoteRec), 2, setId);
  EXPECT_EQ(p.names, (std::vector<std::string>{"bob 14"}));
  EXPECT_EQ(p.count, 1u);
  EXPECT_TRUE(p.ended);

  NewProject(kBob, "b1", 1);
  const XProjectId gone = NewProject(kBob, "b2", 1);
  const XProjectId closed = NewProject(kBob, "b3", 1);
  NewProject(kBob, "b4", 1);
  As(kAnn);
  ProjectSelection sel;
  ASSERT_EQ(db_ProjectSelect(ctx(), 0, 0, 0, kBob, XProjectId{}, 0, &sel), 0u);
  ASSERT_EQ(sel.count, 4u);
  As(kBob);
  ASSERT_EQ(db_ProjectDeleteById(ctx(), 0, gone), 0u);
  ProjectRec project{};
  ASSERT_EQ(db_ProjectGetById(ctx(), 0, closed, &project), 0u);
  // A project record can be sent back as read, with no marker to clear as for notes.
  project.publicFlag = 0;
  ASSERT_EQ(db_ProjectUpdate(ctx(), 0, project), 0u);
  As(kAnn);
  // The first page covers b1 and the deleted b2, the second the now private b3 and b4, so each
  // returns one name.
  p = pageOf(db_ProjectEnum, projectName, sizeof(XProjectId), sizeof(ProjectRec), 1, sel.setId);
  EXPECT_EQ(p.names, (std::vector<std::string>{"b1"}));
  EXPECT_EQ(p.count, 1u);
  EXPECT_FALSE(p.ended);
  p = pageOf(db_ProjectEnum, projectName, sizeof(XProjectId), sizeof(ProjectRec), 2, sel.setId);
  EXPECT_EQ(p.names, (std::vector<std::string>{"b4"}));
  EXPECT_EQ(p.count, 1u);
  EXPECT_TRUE(p.ended);
  EXPECT_EQ(OpsLog(), "");
}

TEST_F(NotesProjects, OwnerCascades) {
  NewNote(kAnn, Note(3, "n1"));
  NewNote(kAnn, Note(4, "n2"));
  const XNoteId bobs = NewNote(kBob, Note(4, "n3"));
  const XProjectId p1 = NewProject(kAnn, "p1", 0);
  NewProject(kAnn, "p2", 1);
  const XProjectId bobsProject = NewProject(kBob, "p3", 1);
  const XTskId linked = LinkedTask(1, kBob, p1);
  // The cascades run inside a transaction begun by the caller, so notes and projects change owner
  // together at the commit.
  Transaction tr(ctx());
  ASSERT_EQ(tr.Begin("cascade"), 0u);
  std::uint32_t changed = 0;
  ASSERT_EQ(NoteOwnerChangeAll(ctx(), kAnn, kBob, &changed), 0u);
  EXPECT_EQ(changed, 2u);
  ASSERT_EQ(ProjectOwnerChangeAll(ctx(), kAnn, kBob, &changed), 0u);
  // The counter is set anew by each call, not added to: two projects give 2 here, not 4.
  EXPECT_EQ(changed, 2u);
  ASSERT_EQ(tr.Commit(), 0u);
  As(kBob);
  std::uint32_t setId = 0, count = 0;
  ASSERT_EQ(db_NoteSelect(ctx(), 1, 0, 0, kBob, 1, 65535, &setId, &count), 0u);
  // Ann's two notes and the one Bob had already.
  EXPECT_EQ(count, 3u);
  ProjectRec got{};
  ASSERT_EQ(db_ProjectGetById(ctx(), 0, p1, &got), 0u);
  // The owner word has to follow the new owner: 7 + 301 * 65536 = 19726343.
  EXPECT_EQ(got.privateOwner, std::uint32_t{kNode} | (std::uint32_t{kBob.itemId} << 16));

  // The same object is begun again after its commit. Bob owns everything by now, so these
  // deletions empty the node of notes and projects.
  ASSERT_EQ(tr.Begin("cascade"), 0u);
  ASSERT_EQ(NoteOwnerDeleteAll(ctx(), kBob), 0u);
  ASSERT_EQ(ProjectOwnerDeleteAll(ctx(), kBob), 0u);
  ASSERT_EQ(tr.Commit(), 0u);
  NoteRec note{};
  EXPECT_EQ(db_NoteGetById(ctx(), 0, bobs, &note), CAL_NOTE_NOT_FOUND);
  EXPECT_EQ(db_ProjectGetById(ctx(), 0, bobsProject, &got), CAL_PROJECT_NOT_FOUND);
  // The task is still readable after its project was deleted; only the link is gone.
  EXPECT_EQ(LinkOf(linked).id, 0u);
  ProjectSelection sel;
  ASSERT_EQ(db_ProjectSelect(ctx(), 1, 0, 0, kNobody, XProjectId{}, 0, &sel), 0u);
  // Without an owner just public projects are counted, so this covers p2 and p3 but says nothing
  // of the private p1.
  EXPECT_EQ(sel.count, 0u);
}

}  // namespace
