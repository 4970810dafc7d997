// The checker's tables against the dictionary that the build makes from the
// one schema source: the schema tables match it row for row, and the
// driver's file lists name exactly its files.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>

#include "dbfix/dbio.h"
#include "dbfix/driver.h"
#include "dbfix/frame.h"
#include "dbfix/genio.h"
#include "dbfix/kaltables.h"
#include "dbfix/err.h"
#include "kaltest/scratch.h"
#include "pl/fs.h"

namespace {

using namespace dbfix;

TEST(Tables, TheSchemaTablesMatchTheGeneratedDictionary) {
  kaltest::ScratchDir dir;
  const std::filesystem::path old = std::filesystem::current_path();
  // A complete template node: the dictionary and every file of a fresh node.
  std::filesystem::copy(std::string(KAL_NODE_TEMPLATE_DIR) + "/perm", dir.path(),
                        std::filesystem::copy_options::recursive);
  std::filesystem::current_path(dir.path());
  kaltest::ScratchInstall inst;
  std::filesystem::create_directories(inst.drive() + "/users/kalvor/db/nodes/Zezeri");
  std::filesystem::copy(std::string(KAL_NODE_TEMPLATE_DIR) + "/perm",
                        inst.drive() + "/users/kalvor/db/nodes/Zezeri/perm",
                        std::filesystem::copy_options::recursive);
  std::unique_ptr<Eb> eb;
  char prog[] = "tables";
  char* argv[] = {prog, nullptr};
  testing::internal::CaptureStdout();
  ASSERT_EQ(init(&eb, 1, argv, "", "", InitOptions{}), 0u);
  ASSERT_EQ(init_open(*eb), 0u);
  EXPECT_EQ(eb->rec_tab.size(), 34u);
  EXPECT_EQ(eb->set_tab.size(), 18u);
  EXPECT_EQ(eb->kalrec_tab.size(), eb->rec_tab.size());
  EXPECT_EQ(eb->kalset_tab.size(), eb->set_tab.size());
  // Every identifying field a row names is a field of its record type.
  for (const KalRecRow& r : eb->kalrec_tab) {
    for (std::int32_t field : {r.id_field, r.second_field, r.third_field}) {
      if (field < 0) continue;
      const std::size_t type = static_cast<std::size_t>(r.code - 10000);
      EXPECT_EQ(static_cast<std::size_t>(field / 1000), type) << field;
      EXPECT_LT(field % 1000, eb->rec_tab[type].field_count) << field;
    }
  }
  // Every bin is a set of the system record over its bin records.
  for (const BinRow& b : eb->bin_tab) {
    const SetEnt& set = eb->set_tab[static_cast<std::size_t>(b.bin_set - 20000)];
    EXPECT_EQ(eb->rec_tab[set.owner].name, "SYSTEMREC");
    ASSERT_EQ(set.mem_count, 1);
    EXPECT_EQ(eb->mem_tab[set.first_mem].rec_type, b.bin_rec - 10000);
  }
  EXPECT_EQ(eb->kalrec_tab[2].bin, &eb->bin_tab[0]);
  EXPECT_EQ(eb->kalrec_tab[23].bin, nullptr);
  // Five descriptors of records that must exist, two identifying and three
  // verified entries each.
  ASSERT_EQ(eb->dur_tab.size(), 5u);
  for (const DurDesc& d : eb->dur_tab) {
    EXPECT_EQ(d.ident_count, 2);
    EXPECT_EQ(d.verify_count, 3);
  }
  // The driver's lists: every data file but the two placeholders, and every
  // key file, of the dictionary.
  std::set<std::string> data, keys;
  for (const FileEnt& f : eb->file_tab) (f.is_data ? data : keys).insert(f.name);
  std::set<std::string> listed_data;
  for (const std::string& n : KaldbfixDataFiles()) {
    if (n != "kalvor.dbd" && n != "orvia.ctb") listed_data.insert(n);
  }
  data.erase("unused15.dat");
  data.erase("unused32.dat");
  EXPECT_EQ(listed_data, data);
  const std::vector<std::string> listed_keys = KaldbfixKeyFiles();
  EXPECT_EQ(std::set<std::string>(listed_keys.begin(), listed_keys.end()), keys);
  end_prog(std::move(eb), 0);
  testing::internal::GetCapturedStdout();
  std::filesystem::current_path(old);
}

TEST(Tables, ADictionaryWithACorruptEntryIsRefusedBeforeUse) {
  kaltest::ScratchDir dir;
  const std::filesystem::path old = std::filesystem::current_path();
  std::filesystem::copy(std::string(KAL_NODE_TEMPLATE_DIR) + "/perm", dir.path(),
                        std::filesystem::copy_options::recursive);
  // The first set's owner record type set far beyond the record types.
  std::string dbd = kaltest::ReadFile(dir / "kalvor.dbd");
  const std::size_t sets = 22 + 94 * 60 + 34 * 12 + 434 * 20;
  dbd[sets + 2] = '\x77';
  dbd[sets + 3] = '\x77';
  kaltest::WriteFile(dir / "kalvor.dbd", dbd);
  std::filesystem::current_path(dir.path());
  std::unique_ptr<Eb> eb;
  char prog[] = "tables";
  char* argv[] = {prog, nullptr};
  testing::internal::CaptureStdout();
  ASSERT_EQ(init(&eb, 1, argv, "", "", InitOptions{}), 0u);
  EXPECT_EQ(init_open(*eb), QUIT);
  const int status = end_prog(std::move(eb), QUIT);
  const std::string out = testing::internal::GetCapturedStdout();
  std::filesystem::current_path(old);
  EXPECT_EQ(status, PASS_CRITICAL_IO);
  EXPECT_NE(out.find("Unable to open database: kalvor.dbd (set 0)"), std::string::npos) << out;
}

}  // namespace

namespace {

TEST(TablesDeathTest, ADictionaryThatDoesNotMatchTheSchemaTablesEndsTheProcess) {
  Eb eb;
  eb.rec_tab.assign(35, RecEnt{});  // one record type more than the schema has
  eb.set_tab.assign(18, SetEnt{});
  EXPECT_EXIT(init_kaltables(eb), testing::ExitedWithCode(1), "");
}

TEST(TablesDeathTest, AControlCharacterInTheDictionaryNamesEndsTheProcess) {
  kaltest::ScratchDir dir;
  const std::filesystem::path old = std::filesystem::current_path();
  std::string dbd = kaltest::ReadFile(std::string(KAL_SCHEMA_BUILD_DIR) + "/kalvor.dbd");
  dbd[dbd.size() - 3] = '\t';
  kaltest::WriteFile(dir / "kalvor.dbd", dbd);
  std::filesystem::current_path(dir.path());
  Eb eb;
  init_err(eb);
  EXPECT_EXIT((void)init_dbio(eb), testing::ExitedWithCode(1), "");
  std::filesystem::current_path(old);
}

}  // namespace
