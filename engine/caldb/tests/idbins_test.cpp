// Identifier bins on a fresh node: the starting counters, identifiers given
// back and reused with their next generation, the late reuse of item ids,
// exhausted and uninitialised bins, and an abort that gives an identifier back.
#include "idbins.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "caldb/status.h"
#include "caldb/transactions.h"
#include "node_fixture.h"

namespace {

using namespace kalvor;
using caldbtest::kRecordHead;

using GetFn = MV_Status (*)(SessionContext&, std::uint32_t*);
using PutFn = MV_Status (*)(SessionContext&, std::uint32_t);

// Exercises the bins that issue identifiers, with a transaction already open on a newly made node.
// The seven 32-bit bins behave alike, so their get and put functions are run from a table, while
// the 16-bit item bin is driven directly because it reuses ids by another rule. A get serves
// either an id that was put back or the bin's counter. Both are members of the bin's database set,
// which some tests alter directly to reach states a fresh node does not have.
struct Bin32 {
  const char* name;
  GetFn get;
  PutFn put;
  std::int32_t set;
  std::int32_t field;
  std::uint32_t first;
};

// The exhaustion test depends on the order of these rows: its expected log lists the refusals in
// the same order.
const Bin32 kBins[] = {
    {"event", EventIdGetNext, EventIdPutBack, EVENTBIN, NEXTEVENTREC_value, 1024},
    {"group", GroupIdGetNext, GroupIdPutBack, GROUPBIN, NEXTGROUPREC_value, 4096},
    {"request", RequestIdGetNext, RequestIdPutBack, REQUESTBIN, NEXTREQUESTREC_value, 1024},
    {"tsk", TskIdGetNext, TskIdPutBack, TSKBIN, NEXTTSKREC_value, 1024},
    {"class", ClassIdGetNext, ClassIdPutBack, CLASSBIN, NEXTCLASSREC_value, 1024},
    {"note", NoteIdGetNext, NoteIdPutBack, NOTEBIN, NEXTNOTEREC_value, 1024},
    {"project", ProjectIdGetNext, ProjectIdPutBack, PROJECTBIN, NEXTPROJECTREC_value, 1024},
};

class IdBinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    caldbtest::MakeNode(inst_);
    ASSERT_EQ(s_.Open(), 0);
    ASSERT_EQ(db_TrBegin(ctx(), "IdBinTest"), 0u);
  }
  void TearDown() override { (void)db_TrAbort(ctx()); }  // (void): tests that committed have none open
  SessionContext& ctx() { return s_.ctx(); }

  // Sets a bin's counter as a long-lived node would have it.
  template <typename T>
  void SetCounter(std::int32_t set, std::int32_t field, T value) {
    // The counter is the first member of the bin's set, so finding that member makes it the
    // current record, which d_crwrite then changes. The value goes by address, so T must have the
    // width of the field: 16 bits for items, 32 for the other bins.
    ASSERT_EQ(d_findfm(set, s_.task(), 0), 0);
    ASSERT_EQ(d_crwrite(field, &value, s_.task(), 0), 0);
  }

  // Declared before logs_, which is built from it; members are destroyed in reverse order.
  kaltest::ScratchInstall inst_;
  caldbtest::Session s_;
  caldbtest::Logs logs_{inst_};
};

TEST_F(IdBinTest, AFreshNodeIssuesItsFirstIdentifiers) {
  std::uint16_t item = 0;
  ASSERT_EQ(ItemIdGetNext(ctx(), &item), 0u);
  EXPECT_EQ(item, 256);
  ASSERT_EQ(ItemIdGetNext(ctx(), &item), 0u);
  EXPECT_EQ(item, 257);
  for (const Bin32& b : kBins) {
    std::uint32_t id = 0;
    ASSERT_EQ(b.get(ctx(), &id), 0u) << b.name;
    EXPECT_EQ(id, b.first) << b.name;
    ASSERT_EQ(b.get(ctx(), &id), 0u) << b.name;
    EXPECT_EQ(id, b.first + 1) << b.name;
  }
  EXPECT_TRUE(logs_.Empty());
}

TEST_F(IdBinTest, AnIdentifierGivenBackComesBackWithItsNextGeneration) {
  struct Case {
    std::uint32_t given, taken;
  };
  const Case cases[] = {
      {0x00000400, 0x01000400},  // first reuse
      {0x05001234, 0x06001234},
      {0xFF000400, 0x00000400},  // the generation wraps after 255 reuses
  };
  for (const Bin32& b : kBins) {
    for (const Case& c : cases) {
      // PutBack accepts numbers the counter has not issued. The low 24 bits stay and the top byte
      // goes up by one, so 0x05001234 comes back as 0x06001234, and 0xFF000400 carries out of 32
      // bits to 0x00000400.
      ASSERT_EQ(b.put(ctx(), c.given), 0u) << b.name;
      std::uint32_t id = 0;
      ASSERT_EQ(b.get(ctx(), &id), 0u) << b.name;
      EXPECT_EQ(id, c.taken) << b.name << " " << c.given;
    }
    // With nothing waiting the counter serves again, untouched by the reuse.
    std::uint32_t id = 0;
    ASSERT_EQ(b.get(ctx(), &id), 0u);
    EXPECT_EQ(id, b.first) << b.name;
  }
}

TEST_F(IdBinTest, ReturnedIdentifiersAreReusedOldestFirstBeforeTheCounter) {
  ASSERT_EQ(EventIdPutBack(ctx(), 1030), 0u);
  ASSERT_EQ(EventIdPutBack(ctx(), 1040), 0u);
  std::vector<std::uint32_t> taken(3);
  for (std::uint32_t& id : taken) ASSERT_EQ(EventIdGetNext(ctx(), &id), 0u);
  // 1030 is 0x406 and 1040 is 0x410, each with generation 1 on its first reuse; the third call
  // finds nothing waiting and takes 1024 from the counter.
  EXPECT_EQ(taken, (std::vector<std::uint32_t>{0x01000406, 0x01000410, 1024}));
}

TEST_F(IdBinTest, ItemIdsAreReusedOnlyWhenMoreThan4095Wait) {
  // Ids 300 to 4394 and the counter record make 4096 members. Item ids carry no generation, so 300
  // later comes back as plain 300.
  for (std::uint16_t id = 300; id < 300 + 4095; ++id) ASSERT_EQ(ItemIdPutBack(ctx(), id), 0u);
  std::uint16_t item = 0;
  ASSERT_EQ(ItemIdGetNext(ctx(), &item), 0u);  // 4096 members: the counter serves
  EXPECT_EQ(item, 256);
  ASSERT_EQ(ItemIdPutBack(ctx(), 5000), 0u);
  ASSERT_EQ(ItemIdGetNext(ctx(), &item), 0u);  // 4097: the oldest returned id
  EXPECT_EQ(item, 300);
  ASSERT_EQ(ItemIdGetNext(ctx(), &item), 0u);  // 4096 again
  EXPECT_EQ(item, 257);
}

TEST_F(IdBinTest, AnExhaustedBinIsAnErrorNeverAWrap) {
  SetCounter<std::uint16_t>(ITEMBIN, NEXTITEMREC_value, 0xFFFE);
  std::uint16_t item = 0;
  ASSERT_EQ(ItemIdGetNext(ctx(), &item), 0u);
  EXPECT_EQ(item, 0xFFFE);
  // Nonzero before the call, so the 0 read afterwards shows that a refusal clears the output.
  // 0xFFFE was the last id issued; 0xFFFF is not served.
  item = 1;
  EXPECT_EQ(ItemIdGetNext(ctx(), &item), CAL_BIN_EMPTY);
  EXPECT_EQ(item, 0);
  // An item id given back is still served once the counter is used up.
  ASSERT_EQ(ItemIdPutBack(ctx(), 300), 0u);
  // A single id waits here, far below the usual threshold, so an exhausted counter lifts that
  // threshold.
  ASSERT_EQ(ItemIdGetNext(ctx(), &item), 0u);
  EXPECT_EQ(item, 300);

  // Every 32-bit bin, classes, notes and projects too, stops below
  // 0x1000000, where the generation byte begins.
  for (const Bin32& b : kBins) {
    SetCounter<std::uint32_t>(b.set, b.field, 0xFFFFFE);
    std::uint32_t id = 0;
    ASSERT_EQ(b.get(ctx(), &id), 0u) << b.name;
    EXPECT_EQ(id, 0xFFFFFEu) << b.name;
    id = 1;
    EXPECT_EQ(b.get(ctx(), &id), CAL_BIN_EMPTY) << b.name;
    EXPECT_EQ(id, 0u) << b.name;
  }
  // One line per refusal, the item bin first; the calls that succeeded add nothing to the log.
  std::string expected = kRecordHead + "MORVISK ERRCODE Ox13A06 -> ItemIdGetNext: itemid bin is empty\n";
  for (const char* text :
       {"EventIdGetNext: eventid", "GroupIdGetNext: groupid", "RequestIdGetNext: requestid", "TskIdGetNext: tskid",
        "ClassIdGetNext: classid", "NoteIdGetNext: noteid", "ProjectIdGetNext: projectid"}) {
    expected += kRecordHead + "MORVISK ERRCODE Ox13A06 -> " + text + " bin is empty\n";
  }
  EXPECT_EQ(logs_.Read("layer.log"), expected);
  EXPECT_EQ(logs_.Read("dbv.log"), "");
}

TEST_F(IdBinTest, ABinWithoutItsCounterIsNotInitialized) {
  ASSERT_EQ(d_findfm(EVENTBIN, s_.task(), 0), 0);
  // Deletes the current record, which is the counter just found, and takes it out of its set.
  ASSERT_EQ(d_disdel(s_.task(), 0), 0);
  std::uint32_t id = 1;
  EXPECT_EQ(EventIdGetNext(ctx(), &id), CAL_BIN_NOT_INITIALIZED);
  EXPECT_EQ(id, 0u);
  EXPECT_EQ(EventIdPutBack(ctx(), 1024), CAL_BIN_NOT_INITIALIZED);
  EXPECT_EQ(logs_.Read("layer.log"),
            kRecordHead + "MORVISK ERRCODE Ox13A05 -> EventIdGetNext: eventid bin is not initialized\n" +
                kRecordHead + "MORVISK ERRCODE Ox13A05 -> EventIdPutBack: eventid bin is not initialized\n");
}

TEST_F(IdBinTest, AnAbortedTransactionLeavesTheCounter) {
  std::uint32_t id = 0;
  ASSERT_EQ(EventIdGetNext(ctx(), &id), 0u);
  EXPECT_EQ(id, 1024u);
  ASSERT_EQ(db_TrAbort(ctx()), 0);
  ASSERT_EQ(db_TrBegin(ctx(), "IdBinTest"), 0u);
  ASSERT_EQ(EventIdGetNext(ctx(), &id), 0u);
  EXPECT_EQ(id, 1024u);
  // Issuing an id is final only once committed: the abort above brought 1024 back, while after
  // this commit the next id is 1025.
  ASSERT_EQ(db_TrEnd(ctx()), 0u);
  ASSERT_EQ(db_TrBegin(ctx(), "IdBinTest"), 0u);
  ASSERT_EQ(EventIdGetNext(ctx(), &id), 0u);
  EXPECT_EQ(id, 1025u);
}

}  // namespace
