// The calendar rules on nodes made by the calendar layer and then damaged,
// one damage of each kind of rule: reported in check mode with every file
// unchanged, mended by a fix run of the record-level passes, and clean on
// a second check.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dbfix/dbio.h"
#include "dbfix/env.h"
#include "dbfix/fix.h"
#include "dbfixtest/damage.h"
#include "pass_run.h"

namespace {

using dbfix::Eb;
using dbfix::Record;
using dbfixtest::DamagedNode;
using dbfixtest::Has;
using dbfixtest::PassRun;
using dbfixtest::RunAll;
using dbfixtest::RunPass;
using dbfixtest::TextOf;

// The node's users are items 256 and 257 of node 7; item 3 is its stream
// operator; the security records of a user grant type 2 to the system
// operator {NI:7,1}. The first event has a comment stream of several blocks
// (stream record type 5; its blocks are of types 18 to 22, whose field 0
// links to the next block): 300 bytes in [11:1] (240) and [10:2] and [10:1]
// (48 each).
std::uint32_t Field(Eb& eb, const Record& rec, std::int32_t field) {
  std::uint32_t v = 0;
  EXPECT_EQ(dbfix::get_uid(eb, &v, rec, field), 0u);
  return v;
}

void SetField(Eb& eb, std::uint16_t type, const std::function<bool(Eb&, const Record&)>& match, std::int32_t field,
              std::uint32_t value) {
  auto rec = std::make_unique<Record>();
  ASSERT_TRUE(dbfixtest::FindRecord(eb, *rec, type, [&](const Record& r) { return match(eb, r); }));
  ASSERT_EQ(dbfix::fix_uid(eb, *rec, field, value), 0u);
  ASSERT_EQ(dbfix::write_back(eb, *rec), 0u);
}

bool Any(Eb&, const Record&) { return true; }

constexpr std::uint16_t kStream = 5;
constexpr std::int32_t kStreamOwnerItem = 5002, kFirstPtr = 5013, kLastPtr = 5014;

// The blocks of the stream's chain, first to last.
std::vector<std::uint32_t> Chain(Eb& eb) {
  auto rec = std::make_unique<Record>();
  std::vector<std::uint32_t> out;
  EXPECT_TRUE(dbfixtest::FindRecord(eb, *rec, kStream, [](const Record&) { return true; }));
  for (std::uint32_t b = Field(eb, *rec, kFirstPtr); b != 0 && out.size() < 8;) {
    out.push_back(b);
    EXPECT_EQ(dbfix::read_record(eb, *rec, b), 0u);
    b = Field(eb, *rec, dbfix::id_type(rec->id) * 1000);
  }
  return out;
}

// Sets the next-block link of a block.
void Link(Eb& eb, std::uint32_t block, std::uint32_t next) {
  auto rec = std::make_unique<Record>();
  ASSERT_EQ(dbfix::read_record(eb, *rec, block), 0u);
  ASSERT_EQ(dbfix::fix_uid(eb, *rec, dbfix::id_type(rec->id) * 1000, next), 0u);
  ASSERT_EQ(dbfix::write_back(eb, *rec), 0u);
}

struct RuleCase {
  const char* name;
  std::function<void(DamagedNode&)> damage;
  int (*entry)(int, char**);
  const char* prog;
  std::vector<std::string> reported;
  std::string mended;  // in the fix run's output
};

// A damage done through the utility's primitives.
std::function<void(DamagedNode&)> Edits(std::function<void(Eb&)> body) {
  return [body](DamagedNode& node) { dbfixtest::Edit(node, body); };
}

const std::vector<RuleCase>& Cases() {
  static const std::vector<RuleCase> cases = {
      {"ownerless event",
       Edits([](Eb& eb) { SetField(eb, 0, Any, 4, 999); }),
       dbfix::main_chkrec,
       "chkrec",
       {"Could not find a record in file 4 with xItemId = owner{ownerItem,ownerNode}:{999,7}."},
       TextOf(dbfix::FIX_DELETED)},
      {"attendee of no item",
       Edits([](Eb& eb) { SetField(eb, 4, Any, 4005, 999); }),
       dbfix::main_chkrec,
       "chkrec",
       {"Could not find a record in file 4 with xItemId = {item,itemNode}:{999,7}."},
       TextOf(dbfix::FIX_DELETED)},
      {"attendee of no item with a bad address word",
       [](DamagedNode& node) {
         Edits([](Eb& eb) { SetField(eb, 4, Any, 4005, 999); })(node);
         node.BadAddressWord();
       },
       dbfix::main_chkrec,
       "chkrec",
       {"found in [6:1]: DBA is incorrect or out of range: [6:2]"},
       // Its rules are applied once its header is mended.
       "Could not find a record in file 4 with xItemId = {item,itemNode}:{999,7}."},
      {"missing system operator grant",
       Edits([](Eb& eb) {
         auto rec = std::make_unique<Record>();
         ASSERT_TRUE(dbfixtest::FindRecord(eb, *rec, 17, [&](const Record& r) {
           return Field(eb, r, 17000) == 256 && Field(eb, r, 17004) == 2 && Field(eb, r, 17002) == 1;
         }));
         ASSERT_EQ(dbfix::delete_rec(eb, *rec, false), 0u);
       }),
       dbfix::main_chkrec,
       "chkrec",
       {"with {Grantor,Grantee,Type} = {[4:", ".xItemId={NI:7,256},{NI:7,1},2}."},
       "Created Security record with [Grantor,Grantee,Type] = [{NI:7,256},{NI:7,1},2]."},
      {"duplicate item id",
       Edits([](Eb& eb) {
         SetField(
             eb, 2, [](Eb& e, const Record& r) { return Field(e, r, 2001) == 257; }, 2001, 256);
       }),
       dbfix::main_chkrec,
       "chkrec",
       {TextOf(dbfix::ERR_DUPLICATE_ID), ".xItemId = {NI:7,256}"},
       TextOf(dbfix::FIX_DELETED)},
      {"missing stream operator",
       Edits([](Eb& eb) {
         auto rec = std::make_unique<Record>();
         ASSERT_TRUE(dbfixtest::FindRecord(eb, *rec, 2, [&](const Record& r) { return Field(eb, r, 2001) == 3; }));
         ASSERT_EQ(dbfix::delete_rec(eb, *rec, false), 0u);
       }),
       dbfix::main_chkrec,
       "chkrec",
       {"Unique record was not found:   itemId = 3  nodeId = 7."},
       "Created unique record with   itemId = 3  nodeId = 7."},
      {"second system operator",
       Edits([](Eb& eb) {
         SetField(
             eb, 2, [](Eb& e, const Record& r) { return Field(e, r, 2001) == 257; }, 2001, 1);
       }),
       dbfix::main_chkrec,
       "chkrec",
       {"Duplicate record found:   itemId = 1  nodeId = 7. Should be unique."},
       TextOf(dbfix::FIX_DELETED)},
      {"instance of another event",
       Edits([](Eb& eb) { SetField(eb, 3, Any, 3001, 99999); }),
       dbfix::main_chkset,
       "chkset",
       {"eventId = 99999 but should equal [3:"},
       TextOf(dbfix::FIX_REMOVED_MEMBER)},
      {"stream chain into the item file",
       [](DamagedNode& node) { node.CutStreamChain(); },
       dbfix::main_chkrec,
       "chkrec",
       {TextOf(dbfix::ERR_FILE_NO) + " [4:1]: 4 not one of {14,13,12,11,10}.", "NUMBLOCK = 3 but should equal 1",
        "LENGTH = 300 but should be equal to 240."},
       // The one block left is read whole: its length goes with the total.
       "Data field LASTLEN set to 240."},
      {"block count",
       [](DamagedNode& node) { node.WrongBlockCount(); },
       dbfix::main_chkrec,
       "chkrec",
       {"NUMBLOCK = 4 but should equal 3"},
       "Data field NUMBLOCK set to 3."},
      {"last block",
       Edits([](Eb& eb) {
         const std::vector<std::uint32_t> chain = Chain(eb);
         ASSERT_GE(chain.size(), 2u);
         SetField(eb, kStream, Any, kLastPtr, chain[0]);
       }),
       dbfix::main_chkrec,
       "chkrec",
       {"LASTPTR = [11:1] but should equal [10:1]."},
       "Data field LASTPTR set to [10:1]."},
      {"two blocks linking to one",
       Edits([](Eb& eb) {
         const std::vector<std::uint32_t> chain = Chain(eb);
         ASSERT_GE(chain.size(), 3u);
         Link(eb, chain[0], chain[2]);
       }),
       dbfix::main_chkrec,
       "chkrec",
       {"Next block [10:1] is pointed to by another block: [11:1].", "LENGTH = 300 but should be equal to 288."},
       "Data field next set to [0:0]."},
      {"first block deleted",
       Edits([](Eb& eb) {
         auto rec = std::make_unique<Record>();
         ASSERT_EQ(dbfix::read_record(eb, *rec, Chain(eb).at(0)), 0u);
         ASSERT_EQ(dbfix::delete_rec(eb, *rec, false), 0u);
       }),
       dbfix::main_chkrec,
       "chkrec",
       {TextOf(dbfix::ERR_STREAM_BLOCK_DELETED) + " [7:1]"},
       "Data field commentStream set to 0."},
      {"stream of another user",
       Edits([](Eb& eb) { SetField(eb, kStream, Any, kStreamOwnerItem, 257); }),
       dbfix::main_chkrec,
       "chkrec",
       {"[7:1].STREAMOWNERKEY:{NI:7,257} is unequal to either [3:1].owner:{NI:7,256} or the Stream Op {NI:7,3}."},
       // The stream goes to the stream operator; the event lets it go.
       "Data field ownerItem set to 3."},
      {"stream of no item",
       Edits([](Eb& eb) { SetField(eb, kStream, Any, kStreamOwnerItem, 999); }),
       dbfix::main_chkrec,
       "chkrec",
       {"Could not find a record in file 4 with xItemId = STREAMOWNERKEY{ownerItem,ownerNode}:{999,7}."},
       // The stream is deleted and the event lets it go.
       "Data field commentStream set to 0."},
  };
  return cases;
}

TEST(CalendarRules, EachBrokenRuleIsReportedByACheckAndMendedByAFix) {
  for (const RuleCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    DamagedNode node(dbfixtest::Contents{false, true, 0});
    c.damage(node);
    const auto damaged = node.Hashes();
    const PassRun check = RunPass(node, c.entry, {c.prog, "-pix"});
    EXPECT_EQ(check.status, dbfix::PASS_ERRORS) << check.out;
    for (const std::string& text : c.reported) EXPECT_TRUE(Has(check.out, text)) << text << "\n" << check.out;
    EXPECT_EQ(node.Hashes(), damaged) << "a check changed a file";
    const PassRun fix = RunAll(node, true);
    EXPECT_EQ(fix.status, dbfix::PASS_FIXED) << fix.out;
    EXPECT_TRUE(Has(fix.out, c.mended)) << fix.out;
    const PassRun again = RunAll(node, false);
    EXPECT_EQ(again.status, dbfix::PASS_OK) << again.out;
    EXPECT_FALSE(Has(again.out, "ERROR #")) << again.out;
  }
}

// The foreign-item bin, checked only when asked: a node with one foreign
// item is clean; a counter that names the item in use is a duplicate and a
// gap, which a fix mends by making the bin again.
TEST(CalendarRules, TheForeignItemBinIsCheckedAndMadeAgainWhenAsked) {
  DamagedNode node(true);
  const PassRun clean = RunPass(node, dbfix::main_chkbin, {"chkbin", "-pix", "-sfgn"});
  EXPECT_EQ(clean.status, dbfix::PASS_OK) << clean.out;
  EXPECT_TRUE(Has(clean.out, "*** Scanning foreign bin file #9 (member.dat) for file #4 (item.dat)")) << clean.out;
  EXPECT_TRUE(Has(clean.out, "* 1 Used ID found.")) << clean.out;
  EXPECT_EQ(RunPass(node, dbfix::main_chkrec, {"chkrec", "-pix", "-sfgn"}).status, dbfix::PASS_OK);
  dbfixtest::Edit(node, [](Eb& eb) {
    SetField(
        eb, 7, [](Eb& e, const Record& r) { return Field(e, r, 7003) == 60000; }, 7002, 256);
  });
  const auto damaged = node.Hashes();
  const PassRun check = RunPass(node, dbfix::main_chkbin, {"chkbin", "-pix", "-sfgn"});
  EXPECT_EQ(check.status, dbfix::PASS_ERRORS) << check.out;
  EXPECT_TRUE(Has(check.out, TextOf(dbfix::ERR_DUPLICATE_ID) + " Id:{256,60000}")) << check.out;
  EXPECT_EQ(node.Hashes(), damaged);
  EXPECT_EQ(RunPass(node, dbfix::main_chkbin, {"chkbin", "-pix", "-sfgn", "-f"}).status, dbfix::PASS_FIXED);
  const PassRun again = RunPass(node, dbfix::main_chkbin, {"chkbin", "-pix", "-sfgn"});
  EXPECT_EQ(again.status, dbfix::PASS_OK) << again.out;
  EXPECT_TRUE(Has(again.out, "* 1 Unused ID found (Total IDs:2).")) << again.out;
}

}  // namespace
