/*
 * Pins down which field values the record checks accept and which fields a rewrite has to leave
 * alone. A value check takes a record and a mode, while a rewrite check takes the changed record,
 * the stored one and a mode. The tests start from a record the check accepts, alter a copy and
 * compare the answer with the one written in a table, so a refusal can be traced to the altered
 * field. Tables that need just the create and rewrite modes go through ExpectChanges; the others
 * declare a local Case because their modes or arguments differ. Records live in plain memory and
 * no database is opened.
 */
#include "recvalid.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

using namespace kalvor;

namespace {

// N is deduced from the array itself, so the fill reaches exactly the last byte of the field and
// no caller has to state a size. A pointer would not compile here, which keeps a wrong sizeof out
// of the tests.
template <std::size_t N>
void Fill(char (&field)[N]) {
  std::memset(field, 'x', N);  // no terminator anywhere
}

// A change to a valid record and whether each mode still accepts it.
template <typename Rec>
struct Change {
  // Printed when an expectation fails; the loop has no other way to tell which row was at fault.
  const char* what;
  // Works on a private copy of the base record, so a row may change several fields without
  // disturbing the next one.
  std::function<void(Rec&)> apply;
  // Expected answer under kCheckCreate. It is kept apart from the rewrite answer because several
  // checks are stricter in one mode than in the other.
  bool create;
  bool rewrite;
};

// The base has to pass both modes before any row counts: were it refused already, every row
// expecting false would succeed for the wrong reason. A failed ASSERT leaves this helper only, so
// the calling test carries on with whatever follows.
template <typename Rec, typename Check>
void ExpectChanges(const Rec& base, Check check, std::initializer_list<Change<Rec>> changes) {
  ASSERT_TRUE(check(base, kCheckCreate));
  ASSERT_TRUE(check(base, kCheckRewrite));
  for (const auto& c : changes) {
    // Copied afresh for each row, otherwise a refused value from one row would linger and spoil
    // those after it.
    Rec rec = base;
    c.apply(rec);
    EXPECT_EQ(check(rec, kCheckCreate), c.create) << c.what;
    EXPECT_EQ(check(rec, kCheckRewrite), c.rewrite) << c.what;
  }
}

EventRec ValidEvent() {
  EventRec e{};
  // An all-zero event would not do as a base: the creation check refuses 0 in this byte and takes
  // 1 or 2.
  e.u8_54 = 1;
  std::strcpy(e.title, "Planning");
  return e;
}

TEST(EventValuesCheck, FieldsAtTheirBoundaries) {
  // Two groups of rows. Access, class, u16_52 and the title are judged alike in both modes. The
  // bytes at 54 and 55, the item at 40 and the word at 48 are judged on creation only: 25 at 55
  // fails create but passes rewrite. On a rewrite those four are guarded by EventRewriteCheck
  // instead, which compares them with the stored record.
  ExpectChanges<EventRec>(ValidEvent(), EventValuesCheck,
                          {
                              {"access 4", [](EventRec& e) { e.access = 4; }, true, true},
                              {"access 5", [](EventRec& e) { e.access = 5; }, false, false},
                              {"class 4", [](EventRec& e) { e.eventClass = 4; }, true, true},
                              {"class 5", [](EventRec& e) { e.eventClass = 5; }, false, false},
                              {"u16 at 52 5", [](EventRec& e) { e.u16_52 = 5; }, false, false},
                              {"title 64 characters",
                               [](EventRec& e) {
                                 Fill(e.title);
                                 // Puts the terminator after 64 characters, which is still a valid
                                 // title. The next row leaves it out, so the two differ in this
                                 // one byte and show that the check looks for a terminator inside
                                 // the field.
                                 e.title[64] = 0;
                               },
                               true, true},
                              {"title unterminated", [](EventRec& e) { Fill(e.title); }, false, false},
                              {"u8 at 54 2", [](EventRec& e) { e.u8_54 = 2; }, true, true},
                              {"u8 at 54 0", [](EventRec& e) { e.u8_54 = 0; }, false, true},
                              {"u8 at 54 3", [](EventRec& e) { e.u8_54 = 3; }, false, true},
                              {"u8 at 55 24", [](EventRec& e) { e.u8_55 = 24; }, true, true},
                              {"u8 at 55 25", [](EventRec& e) { e.u8_55 = 25; }, false, true},
                              {"item at 40", [](EventRec& e) { e.g_40.nodeId = 7; }, false, true},
                              {"u32 at 48", [](EventRec& e) { e.u32_48 = 1; }, false, true},
                          });
  // The mode is checked as well: a record that passes create and rewrite is refused when the mode
  // is one the check does not serve.
  EXPECT_FALSE(EventValuesCheck(ValidEvent(), 3));
  EXPECT_FALSE(EventValuesCheck(ValidEvent(), 0));
}

TEST(EventValuesCheck, Attachments) {
  // Each row fills the attachment words of an otherwise valid event, judged in create mode alone.
  // The code is signed here so that negative codes can be written as they are meant.
  struct Case {
    const char* what;
    std::uint32_t first;
    std::uint32_t second;
    std::uint8_t kind;
    std::int32_t code;
    const char* text;
    bool valid;
  };
  // The allowed codes depend on the kind. Code 1 passes with kind 1 and fails with kind 2, while
  // kind 2 takes 0, 1630 and -5020 but not their near misses 1629 and -5015. A first word of 0
  // means no attachment, and then a text on its own is enough to refuse the event.
  const Case cases[] = {
      {"empty", 0, 0, 0, 0, "", true},
      {"kind 2 code 1630", 1, 0, 2, 1630, "report.doc", true},
      {"kind 2 code 1629", 1, 0, 2, 1629, "report.doc", false},
      {"kind 2 code 1", 1, 0, 2, 1, "report.doc", false},
      {"kind 2 code 0", 1, 0, 2, 0, "", true},
      {"kind 2 code -5020", 1, 0, 2, -5020, "x", true},
      {"kind 2 code -5015", 1, 0, 2, -5015, "x", false},
      {"kind 1 code 1", 1, 0, 1, 1, "x", true},
      {"kind 1 code 2", 1, 0, 1, 2, "x", false},
      {"kind 3 code 1", 1, 0, 3, 1, "x", false},
      {"first word 2", 2, 0, 1, 1, "x", false},
      {"second word 1", 1, 1, 1, 1, "x", false},
      {"only a text", 0, 0, 0, 0, "x", false},
  };
  for (const Case& c : cases) {
    EventRec e = ValidEvent();
    e.attachment.u32_0 = c.first;
    e.attachment.u32_4 = c.second;
    e.attachment.streamId = 1234;  // free when the attachment is not empty
    // Clears the stream id for the two rows whose first word is 0. That leaves the "empty" row all
    // zero, and "only a text" differs from it in the text alone.
    if (c.first == 0) {
      e.attachment.streamId = 0;
    }
    e.attachment.kind = c.kind;
    // The field is unsigned, so a negative code is stored modulo 2^32: -5020 becomes 4294962276.
    // The check has to read it back as signed to find it in its list.
    e.attachment.code = static_cast<std::uint32_t>(c.code);
    std::strcpy(e.attachment.text_20, c.text);
    EXPECT_EQ(EventValuesCheck(e, kCheckCreate), c.valid) << c.what;
  }
  // The table fills text_20 only, so the second text needs a record of its own. Kind 1 with code 1
  // was accepted above, which leaves the missing terminator in text_149 as the reason for the
  // refusal.
  EventRec e = ValidEvent();
  e.attachment.u32_0 = 1;
  e.attachment.kind = 1;
  e.attachment.code = 1;
  Fill(e.attachment.text_149);
  EXPECT_FALSE(EventValuesCheck(e, kCheckCreate)) << "second text unterminated";
}

TEST(AttachmentCodeAllowed, RangeEdges) {
  // Accepted codes, chosen at the ends of runs and at single values. Whoever widens or narrows a
  // run has to move the matching neighbour in the second list too: 1146 is accepted here and 1147
  // refused there.
  for (const std::int32_t code :
       {0,    1100, 1145, 1146, 1166, 1169, 1265, 1269, 1271, 1277,  1476,  1478,  1551, 1576,
        1578, 1590, 1596, 1613, 1615, 1622, 1625, 1626, 1630, -5000, -5005, -5010, -5020}) {
    EXPECT_TRUE(AttachmentCodeAllowed(code)) << code;
  }
  // Refused codes lying just outside the accepted ones. 1165 and 1170 enclose the run 1166 to
  // 1169, and -4999 and -5001 show that -5000 stands alone.
  for (const std::int32_t code : {-1,   1,    1099, 1144, 1147, 1165, 1170, 1268, 1272,  1275,  1550,
                                  1577, 1591, 1595, 1614, 1623, 1627, 1629, 1631, -4999, -5001, -5021}) {
    EXPECT_FALSE(AttachmentCodeAllowed(code)) << code;
  }
}

// All three instance modes must give the same answer for a row, so one expected value per case is
// enough.
TEST(InstanceValuesCheck, TimesAndTexts) {
  InstanceRec base{};
  // Start and duration must both be nonzero, as the rows that clear them show, so an all-zero
  // instance could not serve as the base.
  base.start = 1000;
  base.duration = 60;
  const std::uint32_t modes[] = {kCheckCreate, kCheckRewrite, kCheckTimeChange};
  struct Case {
    const char* what;
    std::function<void(InstanceRec&)> apply;
    bool valid;
  };
  const Case cases[] = {
      {"as given", [](InstanceRec&) {}, true},
      {"start 0", [](InstanceRec& r) { r.start = 0; }, false},
      {"duration 0", [](InstanceRec& r) { r.duration = 0; }, false},
      {"ends at the largest time",
       [](InstanceRec& r) {
         // 0xFFFFFF00 + 0xFF is 0xFFFFFFFF, the last value that fits in 32 bits, so this end time
         // is still accepted.
         r.start = 0xFFFFFF00u;
         r.duration = 0xFFu;
       },
       true},
      {"ends beyond 32 bits",
       [](InstanceRec& r) {
         // One second of duration more and the sum is 0x100000000, which wraps to 0 in 32 bits. A
         // check that merely added the two fields would see a harmless small end time, so the wrap
         // itself has to be detected.
         r.start = 0xFFFFFF00u;
         r.duration = 0x100u;
       },
       false},
      {"text at 36 unterminated", [](InstanceRec& r) { Fill(r.text_36); }, false},
      {"text at 69 unterminated", [](InstanceRec& r) { Fill(r.text_69); }, false},
  };
  for (const Case& c : cases) {
    InstanceRec rec = base;
    c.apply(rec);
    for (const std::uint32_t mode : modes) {
      EXPECT_EQ(InstanceValuesCheck(rec, mode), c.valid) << c.what << " mode " << mode;
    }
  }
  // The base is valid, so the refusal can come from the mode alone.
  EXPECT_FALSE(InstanceValuesCheck(base, 3));
}

// The write and reply modes share their value rules, hence the single expected answer. They part
// ways in AttendeeRewriteCheck, which is tested further down.
TEST(AttendeeValuesCheck, FieldsAtTheirBoundaries) {
  AttendeeRec base{};
  base.start = 1000;
  base.duration = 30;
  struct Case {
    const char* what;
    std::function<void(AttendeeRec&)> apply;
    bool valid;
  };
  // Each limit is tested from both sides: u32_20 may be 2 but not 3, and 0x3FFF sets the lowest 14
  // bits while 0x4000 is the first bit beyond them. Flag bytes may be 1, and a 2 in the last of
  // them is enough to refuse the record.
  const Case cases[] = {
      {"as given", [](AttendeeRec&) {}, true},
      {"start 0", [](AttendeeRec& r) { r.start = 0; }, false},
      {"duration 0", [](AttendeeRec& r) { r.duration = 0; }, false},
      {"overflow",
       [](AttendeeRec& r) {
         // The smallest overflow: 0xFFFFFFFF + 1 wraps to 0.
         r.start = 0xFFFFFFFFu;
         r.duration = 1;
       },
       false},
      {"u32 at 20 2", [](AttendeeRec& r) { r.u32_20 = 2; }, true},
      {"u32 at 20 3", [](AttendeeRec& r) { r.u32_20 = 3; }, false},
      {"bits 0x3FFF", [](AttendeeRec& r) { r.attendeeBits = 0x3FFF; }, true},
      {"bits 0x4000", [](AttendeeRec& r) { r.attendeeBits = 0x4000; }, false},
      {"flags all 1", [](AttendeeRec& r) { std::memset(r.attendeeFlags, 1, sizeof r.attendeeFlags); }, true},
      {"last flag 2", [](AttendeeRec& r) { r.attendeeFlags[7] = 2; }, false},
  };
  for (const Case& c : cases) {
    AttendeeRec rec = base;
    c.apply(rec);
    EXPECT_EQ(AttendeeValuesCheck(rec, kCheckAttendeeWrite), c.valid) << c.what;
    EXPECT_EQ(AttendeeValuesCheck(rec, kCheckAttendeeReply), c.valid) << c.what;
  }
  // Attendees have modes of their own. The create and rewrite modes that serve other records are
  // refused here even for a valid attendee.
  EXPECT_FALSE(AttendeeValuesCheck(base, kCheckCreate));
  EXPECT_FALSE(AttendeeValuesCheck(base, kCheckRewrite));
}

TEST(GroupValuesCheck, FieldsAtTheirBoundaries) {
  GroupRec base{};
  std::strcpy(base.name, "Team");
  // The two texts are not treated alike. A name without a terminator is refused, but a description
  // filled to its last byte passes, so code reading a description must bound it by the field size
  // and not rely on a closing zero.
  ExpectChanges<GroupRec>(base, GroupValuesCheck,
                          {
                              {"u32 at 0", [](GroupRec& g) { g.u32_0 = 1; }, false, false},
                              {"restricted", [](GroupRec& g) { g.private_ = 2; }, true, true},
                              {"private 3", [](GroupRec& g) { g.private_ = 3; }, false, false},
                              {"name unterminated", [](GroupRec& g) { Fill(g.name); }, false, false},
                              {"description full", [](GroupRec& g) { Fill(g.description); }, true, true},
                          });
  MemberRec member{};
  EXPECT_TRUE(GroupMemberValuesCheck(member, kCheckCreate));
  member.u32_4 = 1;
  EXPECT_FALSE(GroupMemberValuesCheck(member, kCheckCreate));
  // Starts again from zero so that u32_4 is no longer set and the refusal below can only come from
  // u32_0.
  member = MemberRec{};
  member.u32_0 = 1;
  EXPECT_FALSE(GroupMemberValuesCheck(member, kCheckRewrite));
}

// A TCP node that passes as it stands. Method 2 demands this exact service name in lower case, as
// the rows with another service and with capitals show. The password has 15 characters, one fewer
// than the refused 16.
RemoteNodeRec ValidTcpNode() {
  RemoteNodeRec n{};
  n.RN_NODEID = 9;
  n.RN_ACCESSMETHOD = 2;
  std::strcpy(n.RN_SERVICE, "zctzxz");
  std::strcpy(n.RN_HOSTNAME, "node9.example");
  std::strcpy(n.RN_PASSWORD, "fifteen-chars-x");
  return n;
}

TEST(NodeValuesCheck, FieldsAtTheirBoundaries) {
  // The same flag is judged by access method: RN_CONNECTIONS 1 passes with method 2 and fails with
  // method 1. The remaining rows leave one text at a time without a terminator, since each field
  // needs its own test in the check.
  ExpectChanges<RemoteNodeRec>(
      ValidTcpNode(), NodeValuesCheck,
      {
          {"tcp with flag", [](RemoteNodeRec& n) { n.RN_CONNECTIONS = 1; }, true, true},
          {"tcp with another service", [](RemoteNodeRec& n) { std::strcpy(n.RN_SERVICE, "kaleng"); }, false,
           false},
          {"tcp with service in capitals", [](RemoteNodeRec& n) { std::strcpy(n.RN_SERVICE, "ZCTZXZ"); }, false,
           false},
          {"mail", [](RemoteNodeRec& n) { n.RN_ACCESSMETHOD = 1; }, true, true},
          {"mail with flag",
           [](RemoteNodeRec& n) {
             // The base is a TCP node, for which the flag is allowed, so the row has to switch the
             // method to mail as well to provoke the refusal.
             n.RN_ACCESSMETHOD = 1;
             n.RN_CONNECTIONS = 1;
           },
           false, false},
          {"method 0", [](RemoteNodeRec& n) { n.RN_ACCESSMETHOD = 0; }, true, true},
          {"method 3", [](RemoteNodeRec& n) { n.RN_ACCESSMETHOD = 3; }, false, false},
          {"password 16 characters", [](RemoteNodeRec& n) { Fill(n.RN_PASSWORD); }, false, false},
          {"host unterminated", [](RemoteNodeRec& n) { Fill(n.RN_HOSTNAME); }, false, false},
          {"name unterminated", [](RemoteNodeRec& n) { Fill(n.RN_ALIAS); }, false, false},
          {"surname unterminated", [](RemoteNodeRec& n) { Fill(n.x400Name.surname); }, false, false},
          {"generation unterminated", [](RemoteNodeRec& n) { Fill(n.x400Name.generation); }, false, false},
          {"OU4 unterminated", [](RemoteNodeRec& n) { Fill(n.x400Address.ou4); }, false, false},
          {"PRMD unterminated", [](RemoteNodeRec& n) { Fill(n.x400Address.prmd); }, false, false},
      });
}

TEST(RequestValuesCheck, StatusAndCodes) {
  RequestRec base{};
  // Status runs from 1 to 5, so a zeroed request would fail before any row was tried.
  base.Status = 2;
  base.TrCode = 1282;
  // Codes 1324 and 1325 may not be given to a new request, yet a request that carries one can
  // still be rewritten. 1326, the next code, is free in both modes. RequestRewriteCheck has
  // special rules for the same two codes.
  ExpectChanges<RequestRec>(base, RequestValuesCheck,
                            {
                                {"status 0", [](RequestRec& r) { r.Status = 0; }, false, false},
                                {"status 1", [](RequestRec& r) { r.Status = 1; }, true, true},
                                {"status 5", [](RequestRec& r) { r.Status = 5; }, true, true},
                                {"status 6", [](RequestRec& r) { r.Status = 6; }, false, false},
                                {"code 1324", [](RequestRec& r) { r.TrCode = 1324; }, false, true},
                                {"code 1325", [](RequestRec& r) { r.TrCode = 1325; }, false, true},
                                {"code 1326", [](RequestRec& r) { r.TrCode = 1326; }, true, true},
                            });
}

TEST(TimeStampValuesCheck, TypesOnCreationOnly) {
  TimeStampRec rec{};
  // Runs one past each end of the valid types and a little further: 0, 7 and 8 must fail on
  // creation and 1 to 6 must pass. The rewrite mode accepts all nine, as it does not look at the
  // type, and mode 3 accepts none.
  for (std::uint32_t type = 0; type <= 8; ++type) {
    rec.type = type;
    EXPECT_EQ(TimeStampValuesCheck(rec, kCheckCreate), type >= 1 && type <= 6) << type;
    EXPECT_TRUE(TimeStampValuesCheck(rec, kCheckRewrite)) << type;
    EXPECT_FALSE(TimeStampValuesCheck(rec, 3)) << type;
  }
}

TEST(TskValuesCheck, FieldsAtTheirBoundaries) {
  TskRec base{};
  std::strcpy(base.title, "Review");
  // Here the rewrite mode is the stricter one: owner status 5, delegated 5 and change state 7 pass
  // on creation and fail on rewrite. Only the low byte of rollup counts, so 0x0301 is read as 1
  // and accepted while 2 is refused. Reminder flags end at 63 and completion at 100.
  ExpectChanges<TskRec>(
      base, TskValuesCheck,
      {
          {"rollup low byte 1 with high bits", [](TskRec& t) { t.rollup = 0x0301; }, true, true},
          {"rollup low byte 2", [](TskRec& t) { t.rollup = 2; }, false, false},
          {"class 4", [](TskRec& t) { t.taskClass = 4; }, true, true},
          {"class 5", [](TskRec& t) { t.taskClass = 5; }, false, false},
          {"link id", [](TskRec& t) { t.g_72.id = 1; }, false, false},
          {"link node", [](TskRec& t) { t.g_72.nodeId = 1; }, false, false},
          {"start reminder flags 63", [](TskRec& t) { t.startReminder.flags = 63; }, true, true},
          {"start reminder flags 64", [](TskRec& t) { t.startReminder.flags = 64; }, false, false},
          {"due reminder flags 64", [](TskRec& t) { t.dueReminder.flags = 64; }, false, false},
          {"completion 100", [](TskRec& t) { t.completion = 100; }, true, true},
          {"completion 101", [](TskRec& t) { t.completion = 101; }, false, false},
          {"title unterminated", [](TskRec& t) { Fill(t.title); }, false, false},
          {"due lead without due", [](TskRec& t) { t.dueReminder.lead = 10; }, false, false},
          {"due lead with due",
           [](TskRec& t) {
             // A reminder lead needs a time to count back from. The row above sets the same lead
             // with due still 0 and is refused; adding a due time is all it takes to pass.
             t.dueReminder.lead = 10;
             t.due = 5000;
           },
           true, true},
          {"start lead without start", [](TskRec& t) { t.startReminder.lead = 10; }, false, false},
          {"owner status 5", [](TskRec& t) { t.ownerStatus = 5; }, true, false},
          {"delegated 4", [](TskRec& t) { t.delegated = 4; }, true, true},
          {"delegated 5", [](TskRec& t) { t.delegated = 5; }, true, false},
          {"change state 6", [](TskRec& t) { t.changeState = 6; }, true, true},
          {"change state 7", [](TskRec& t) { t.changeState = 7; }, true, false},
      });
}

TEST(NoteAndProjectValuesCheck, FieldsAtTheirBoundaries) {
  NoteRec note{};
  // Day 0 is refused, so the base note needs a day before anything else can be tested.
  note.day = 1;
  ExpectChanges<NoteRec>(note, NoteValuesCheck,
                         {
                             {"day 0", [](NoteRec& n) { n.day = 0; }, false, false},
                             {"u16 at 10", [](NoteRec& n) { n.u16_10 = 1; }, false, false},
                             {"u32 at 12", [](NoteRec& n) { n.u32_12 = 1; }, false, false},
                             {"public", [](NoteRec& n) { n.publicFlag = 1; }, true, true},
                             {"public 2", [](NoteRec& n) { n.publicFlag = 2; }, false, false},
                             {"link", [](NoteRec& n) { n.link.nodeId = 1; }, false, false},
                             {"text unterminated", [](NoteRec& n) { Fill(n.text); }, false, false},
                         });
  // A project has no such required field: the all-zero record passes both modes as it is.
  ProjectRec project{};
  ExpectChanges<ProjectRec>(project, ProjectValuesCheck,
                            {
                                {"u32 at 12", [](ProjectRec& p) { p.u32_12 = 1; }, false, false},
                                {"public", [](ProjectRec& p) { p.publicFlag = 1; }, true, true},
                                {"public 2", [](ProjectRec& p) { p.publicFlag = 2; }, false, false},
                                {"name unterminated", [](ProjectRec& p) { Fill(p.name); }, false, false},
                            });
}

TEST(SecurityValuesCheck, RightsWordsByType) {
  // An ordinary item of node 7, the node passed as local below. Item 1 of that node follows other
  // rules and has its own test.
  const XItemId user{300, 7};
  // The three words go to rights[0] to rights[2] in this order; which values are allowed depends
  // on the type.
  struct Case {
    std::uint32_t type;
    std::uint32_t w1;
    std::uint32_t w2;
    std::uint32_t w3;
    bool valid;
  };
  // For type 1 some bits need company: 2 alone is refused while 3, which is 1 with 2, passes. 8191
  // & ~0x2A is 8149, all 13 low bits except 2, 8 and 0x20, and passes. The second word may reach
  // 511 for type 1, but a 1 there already fails for type 2. Type 3 ends at 31, types 4 and 5 take
  // no bits at all, and type 7 is refused to an ordinary item.
  const Case cases[] = {
      {1, 3, 0, 0, true},
      {1, 2, 0, 0, false},
      {1, 8, 0, 0, false},
      {1, 0x20, 0, 0, false},
      {1, 0x80, 0, 0, true},
      {1, 0xC0, 511, 0, true},
      {1, 8191 & ~0x2Au, 0, 0, true},
      {1, 8192, 0, 0, false},
      {1, 1, 512, 0, false},
      {1, 1, 0, 1, false},
      {2, 0x0FFFFFFF, 0, 0, true},
      {2, 0x10000000, 0, 0, false},
      {2, 2, 1, 0, false},
      {3, 31, 0, 0, true},
      {3, 32, 0, 0, false},
      {4, 0, 0, 0, true},
      {4, 1, 0, 0, false},
      {5, 0, 0, 0, true},
      {5, 1, 0, 0, false},
      {6, 1, 0, 0, true},
      {6, 2, 0, 0, false},
      {7, 1, 0, 0, false},
      {0, 0, 0, 0, false},
      {8, 0, 0, 0, false},
  };
  for (const Case& c : cases) {
    SecurityRec rec{};
    rec.securityKey.grantor = XItemId{400, 7};
    rec.securityKey.securityType = c.type;
    rec.rights[0] = c.w1;
    rec.rights[1] = c.w2;
    rec.rights[2] = c.w3;
    EXPECT_EQ(SecurityValuesCheck(user, 7, rec, kCheckCreate), c.valid) << c.type << " " << c.w1;
  }
}

// When the receiving item is item 1 of the local node, the rules turn round: type 7, refused to
// everyone else, is the one type that passes, with a first word up to 31 and a second word of 0.
TEST(SecurityValuesCheck, LocalSysopGrantsOperatorRightsOnly) {
  const XItemId sysop{1, 7};
  struct Case {
    std::uint16_t grantorNode;
    std::uint32_t type;
    std::uint32_t w1;
    std::uint32_t w2;
    bool valid;
  };
  // The grantor must sit on node 7 itself or on a node from 60000 to 60015; 60016 and 8 fall
  // outside. The row with type 1 and word 3 is one that an ordinary item was granted in the test
  // above.
  const Case cases[] = {
      {7, 7, 31, 0, true},     {60000, 7, 9, 0, true}, {60015, 7, 9, 0, true},
      {60016, 7, 9, 0, false}, {8, 7, 9, 0, false},    {7, 7, 32, 0, false},
      {7, 7, 9, 1, false},     {7, 1, 3, 0, false},    {7, 3, 1, 0, false},
  };
  for (const Case& c : cases) {
    SecurityRec rec{};
    rec.securityKey.grantor = XItemId{300, c.grantorNode};
    rec.securityKey.securityType = c.type;
    rec.rights[0] = c.w1;
    rec.rights[1] = c.w2;
    EXPECT_EQ(SecurityValuesCheck(sysop, 7, rec, kCheckRewrite), c.valid) << c.grantorNode << " " << c.type;
  }
  // SYSOP of another node is an ordinary item here.
  SecurityRec rec{};
  // One record is judged twice below with only the receiving node changed. Rights 22 lie within
  // the 31 allowed for type 3, so node 8 gets them and the local operator does not.
  rec.securityKey.securityType = 3;
  rec.rights[0] = 22;
  EXPECT_TRUE(SecurityValuesCheck(XItemId{1, 8}, 7, rec, kCheckCreate));
  EXPECT_FALSE(SecurityValuesCheck(XItemId{1, 7}, 7, rec, kCheckCreate));
}

TEST(EventRewriteCheck, FieldsThatMustNotChange) {
  EventRec stored = ValidEvent();
  stored.owner = XItemId{300, 7};
  // Class 3 may be changed. With 1 or 2 stored the "class 3 to 4" row would fail, as the loop at
  // the end shows.
  stored.eventClass = 3;
  struct Case {
    const char* what;
    std::function<void(EventRec&)> apply;
    bool kept;
  };
  // Each row alters one field of a copy of the stored event. Title, access and an ordinary class
  // are free; owner, creator, times of creation, modifier and the counted or numbered fields must
  // equal the stored ones.
  const Case cases[] = {
      {"title", [](EventRec& e) { std::strcpy(e.title, "Other"); }, true},
      {"access", [](EventRec& e) { e.access = 2; }, true},
      {"class 3 to 4", [](EventRec& e) { e.eventClass = 4; }, true},
      {"owner", [](EventRec& e) { e.owner.itemId = 301; }, false},
      {"creator", [](EventRec& e) { e.creator.nodeId = 1; }, false},
      {"created", [](EventRec& e) { e.created = 1; }, false},
      {"modifier", [](EventRec& e) { e.modifier.itemId = 1; }, false},
      {"item at 40", [](EventRec& e) { e.g_40.itemId = 1; }, false},
      {"u32 at 48", [](EventRec& e) { e.u32_48 = 1; }, false},
      {"u8 at 54", [](EventRec& e) { e.u8_54 = 2; }, false},
      {"u8 at 55", [](EventRec& e) { e.u8_55 = 1; }, false},
      {"remote attendees", [](EventRec& e) { e.remoteAttendeeCount = 1; }, false},
  };
  for (const Case& c : cases) {
    EventRec rec = stored;
    c.apply(rec);
    EXPECT_EQ(EventRewriteCheck(rec, stored, kCheckRewrite), c.kept) << c.what;
  }
  // Identical records are still refused, because comparing with a stored record makes sense in the
  // rewrite mode only.
  EXPECT_FALSE(EventRewriteCheck(stored, stored, kCheckCreate));
  // Classes 1 and 2 stick: an unchanged event passes, but dropping the class to 0 is refused. The
  // loop overwrites the shared stored record, so it has to stay behind the table.
  for (const std::uint16_t holiday : {1, 2}) {
    stored.eventClass = holiday;
    EventRec rec = stored;
    EXPECT_TRUE(EventRewriteCheck(rec, stored, kCheckRewrite));
    rec.eventClass = 0;
    EXPECT_FALSE(EventRewriteCheck(rec, stored, kCheckRewrite)) << "holiday class " << holiday;
  }
}

TEST(AttendeeRewriteCheck, EachModeKeepsItsOwnFields) {
  AttendeeRec stored{};
  stored.start = 100;
  stored.duration = 10;
  struct Case {
    const char* what;
    std::function<void(AttendeeRec&)> apply;
    // Expected answer of the write mode; kept4 holds that of the reply mode.
    bool kept3;
    bool kept4;
  };
  // The two modes protect different halves of the record. Write lets u32_20 and u32_48 change but
  // not the reminder, and reply does the reverse. The delegation item and u32_16 are fixed in
  // both, and the start is free in both.
  const Case cases[] = {
      {"delegation item", [](AttendeeRec& a) { a.g_28.itemId = 5; }, false, false},
      {"u32 at 16", [](AttendeeRec& a) { a.u32_16 = 1; }, false, false},
      {"u32 at 20", [](AttendeeRec& a) { a.u32_20 = 1; }, true, false},
      {"u32 at 48", [](AttendeeRec& a) { a.u32_48 = 1; }, true, false},
      {"reminder flag", [](AttendeeRec& a) { a.reminder.flags = 1; }, false, true},
      {"reminder lead", [](AttendeeRec& a) { a.reminder.lead = 15; }, false, true},
      {"start", [](AttendeeRec& a) { a.start = 200; }, true, true},
  };
  for (const Case& c : cases) {
    AttendeeRec rec = stored;
    c.apply(rec);
    EXPECT_EQ(AttendeeRewriteCheck(rec, stored, kCheckAttendeeWrite), c.kept3) << c.what;
    EXPECT_EQ(AttendeeRewriteCheck(rec, stored, kCheckAttendeeReply), c.kept4) << c.what;
    // These two modes compare nothing that the table changes, so even rows refused by both modes
    // above pass.
    EXPECT_TRUE(AttendeeRewriteCheck(rec, stored, kCheckAttendeeUnchecked8)) << c.what;
    EXPECT_TRUE(AttendeeRewriteCheck(rec, stored, kCheckAttendeeUnchecked9)) << c.what;
  }
  // Flag bytes by offset: mode 3 keeps 58, 59, 61, 63; mode 4 keeps 56, 57, 60, 62.
  for (int offset = 56; offset < 64; ++offset) {
    AttendeeRec rec = stored;
    rec.attendeeFlags[offset - 56] = 1;
    const bool keptBy3 = offset == 58 || offset == 59 || offset == 61 || offset == 63;
    EXPECT_EQ(AttendeeRewriteCheck(rec, stored, kCheckAttendeeWrite), !keptBy3) << offset;
    EXPECT_EQ(AttendeeRewriteCheck(rec, stored, kCheckAttendeeReply), keptBy3) << offset;
  }
  EXPECT_FALSE(AttendeeRewriteCheck(stored, stored, kCheckRewrite));
}

TEST(RequestRewriteCheck, IdentityAndMailKinds) {
  RequestRec stored{};
  stored.RequestId = 1024;
  stored.NodeId = 9;
  stored.TrCode = 1282;
  stored.Status = 2;
  struct Case {
    const char* what;
    // The code of the stored request selects the rules, so each row names it separately from the
    // change it makes.
    std::uint32_t storedCode;
    std::function<void(RequestRec&)> apply;
    bool kept;
  };
  // An ordinary code may change, as 1282 to 1283 does. A stored 1324 or 1325 may not, and each
  // also fixes one data field: Data1 for 1325 and Data3 for 1324, with the other left free.
  const Case cases[] = {
      {"status", 1282, [](RequestRec& r) { r.Status = 1; }, true},
      {"code of an ordinary kind", 1282, [](RequestRec& r) { r.TrCode = 1283; }, true},
      {"request id", 1282, [](RequestRec& r) { r.RequestId = 1025; }, false},
      {"node", 1282, [](RequestRec& r) { r.NodeId = 8; }, false},
      {"item", 1282, [](RequestRec& r) { r.XItemId.itemId = 3; }, false},
      {"created", 1282, [](RequestRec& r) { r.CreatedTime = 3; }, false},
      {"1325 data 1", 1325, [](RequestRec& r) { r.Data1 = 3; }, false},
      {"1325 data 3", 1325, [](RequestRec& r) { r.Data3 = 3; }, true},
      {"1325 to 1282", 1325, [](RequestRec& r) { r.TrCode = 1282; }, false},
      {"1324 data 3", 1324, [](RequestRec& r) { r.Data3 = 3; }, false},
      {"1324 data 1", 1324, [](RequestRec& r) { r.Data1 = 3; }, true},
      {"1324 to 1325", 1324, [](RequestRec& r) { r.TrCode = 1325; }, false},
  };
  for (const Case& c : cases) {
    RequestRec old = stored;
    // Set before the copy below is taken. The other way round, rows for 1324 and 1325 would
    // already differ in their code and be refused whatever they changed.
    old.TrCode = c.storedCode;
    RequestRec rec = old;
    c.apply(rec);
    EXPECT_EQ(RequestRewriteCheck(rec, old, kCheckRewrite), c.kept) << c.what;
  }
}

TEST(RewriteChecks, OwnersAndAlwaysTrueOnes) {
  NoteRec note{};
  note.owner = XItemId{300, 7};
  NoteRec noteChanged = note;
  noteChanged.day = 9;
  EXPECT_TRUE(NoteRewriteCheck(noteChanged, note, kCheckRewrite));
  // The changed day stays in place. It was just shown to be allowed, so the owner alone explains
  // the refusal.
  noteChanged.owner.itemId = 301;
  EXPECT_FALSE(NoteRewriteCheck(noteChanged, note, kCheckRewrite));
  ProjectRec project{};
  ProjectRec projectChanged = project;
  projectChanged.owner.nodeId = 2;
  EXPECT_FALSE(ProjectRewriteCheck(projectChanged, project, kCheckRewrite));
  InstanceRec instance{};
  InstanceRec instanceChanged = instance;
  instanceChanged.start = 99;
  EXPECT_TRUE(InstanceRewriteCheck(instanceChanged, instance, kCheckRewrite));
  // Moving the start is an ordinary rewrite; the attendee count has to stay equal to the stored
  // one.
  instanceChanged.attendeeCount = 1;
  EXPECT_FALSE(InstanceRewriteCheck(instanceChanged, instance, kCheckRewrite));
  TimeStampRec ts{};
  SecurityRec sec{};
  // Both arguments are the same record, so these four lines test nothing but the mode.
  EXPECT_TRUE(TimeStampRewriteCheck(ts, ts, kCheckRewrite));
  EXPECT_FALSE(TimeStampRewriteCheck(ts, ts, kCheckCreate));
  EXPECT_TRUE(SecurityRewriteCheck(sec, sec, kCheckRewrite));
  EXPECT_FALSE(SecurityRewriteCheck(sec, sec, 0));
}

}  // namespace
