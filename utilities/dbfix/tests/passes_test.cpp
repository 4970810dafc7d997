// The file size and delete-chain passes on nodes made by the calendar layer
// and then damaged: each damage is reported with its code in check mode,
// where no file changes, and the passes that cover it mend it in fix mode, so
// that a second check is clean.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "dbfix/check.h"
#include "dbfix/dbio.h"
#include "dbfix/err.h"
#include "dbfix/frame.h"
#include "dbfix/passes.h"
#include "dbfixtest/damage.h"
#include "pass_run.h"
#include "pl/file_twin.h"
#include "pl/fs.h"

namespace {

using dbfixtest::DamagedNode;

using dbfixtest::Has;
using dbfixtest::PassRun;
using dbfixtest::RunPass;

TEST(Passes, AFreshNodeIsCleanAndACheckChangesNoByte) {
  DamagedNode node;
  const auto before = node.Hashes();
  const PassRun f = RunPass(node, dbfix::main_chkf, {"chkf", "-pix"});
  EXPECT_EQ(f.status, dbfix::PASS_OK) << f.out;
  EXPECT_TRUE(Has(f.out, "** SCANNING FILE SIZES AND NEXTSLOTS (34 scans)")) << f.out;
  EXPECT_TRUE(Has(f.out, "** Database kalvor opened for read.")) << f.out;
  const PassRun d = RunPass(node, dbfix::main_chkdch, {"chkdch", "-pix"});
  EXPECT_EQ(d.status, dbfix::PASS_OK) << d.out;
  EXPECT_FALSE(Has(f.out + d.out, "***")) << f.out << d.out;
  EXPECT_EQ(node.Hashes(), before);
}

// Damage that the two passes of this library find and mend.
struct PassCase {
  const char* name;
  std::uint32_t (DamagedNode::*damage)();
  int (*entry)(int, char**);
  const char* prog;
  const char* reported;  // the report line's start, with its code
  const char* fixed;     // the fix report
};

const PassCase kPassCases[] = {
    {"truncated", &DamagedNode::TruncateFile, dbfix::main_chkf, "chkf",
     "*** DATABASE ERROR #17111 found in file #3: NEXTSLOT is incorrect or out of range: 4",
     ">>> Fix #17156 in file #3: Number of records set to: 1."},
    {"bad delete chain", &DamagedNode::BadDeleteChain, dbfix::main_chkdch, "chkdch",
     "*** DATABASE ERROR #1711D found in file #4: DCHAIN pointer points to a non-deleted record or is out of "
     "range: 1",
     ">>> Fix #17164 in file #4: Delete Chain has been rebuilt.  Number of deleted records: 0"},
    {"deleted slot linking to itself", &DamagedNode::DeletedSlotBadLink, dbfix::main_chkdch, "chkdch",
     "*** DATABASE ERROR #17119 found in [4:",
     ">>> Fix #17164 in file #4: Delete Chain has been rebuilt.  Number of deleted records: 1"},
};

TEST(Passes, EachDamageIsReportedInCheckModeAndMendedInFixMode) {
  for (const PassCase& c : kPassCases) {
    SCOPED_TRACE(c.name);
    DamagedNode node;
    (node.*c.damage)();
    const auto damaged = node.Hashes();
    const PassRun check = RunPass(node, c.entry, {c.prog, "-pix"});
    EXPECT_EQ(check.status, dbfix::PASS_ERRORS) << check.out;
    EXPECT_TRUE(Has(check.out, c.reported)) << check.out;
    EXPECT_EQ(node.Hashes(), damaged) << "a check changed a file";
    const PassRun fix = RunPass(node, c.entry, {c.prog, "-pix", "-f"});
    EXPECT_EQ(fix.status, dbfix::PASS_FIXED) << fix.out;
    EXPECT_TRUE(Has(fix.out, c.fixed)) << fix.out;
    const PassRun again = RunPass(node, c.entry, {c.prog, "-pix"});
    EXPECT_EQ(again.status, dbfix::PASS_OK) << again.out;
    EXPECT_FALSE(Has(again.out, "***")) << again.out;
  }
}

TEST(Passes, AFileCutInsideItsHeaderIsCopiedFromTheTemplateOnlyInFixMode) {
  DamagedNode node;
  node.CutBelowHeader();
  const auto damaged = node.Hashes();
  const PassRun check = RunPass(node, dbfix::main_chkf, {"chkf", "-pix"});
  EXPECT_TRUE(Has(check.out, "* File [event.dat] has an incomplete header.")) << check.out;
  EXPECT_TRUE(
      Has(check.out,
          "*** Warning #17171 in file #3: Important and non-recoverable data file not found or truncated before "))
      << check.out;
  EXPECT_EQ(node.Hashes(), damaged);
  EXPECT_NE(check.status, dbfix::PASS_OK);
  const PassRun fix = RunPass(node, dbfix::main_chkf, {"chkf", "-pix", "-f"});
  EXPECT_TRUE(Has(fix.out, "* Copying /users/kalvor/db/nodes/Zezeri/perm/event.dat.")) << fix.out;
  EXPECT_EQ(fix.status, dbfix::PASS_FIXED) << fix.out;
  EXPECT_EQ(RunPass(node, dbfix::main_chkf, {"chkf", "-pix"}).status, dbfix::PASS_OK);
}

TEST(Passes, AReadOnlyDataFileStopsThePassAndIsNeverReplaced) {
  DamagedNode node;
  const std::string item = node.native_perm() + "/item.dat";
  std::filesystem::permissions(item, std::filesystem::perms::owner_read | std::filesystem::perms::group_read);
  const auto before = node.Hashes();
  const PassRun fix = RunPass(node, dbfix::main_chkf, {"chkf", "-pix", "-f"});
  EXPECT_EQ(fix.status, dbfix::PASS_CRITICAL_IO) << fix.out;
  EXPECT_TRUE(Has(fix.out, "*** ERROR #17183: File read/write permissions are not properly set: item.dat"))
      << fix.out;
  EXPECT_EQ(node.Hashes(), before);
}

// Damage inside records and sets, which the record and set passes (still to
// come) walk: the structural checks they are built on report each with its
// code, and nothing is written.
struct CheckCase {
  const char* name;
  std::uint32_t (DamagedNode::*damage)();
  dbfix::Code code;
};

const CheckCase kCheckCases[] = {
    {"broken set chain", &DamagedNode::BreakSetChain, dbfix::ERR_CHAIN_NEXT_PREV},
    {"wrong count", &DamagedNode::WrongCount, dbfix::ERR_SET_COUNT},
    {"bad record id", &DamagedNode::BadRecordId, dbfix::ERR_RECORD_TYPE},
    {"stray lock bit", &DamagedNode::StrayLockBit, dbfix::ERR_RECORD_LOCKED},
};

// Walks every live record of the node: its type, its sets and their chains.
void Sweep(dbfix::Eb& eb) {
  auto rec = std::make_unique<dbfix::Record>();
  auto mem = std::make_unique<dbfix::Record>();
  for (std::uint16_t f = 0; f < eb.n_files; ++f) {
    if (!eb.file_tab[f].is_data) continue;
    for (std::uint32_t s = 1; s < eb.filedata_tab[f].nextslot; ++s) {
      ASSERT_EQ(dbfix::read_record(eb, *rec, dbfix::make_dba(f, s)), 0u);
      if (dbfix::id_deleted(rec->id)) continue;
      int ok = 0;
      ASSERT_EQ(dbfix::check_type_val(eb, &ok, *rec, true), 0u);
      if (ok == 0) continue;
      ASSERT_EQ(dbfix::check_owner_set(eb, &ok, *rec, true), 0u);
      const std::size_t sets = eb.rec_tab[dbfix::id_type(rec->id)].sets.size();
      for (std::size_t i = 0; i < sets; ++i) {
        int pos = -1;
        ASSERT_EQ(dbfix::check_dlink_first(eb, &ok, *rec, static_cast<int>(i), *mem, &pos, true), 0u);
        for (std::uint32_t steps = 0; ok != 0 && steps < rec->sets[i].count + 1; ++steps)
          ASSERT_EQ(dbfix::check_dlink_next(eb, &ok, *mem, &pos, static_cast<int>(i), true), 0u);
      }
    }
  }
}

TEST(Passes, TheStructuralChecksReportDamageInsideRecordsAndSets) {
  for (const CheckCase& c : kCheckCases) {
    SCOPED_TRACE(c.name);
    DamagedNode node;
    (node.*c.damage)();
    const auto damaged = node.Hashes();
    const std::filesystem::path old = std::filesystem::current_path();
    ASSERT_TRUE(pl::change_dir(node.perm()));
    std::unique_ptr<dbfix::Eb> eb;
    char prog[] = "sweep";
    char* argv[] = {prog, nullptr};
    testing::internal::CaptureStdout();
    ASSERT_EQ(dbfix::init(&eb, 1, argv, "", "", dbfix::InitOptions{}), 0u);
    ASSERT_EQ(dbfix::init_open(*eb), 0u);
    Sweep(*eb);
    const std::uint32_t count = eb->err_counts[dbfix::find_error(*eb, c.code)];
    const int status = dbfix::end_prog(std::move(eb), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    std::filesystem::current_path(old);
    EXPECT_GE(count, 1u) << out;
    EXPECT_EQ(status, dbfix::PASS_ERRORS) << out;
    EXPECT_EQ(node.Hashes(), damaged);
  }
}

}  // namespace

namespace {

// Faults made at the platform's file door reach the passes as I/O errors:
// the pass stops with a critical I/O status and says what failed.
TEST(Passes, ReadAndWriteFaultsAtTheFileDoorEndThePassAsCriticalIoErrors) {
  DamagedNode node;
  node.TruncateFile();
  {
    pl::FileTwin twin;
    twin.fail(pl::FileOp::kRead, "item.dat", 2, EIO);  // the first slot read after page zero
    const PassRun check = RunPass(node, dbfix::main_chkf, {"chkf", "-pix"});
    EXPECT_EQ(check.status, dbfix::PASS_CRITICAL_IO) << check.out;
    EXPECT_TRUE(Has(check.out, "*** IO ERROR #171C7: Unsuccessful Read. Page #")) << check.out;
  }
  {
    pl::FileTwin twin;
    twin.fail(pl::FileOp::kWrite, "event.dat", 0, ENOSPC);
    const PassRun fix = RunPass(node, dbfix::main_chkf, {"chkf", "-pix", "-f"});
    EXPECT_EQ(fix.status, dbfix::PASS_CRITICAL_IO) << fix.out;
    EXPECT_TRUE(Has(fix.out, "*** IO ERROR #171C8: Unsuccessful Write.")) << fix.out;
  }
  // Nothing was written: a check still finds the damage.
  EXPECT_TRUE(Has(RunPass(node, dbfix::main_chkf, {"chkf", "-pix"}).out,
                  "*** DATABASE ERROR #17111 found in file #3: NEXTSLOT is incorrect or out of range: 4"));
}

}  // namespace
