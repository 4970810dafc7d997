// The record, set, bin and node passes on nodes made by the calendar layer
// and then damaged: each damage is reported with its code in check mode,
// where no file changes, and mended in fix mode so that a second check of
// every pass is clean. Then the remote node file out and back in.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "dbfix/dbio.h"
#include "dbfix/err.h"
#include "dbfix/fix.h"
#include "dbfix/frame.h"
#include "dbfix/passes.h"
#include "dbfixtest/damage.h"
#include "pass_run.h"
#include "kaltest/scratch.h"
#include "pl/fs.h"

namespace {

using dbfixtest::DamagedNode;
using dbfixtest::Has;
using dbfixtest::PassRun;
using dbfixtest::RunAll;
using dbfixtest::RunPass;
using dbfixtest::TextOf;

// Hashes are taken on both sides of a run of every pass in check mode, so a write by one of them
// fails the test even when its report looks right.
TEST(RecordPasses, AFreshNodeIsCleanInEveryPassAndACheckChangesNoByte) {
  DamagedNode node;
  const auto before = node.Hashes();
  const PassRun r = RunAll(node, false);
  EXPECT_EQ(r.status, dbfix::PASS_OK) << r.out;
  EXPECT_FALSE(Has(r.out, "ERROR #")) << r.out;
  EXPECT_TRUE(Has(r.out, "** SCANNING ALL BIN FILES (9 scans)")) << r.out;
  EXPECT_TRUE(Has(r.out, "exit_val:0\n")) << r.out;
  EXPECT_EQ(node.Hashes(), before);
}

// One row is one damage: damage is a member function run on a fresh node, entry and prog are the
// pass to call and the argv[0] it gets, and code is the error whose text the check must print.
struct DamageCase {
  const char* name;
  std::uint32_t (DamagedNode::*damage)();
  int (*entry)(int, char**);
  const char* prog;
  dbfix::Code code;
};

// The check run calls just the pass named in the row, so a new row must name a pass that finds the
// damage by itself.
const DamageCase kDamage[] = {
    {"bad record id", &DamagedNode::BadRecordId, dbfix::main_chkrec, "chkrec", dbfix::ERR_DBA},
    {"stray lock bit", &DamagedNode::StrayLockBit, dbfix::main_chkrec, "chkrec", dbfix::ERR_DBA},
    {"broken set chain", &DamagedNode::BreakSetChain, dbfix::main_chkset, "chkset", dbfix::ERR_CHAIN_NEXT_PREV},
    {"wrong count", &DamagedNode::WrongCount, dbfix::main_chkset, "chkset", dbfix::ERR_SET_COUNT},
};

TEST(RecordPasses, EachDamageIsReportedInCheckModeAndMendedInFixMode) {
  for (const DamageCase& c : kDamage) {
    SCOPED_TRACE(c.name);
    // A node per case keeps one damage from showing up in the next case's report or hashes.
    DamagedNode node;
    (node.*c.damage)();
    // The baseline is taken after the damage, so it is the damaged state that the check has to
    // leave alone.
    const auto damaged = node.Hashes();
    const PassRun check = RunPass(node, c.entry, {c.prog, "-pix"});
    EXPECT_EQ(check.status, dbfix::PASS_ERRORS) << check.out;
    EXPECT_TRUE(Has(check.out, TextOf(c.code))) << check.out;
    EXPECT_EQ(node.Hashes(), damaged) << "a check changed a file";
    // The fix runs every pass, not just c.entry, because the check after it also runs them all:
    // mending in one pass must leave nothing for another to report.
    const PassRun fix = RunAll(node, true);
    EXPECT_EQ(fix.status, dbfix::PASS_FIXED) << fix.out;
    const PassRun again = RunAll(node, false);
    EXPECT_EQ(again.status, dbfix::PASS_OK) << again.out;
    EXPECT_FALSE(Has(again.out, "ERROR #")) << again.out;
  }
}

TEST(RecordPasses, TheChainBrokenAfterTheSecondMemberIsRejoinedWithItsFullCount) {
  DamagedNode node;
  node.BreakSetChain();
  const PassRun fix = RunPass(node, dbfix::main_chkset, {"chkset", "-pix", "-f", "-vb2"});
  EXPECT_TRUE(Has(fix.out, "Rejoining chains (link broken)")) << fix.out;
  EXPECT_TRUE(Has(fix.out, TextOf(dbfix::FIX_REJOINED))) << fix.out;
  // Members lost behind the break would leave the chain shorter than the count in its owner. No
  // count error here means that the rejoined chain still agrees with it.
  EXPECT_FALSE(Has(fix.out, TextOf(dbfix::ERR_SET_COUNT))) << fix.out;
}

TEST(RecordPasses, ANullRunInsideAFileIsOneReportAndIsDeletedInFixMode) {
  DamagedNode node;
  // Zero the second and third item slots: a run of two null slots.
  const std::string zero(dbfixtest::SlotOffset(4, 2) - dbfixtest::SlotOffset(4, 1), '\0');
  const std::string path = node.native_perm() + "/item.dat";
  {
    // "r+b" writes into the file as it stands; "wb" would empty it first and leave far more than
    // two null slots.
    std::FILE* f = std::fopen(path.c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    for (std::uint32_t s : {2u, 3u}) {
      std::fseek(f, static_cast<long>(dbfixtest::SlotOffset(4, s)), SEEK_SET);
      std::fwrite(zero.data(), 1, zero.size(), f);
    }
    // Closing flushes the zeros to disk before the pass opens the same file.
    std::fclose(f);
  }
  const PassRun check = RunPass(node, dbfix::main_chkrec, {"chkrec", "-pix"});
  // Slots 2 and 3 of file 4 must come out as one range, [4:2] to [4:3], not as a report for each
  // slot.
  EXPECT_TRUE(Has(check.out, TextOf(dbfix::ERR_RECORDS_NULL) + " from [4:2] to [4:3]")) << check.out;
  const PassRun fix = RunPass(node, dbfix::main_chkrec, {"chkrec", "-pix", "-f"});
  EXPECT_TRUE(Has(fix.out, TextOf(dbfix::FIX_DELETED_LIST) + " from [4:2] to [4:3]")) << fix.out;
}

// The item bin's counter set beyond the highest item id: a gap the check
// reports, and a fix makes the bin again from the ids in use.
TEST(BinPass, ACounterPastTheIdsInUseIsAGapThatAFixCloses) {
  DamagedNode node;
  dbfixtest::Edit(node, [](dbfix::Eb& eb) {
    const dbfix::BinRow bin = eb.bin_tab[0];
    auto rec = std::make_unique<dbfix::Record>();
    // Record types are numbered from 10000, so bin_rec - 10000 is the index into rec_tab, which
    // gives the bin's file; slot 1 there holds the counter. A failed ASSERT leaves only this
    // lambda, and the test goes on with the checks below.
    ASSERT_EQ(dbfix::read_record(eb, *rec, dbfix::make_dba(eb.rec_tab[bin.bin_rec - 10000].file, 1)), 0u);
    ASSERT_EQ(dbfix::fix_uid(eb, *rec, bin.bin_field, 1000), 0u);
    ASSERT_EQ(dbfix::write_back(eb, *rec), 0u);
  });
  const auto damaged = node.Hashes();
  const PassRun check = RunPass(node, dbfix::main_chkbin, {"chkbin", "-pix"});
  EXPECT_EQ(check.status, dbfix::PASS_ERRORS) << check.out;
  EXPECT_TRUE(Has(check.out, TextOf(dbfix::ERR_BIN_UNUSED_MISSING))) << check.out;
  // 1000 is the counter written above. The expected id is left open, since it depends on the items
  // that the node was made with.
  EXPECT_TRUE(Has(check.out, "ID = 1000;  Exp. ID = ")) << check.out;
  EXPECT_EQ(node.Hashes(), damaged);
  const PassRun fix = RunPass(node, dbfix::main_chkbin, {"chkbin", "-pix", "-fc"});
  EXPECT_EQ(fix.status, dbfix::PASS_FIXED) << fix.out;
  const PassRun again = RunPass(node, dbfix::main_chkbin, {"chkbin", "-pix"});
  EXPECT_EQ(again.status, dbfix::PASS_OK) << again.out;
}

// A text with quotes and a backslash, as the profile reader reads it.
constexpr const char* kHostLine = R"(RN_HOSTNAME = "a \"b\" c:\\d")";

// One ini path serves all three steps: the import reads it, the export writes it again from the
// records, and the last run compares the two.
TEST(NodePass, RemoteNodesGoOutAndComeBackWithQuotesAndBackslashes) {
  DamagedNode node;
  const std::string ini = node.native_perm() + "/remotenode.ini";
  kaltest::WriteFile(ini,
                     std::string("[12]\nRN_ACCESSMETHOD = 2\nRN_SERVICE = \"kaleng\"\n") + kHostLine + "\n\n");
  const PassRun imp = RunPass(node, dbfix::main_chknode, {"chknode", "-irn", "-f", "-pix"});
  EXPECT_EQ(imp.status, dbfix::PASS_FIXED) << imp.out;
  // With the imported file gone, the text read below can come only from the export. Otherwise the
  // input itself would satisfy the checks.
  std::filesystem::remove(ini);
  const PassRun exp = RunPass(node, dbfix::main_chknode, {"chknode", "-ern", "-pix"});
  EXPECT_EQ(exp.status, dbfix::PASS_OK) << exp.out;
  const std::string text = kaltest::ReadFile(ini);
  EXPECT_TRUE(Has(text, "[12]\n")) << text;
  // The line is matched whole, escapes included, so a quote or backslash that is dropped or
  // escaped twice on the way fails here.
  EXPECT_TRUE(Has(text, kHostLine)) << text;
  const PassRun cmp = RunPass(node, dbfix::main_chknode, {"chknode", "-crn", "-pix"});
  EXPECT_EQ(cmp.status, dbfix::PASS_OK) << cmp.out << text;
}

// A little-endian page-zero word of a data file.
std::uint32_t Word(const std::string& path, int word) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  unsigned char b[4] = {};
  if (f != nullptr) {
    std::fseek(f, word * 4L, SEEK_SET);
    // A short read gives 0xFFFFFFFF, which matches none of the values that the tests expect.
    if (std::fread(b, 1, sizeof b, f) != sizeof b) b[0] = b[1] = b[2] = b[3] = 0xFF;
    std::fclose(f);
  }
  // The top byte is cast before the shift because it would otherwise be promoted to int, where a
  // byte of 128 or more shifted by 24 does not fit.
  return b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
}

// The slots an import writes may be on the delete chain; a head left
// naming one of them would hand out a live record.
TEST(NodePass, AnImportLeavesNoStaleDeleteChainHead) {
  DamagedNode node;
  const std::string dat = node.native_perm() + "/remotenode.dat";
  {
    std::FILE* f = std::fopen(dat.c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    // The head of the delete chain is word 0 of page zero, so these four bytes at the start of the
    // file make it name slot 1.
    const unsigned char head[4] = {1, 0, 0, 0};
    std::fwrite(head, 1, sizeof head, f);
    std::fclose(f);
  }
  // This proves that the stale head is on disk before the import, so the 0 found afterwards is the
  // import's work.
  ASSERT_EQ(Word(dat, 0), 1u);
  kaltest::WriteFile(node.native_perm() + "/remotenode.ini",
                     "[12]\nRN_ACCESSMETHOD = 2\nRN_SERVICE = \"kaleng\"\n\n");
  const PassRun imp = RunPass(node, dbfix::main_chknode, {"chknode", "-irn", "-f", "-pix"});
  EXPECT_EQ(imp.status, dbfix::PASS_FIXED) << imp.out;
  EXPECT_EQ(Word(dat, 0), 0u);
  EXPECT_EQ(Word(dat, 1), 2u);
}

TEST(NodePass, ABadSectionIsRefusedBeforeAnyRecordChanges) {
  DamagedNode node;
  const std::string ini = node.native_perm() + "/remotenode.ini";
  // Section [12] is the one that imports well in the tests above, and the bad one comes second. An
  // import that wrote each section as it read it would already have changed the file when it
  // reached [13].
  kaltest::WriteFile(ini,
                     "[12]\nRN_ACCESSMETHOD = 2\nRN_SERVICE = \"kaleng\"\n\n[13]\nRN_ACCESSMETHOD = 5\nRN_SERVICE "
                     "= \"kaleng\"\n\n");
  const auto before = node.Hashes();
  const PassRun imp = RunPass(node, dbfix::main_chknode, {"chknode", "-irn", "-f", "-pix"});
  // Just the two good results are ruled out; which failing status comes back is left open.
  EXPECT_NE(imp.status, dbfix::PASS_OK) << imp.out;
  EXPECT_NE(imp.status, dbfix::PASS_FIXED) << imp.out;
  EXPECT_EQ(node.Hashes(), before);
}

// The modes are swapped from the round trip above: there the export runs without -f and the import
// with it.
TEST(NodePass, ExportAndImportAreRefusedInTheWrongMode) {
  DamagedNode node;
  EXPECT_TRUE(
      Has(RunPass(node, dbfix::main_chknode, {"chknode", "-ern", "-f"}).out, TextOf(dbfix::CMD_BAD_ARGUMENT)));
  EXPECT_TRUE(Has(RunPass(node, dbfix::main_chknode, {"chknode", "-irn"}).out, TextOf(dbfix::CMD_BAD_ARGUMENT)));
}

}  // namespace
