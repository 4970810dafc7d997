// Typed record access: what a caller sees and what reaches the logs for a
// record that is missing, a duplicate, an engine failure, a text that does
// not fit and a current record of the wrong type.
#include "recaccess.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "caldb/status.h"
#include "caldb/transactions.h"
#include "node_fixture.h"

namespace {

using namespace kalvor;
using caldbtest::kNode;
using caldbtest::kRecordHead;

// Exercises the typed calls that find, read, store and delete single records, and checks both the
// status returned and the log text. An expected outcome, such as a missing or duplicate record,
// answers with a status alone, while an engine failure, a wrong current record or an unterminated
// text also leaves log lines. The fixture opens a fresh node but no transaction, so tests that
// store records begin and end their own. Deletions act on the current record, which an earlier
// call has to have set.
class RecAccessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    caldbtest::MakeNode(inst_);
    ASSERT_EQ(s_.Open(), 0);
    pl::set_last_error(0);
  }
  SessionContext& ctx() { return s_.ctx(); }

  // The surname is copied without a length check, so it must fit with its closing zero. Tests of
  // overlong text pass "" and fill the field themselves.
  ItemRec Item(std::uint16_t id, const char* surname) {
    ItemRec r{};
    r.xItemId = {id, kNode};
    r.itemType = 2;
    std::strcpy(r.x400Name.surname, surname);
    return r;
  }

  // Both the session and the logs work on this installation, so it is created before them and
  // destroyed after them.
  kaltest::ScratchInstall inst_;
  caldbtest::Session s_;
  caldbtest::Logs logs_{inst_};
};

TEST_F(RecAccessTest, AMissingRecordAnswersItsStatusWithoutALogLine) {
  struct Case {
    const char* name;
    std::function<MV_Status(SessionContext&)> call;
    MV_Status expected;
  };
  ItemRec item{};
  const TimeStampId stamp{3, {1, 2}};
  // A null record pointer, as in the event and instance cases, asks for the lookup without a copy.
  // TskModify gets an all-zero record, whose identity matches no stored one.
  const Case cases[] = {
      {"ItemGetByXItemId",
       [&](SessionContext& c) {
         return ItemGetByXItemId(c, {300, kNode}, &item);
       },
       CAL_ITEM_NOT_FOUND},
      {"XNoteIdExist", [](SessionContext& c) { return XNoteIdExist(c, 1024, kNode); }, CAL_NOTE_NOT_FOUND},
      {"EventGetByXEventId", [](SessionContext& c) { return EventGetByXEventId(c, 1024, kNode, nullptr); },
       CAL_EVENT_NOT_FOUND},
      {"InstanceGetByXInstanceId",
       [](SessionContext& c) { return InstanceGetByXInstanceId(c, 1024, kNode, 1, nullptr); },
       CAL_INSTANCE_NOT_FOUND},
      {"TskModify", [](SessionContext& c) { return TskModify(c, TskRec{}); }, CAL_TSK_NOT_FOUND},
      {"NodeDeleteByNodeId", [](SessionContext& c) { return NodeDeleteByNodeId(c, 9); }, CAL_NODE_NOT_FOUND},
      {"RequestIdExist", [](SessionContext& c) { return RequestIdExist(c, 1024); }, CAL_REQUEST_NOT_FOUND},
      {"StreamIdExist", [](SessionContext& c) { return StreamIdExist(c, 1024); }, CAL_STREAM_NOT_FOUND},
      {"TimeStampIdExist", [&](SessionContext& c) { return TimeStampIdExist(c, stamp); }, CAL_TIMESTAMP_NOT_FOUND},
      {"SecurityKeyExist",
       [](SessionContext& c) {
         return SecurityKeyExist(c, SecurityKey{{1, kNode}, {0, 0}, 6});
       },
       CAL_SECURITY_NOT_FOUND},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.call(ctx()), c.expected) << c.name;
  }
  // One check after the loop covers every case, as a line from any of them would still be in the
  // logs.
  EXPECT_TRUE(logs_.Empty());
}

TEST_F(RecAccessTest, TheStartingRecordsAreFoundByTheirIdentity) {
  ItemRec sysop{};
  ASSERT_EQ(ItemGetByXItemId(ctx(), {1, kNode}, &sysop), 0u);
  EXPECT_STREQ(sysop.x400Name.surname, "SYSOP");
  EXPECT_EQ(XItemIdExist(ctx(), {6, kNode}), 0u);
  EXPECT_EQ(XItemIdExist(ctx(), {4, kNode}), CAL_ITEM_NOT_FOUND);
  // Item 1 exists, but not under the next node number: the node is part of the identity.
  EXPECT_EQ(XItemIdExist(ctx(), {1, kNode + 1}), CAL_ITEM_NOT_FOUND);
  SecurityRec rights{};
  ASSERT_EQ(SecurityGetBySecurityKey(ctx(), SecurityKey{{6, kNode}, {1, kNode}, 2}, &rights), 0u);
  EXPECT_EQ(rights.rights[0], 1u);
  // The third part of the key is the type; this right of item 1 has no grantee, given as {0, 0}.
  EXPECT_EQ(SecurityKeyExist(ctx(), SecurityKey{{1, kNode}, {0, 0}, 7}), 0u);
  EXPECT_TRUE(logs_.Empty());
}

TEST_F(RecAccessTest, ADuplicateAnswers78532WithoutALogLine) {
  ASSERT_EQ(db_TrBegin(ctx(), "ItemAllocate"), 0u);
  ASSERT_EQ(ItemMakeNew(ctx(), Item(300, "Smith")), 0u);
  // The refusal does not spoil the transaction: db_TrEnd still succeeds, and "Smith" from the
  // first call is what is stored.
  EXPECT_EQ(ItemMakeNew(ctx(), Item(300, "Jones")), CAL_DUPLICATE);
  ASSERT_EQ(db_TrEnd(ctx()), 0u);
  ItemRec back{};
  ASSERT_EQ(ItemGetByXItemId(ctx(), {300, kNode}, &back), 0u);
  EXPECT_STREQ(back.x400Name.surname, "Smith");
  EXPECT_TRUE(logs_.Empty());
}

TEST_F(RecAccessTest, AnEngineFailureIsLoggedInTwoLines) {
  // Without a current record the engine cannot tell its type, so d_crtype fails before anything is
  // deleted.
  ASSERT_EQ(db_CurrentRecContextSet(ctx(), 0), 0u);  // nothing current
  EXPECT_EQ(EventDeleteRec(ctx()), CAL_DB_FAILED);
  // The engine's own status and the name of its call go to dbv.log, the layer's code to layer.log,
  // and the console log stays empty.
  EXPECT_EQ(logs_.Read("dbv.log"), kRecordHead + "db_ORVIA ERROR -7 -> EventDeleteRec: d_crtype\n");
  EXPECT_EQ(logs_.Read("layer.log"), kRecordHead + "MORVISK ERRCODE Ox13AB1 -> EventDeleteRec: db_ORVIA error\n");
  EXPECT_EQ(logs_.Read("console.log"), "");
}

TEST_F(RecAccessTest, AnExistenceTestFailsWithItsOwnStatus) {
  // An item id is two bytes: a key value the engine cannot search for is not
  // made here; an engine call without the database is.
  ASSERT_EQ(d_close(s_.task()), 0);
  EXPECT_EQ(XItemIdExist(ctx(), {1, kNode}), CAL_ITEM_EXIST_FAILED);
  // Only the end of the line is compared, which leaves the engine's status number open.
  EXPECT_NE(logs_.Read("dbv.log").find("-> XItemIdExist: d_keyfind\n"), std::string::npos);
  EXPECT_EQ(logs_.Read("layer.log"), kRecordHead + "MORVISK ERRCODE Ox13A42 -> XItemIdExist: db_ORVIA error\n");
}

TEST_F(RecAccessTest, TheWrongCurrentRecordIsNotDeleted) {
  ASSERT_EQ(db_TrBegin(ctx(), "ItemAllocate"), 0u);
  // Storing the item makes it the current record, and each of the three deletions below must
  // notice that its type is not theirs.
  ASSERT_EQ(ItemMakeNew(ctx(), Item(300, "Smith")), 0u);
  EXPECT_EQ(EventDeleteRec(ctx()), CAL_NOT_EVENT);
  EXPECT_EQ(InstanceDeleteRec(ctx()), CAL_NOT_INSTANCE);
  EXPECT_EQ(AttendeeDeleteRec(ctx()), CAL_NOT_ATTENDEE);
  ASSERT_EQ(db_TrEnd(ctx()), 0u);
  EXPECT_EQ(XItemIdExist(ctx(), {300, kNode}), 0u);
  EXPECT_EQ(logs_.Read("layer.log"),
            kRecordHead + "MORVISK ERRCODE Ox13AB2 -> EventDeleteRec: current record not event\n" + kRecordHead +
                "MORVISK ERRCODE Ox13AB4 -> InstanceDeleteRec: current record not instance\n" + kRecordHead +
                "MORVISK ERRCODE Ox13AB3 -> AttendeeDeleteRec: current record not attendee\n");
  // The wrong type is found by the layer itself, so no engine error is logged.
  EXPECT_EQ(logs_.Read("dbv.log"), "");
}

TEST_F(RecAccessTest, ATextThatDoesNotFitIsRefusedAndNothingIsWritten) {
  ASSERT_EQ(db_TrBegin(ctx(), "ItemAllocate"), 0u);
  ItemRec full = Item(300, "");
  // Fills the field to its last byte and leaves no room for the closing zero, which is what gets
  // refused.
  std::memset(full.x400Name.surname, 'x', sizeof full.x400Name.surname);
  EXPECT_EQ(ItemMakeNew(ctx(), full), CAL_FAILED);
  ItemRec fits = Item(301, "");
  // One byte less is enough: Item() starts from a zeroed record, so the last byte is still zero
  // and ends the text.
  std::memset(fits.x400Name.surname, 'x', sizeof fits.x400Name.surname - 1);
  EXPECT_EQ(ItemMakeNew(ctx(), fits), 0u);
  ProjectRec project{};
  project.xProjectId = {1024, kNode, 0};
  std::memset(project.name, 'p', sizeof project.name);
  EXPECT_EQ(ProjectMakeNew(ctx(), project), CAL_FAILED);
  ASSERT_EQ(db_TrEnd(ctx()), 0u);
  // The refused records left nothing behind, though the item stored between them in the same
  // transaction was kept.
  EXPECT_EQ(XItemIdExist(ctx(), {300, kNode}), CAL_ITEM_NOT_FOUND);
  EXPECT_EQ(XItemIdExist(ctx(), {301, kNode}), 0u);
  EXPECT_EQ(XProjectIdExist(ctx(), 1024, kNode), CAL_PROJECT_NOT_FOUND);
  // The number in each line, 132 or 24, is the position of the field within its record.
  EXPECT_EQ(logs_.Read("layer.log"),
            kRecordHead + "MORVISK ERRCODE Ox13201 -> ItemMakeNew: text field at 132 not terminated\n" +
                kRecordHead + "MORVISK ERRCODE Ox13201 -> ProjectMakeNew: text field at 24 not terminated\n");
}

TEST_F(RecAccessTest, NoBufferReadsAndWritesNothing) {
  // A null buffer is answered with 0 before a current record or a transaction is needed; this test
  // sets up neither.
  EXPECT_EQ(ItemReadRec(ctx(), nullptr), 0u);
  EXPECT_EQ(TskWriteRec(ctx(), nullptr), 0u);
  EXPECT_TRUE(logs_.Empty());
}

}  // namespace
