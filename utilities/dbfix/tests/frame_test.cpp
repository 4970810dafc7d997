// The pass frame's option parsing, slot ranges and node lists, fed with
// outside input that must be size-checked.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dbfix/err.h"
#include "dbfix/frame.h"
#include "dbfix/genio.h"
#include "dbfix/lib.h"
#include "kaltest/scratch.h"

namespace {

using namespace dbfix;

// Calls the frame's parsers and list builders directly on an error block and checks both the
// returned code and what was filled in. A fresh Block backs each test, or each case in the slot
// range table; its constructor sets the program name and runs init_err before any call that may
// report. Where a refusal has to be reported, standard output is captured around the call and
// searched for the message.
struct Block {
  Eb eb;
  Block() {
    eb.prog_name = "chkf";
    init_err(eb);
  }
};

TEST(Frame, SlotRanges) {
  struct Case {
    const char* text;
    bool valid;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges;
  };
  const Case cases[] = {
      {"-r1-10,20,30-40", true, {{1, 10}, {20, 20}, {30, 40}}},
      {"-r5", true, {{5, 5}}},
      {"-r1-10,", false, {}},
      {"-r12a", false, {}},
      {"-r", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Block b;
    Scan scan;
    bool valid = false;
    // Malformed text still returns 0; only the valid flag tells it from a good list, so a caller
    // has to look at both.
    EXPECT_EQ(get_slot_range(b.eb, &valid, scan, c.text), 0u);
    EXPECT_EQ(valid, c.valid);
    if (!valid) continue;
    // Stops the test on a mismatch, since the loop below indexes the scan by the expected count
    // and would otherwise read entries that were not filled.
    ASSERT_EQ(scan.range_count, c.ranges.size());
    for (std::size_t i = 0; i < c.ranges.size(); ++i) {
      EXPECT_EQ(scan.first[i], c.ranges[i].first);
      EXPECT_EQ(scan.last[i], c.ranges[i].second);
    }
  }
}

TEST(Frame, MoreThanTwentyRangesAreRefusedWithoutOverflow) {
  Block b;
  std::string text = "-r";
  // Builds "-r1,2,...,21", one range more than fit. The last number gets no comma, because a
  // trailing comma is malformed by itself and would hide the limit being tested.
  for (int i = 1; i <= 21; ++i) text += std::to_string(i) + (i < 21 ? "," : "");
  Scan scan;
  bool valid = true;
  testing::internal::CaptureStdout();
  EXPECT_EQ(get_slot_range(b.eb, &valid, scan, text.c_str()), QUIT);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_FALSE(valid);
  EXPECT_NE(out.find("*** COMMAND LINE ERROR #17192: Bad Command Line value:"), std::string::npos) << out;
}

TEST(Frame, CommonOptions) {
  Block b;
  std::vector<std::string> args = {"chkf", "-d", "-d7", "-dx", "-pix", "-fc", "-vb2", "file"};
  std::vector<char*> argv;
  // The pointers reach into the strings of args, which must therefore stay alive and unresized;
  // the parser empties used arguments in place, so it needs writable text.
  for (std::string& a : args) argv.push_back(a.data());
  b.eb.params.argc = static_cast<int>(argv.size());
  b.eb.params.argv = argv.data();
  EXPECT_EQ(parse_default_args(b.eb), 0u);
  EXPECT_EQ(b.eb.params.debug, 7);
  EXPECT_FALSE(b.eb.params.progress);
  EXPECT_TRUE(b.eb.params.fix);
  EXPECT_TRUE(b.eb.params.fix_checking);
  EXPECT_EQ(b.eb.params.verbosity, 2);
  // Used arguments are emptied; "-d" alone and "-dx" are left to the pass.
  EXPECT_STREQ(argv[1], "-d");
  EXPECT_STREQ(argv[2], "");
  EXPECT_STREQ(argv[3], "-dx");
  EXPECT_STREQ(argv[4], "");
  EXPECT_STREQ(argv[7], "file");
}

TEST(Frame, NodeListsReportBadLinesAndRefuseMoreNodesThanTheArrayHolds) {
  kaltest::ScratchDir dir;
  const std::string path = dir / "nodes.ini";
  kaltest::WriteFile(path, "[12]\nname=a\n[12]\n[70000]\n[x]\n");
  Block b;
  std::vector<std::uint32_t> nodes;
  std::uint16_t count = 0;
  testing::internal::CaptureStdout();
  EXPECT_EQ(make_nlist(b.eb, &nodes, &count, path.c_str()), QUIT);
  std::string out = testing::internal::GetCapturedStdout();
  // The count equals the four bracketed lines, so the duplicate, the too large and the non-numeric
  // one are included, while name=a adds nothing.
  EXPECT_EQ(count, 4);
  for (const char* what : {"Duplicate Node ID Value.", "Node ID Value too large.", "'[<node #>]' expected."})
    EXPECT_NE(out.find(what), std::string::npos) << out;
  std::string many;
  // The numbers 0 to 599 are distinct and small, so neither the duplicate nor the size check
  // applies and only the array's capacity can stop the list.
  for (int i = 0; i < 600; ++i) many += "[" + std::to_string(i) + "]\n";
  kaltest::WriteFile(path, many);
  testing::internal::CaptureStdout();
  EXPECT_EQ(make_nlist(b.eb, &nodes, &count, path.c_str()), QUIT);
  out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(count, kMaxNodes);
  EXPECT_NE(out.find("IO ERROR #171C2"), std::string::npos) << out;
}

}  // namespace

namespace {

TEST(Frame, SetsAreOrderedDeepestOwnerFirstAndACycleEndsTheOrderingWithAReport) {
  Block b;
  // Record types 0 -> 1 -> 2 by sets 0 (owner 0, member 1) and 1 (owner 1,
  // member 2).
  b.eb.rec_tab.assign(3, RecEnt{});
  b.eb.set_tab.assign(2, SetEnt{});
  b.eb.mem_tab.assign(2, MemEnt{});
  // Enters a set in all three tables, using its number as the index of its member entry too. The
  // member's list is replaced, not extended, so a type linked twice keeps only the last set.
  auto link = [&](std::uint16_t set, std::uint16_t owner, std::uint16_t member) {
    b.eb.set_tab[set].owner = owner;
    b.eb.mem_tab[set].set = set;
    b.eb.mem_tab[set].rec_type = member;
    b.eb.rec_tab[member].members = {set};
  };
  link(0, 0, 1);
  link(1, 1, 2);
  std::vector<std::uint16_t> order;
  EXPECT_EQ(make_set_list(b.eb, &order), 0u);
  // Set 1 is owned by type 1, which lies below type 0, so it comes before set 0.
  EXPECT_EQ(order, (std::vector<std::uint16_t>{1, 0}));
  // Type 0 a member of set 1 too: 0 owns 1 owns 0.
  b.eb.mem_tab[1].rec_type = 0;
  // The member lists must agree with the changed entry: type 0 gains set 1 and type 2 loses it.
  // Set 0 still makes type 1 a member under type 0, which closes the loop.
  b.eb.rec_tab[0].members = {1};
  b.eb.rec_tab[2].members.clear();
  testing::internal::CaptureStdout();
  EXPECT_EQ(make_set_list(b.eb, &order), static_cast<Code>(REF_TABLE_INDEX));
  EXPECT_NE(testing::internal::GetCapturedStdout().find("ownership cycle"), std::string::npos);
}

}  // namespace
