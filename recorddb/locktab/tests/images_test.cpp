// The stored forms: the shared section's header against its layout, growth
// that keeps every set, and the lock table file's image read back untrusted.
#include "bench.h"

namespace locktab::testing {
namespace {

struct Header {
  Bytes b = Bytes(kSectionHeaderSize);
  Header& u32(std::size_t at, std::uint32_t v) {
    pl::put_le32(b.data() + at, v);
    return *this;
  }
  Header& u16(std::size_t at, std::uint16_t v) {
    pl::put_le16(b.data() + at, v);
    return *this;
  }
};

Bytes header_of(const Bytes& section) {
  return Bytes(section.begin() + kSectionHeader, section.begin() + kSectionHeader + kSectionHeaderSize);
}

TEST(SectionImage, HeaderAfterCreation) {
  Bytes s(kSectionSize);
  shm_create(s);
  Header h;
  h.u32(0, 0x4C000).u32(12, 0x4C600).u32(16, 0x4C600).u32(28, 0x4CE00).u32(32, 0x5C600).u32(44, 0x5CC00);
  h.u32(48, 0x62600).u32(60, 0).u32(64, 0xC000);
  h.u16(68, 0).u16(70, 32).u16(72, 2048).u16(74, 2048).u16(82, 2560).u16(84, 0);
  h.u16(86, 32).u16(88, 0).u16(90, 128).u16(92, 0).u16(94, 256).u16(96, 0).u16(98, 4).u16(100, 16);
  EXPECT_TRUE(same_bytes(header_of(s), h.b));
  // Every queue entry free, every set located in block order.
  LM_TABLES t;
  ASSERT_TRUE(shm_load(s, t));
  EXPECT_EQ(pl::get_le16(queue_at(t, 255) + LM_QUEUE::kUser), kNone);
  EXPECT_EQ(pl::get_le32(user_at(t, 1) + LM_USER::kOpenSet), 0x62600u + 3 * 16);
  EXPECT_EQ(pl::get_le32(file_at(t, 0) + LM_FILE::kOpeners), 0x62600u + 32 * 3 * 16);
}

TEST(SectionImage, HeaderAfterGrowingKeepsEverySet) {
  Bench b;
  const auto a = b.login("A"), c = b.login("C");
  const auto f = b.open_all({a, c}, 3);
  ASSERT_EQ(b.lock(a, {{f[2], 'w'}}), 0);
  ASSERT_EQ(b.lock(c, {{f[2], 'r'}}), kReplyWait);
  ASSERT_TRUE(shm_grow(b.t, 0, 72, 100));
  shm_store(b.t, b.mem);
  // 200 files: file sets of 25 bytes; block 25*32*3 + 4*200*2 = 4,000.
  Header h;
  h.u32(0, 0x4C000).u32(12, 0x4C600).u32(16, 0x4C600).u32(28, 0x4D280).u32(32, 0x5C600).u32(44, 0x5CE58);
  h.u32(48, 0x62600).u32(60, 0).u32(64, 0xC000);
  h.u16(68, 3 * 7).u16(70, 32).u16(72, 2048).u16(74, 2048 - 21).u16(82, 4000).u16(84, 0);
  h.u16(86, 32).u16(88, 2).u16(90, 200).u16(92, 3).u16(94, 356).u16(96, 1).u16(98, 4).u16(100, 25);
  EXPECT_TRUE(same_bytes(header_of(b.mem), h.b));
  LM_TABLES t;
  ASSERT_TRUE(shm_load(b.mem, t));
  for (std::uint16_t i = 0; i < 3; ++i) {
    EXPECT_TRUE(b.opened(a, f[i]));
    EXPECT_TRUE(b.opened(c, f[i]));
    EXPECT_TRUE(bits::test(file_set(t, f[i], kOpeners), c));
  }
  EXPECT_TRUE(b.holds(a, f[2]));
  EXPECT_TRUE(bits::test(user_set(t, c, kRequestedLocks), f[2]));
  EXPECT_EQ(pl::get_le16(queue_at(t, 355) + LM_QUEUE::kUser), kNone);
  // The waiter still gets its lock.
  b.free(a, {f[2]});
  EXPECT_EQ(b.poll(c, 1), 0);
}

TEST(SectionImage, GrowthStopsAtTheLimitsAndTheBlockSizeIsStoredIn16Bits) {
  Bench b;
  const Bytes before = b.mem;
  EXPECT_FALSE(shm_grow(b.t, 1, 0, 0));
  EXPECT_FALSE(shm_grow(b.t, 0, 4096 - 127, 0));
  EXPECT_FALSE(shm_grow(b.t, 0, 0, 4096 - 255));
  EXPECT_EQ(before, b.mem);
  ASSERT_TRUE(shm_grow(b.t, 0, 4096 - 128, 4096 - 256));
  shm_store(b.t, b.mem);
  // 512 * 32 * 3 + 4 * 4096 * 2 = 81,920, which the 16-bit field holds as 16,384.
  EXPECT_EQ(pl::get_le16(b.mem.data() + kSectionHeader + 82), 16384);
  LM_TABLES t;
  EXPECT_TRUE(shm_load(b.mem, t));
}

TEST(SectionImage, DamagedHeaderIsRefused) {
  struct Damage {
    std::size_t at;
    std::uint16_t value;
  };
  const Damage cases[] = {
      {88, 33},    // user count above the capacity
      {86, 40},    // user capacity above the limit
      {98, 5},     // user-set width that does not match the capacity
      {0, 0x100},  // user table moved
      {68, 4000},  // pool bytes used beyond its capacity
  };
  for (const Damage& d : cases) {
    Bytes s(kSectionSize);
    shm_create(s);
    pl::put_le16(s.data() + kSectionHeader + d.at, d.value);
    LM_TABLES t;
    EXPECT_FALSE(shm_load(s, t)) << d.at;
  }
  // An entry below the count that points outside the queue.
  Bench b;
  b.login("A");
  b.open_all({0}, 1);
  shm_store(b.t, b.mem);
  pl::put_le16(file_at(b.t, 0) + LM_FILE::kQueue, 300);
  LM_TABLES t;
  EXPECT_FALSE(shm_load(b.mem, t));
}

// ------------------------------------------------------------- .dbl image

Bytes stored(DblImage& img) {
  const auto s = img.store();
  return Bytes(s.begin(), s.end());
}

TEST(DblImageTest, NewFileGetsTheRoomAskedFor) {
  DblImage img;
  ASSERT_EQ(img.load({}, 1, 1, 0), DblLoad::kOk);
  EXPECT_EQ(img.tables().user_cap, 1);
  EXPECT_EQ(img.tables().file_cap, 1);
  EXPECT_EQ(img.tables().queue_cap, 0);
  // 26 + 48 + 16 + 5 bytes of sets (1*1*3 + 1*1*2).
  EXPECT_EQ(img.store().size(), 95u);
}

TEST(DblImageTest, ReloadGivesTheSameBytesAndRoomGrowsKeepingSets) {
  DblImage img;
  ASSERT_EQ(img.load({}, 1, 1, 0), DblLoad::kOk);
  LM_TABLES& t = img.tables();
  const auto a = lm_add_user(t, "A");
  Bytes reply(56);
  ASSERT_EQ(lm_open_files(t, a, open_body({"\\DB\\F0"}, 's'), reply), Outcome::kDone);
  const Bytes first = stored(img);
  DblImage again;
  ASSERT_EQ(again.load(first, 0, 0, 0), DblLoad::kOk);
  EXPECT_EQ(stored(again), first);
  // Room for 9 more users and 20 more files: both widths change.
  ASSERT_EQ(again.load(first, 9, 20, 4), DblLoad::kOk);
  LM_TABLES& g = again.tables();
  EXPECT_EQ(g.user_cap, 10);
  EXPECT_EQ(g.file_cap, 21);
  EXPECT_EQ(g.user_w, 2);
  EXPECT_EQ(g.file_w, 3);
  EXPECT_TRUE(bits::test(user_set(g, 0, kOpenFiles), 0));
  EXPECT_TRUE(bits::test(file_set(g, 0, kOpeners), 0));
  EXPECT_EQ(lm_name_text(g, 0), "\\DB\\F0");
  EXPECT_TRUE(lm_check(g));
  const auto c = lm_add_user(g, "C");
  ASSERT_EQ(lm_open_files(g, c, open_body({"\\DB\\F0"}, 's'), reply), Outcome::kDone);
  EXPECT_EQ(get16(reply.data() + 54), 0);
}

TEST(DblImageTest, DamagedFilesAreRefused) {
  DblImage img;
  ASSERT_EQ(img.load({}, 1, 1, 0), DblLoad::kOk);
  const Bytes good = stored(img);
  Bytes bad = good;
  pl::put_le16(bad.data(), 0x0320);
  EXPECT_EQ(img.load(bad, 0, 0, 0), DblLoad::kBadFormat);
  bad = good;
  bad.resize(94);  // shorter than its header says
  EXPECT_EQ(img.load(bad, 0, 0, 0), DblLoad::kCorrupt);
  bad = good;
  pl::put_le16(bad.data() + 4, 2);  // two users in a table of one
  EXPECT_EQ(img.load(bad, 0, 0, 0), DblLoad::kCorrupt);
  bad = good;
  pl::put_le16(bad.data() + 4, 1);
  pl::put_le32(bad.data() + 26 + 36, 7);  // a set location that is not its place
  EXPECT_EQ(img.load(bad, 0, 0, 0), DblLoad::kCorrupt);
  bad = good;
  pl::put_le16(bad.data() + 22, 0xFFFF);  // text capacity beyond the file
  EXPECT_EQ(img.load(bad, 0, 0, 0), DblLoad::kCorrupt);
}

}  // namespace
}  // namespace locktab::testing
