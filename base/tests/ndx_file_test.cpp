// Key-file index files: the on-disk form of a new file, opening checks, the
// block cache (pins, eviction, reuse), write-through and write-back, and
// damaged files.
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../src/ndx_internal.h"
#include "base/zvx_ndx.h"
#include "kaltest/scratch.h"
#include "ndx_bytes.h"

using namespace ndx;

namespace {

using ndxtest::le16;
using ndxtest::le32;
using ndxtest::patch;

struct Closer {
  ZVX_NdxFile* h = nullptr;
  ~Closer() {
    // (void): a clean-up status is not what these tests check.
    if (h) (void)ZVX_NdxFileClose(&h, 0);
  }
};

class NdxFileTest : public ::testing::Test {
 protected:
  kaltest::ScratchDir dir;
  std::string path = dir / "work.ndx";
};

TEST_F(NdxFileTest, NewFileIsHeaderAndEmptyTable) {
  // Creating over an existing file empties it.
  kaltest::WriteFile(path, std::string(10000, 'x'));
  ASSERT_EQ(ZVX_NdxFileCreate(path), 0u);

  std::string want(4096, '\0');
  want.replace(20, 4, std::string("\x00\x08\x00\x00", 4));  // icbaddr 2048
  want.replace(24, 4, std::string("\x00\x00\x00\x00", 4));  // freendxbloc 0
  want.replace(28, 4, std::string("\xD4\xC3\xB2\xA1", 4));  // magic
  EXPECT_EQ(kaltest::ReadFile(path), want);

  // A new file is readable and writable by its owner, readable by the group.
  const std::string fresh = dir / "new.ndx";
  ASSERT_EQ(ZVX_NdxFileCreate(fresh), 0u);
  struct stat st {};
  ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
  const mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0640u & ~mask);

  char version[8] = {};
  ZVX_NdxVersion(version);
  EXPECT_STREQ(version, "A.01.01");
  ZVX_NdxVersion(nullptr);
}

TEST_F(NdxFileTest, OpenRefusesFilesOfTheWrongSize) {
  const struct {
    std::size_t size;
    MV_Status want;
  } cases[] = {{0, NDX_FILE_EMPTY}, {2048, NDX_FILE_SHORT}, {6000, NDX_FILE_RAGGED}};
  for (const auto& c : cases) {
    kaltest::WriteFile(path, std::string(c.size, '\0'));
    ZVX_NdxFile* h = reinterpret_cast<ZVX_NdxFile*>(&h);
    EXPECT_EQ(ZVX_NdxFileOpen(&h, 0, path, 4, 4), c.want) << c.size;
    EXPECT_EQ(h, nullptr);
  }
  ZVX_NdxFile* h = nullptr;
  EXPECT_EQ(ZVX_NdxFileOpen(&h, 0, dir / "missing.ndx", 4, 4), NDX_OPEN_FAILED);
  EXPECT_EQ(h, nullptr);
}

TEST_F(NdxFileTest, OtherMagicPrintsTheHeaderAndFails) {
  ASSERT_EQ(ZVX_NdxFileCreate(path), 0u);
  patch(path, 28, le32(0x12345678));
  patch(path, 24, le32(0xAB));
  ZVX_NdxFile* h = nullptr;
  testing::internal::CaptureStdout();
  EXPECT_EQ(ZVX_NdxFileOpen(&h, 0, path, 4, 4), NDX_BAD_MAGIC);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "zvxndxio: Magic: 12345678i\n\r"
            "zvxndxio: freendxbloc: abi\n\r"
            "zvxndxio: icbaddr: 800i\n\r");
  EXPECT_EQ(h, nullptr);
}

TEST_F(NdxFileTest, HandleWithoutCachesOpensButRefusesIndexes) {
  ASSERT_EQ(ZVX_NdxFileCreate(path), 0u);
  Closer c;
  ASSERT_EQ(ZVX_NdxFileOpen(&c.h, 0, path, 0, 0), 0u);
  std::uint16_t n = 9;
  EXPECT_EQ(ZVX_NdxCreate(c.h, 0, 4, 1, 1, 4, 1, 1, &n), NDX_CREATE_NO_CACHE);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(ZVX_NdxOpen(c.h, 1), NDX_OPEN_NO_CACHE);
  std::uint64_t size = 0;
  EXPECT_EQ(ZVX_NdxFileSize(c.h, &size), 0u);
  EXPECT_EQ(size, 4096u);
}

// ---- The buffer cache on its own ----

TEST(NdxCache, PinsEvictionAndReuse) {
  Cache* c = nullptr;
  EXPECT_EQ(cache_allocate(0, 16, &c), NDX_CACHE_ZERO);
  ASSERT_EQ(cache_allocate(2, 16, &c), 0u);
  std::uint8_t *a = nullptr, *b = nullptr, *x = nullptr;
  bool hit = true;
  ASSERT_EQ(cache_get(c, 100, &a, &hit), 0u);
  EXPECT_FALSE(hit);
  ASSERT_EQ(cache_get(c, 200, &b, &hit), 0u);
  EXPECT_FALSE(hit);
  EXPECT_EQ(cache_count_pinned(c), 2u);
  EXPECT_EQ(cache_get(c, 300, &x, &hit), NDX_CACHE_ALL_PINNED);

  // A hit pins again and makes the buffer the most recently used one.
  std::uint8_t* a2 = nullptr;
  ASSERT_EQ(cache_get(c, 100, &a2, &hit), 0u);
  EXPECT_TRUE(hit);
  EXPECT_EQ(a2, a);
  a[0] = 0x5A;
  ASSERT_EQ(cache_release(c, &a2), 0u);
  EXPECT_EQ(a2, a);  // still pinned once
  ASSERT_EQ(cache_release(c, &a2), 0u);
  EXPECT_EQ(a2, nullptr);
  ASSERT_EQ(cache_release(c, &b), 0u);
  EXPECT_EQ(cache_count_pinned(c), 0u);

  // 200 was used before 100's last hit, so 300 takes 200's buffer.
  std::uint8_t* y = nullptr;
  ASSERT_EQ(cache_get(c, 300, &y, &hit), 0u);
  EXPECT_FALSE(hit);
  EXPECT_NE(y, a);
  CacheDesc* d = nullptr;
  EXPECT_EQ(cache_lookup(c, 200, &d), NDX_CACHE_NOT_FOUND);
  ASSERT_EQ(cache_get(c, 100, &a2, &hit), 0u);
  EXPECT_TRUE(hit);
  EXPECT_EQ(a2[0], 0x5A);

  // Discard needs exactly one pin and frees the key.
  std::uint8_t* y2 = y;
  ASSERT_EQ(cache_get(c, 300, &y2, &hit), 0u);
  EXPECT_EQ(cache_discard(c, &y2), NDX_DISCARD_PINS);
  ASSERT_EQ(cache_release(c, &y2), 0u);
  y2 = y;
  ASSERT_EQ(cache_discard(c, &y2), 0u);
  EXPECT_EQ(y2, nullptr);
  EXPECT_EQ(cache_lookup(c, 300, &d), NDX_CACHE_NOT_FOUND);
  ASSERT_EQ(cache_get(c, 400, &x, &hit), 0u);  // from the free list, 100 stays
  EXPECT_EQ(x, y);

  // Errors on pointers and pin counts.
  std::uint8_t* none = x;
  ASSERT_EQ(cache_release(c, &none), 0u);
  none = x;
  EXPECT_EQ(cache_release(c, &none), NDX_CACHE_NOT_PINNED);
  std::uint8_t foreign[16];
  std::uint8_t* fp = foreign;
  EXPECT_EQ(cache_release(c, &fp), NDX_NOT_CACHE_BUFFER);
  std::uint8_t* mid = a + 1;
  EXPECT_EQ(cache_release(c, &mid), NDX_NOT_CACHE_BUFFER);
  for (int i = 1; i < 255; ++i) ASSERT_EQ(cache_get(c, 100, &a2, &hit), 0u);  // 255 pins
  EXPECT_EQ(cache_get(c, 100, &a2, &hit), NDX_PIN_OVERFLOW);

  ASSERT_EQ(cache_remove(&c), 0u);
  EXPECT_EQ(c, nullptr);
  EXPECT_EQ(cache_remove(&c), NDX_CACHE_ABSENT);
}

// ---- Blocks through a handle ----

class NdxBlockTest : public NdxFileTest {
 protected:
  void SetUp() override { ASSERT_EQ(ZVX_NdxFileCreate(path), 0u); }
  std::uint32_t hdr_free() {
    return pl::get_le32(reinterpret_cast<const std::uint8_t*>(kaltest::ReadFile(path).data()) + 24);
  }
};

TEST_F(NdxBlockTest, WriteThroughWritesAtOnce) {
  Closer c;
  ASSERT_EQ(ZVX_NdxFileOpen(&c.h, 0, path, 2, 1), 0u);
  std::uint8_t* b = nullptr;
  ASSERT_EQ(ndxb_get(c.h, 2048, &b), 0u);
  b[100] = 0x77;
  ASSERT_EQ(ndxb_mark_release(c.h, 2048, &b), 0u);
  EXPECT_EQ(kaltest::ReadFile(path)[2048 + 100], 0x77);

  // One buffer: a second block cannot be pinned while one is.
  ASSERT_EQ(ndxb_get(c.h, 0, &b), 0u);
  std::uint8_t* b2 = nullptr;
  EXPECT_EQ(ndxb_get(c.h, 2048, &b2), NDX_CACHE_ALL_PINNED);
  ASSERT_EQ(ndxb_release(c.h, &b), 0u);
  ASSERT_EQ(ndxb_get(c.h, 2048, &b2), 0u);
  EXPECT_EQ(b2[100], 0x77);
  ASSERT_EQ(ndxb_release(c.h, &b2), 0u);

  // Addresses outside the file or between blocks are refused.
  EXPECT_EQ(ndxb_get(c.h, 4096, &b), NDX_BAD_ADDRESS);
  EXPECT_EQ(ndxb_get(c.h, 100, &b), NDX_BAD_ADDRESS);
  EXPECT_EQ(cache_count_pinned(c.h->blockCache), 0u);
}

TEST_F(NdxBlockTest, WriteBackWritesVictimsAndEverythingAtClose) {
  std::uint32_t a1 = 0, a2 = 0, a3 = 0;
  {
    Closer c;
    ASSERT_EQ(ZVX_NdxFileOpen(&c.h, NDX_WRITE_BACK, path, 2, 2), 0u);
    ASSERT_EQ(ndxb_get_new_at_eof(c.h, &a1), 0u);
    ASSERT_EQ(ndxb_get_new_at_eof(c.h, &a2), 0u);
    ASSERT_EQ(ndxb_get_new_at_eof(c.h, &a3), 0u);
    EXPECT_EQ(a1, 4096u);
    EXPECT_EQ(a3, 8192u);
    for (std::uint32_t a : {a1, a2}) {
      std::uint8_t* b = nullptr;
      ASSERT_EQ(ndxb_get(c.h, a, &b), 0u);
      b[7] = static_cast<std::uint8_t>(a >> 11);
      ASSERT_EQ(ndxb_mark_release(c.h, a, &b), 0u);
    }
    // Nothing written yet.
    EXPECT_EQ(kaltest::ReadFile(path)[a1 + 7], 0);
    // Mark in write-back mode needs the cached buffer.
    std::uint8_t other[2048];
    EXPECT_EQ(ndxb_mark(c.h, a3, other), NDX_WB_NOT_CACHED);
    EXPECT_EQ(ndxb_mark(c.h, a1, other), NDX_WB_WRONG_BUFFER);

    // a3 evicts the least recently used a1, which is written first.
    std::uint8_t* b = nullptr;
    ASSERT_EQ(ndxb_get(c.h, a3, &b), 0u);
    ASSERT_EQ(ndxb_release(c.h, &b), 0u);
    EXPECT_EQ(kaltest::ReadFile(path)[a1 + 7], 2);
    EXPECT_EQ(kaltest::ReadFile(path)[a2 + 7], 0);
    // Closing writes a2, still held only in the cache.
  }
  EXPECT_EQ(kaltest::ReadFile(path)[a2 + 7], 3);
}

TEST_F(NdxBlockTest, FailedReadIsNotCached) {
  Closer c;
  ASSERT_EQ(ZVX_NdxFileOpen(&c.h, 0, path, 2, 2), 0u);
  std::uint32_t a = 0;
  ASSERT_EQ(ndxb_get_new_at_eof(c.h, &a), 0u);
  ASSERT_EQ(::truncate(path.c_str(), 4096), 0);
  std::uint8_t* b = nullptr;
  EXPECT_EQ(ndxb_get(c.h, a, &b), NDX_READ_SHORT);
  EXPECT_EQ(cache_count_pinned(c.h->blockCache), 0u);
  patch(path, a, std::string(2048, '\x11'));
  ASSERT_EQ(ndxb_get(c.h, a, &b), 0u);
  EXPECT_EQ(b[0], 0x11);
  ASSERT_EQ(ndxb_release(c.h, &b), 0u);
}

TEST_F(NdxBlockTest, FreedBlockIsAllocatedNextAndZeroed) {
  Closer c;
  ASSERT_EQ(ZVX_NdxFileOpen(&c.h, 0, path, 2, 4), 0u);
  std::uint32_t a = 0, b = 0;
  ASSERT_EQ(ndxb_alloc(c.h, &a), 0u);  // appended
  ASSERT_EQ(ndxb_alloc(c.h, &b), 0u);
  EXPECT_EQ(a, 4096u);
  EXPECT_EQ(b, 6144u);
  for (std::uint32_t addr : {a, b}) {
    std::uint8_t* p = nullptr;
    ASSERT_EQ(ndxb_get(c.h, addr, &p), 0u);
    std::memset(p, 0xEE, 2048);
    ASSERT_EQ(ndxb_free(c.h, addr, p), 0u);
    ASSERT_EQ(ndxb_mark_release(c.h, addr, &p), 0u);
  }
  // The chain is b -> a -> none, on disk.
  EXPECT_EQ(hdr_free(), b);
  std::string file = kaltest::ReadFile(path);
  EXPECT_EQ(file.substr(b, 4), le32(a));
  EXPECT_EQ(file.substr(a, 4), le32(0));

  std::uint32_t x = 0;
  ASSERT_EQ(ndxb_alloc(c.h, &x), 0u);
  EXPECT_EQ(x, b);
  EXPECT_EQ(hdr_free(), a);
  EXPECT_EQ(kaltest::ReadFile(path).substr(b, 2048), std::string(2048, '\0'));
  std::uint8_t* p = nullptr;
  ASSERT_EQ(ndxb_get(c.h, x, &p), 0u);
  EXPECT_EQ(p[5], 0);
  ASSERT_EQ(ndxb_release(c.h, &p), 0u);
  EXPECT_EQ(cache_count_pinned(c.h->blockCache), 0u);
}

// ---- Damaged files ----

// Index file with one index (K = 4, D = 4) holding a few hundred entries: a
// two-level tree whose root is the last block of the file.
void build_index(const std::string& path, int entries) {
  ASSERT_EQ(ZVX_NdxFileCreate(path), 0u);
  Closer c;
  ASSERT_EQ(ZVX_NdxFileOpen(&c.h, 0, path, 4, 8), 0u);
  std::uint16_t n = 0;
  ASSERT_EQ(ZVX_NdxCreate(c.h, 0, 4, 1, 1, 4, 1, 1, &n), 0u);
  for (int i = 0; i < entries; ++i) {
    const std::string k = le32(static_cast<std::uint32_t>(i) * 7919u), d = le32(static_cast<std::uint32_t>(i));
    ASSERT_EQ(ZVX_NdxAdd(c.h, k.data(), d.data()), 0u);
  }
}

// Runs every kind of operation; returns the statuses that were not 0.
std::vector<MV_Status> exercise(ZVX_NdxFile* h) {
  std::vector<MV_Status> bad;
  auto note = [&](MV_Status st) {
    if (st != 0) bad.push_back(st);
  };
  note(ZVX_NdxOpen(h, 1));
  std::uint8_t key[4] = {1, 2, 3, 4}, data[4] = {5, 6, 7, 8};
  std::uint32_t found = 0, end = 0, count = 0;
  note(ZVX_NdxGet(h, key, data, 4, &found, &end));
  note(ZVX_NdxFind(h, key, 4, data, 4, &found));
  note(ZVX_NdxFindFirstKey(h, key, 4, data, 4, &end));
  for (int i = 0; i < 1000 && end == 0; ++i) {
    MV_Status st = ZVX_NdxNextKey(h, key, 4, data, 4, &end);
    note(st);
    if (st != 0) break;
  }
  note(ZVX_NdxKeyCount(h, &count));
  for (std::uint32_t i = 0; i < 300; ++i) {
    const std::string k = le32(i * 7919u), d = le32(i);
    note(ZVX_NdxDelete(h, k.data(), d.data(), &found));
    note(ZVX_NdxAdd(h, k.data(), k.data()));
  }
  std::uint16_t n = 0;
  note(ZVX_NdxCreate(h, 0, 8, 1, 1, 0, 1, 1, &n));
  note(ZVX_NdxDestroy(h, 1));
  return bad;
}

// Where things are in the file built by build_index(path, 300): header 0,
// table 2048, the control block of index 1 at 2048 + 36, an inner root.
struct Layout {
  std::uint32_t root, leftLeaf, firstEntry;  // firstEntry: offset of the root's slot-0 entry
};

TEST_F(NdxFileTest, DamagedFilesGiveStatuses) {
  constexpr std::uint32_t cb = 2048 + 36;
  using Patch = void (*)(const std::string& path, const Layout& at);
  const struct {
    const char* what;
    Patch damage;
    MV_Status openStatus;  // 0: open succeeds, and some operation must give opStatus
    MV_Status opStatus;
  } cases[] = {
      {"icbaddr between blocks", [](auto& p, auto&) { patch(p, 20, le32(1000)); }, NDX_BAD_ADDRESS, 0},
      {"icbaddr 0", [](auto& p, auto&) { patch(p, 20, le32(0)); }, NDX_BAD_ADDRESS, 0},
      {"icbaddr past the end", [](auto& p, auto&) { patch(p, 20, le32(0x100000)); }, NDX_BAD_ADDRESS, 0},
      {"free chain loops",
       [](auto& p, auto&) {
         patch(p, 24, le32(4096));
         patch(p, 4096, le32(4096));
       },
       NDX_BAD_CHAIN, 0},
      {"free chain leaves the file", [](auto& p, auto&) { patch(p, 24, le32(0x7FFFF800)); }, NDX_BAD_ADDRESS, 0},
      {"free chain names the table", [](auto& p, auto&) { patch(p, 24, le32(2048)); }, NDX_BAD_ADDRESS, 0},
      {"slots in use above 55", [](auto& p, auto&) { patch(p, 2048 + 2016, le16(256)); }, 0, NDX_BAD_BLOCK},
      {"leaf capacity too large", [](auto& p, auto&) { patch(p, cb + 14, le16(255)); }, 0, NDX_BAD_BLOCK},
      {"root between blocks", [](auto& p, auto&) { patch(p, cb + 24, le32(4100)); }, 0, NDX_BAD_BLOCK},
      {"entry count too large", [](auto& p, auto& at) { patch(p, at.root + 22, le16(1000)); }, 0, NDX_BAD_BLOCK},
      {"slot offset outside the block", [](auto& p, auto& at) { patch(p, at.root + 24 + 2 * 3, le16(2042)); }, 0,
       NDX_BAD_BLOCK},
      {"child between blocks", [](auto& p, auto& at) { patch(p, at.root + at.firstEntry + 9, le32(4097)); }, 0,
       NDX_BAD_ADDRESS},
      {"leaf chain loops", [](auto& p, auto& at) { patch(p, at.leftLeaf + 8, le32(at.leftLeaf)); }, 0,
       NDX_BAD_CHAIN},
      {"inner node is its own child", [](auto& p, auto& at) { patch(p, at.root + 16, le32(at.root)); }, 0,
       NDX_BAD_BLOCK},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.what);
    build_index(path, 300);
    const std::string file = kaltest::ReadFile(path);
    const auto* f = reinterpret_cast<const std::uint8_t*>(file.data());
    Layout at{};
    at.root = pl::get_le32(f + cb + 24);
    ASSERT_EQ(f[at.root + 20], 1) << "the fixture needs an inner root";
    at.leftLeaf = pl::get_le32(f + at.root + 16);
    at.firstEntry = pl::get_le16(f + at.root + 24);
    t.damage(path, at);

    ZVX_NdxFile* h = nullptr;
    MV_Status st = ZVX_NdxFileOpen(&h, 0, path, 4, 8);
    EXPECT_EQ(st, t.openStatus);
    if (st != 0) {
      EXPECT_EQ(h, nullptr);
      continue;
    }
    std::vector<MV_Status> bad = exercise(h);
    EXPECT_NE(std::find(bad.begin(), bad.end(), t.opStatus), bad.end())
        << "first status " << (bad.empty() ? 0 : bad.front());
    EXPECT_EQ(cache_count_pinned(h->blockCache), 0u);
    EXPECT_EQ(cache_count_pinned(h->cbCache), 0u);
    ASSERT_EQ(ZVX_NdxFileClose(&h, 0), 0u);
  }
}

TEST_F(NdxFileTest, RandomDamageNeverEscapesTheBuffers) {
  // Random bytes of a valid file are overwritten; whatever the operations
  // then return, they must stay inside their buffers (run under the address
  // sanitizer) and give every pin back.
  build_index(path, 300);
  const std::string good = kaltest::ReadFile(path);
  std::mt19937 rng(4711);
  for (int round = 0; round < 300; ++round) {
    std::string bad = good;
    const int hits = 1 + static_cast<int>(rng() % 12);
    for (int i = 0; i < hits; ++i) {
      // Mostly the parts that steer: links, counts, slot offsets, control blocks.
      const std::uint32_t block = static_cast<std::uint32_t>(rng() % (bad.size() / 2048));
      const std::uint32_t off = rng() % 3 ? static_cast<std::uint32_t>(rng() % 64)
                                          : static_cast<std::uint32_t>(rng() % 2048);
      bad[block * 2048 + off] = static_cast<char>(rng() % 4 ? rng() : (rng() % 2 ? 0 : 0xFF));
    }
    kaltest::WriteFile(path, bad);
    ZVX_NdxFile* h = nullptr;
    testing::internal::CaptureStdout();
    const MV_Status st = ZVX_NdxFileOpen(&h, round % 2 ? std::uint32_t{NDX_WRITE_BACK} : 0, path, 4, 8);
    testing::internal::GetCapturedStdout();
    if (st != 0) continue;
    exercise(h);
    EXPECT_EQ(cache_count_pinned(h->blockCache), 0u) << round;
    EXPECT_EQ(cache_count_pinned(h->cbCache), 0u) << round;
    (void)ZVX_NdxFileClose(&h, 0);
  }
}

}  // namespace
