// The repair primitives on a node made by the calendar layer: outside fix
// mode they touch nothing; in fix mode each writes what it says and reports
// it, and the structural checks find the result sound.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "dbfix/check.h"
#include "dbfix/dbio.h"
#include "dbfix/err.h"
#include "dbfix/fix.h"
#include "dbfix/frame.h"
#include "dbfix/index.h"
#include "dbfixtest/damage.h"
#include "pl/fs.h"
#include "schema/kalvor.h"

namespace {

using namespace dbfix;

// A test calls Open first and Close last. In between eb_ is the open environment; Close gives it
// up and returns the printed text, so records must be read before Close and output searched after
// it.
class Repairs : public ::testing::Test {
 protected:
  void Open(bool fix) {
    old_ = std::filesystem::current_path();
    ASSERT_TRUE(pl::change_dir(node_.perm()));
    args_ = {"repairs", "-pix"};
    if (fix) args_.push_back("-f");
    // argv_ points into the strings of args_, so all arguments must be in place before this loop:
    // a later push_back could move the strings and leave the pointers dangling.
    for (std::string& a : args_) argv_.push_back(a.data());
    argv_.push_back(nullptr);
    // With DBFIX_SHOW set the output goes to the terminal and Close returns an empty string, so
    // searches of the output find nothing.
    if (std::getenv("DBFIX_SHOW") == nullptr) testing::internal::CaptureStdout();
    ASSERT_EQ(init(&eb_, static_cast<int>(args_.size()), argv_.data(), "", "", InitOptions{}), 0u);
    ASSERT_EQ(init_open(*eb_), 0u);
  }
  std::string Close() {
    // The environment is ended before the capture is read, so whatever end_prog prints is part of
    // the returned text.
    end_prog(std::move(eb_), 0);
    std::string out = std::getenv("DBFIX_SHOW") == nullptr ? testing::internal::GetCapturedStdout() : "";
    // The working directory belongs to the whole process and would otherwise carry over into the
    // next test.
    std::filesystem::current_path(old_);
    return out;
  }
  // A failed read is noted with EXPECT, since ASSERT cannot be used in a function that returns a
  // value. The caller gets a record, never null, even then.
  std::unique_ptr<Record> Read(int file, std::uint32_t slot) {
    auto r = std::make_unique<Record>();
    EXPECT_EQ(read_record(*eb_, *r, make_dba(static_cast<std::uint32_t>(file), slot)), 0u);
    return r;
  }

  // Members are destroyed in reverse order, so when a failed ASSERT skips Close, eb_ still goes
  // before the node whose files it has open.
  dbfixtest::DamagedNode node_;
  std::unique_ptr<Eb> eb_;
  std::vector<std::string> args_;
  std::vector<char*> argv_;
  std::filesystem::path old_;
};

constexpr int kEventFile = kalvor::EVENTREC_FILE;
constexpr int kInstanceFile = kalvor::INSTANCEREC_FILE;

TEST_F(Repairs, OutsideFixModeEveryRepairReturnsAtOnceAndNoByteChanges) {
  // Taken before Open and compared after Close, so opening and closing the environment must not
  // change a byte either.
  const auto before = node_.Hashes();
  Open(false);
  auto event = Read(kEventFile, 1);
  auto inst = Read(kInstanceFile, 2);
  EXPECT_EQ(delete_owner(*eb_, *event), 0u);
  EXPECT_EQ(remove_member(*eb_, *inst, 0, event.get(), 0), 0u);
  EXPECT_EQ(make_new_rec(*eb_, *inst, kEventFile, true), 0u);
  EXPECT_EQ(rebuild_dchain(*eb_, kEventFile), 0u);
  EXPECT_EQ(fix_num_recs(*eb_, kEventFile, 1, true), 0u);
  EXPECT_EQ(fix_hostnode(*eb_, 99, "B.01.00"), 0u);
  // The flag is set by hand so that write_back has something to write. It alone answers with an
  // error; the repairs above return 0 without acting.
  event->changed = true;
  EXPECT_EQ(write_back(*eb_, *event), static_cast<Code>(REF_WRITE_NOT_FIX));
  const std::string out = Close();
  EXPECT_NE(out.find("Tried to write with fix mode off."), std::string::npos) << out;
  EXPECT_EQ(node_.Hashes(), before);
}

TEST_F(Repairs, AMemberRemovedAndAddedAgainLeavesASoundChain) {
  Open(true);
  auto event = Read(kEventFile, 1);
  ASSERT_EQ(event->sets[0].count, 2u);
  // Both addresses are saved now because remove_member updates the set held in event.
  const std::uint32_t first = event->sets[0].first, last = event->sets[0].last;
  auto second = Read(kInstanceFile, dba_slot(last));
  ASSERT_EQ(remove_member(*eb_, *second, 0, event.get(), 0), 0u);
  // With two members, removing the last leaves the first as both ends of the chain.
  EXPECT_EQ(event->sets[0].last, first);
  // The first member is read afresh from disk, which shows that the end of its forward link was
  // written and not just changed in memory.
  auto head = Read(kInstanceFile, dba_slot(first));
  EXPECT_EQ(head->mems[0].next, 0u);
  EXPECT_EQ(second->mems[0].owner, 0u);
  ASSERT_EQ(add_member(*eb_, *event, 0, *second, true), 0u);
  ASSERT_EQ(fix_count(*eb_, *event, 0, 2), 0u);
  // Read back from disk: the chain runs first -> last and back.
  event = Read(kEventFile, 1);
  EXPECT_EQ(event->sets[0].count, 2u);
  EXPECT_EQ(event->sets[0].last, last);
  auto mem = std::make_unique<Record>();
  int ok = 0, pos = -1;
  ASSERT_EQ(check_dlink_first(*eb_, &ok, *event, 0, *mem, &pos, true), 0u);
  EXPECT_EQ(ok, 1);
  ASSERT_EQ(check_dlink_next(*eb_, &ok, *mem, &pos, 0, true), 0u);
  EXPECT_EQ(ok, 1);
  // One step from the first of two members must land on the last.
  EXPECT_EQ(mem->dba, last);
  ASSERT_EQ(check_owner_set(*eb_, &ok, *event, true), 0u);
  EXPECT_EQ(ok, 1);
  const std::string out = Close();
  EXPECT_NE(out.find(">>> Fix #17160"), std::string::npos) << out;
  EXPECT_NE(out.find(">>> Fix #1715F"), std::string::npos) << out;
  EXPECT_NE(out.find(">>> Fix #17163"), std::string::npos) << out;
  EXPECT_EQ(out.find("*** "), std::string::npos) << out;
}

TEST_F(Repairs, DeletingAnOwnerDeletesItsDependentMembersAndListsThem) {
  Open(true);
  auto event = Read(kEventFile, 1);
  ASSERT_EQ(delete_owner(*eb_, *event), 0u);
  EXPECT_TRUE(id_deleted(Read(kEventFile, 1)->id));
  EXPECT_TRUE(id_deleted(Read(kInstanceFile, 1)->id));
  EXPECT_TRUE(id_deleted(Read(kInstanceFile, 2)->id));
  EXPECT_EQ(eb_->count.deleted_by_fix, 7u);  // the event, 2 instances, 4 attendees
  const std::string out = Close();
  const std::size_t at = out.find(">>> Fix #17161 in [3:1]: Deleted Owner and any dependent children:");
  ASSERT_NE(at, std::string::npos) << out;
  // The search starts at the report's own line, so the members must be listed after it. For file 6
  // any slot will do.
  EXPECT_NE(out.find("[5:1]", at), std::string::npos) << out;
  EXPECT_NE(out.find("[6:", at), std::string::npos) << out;
}

TEST_F(Repairs, NewRecordsComeFromTheDeleteChainOrTheEndOfTheFile) {
  Open(true);
  const std::uint32_t next = eb_->filedata_tab[kEventFile].nextslot;
  auto rec = std::make_unique<Record>();
  // The head points at a live record: the new one is taken at the end.
  ASSERT_EQ(change_dchain(*eb_, kEventFile, 1), 0u);
  // Slot 1 holds a live event, so the chain cannot be used: the record takes slot next, nextslot
  // grows by one and the head stays at 1.
  ASSERT_EQ(make_new_rec(*eb_, *rec, kEventFile, true), 0u);
  EXPECT_EQ(dba_slot(rec->dba), next);
  EXPECT_EQ(eb_->filedata_tab[kEventFile].nextslot, next + 1);
  EXPECT_EQ(eb_->filedata_tab[kEventFile].dchain, 1u);
  // A deleted head is reused and the chain moves on.
  auto third = Read(kEventFile, 3);
  ASSERT_EQ(delete_rec(*eb_, *third, true), 0u);
  // The rebuild replaces the head of 1 set above with a chain of the deleted slots, here slot 3
  // alone; that is why the head is 0 once it is reused.
  ASSERT_EQ(rebuild_dchain(*eb_, kEventFile), 0u);
  ASSERT_EQ(make_new_rec(*eb_, *rec, kEventFile, false), 0u);
  EXPECT_EQ(dba_slot(rec->dba), 3u);
  EXPECT_EQ(eb_->filedata_tab[kEventFile].dchain, 0u);
  // Record types count from 10000 in the schema but from 0 in a record's id.
  EXPECT_EQ(rec->id, kalvor::EVENTREC - 10000);
  EXPECT_EQ(rec->own, rec->dba);
  Close();
}

// Quotes and backslashes get a backslash, and other bytes outside plain text become a number of
// three characters: 0x01 gives \001, and 0xff, which is -1 as a signed char, gives \-01.
TEST(Repair, TextsInQuotes) { EXPECT_EQ(str_to_ascii("a\"b\\c\x01\xff"), "\"a\\\"b\\\\c\\001\\-01\""); }

}  // namespace

namespace {

TEST_F(Repairs, ABinIsMadeAgainFromTheIdsInUse) {
  std::filesystem::create_directories(node_.native_perm() + "/../tmp");
  Open(true);
  int used = -1;
  ASSERT_EQ(new_index(*eb_, &used, "used", 4, 0, "I4"), 0u);
  // The ids are added out of order, so the result below cannot depend on the order of adding.
  for (std::uint32_t id : {260u, 256u, 257u}) ASSERT_EQ(add_index(*eb_, used, &id, nullptr), 0u);
  ASSERT_EQ(rebuild_bin(*eb_, used, 0), 0u);  // the item bin, first id 256
  const int g = kalvor::NEXTITEMREC_FILE;
  EXPECT_EQ(eb_->filedata_tab[g].nextslot, 4u);
  std::uint32_t v = 0;
  // With 256, 257 and 260 in use, slot 1 gets the counter, one past the highest id (261), and the
  // next slots get the gaps from 256 up: 258 and 259.
  const std::uint32_t want[] = {261, 258, 259};
  for (std::uint32_t slot = 1; slot <= 3; ++slot) {
    auto r = Read(g, slot);
    ASSERT_EQ(get_uid(*eb_, &v, *r, kalvor::NEXTITEMREC_value), 0u);
    EXPECT_EQ(v, want[slot - 1]) << slot;
  }
  // The bin set of the system record holds the three in slot order.
  auto sys = Read(0, 1);
  // Set types count from 20000; owner_pos is the set's place among the sets of its owner record.
  const int pos = eb_->set_tab[kalvor::ITEMBIN - 20000].owner_pos;
  EXPECT_EQ(sys->sets[static_cast<std::size_t>(pos)].count, 3u);
  EXPECT_EQ(sys->sets[static_cast<std::size_t>(pos)].first, make_dba(g, 1));
  EXPECT_EQ(sys->sets[static_cast<std::size_t>(pos)].last, make_dba(g, 3));
  const std::string out = Close();
  EXPECT_NE(out.find(">>> Fix #17167 in file #16: ID Bin File has been rebuilt.  Number of members:\n    3."),
            std::string::npos)
      << out;
}

}  // namespace

namespace {

TEST_F(Repairs, TheForeignItemBinHoldsTheNextFreePairAndTheFreePairsBelowIt) {
  std::filesystem::create_directories(node_.native_perm() + "/../tmp");
  Open(true);
  int used = -1;
  ASSERT_EQ(new_index(*eb_, &used, "foreign", 4, 0, "I2I2"), 0u);
  // Without its owner the bin cannot be made.
  EXPECT_EQ(rebuild_foreign_bin(*eb_, used), 0u);
  // A missing owner is counted as an error, though the call itself returns 0.
  EXPECT_EQ(eb_->err_counts[find_error(*eb_, ERR_FOREIGN_OWNER)], 1u);
  auto group = std::make_unique<Record>();
  ASSERT_EQ(make_new_rec(*eb_, *group, kalvor::GROUPREC_FILE, false), 0u);
  const std::uint32_t one = 1;
  ASSERT_EQ(fix_data(*eb_, *group, kalvor::GROUPREC_groupId, &one, false), 0u);
  for (std::uint32_t item : {256u, 258u}) {
    // The key packs two 16-bit values, node low and item high. 60000 fits the low half, so the
    // parts do not overlap: item 256 gives 16777216 + 60000 = 16837216.
    const std::uint32_t key = 60000u | (item << 16);
    ASSERT_EQ(add_index(*eb_, used, &key, nullptr), 0u);
  }
  ASSERT_EQ(rebuild_foreign_bin(*eb_, used), 0u);
  // The rebuild changed the group's set on disk, so the copy in memory is out of date; its address
  // still holds.
  group = Read(kalvor::GROUPREC_FILE, dba_slot(group->dba));
  const int pos = eb_->set_tab[kalvor::GROUPMEMBERSET - 20000].owner_pos;
  ASSERT_EQ(group->sets[static_cast<std::size_t>(pos)].count, 2u);
  std::uint32_t item = 0, nodeid = 0;
  auto first = Read(kalvor::MEMBERREC_FILE, dba_slot(group->sets[static_cast<std::size_t>(pos)].first));
  ASSERT_EQ(get_uid(*eb_, &item, *first, kalvor::MEMBERREC_memberItem), 0u);
  ASSERT_EQ(get_uid(*eb_, &nodeid, *first, kalvor::MEMBERREC_memberNode), 0u);
  EXPECT_EQ(nodeid, 60000u);
  // Items 256 and 258 are in use, so the first member holds the next free item, 259, and the
  // second the gap below it, 257.
  EXPECT_EQ(item, 259u);
  auto second = Read(kalvor::MEMBERREC_FILE, dba_slot(group->sets[static_cast<std::size_t>(pos)].last));
  ASSERT_EQ(get_uid(*eb_, &item, *second, kalvor::MEMBERREC_memberItem), 0u);
  EXPECT_EQ(item, 257u);
  Close();
}

}  // namespace
