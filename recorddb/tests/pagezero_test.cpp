// Page zero: allocation and freeing through the delete chains, the sanity
// check, the number limits, time stamps, record id flags, and the numbers
// that name record types, sets and fields; and which cached page gives way
// to a new one.
#include <gtest/gtest.h>

#include "dio.h"
#include "engine_fixture.h"
#include "pagestore.h"
#include "task.h"

using namespace rdb;

namespace {

using rdbtest::t_reported;
using rdbtest::Task;

constexpr std::int32_t kCalDat = 0, kCalKey = 1, kMoreDat = 2;

class PageZeroTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rdbtest::WriteDictionary(inst_, "/db/cal.dbd", kaltest::ReadFile(rdbtest::DataPath("cal.schema")));
    ASSERT_EQ(d_open("\\db\\cal", "o", &t_), 0);
    ASSERT_EQ(d_initialize(&t_, 0), 0);
    ctx_ = t_.get()->context;
  }
  std::int32_t Alloc(std::int32_t file) {
    std::int32_t n = -1;
    EXPECT_EQ(dio_alloc_slot(file, &n), 0);
    return n;
  }

  kaltest::ScratchInstall inst_;
  Task t_;
  TASK_CONTEXT* ctx_ = nullptr;
};

TEST_F(PageZeroTest, DataSlotsReuseTheDeleteChainOnlyWithDchainuse) {
  for (std::int32_t expected = 1; expected <= 8; ++expected) EXPECT_EQ(Alloc(kMoreDat), expected);
  const std::byte rid[2] = {std::byte{0x01}, std::byte{0x00}};
  std::byte slot[64] = {};
  slot[0] = rid[0];
  ASSERT_EQ(dio_write_slot(0x02000007u, slot, false), 0);

  ASSERT_EQ(dio_free_slot(kMoreDat, 7), 0);
  std::byte* freed = nullptr;
  ASSERT_EQ(dio_read_slot(0x02000007u, false, &freed), 0);
  EXPECT_EQ(static_cast<std::uint16_t>(get_i16(freed)), 0xBFFEu) << "complement of id 1, bit 0x4000 clear";
  EXPECT_EQ(get_i32(freed + 2), 0) << "end of the chain";
  EXPECT_EQ(ctx_->pg0[kMoreDat].dchain, 7);
  EXPECT_EQ(Alloc(kMoreDat), 7);
  EXPECT_EQ(ctx_->pg0[kMoreDat].dchain, 0);

  ASSERT_EQ(dio_free_slot(kMoreDat, 3), 0);
  ASSERT_EQ(dio_free_slot(kMoreDat, 5), 0);
  ASSERT_EQ(dio_read_slot(0x02000005u, false, &freed), 0);
  EXPECT_EQ(get_i32(freed + 2), 3) << "linked to the former head";
  ASSERT_EQ(d_off_opt(OPT_DCHAINUSE, &t_), 0);
  EXPECT_EQ(Alloc(kMoreDat), 9) << "chained but never reused";
  ASSERT_EQ(d_on_opt(OPT_DCHAINUSE, &t_), 0);
  EXPECT_EQ(Alloc(kMoreDat), 5);
  EXPECT_EQ(Alloc(kMoreDat), 3);
  EXPECT_EQ(Alloc(kMoreDat), 10);

  // Closing writes page zero; reopened, the file continues where it stopped.
  ASSERT_EQ(d_close(&t_), 0);
  const std::string bytes = kaltest::ReadFile(inst_.drive() + "/db/more.dat");
  EXPECT_EQ(get_i32(reinterpret_cast<const std::byte*>(bytes.data()) + 4), 11);
  ASSERT_EQ(d_open("\\db\\cal", "o", &t_), 0);
  EXPECT_EQ(dio_next_slot(kMoreDat), 11);
}

TEST_F(PageZeroTest, KeyPagesUseTheCurrentKeyFile) {
  std::int32_t n = 0;
  t_reported.clear();
  EXPECT_EQ(dio_alloc_slot(kCalKey, &n), DBE_NO_WORKING_FILE);
  EXPECT_EQ(t_reported, std::vector<std::int32_t>{DBE_NO_WORKING_FILE});
  ctx_->current_key_file = kCalKey;
  EXPECT_EQ(Alloc(kCalKey), 2);
  EXPECT_EQ(Alloc(kCalKey), 3);
  ASSERT_EQ(dio_free_slot(kCalKey, 2), 0);
  std::byte* page = nullptr;
  ASSERT_EQ(dio_get_page(2, false, &page), 0);
  EXPECT_EQ(get_i32(page + 6), -1) << "a key chain ends with -1";
  EXPECT_EQ(Alloc(kCalKey), 2);
  EXPECT_EQ(Alloc(kCalKey), 4);
}

TEST_F(PageZeroTest, SanityCheckAndLimits) {
  ASSERT_EQ(Alloc(kMoreDat), 1);
  ctx_->pg0[kMoreDat].next += 1;  // two steps since the last load or allocation
  std::int32_t n = 0;
  EXPECT_EQ(dio_alloc_slot(kMoreDat, &n), DBE_SYSTEM);
  std::byte* slot = nullptr;
  EXPECT_EQ(dio_read_slot(0x02000001u, false, &slot), DBE_SYSTEM);

  PageZeroEntry& data = ctx_->pg0[kMoreDat];
  data.next = data.prev_next = 0xFFFFFF;
  data.dchain = 0;
  EXPECT_EQ(dio_alloc_slot(kMoreDat, &n), DBE_RECORD_LIMIT);
  data.next = data.prev_next = 0xFFFFFE;
  EXPECT_EQ(dio_alloc_slot(kMoreDat, &n), 0);
  EXPECT_EQ(n, 0xFFFFFE);

  ctx_->current_key_file = kCalKey;
  PageZeroEntry& key = ctx_->pg0[kCalKey];
  ASSERT_EQ(dio_next_slot(kCalKey), 2);
  key.next = key.prev_next = 0xFFFFFE;
  EXPECT_EQ(dio_alloc_slot(kCalKey, &n), DBE_RECORD_LIMIT);
  key.next = key.prev_next = 0xFFFFFD;
  EXPECT_EQ(dio_alloc_slot(kCalKey, &n), 0);
  dio_drop_pg0_changes();
  EXPECT_EQ(ctx_->pg0[kCalKey].next, 0) << "changed entries are forgotten";
  EXPECT_EQ(dio_next_slot(kCalKey), 2) << "and read again from the file";
}

TEST_F(PageZeroTest, TimeStampAdvancesOncePerWrite) {
  ASSERT_TRUE(ctx_->tables.timestamped_records);
  EXPECT_EQ(dio_file_timestamp(kCalDat), 2);
  EXPECT_EQ(dio_file_timestamp(kCalDat), 2);
  ASSERT_EQ(dio_write_pg0(false), 0);
  EXPECT_EQ(dio_file_timestamp(kCalDat), 3);
  ctx_->pg0[kCalDat].timestamp = -1;
  ASSERT_EQ(dio_write_pg0(false), 0);
  EXPECT_EQ(dio_file_timestamp(kCalDat), 1) << "0 is skipped";
  ASSERT_EQ(dio_write_pg0(false), 0);
  const std::string bytes = kaltest::ReadFile(inst_.drive() + "/db/cal.dat");
  EXPECT_EQ(get_i32(reinterpret_cast<const std::byte*>(bytes.data()) + 8), 1);
}

TEST_F(PageZeroTest, RecordIdFlagReachesTheFile) {
  std::int16_t rid = -1;
  ASSERT_EQ(dio_write_rid_flag(0x00000001u, 0x4000), 0);
  ASSERT_EQ(dio_read_rid(0x00000001u, &rid), 0);
  EXPECT_EQ(rid, 0x4000);
  std::string bytes = kaltest::ReadFile(inst_.drive() + "/db/cal.dat");
  EXPECT_EQ(get_i16(reinterpret_cast<const std::byte*>(bytes.data()) + 256 + 4), 0x4000);
  ASSERT_EQ(dio_write_rid_flag(0x00000001u, 0), 0);
  bytes = kaltest::ReadFile(inst_.drive() + "/db/cal.dat");
  EXPECT_EQ(get_i16(reinterpret_cast<const std::byte*>(bytes.data()) + 256 + 4), 0);
  EXPECT_EQ(dio_read_rid(0x05000001u, &rid), DBE_BAD_ADDRESS);
  EXPECT_EQ(dio_read_rid(0x01000001u, &rid), DBE_BAD_ADDRESS) << "a key file holds no records";
}

// The process's page store gives its pages back without a read of their
// file: the clock takes those first, and keeps pages a task could only read
// again, such as those of files it holds for itself, or changed ones.
TEST(PageCacheTest, TheClockTakesPagesThePageStoreHoldsFirst) {
  kaltest::ScratchInstall inst;
  rdbtest::WriteDictionary(inst, "/db/cal.dbd", kaltest::ReadFile(rdbtest::DataPath("cal.schema")));
  Task t;
  ASSERT_EQ(d_setpages(5, 5, &t), 0);
  ASSERT_EQ(d_open("\\db\\cal", "o", &t), 0);
  ASSERT_EQ(d_initialize(&t, 0), 0);
  PageCache& cache = cur()->cache->data;
  ASSERT_EQ(cache.page_count(), 5);
  // A process whose store never kept a page has none to give back.
  const std::byte image[4] = {};
  store_keep(store_file_id("/elsewhere/other.dat", true), 1, PageStamp{1, 1}, image);
  std::int32_t slot[6] = {};
  for (std::int32_t page = 1; page <= 5; ++page) ASSERT_EQ(dio_find_page(kMoreDat, page, &cache, &slot[page]), 0);
  // Pages 2 and 4 came from the store; page 3 too, but it has changed since.
  cache.ring[slot[2]].kept = true;
  cache.ring[slot[3]].kept = true;
  cache.ring[slot[3]].changed = true;
  cache.ring[slot[4]].kept = true;
  std::int32_t at = -1;
  ASSERT_EQ(dio_find_page(kMoreDat, 6, &cache, &at), 0);
  ASSERT_EQ(dio_find_page(kMoreDat, 7, &cache, &at), 0);
  for (const auto& [page, cached] : {std::pair{1, true}, {2, false}, {3, true}, {4, false}, {5, true}}) {
    EXPECT_EQ(dio_find_page(kMoreDat, page, nullptr, &at), cached ? 0 : DB_NOT_FOUND) << "page " << page;
  }
  cache.ring[slot[3]].changed = false;  // never listed for writing
  EXPECT_EQ(d_close(&t), 0);
}

TEST(NumbersTest, SchemaNumbersOfTheSelectedDatabase) {
  kaltest::ScratchInstall inst;
  rdbtest::WriteDictionary(inst, "/db/cal.dbd", kaltest::ReadFile(rdbtest::DataPath("cal.schema")));
  Task t;
  ASSERT_EQ(d_open("\\db\\cal;\\db\\cal", "o", &t), 0);
  struct Case {
    DB_STATUS (*call)(std::int32_t*, std::int32_t, TASK_HANDLE*, std::int32_t);
    std::int32_t number, dbn;
    DB_STATUS status;
    std::int32_t index;  // -7: unchanged
  };
  const Case cases[] = {
      {rec_number_to_index, 10001, 0, 0, 1},   {rec_number_to_index, 10001, 1, 0, 3},
      {rec_number_to_index, 10002, 1, -3, -7}, {rec_number_to_index, 9999, 0, -3, -7},
      {set_number_to_index, 20000, 1, 0, 1},   {set_number_to_index, 20001, 0, -2, -7},
      {set_number_to_index, 19999, 0, -2, -7}, {field_number_to_index, 1000, 0, 0, 0},
      {field_number_to_index, 1001, 1, 0, 3},  {field_number_to_index, 1002, 0, -5, -7},
      {field_number_to_index, 0, 0, -5, -7},   {field_number_to_index, 2000, 0, -5, -7},
      {field_number_to_index, -1, 0, -5, -7},  {rec_number_to_index, 10000, 2, -4, -7},
  };
  for (const Case& c : cases) {
    std::int32_t index = -7;
    EXPECT_EQ(c.call(&index, c.number, &t, c.dbn), c.status) << c.number << " in " << c.dbn;
    EXPECT_EQ(index, c.index) << c.number << " in " << c.dbn;
  }
}

}  // namespace
