// Key-file index operations: node bytes, lookups and walks, index slots, and
// randomized runs against a reference model for each key comparison kind.
#include <algorithm>
#include <array>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../src/ndx_internal.h"
#include "base/zvx_ndx.h"
#include "kaltest/scratch.h"
#include "ndx_bytes.h"

namespace {

using Bytes = std::string;

using ndxtest::le16;
using ndxtest::le32;
using ndxtest::patch;

// A big-endian number padded to n bytes, so byte order is number order.
Bytes num(std::uint32_t v, std::size_t n = 4) {
  char be[4];
  pl::put_be32(be, v);
  Bytes b(n, '\0');
  const std::size_t k = n < 4 ? n : 4;
  b.replace(n - k, k, be + 4 - k, k);
  return b;
}

class NdxOps : public ::testing::Test {
 protected:
  kaltest::ScratchDir dir;
  std::string path = dir / "ops.ndx";
  ZVX_NdxFile* h = nullptr;

  void TearDown() override {
    if (h) {
      EXPECT_EQ(ndx::cache_count_pinned(h->blockCache), 0u);
      EXPECT_EQ(ndx::cache_count_pinned(h->cbCache), 0u);
      // (void): a clean-up status is not what these tests check.
      (void)ZVX_NdxFileClose(&h, 0);
    }
  }
  void open(std::uint32_t flags = 0, std::uint16_t blocks = 16) {
    ASSERT_EQ(ZVX_NdxFileOpen(&h, flags, path, 8, blocks), 0u);
  }
  void fresh(std::uint32_t flags = 0, std::uint16_t blocks = 16) {
    ASSERT_EQ(ZVX_NdxFileCreate(path), 0u);
    open(flags, blocks);
  }
  void reopen(std::uint32_t flags = 0, std::uint16_t blocks = 16) {
    std::uint16_t cur = h->curIndex;
    ASSERT_EQ(ZVX_NdxFileClose(&h, 0), 0u);
    open(flags, blocks);
    ASSERT_EQ(ZVX_NdxOpen(h, cur), 0u);
  }
  std::uint16_t create(std::uint16_t k, std::uint16_t d, std::uint8_t kcmp = 1, std::uint8_t dcmp = 1) {
    std::uint16_t n = 0;
    EXPECT_EQ(ZVX_NdxCreate(h, 0, k, kcmp, 1, d, dcmp, 1, &n), 0u);
    return n;
  }
  void add(const Bytes& k, const Bytes& d) { ASSERT_EQ(ZVX_NdxAdd(h, k.data(), d.data()), 0u); }
  std::uint32_t count() {
    std::uint32_t n = 99;
    EXPECT_EQ(ZVX_NdxKeyCount(h, &n), 0u);
    return n;
  }
  // Every (key, data) of a walk, as key + data strings.
  std::vector<Bytes> walk(std::size_t k, std::size_t d) {
    std::vector<Bytes> out;
    Bytes key(k, '\0'), data(d, '\0');
    std::uint32_t end = 0;
    EXPECT_EQ(ZVX_NdxFindFirstKey(h, key.data(), static_cast<std::uint32_t>(k), data.data(),
                                  static_cast<std::uint32_t>(d), &end),
              0u);
    while (!end && out.size() < 100000) {
      out.push_back(key + data);
      EXPECT_EQ(ZVX_NdxNextKey(h, key.data(), static_cast<std::uint32_t>(k), data.data(),
                               static_cast<std::uint32_t>(d), &end),
                0u);
    }
    return out;
  }
  Bytes file() { return kaltest::ReadFile(path); }
};

TEST_F(NdxOps, NewIndexBytes) {
  fresh();
  EXPECT_EQ(create(4, 4), 1);
  const Bytes f = file();
  ASSERT_EQ(f.size(), 6144u);
  EXPECT_EQ(f.substr(2048 + 2016, 2), le16(1));  // slots in use
  // Control block of index 1: L = 9, capacities 184 and 134, threshold 39.
  Bytes cb;
  cb += le32(0) + le16(1) + le16(9) + le16(4) + le16(4) + le16(8);
  cb += le16(184) + le16(134) + le16(39);
  cb += std::string("\x01\x01\x01\x01", 4);
  cb += le32(4096) + le32(4096) + le32(4096);
  EXPECT_EQ(f.substr(2048 + 36, 36), cb);
  // Root leaf: 184 slots from offset 24, positions from 392 in steps of 9;
  // the low sentinel in position 0, the high one in position 1.
  Bytes root(2048, '\0');
  root.replace(22, 2, le16(2));
  for (int i = 0; i < 184; ++i) root.replace(24 + 2 * i, 2, le16(static_cast<std::uint16_t>(392 + 9 * i)));
  root.replace(401, 9, std::string(9, '\xFF'));
  EXPECT_EQ(f.substr(4096, 2048), root);
}

TEST_F(NdxOps, RootAfterFirstSplit) {
  // K = 70, D = 60: a leaf holds 15 entries and an inner node 14.
  fresh();
  ASSERT_EQ(create(70, 60), 1);
  auto key = [](int i) {
    Bytes k(70, '\0');
    k[0] = static_cast<char>(i);
    k[1] = 'K';
    return k;
  };
  auto data = [](int i) {
    Bytes d(60, '\0');
    d[0] = '\xAA';
    d[1] = static_cast<char>(i);
    return d;
  };
  for (int i = 1; i <= 13; ++i) add(key(i), data(i));
  EXPECT_EQ(file().size(), 6144u);  // still one leaf, now full
  add(key(14), data(14));           // the 16th entry splits it
  const Bytes f = file();
  ASSERT_EQ(f.size(), 10240u);  // new leaf at 6144, new root at 8192

  // The root: chain link to the split leaf (the chain's previous head),
  // leftmost child the old root, one separator (the 8th of the 15 entries
  // that were in the full leaf, i.e. stored entry 7) followed by the new leaf.
  Bytes root(2048, '\0');
  root.replace(0, 4, le32(6144));  // next in the index's block chain
  root.replace(16, 4, le32(4096));
  root[20] = 1;
  root.replace(22, 2, le16(1));
  for (int i = 0; i < 14; ++i) root.replace(24 + 2 * i, 2, le16(static_cast<std::uint16_t>(52 + 135 * i)));
  root[52] = 1;
  root.replace(53, 70, key(7));
  root.replace(123, 60, data(7));
  root.replace(183, 4, le32(6144));
  EXPECT_EQ(f.substr(8192, 2048), root);

  // Control block: root 8192, chain 8192 -> 6144 -> 4096.
  EXPECT_EQ(f.substr(2048 + 36 + 24, 12), le32(8192) + le32(8192) + le32(4096));
  EXPECT_EQ(f.substr(6144, 16), le32(4096) + le32(8192) + le32(0) + le32(4096));
  EXPECT_EQ(f.substr(4096, 16), le32(0) + le32(6144) + le32(6144) + le32(0));
  EXPECT_EQ(f.substr(4096 + 22, 2), le16(7));
  EXPECT_EQ(f.substr(6144 + 22, 2), le16(9));  // 8 moved + the new one

  std::vector<Bytes> want;
  for (int i = 1; i <= 14; ++i) want.push_back(key(i) + data(i));
  EXPECT_EQ(walk(70, 60), want);
}

TEST_F(NdxOps, MergeAndRootCollapse) {
  // K = 70, D = 60: leaves of 15, merge threshold 3. After the first split
  // the left leaf (4096) holds the low sentinel and 10..60, the right one
  // (6144) 70..140 and the high sentinel; the root is 8192.
  fresh();
  create(70, 60);
  auto key = [](std::uint32_t v) { return num(v, 70); };
  const Bytes data(60, 'd');
  for (std::uint32_t v = 10; v <= 140; v += 10) add(key(v), data);
  for (std::uint32_t v = 61; v <= 67; ++v) add(key(v), data);  // left leaf: 14
  std::uint32_t found = 0;
  for (std::uint32_t v = 70; v <= 140; v += 10) {
    ASSERT_EQ(ZVX_NdxDelete(h, key(v).data(), data.data(), &found), 0u);
    ASSERT_EQ(found, 1u);
  }
  // The right leaf holds only the high sentinel, but 14 + 1 entries do not
  // fit below the capacity of 15: nothing is merged.
  Bytes f = file();
  EXPECT_EQ(f.substr(8192 + 22, 2), le16(1));
  EXPECT_EQ(f.substr(4096 + 22, 2), le16(14));
  EXPECT_EQ(f.substr(6144 + 22, 2), le16(1));

  ASSERT_EQ(ZVX_NdxDelete(h, key(67).data(), data.data(), &found), 0u);
  add(key(150), data);
  ASSERT_EQ(ZVX_NdxDelete(h, key(150).data(), data.data(), &found), 0u);
  // 13 + 1 fit: the right leaf merges into the left one, the root is left
  // without separators and hands over to the leaf. Both freed blocks are on
  // the free chain, the root last: 8192 -> 6144.
  f = file();
  EXPECT_EQ(f.substr(24, 4), le32(8192));
  EXPECT_EQ(f.substr(8192, 4), le32(6144));
  EXPECT_EQ(f.substr(6144, 4), le32(0));
  EXPECT_EQ(f.substr(2048 + 36 + 24, 12), le32(4096) + le32(4096) + le32(4096));
  EXPECT_EQ(f.substr(4096, 16), std::string(16, '\0'));  // no chain or neighbour links
  EXPECT_EQ(f.substr(4096 + 20, 4), std::string("\0\0", 2) + le16(14));
  EXPECT_EQ(count(), 12u);

  // The freed blocks come back in the same order.
  for (std::uint32_t v = 200; v < 206; ++v) add(key(v), data);
  EXPECT_EQ(file().size(), 10240u);
  EXPECT_EQ(file().substr(2048 + 36 + 24, 4), le32(6144));  // root; 8192 became the new leaf
}

TEST_F(NdxOps, RightNeighbourMergesIntoLeftmostChild) {
  // Same two leaves as above (7 and 9 entries); the leftmost one falls below
  // the threshold and has no left neighbour, so its right neighbour moves in.
  fresh();
  create(70, 60);
  auto key = [](std::uint32_t v) { return num(v, 70); };
  const Bytes data(60, 'd');
  for (std::uint32_t v = 10; v <= 140; v += 10) add(key(v), data);
  std::uint32_t found = 0;
  for (std::uint32_t v = 10; v <= 40; v += 10) ASSERT_EQ(ZVX_NdxDelete(h, key(v).data(), data.data(), &found), 0u);
  EXPECT_EQ(file().substr(2048 + 36 + 24, 4), le32(8192));  // 3 left: no merge yet
  ASSERT_EQ(ZVX_NdxDelete(h, key(50).data(), data.data(), &found), 0u);
  const Bytes f = file();
  EXPECT_EQ(f.substr(2048 + 36 + 24, 12), le32(4096) + le32(4096) + le32(4096));
  EXPECT_EQ(f.substr(4096 + 22, 2), le16(11));
  EXPECT_EQ(f.substr(24, 4), le32(8192));
  std::vector<Bytes> want;
  for (std::uint32_t v = 60; v <= 140; v += 10) want.push_back(key(v) + data);
  EXPECT_EQ(walk(70, 60), want);
}

TEST_F(NdxOps, LookupsAndWalks) {
  fresh();
  create(4, 4);
  Bytes key(4, '\0'), data(4, '\0');
  std::uint32_t found = 9, end = 9;

  // Only the sentinels.
  ASSERT_EQ(ZVX_NdxFindFirstKey(h, key.data(), 4, data.data(), 4, &end), 0u);
  EXPECT_EQ(end, 1u);
  EXPECT_EQ(key + data, std::string(8, '\xFF'));
  EXPECT_EQ(count(), 0u);

  add(num(20), num(2));
  add(num(20), num(1));
  add(num(20), num(1));  // identical: stored once
  add(num(30), num(5));
  EXPECT_EQ(count(), 3u);
  EXPECT_EQ(walk(4, 4), (std::vector<Bytes>{num(20) + num(1), num(20) + num(2), num(30) + num(5)}));

  // Get: the smallest data of a key, and NextKey goes on from there.
  ASSERT_EQ(ZVX_NdxGet(h, num(20).data(), data.data(), 4, &found, &end), 0u);
  EXPECT_EQ(found, 1u);
  EXPECT_EQ(end, 0u);
  EXPECT_EQ(data, num(1));
  ASSERT_EQ(ZVX_NdxNextKey(h, key.data(), 4, data.data(), 4, &end), 0u);
  EXPECT_EQ(key + data, num(20) + num(2));
  // Absent keys: the next greater entry's data, or end.
  ASSERT_EQ(ZVX_NdxGet(h, num(25).data(), data.data(), 4, &found, &end), 0u);
  EXPECT_EQ(found, 0u);
  EXPECT_EQ(end, 0u);
  EXPECT_EQ(data, num(5));
  ASSERT_EQ(ZVX_NdxGet(h, num(31).data(), data.data(), 4, &found, &end), 0u);
  EXPECT_EQ(found, 0u);
  EXPECT_EQ(end, 1u);

  // Find: an absent pair gives the next greater pair; a present one leaves the buffers.
  key = num(20);
  data = num(3);
  ASSERT_EQ(ZVX_NdxFind(h, key.data(), 4, data.data(), 4, &found), 0u);
  EXPECT_EQ(found, 0u);
  EXPECT_EQ(key + data, num(30) + num(5));
  ASSERT_EQ(ZVX_NdxFind(h, key.data(), 4, data.data(), 4, &found), 0u);
  EXPECT_EQ(found, 1u);
  EXPECT_EQ(key + data, num(30) + num(5));

  // After the end, NextKey keeps reporting it, even once a greater entry is added.
  std::uint32_t e = 0;
  ASSERT_EQ(ZVX_NdxNextKey(h, key.data(), 4, data.data(), 4, &e), 0u);
  EXPECT_EQ(e, 1u);
  ASSERT_EQ(ZVX_NdxNextKey(h, key.data(), 4, data.data(), 4, &e), 0u);
  EXPECT_EQ(e, 1u);
  add(num(40), num(0));
  ASSERT_EQ(ZVX_NdxNextKey(h, key.data(), 4, data.data(), 4, &e), 0u);
  EXPECT_EQ(e, 1u);

  // Deleting an absent entry succeeds with found 0.
  ASSERT_EQ(ZVX_NdxDelete(h, num(20).data(), num(9).data(), &found), 0u);
  EXPECT_EQ(found, 0u);
  ASSERT_EQ(ZVX_NdxDelete(h, num(20).data(), num(2).data(), &found), 0u);
  EXPECT_EQ(found, 1u);
  EXPECT_EQ(count(), 3u);

  // Buffers too small are refused before anything is done.
  const struct {
    MV_Status got, want;
  } sizes[] = {
      {ZVX_NdxFind(h, key.data(), 3, data.data(), 4, &found), NDX_FIND_KEYBUF},
      {ZVX_NdxFind(h, key.data(), 4, data.data(), 3, &found), NDX_FIND_DATABUF},
      {ZVX_NdxGet(h, key.data(), data.data(), 3, &found, &end), NDX_FIND_DATABUF},
      {ZVX_NdxFindFirstKey(h, key.data(), 3, nullptr, 0, &end), NDX_FIND_KEYBUF},
      {ZVX_NdxFindFirstKey(h, nullptr, 0, data.data(), 3, &end), NDX_FIND_DATABUF},
      {ZVX_NdxNextKey(h, key.data(), 3, nullptr, 0, &end), NDX_NEXT_KEYBUF},
      {ZVX_NdxNextKey(h, nullptr, 0, data.data(), 3, &end), NDX_NEXT_DATABUF},
  };
  for (const auto& s : sizes) EXPECT_EQ(s.got, s.want);
}

TEST_F(NdxOps, CreateChecksItsArguments) {
  fresh();
  const struct {
    std::uint16_t k, d;
    std::uint8_t kt, dt;
    MV_Status want;
  } cases[] = {
      {71, 4, 1, 1, NDX_KEYLEN_LONG},
      {4, 61, 1, 1, NDX_DATALEN_LONG},
      {0, 4, 1, 1, NDX_KEYLEN_ZERO},
      {4, 4, 3, 1, NDX_KEYTYPE},
      {4, 4, 1, 0, NDX_DATATYPE},
      {4, 4, 2, 2, NDX_BOTH_TYPES_2},
      {70, 60, 2, 1, 0},
      {1, 0, 1, 2, 0},
  };
  for (const auto& c : cases) {
    std::uint16_t n = 77;
    EXPECT_EQ(ZVX_NdxCreate(h, 0, c.k, 1, c.kt, c.d, 1, c.dt, &n), c.want) << c.k << "/" << c.d;
    EXPECT_EQ(n == 0, c.want != 0);
  }
}

TEST_F(NdxOps, FiftyFiveIndexesPerFile) {
  fresh();
  for (int i = 1; i <= 55; ++i) {
    ASSERT_EQ(create(4, 0), i);
    add(num(static_cast<std::uint32_t>(i)), "");
  }
  const std::uint64_t size = file().size();
  std::uint16_t n = 77;
  EXPECT_EQ(ZVX_NdxCreate(h, 0, 4, 1, 1, 0, 1, 1, &n), NDX_ALL_SLOTS_USED);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(file().size(), size);  // no block was taken for the refused index

  // Each index holds its own entry.
  for (std::uint16_t i : {1, 30, 55}) {
    ASSERT_EQ(ZVX_NdxOpen(h, i), 0u);
    EXPECT_EQ(walk(4, 0), std::vector<Bytes>{num(i)});
  }
  ASSERT_EQ(ZVX_NdxDestroy(h, 3), 0u);
  EXPECT_EQ(h->curIndex, 3);
  EXPECT_EQ(create(8, 8), 3);
  EXPECT_EQ(count(), 0u);
  EXPECT_EQ(file().size(), size);  // the destroyed index's root was reused
}

TEST_F(NdxOps, NoIndexOrFreeSlotLeavesTheFileAlone) {
  fresh();
  create(4, 4);
  add(num(1), num(1));
  create(4, 4);
  ASSERT_EQ(ZVX_NdxDestroy(h, 2), 0u);
  const Bytes before = file();

  Bytes k = num(1), d = num(1);
  std::uint32_t flag = 0;
  for (std::uint16_t index : {0, 2}) {
    SCOPED_TRACE(index);
    if (index == 0) ZVX_NdxClearCurrent(h);
    else ASSERT_EQ(ZVX_NdxOpen(h, index), 0u);
    EXPECT_EQ(ZVX_NdxAdd(h, k.data(), d.data()), NDX_NO_INDEX);
    EXPECT_EQ(ZVX_NdxGet(h, k.data(), d.data(), 4, &flag, &flag), NDX_NO_INDEX);
    EXPECT_EQ(ZVX_NdxFind(h, k.data(), 4, d.data(), 4, &flag), NDX_NO_INDEX);
    EXPECT_EQ(ZVX_NdxFindFirstKey(h, k.data(), 4, d.data(), 4, &flag), NDX_NO_INDEX);
    EXPECT_EQ(ZVX_NdxNextKey(h, k.data(), 4, d.data(), 4, &flag), NDX_NO_INDEX);
    EXPECT_EQ(ZVX_NdxKeyCount(h, &flag), NDX_NO_INDEX);
    EXPECT_EQ(ZVX_NdxDelete(h, k.data(), d.data(), &flag), index == 0 ? NDX_NO_INDEX : NDX_DELETE_NO_ROOT);
    EXPECT_EQ(ZVX_NdxDestroy(h, index), NDX_NO_INDEX);
  }
  ASSERT_EQ(ZVX_NdxOpen(h, 56), 0u);  // nothing is checked on select
  EXPECT_EQ(ZVX_NdxKeyCount(h, &flag), NDX_CB_BEYOND);
  EXPECT_EQ(ZVX_NdxDestroy(h, 3), NDX_CB_BEYOND);
  EXPECT_EQ(file(), before);

  ASSERT_EQ(ZVX_NdxOpen(h, 1), 0u);
  EXPECT_EQ(walk(4, 4), std::vector<Bytes>{num(1) + num(1)});
}

TEST_F(NdxOps, WalksEndAtTheLargestPossibleEntry) {
  fresh();
  create(2, 1);
  const Bytes top(3, '\xFF');
  add(top.substr(0, 2), top.substr(2));
  add(num(7, 2), "\x01");
  EXPECT_EQ(walk(2, 1), (std::vector<Bytes>{num(7, 2) + "\x01", top}));
}

TEST_F(NdxOps, WalksOfStringKeysVisitEachEntryOnce) {
  // Under the string kinds an entry's byte successor can compare equal to it,
  // or even below it: "ab\0\0" + FF is followed by "ab\0\1" + 00, which is the
  // same string with smaller data.
  for (std::uint8_t kind : {2, 3}) {
    SCOPED_TRACE(kind);
    fresh();
    create(4, 1, kind, 1);
    const std::vector<Bytes> entries = {Bytes("ab\0\0", 4) + "\xFF", Bytes("ab\0\0", 4) + "\x10",
                                        Bytes("ac\0\xFF", 4) + "\xFF", Bytes("b\0\xFF\xFF", 4) + "\xFF"};
    for (const Bytes& e : entries) add(e.substr(0, 4), e.substr(4));
    std::vector<Bytes> want = entries;
    std::swap(want[0], want[1]);
    EXPECT_EQ(walk(4, 1), want);
    if (kind == 3) {
      std::uint32_t found = 0;
      ASSERT_EQ(ZVX_NdxDelete(h, "AB\0x", "\x10", &found), 0u);
      EXPECT_EQ(found, 1u);  // same string, ignoring case and what follows the zero
    }
    ASSERT_EQ(ZVX_NdxFileClose(&h, 0), 0u);
  }
}

TEST_F(NdxOps, UncomparedDataIsReturnedAsStored) {
  // Data kind 0 is never compared: one entry per key, and Get must return the
  // data that is stored, not the zero data it searched with.
  fresh();
  create(4, 4, 1, 0);
  add(num(5), num(1234));
  add(num(5), num(99));  // equal under this order: not stored
  Bytes data(4, '\0');
  std::uint32_t found = 0, end = 0;
  ASSERT_EQ(ZVX_NdxGet(h, num(5).data(), data.data(), 4, &found, &end), 0u);
  EXPECT_EQ(found, 1u);
  EXPECT_EQ(data, num(1234));
  EXPECT_EQ(walk(4, 4), std::vector<Bytes>{num(5) + num(1234)});
}

TEST_F(NdxOps, LookupsSkipLeavesEmptiedByDeletes) {
  // A leaf emptied by deletes stays when its neighbours are too full to merge
  // with. Two such leaves side by side (at the border of two parents) are made
  // here directly: their counts are set to 0, with their old entries still in
  // the block.
  fresh();
  create(60, 60);  // leaf capacity 16
  for (std::uint32_t i = 0; i < 400; ++i) add(num(i * 10, 60), Bytes(60, 'd'));
  ASSERT_EQ(ZVX_NdxFileClose(&h, 0), 0u);

  // Find the leaf chain from the leftmost leaf.
  Bytes f = file();
  auto u32 = [&](std::uint32_t off) {
    return pl::get_le32(reinterpret_cast<const std::uint8_t*>(f.data()) + off);
  };
  std::uint32_t a = u32(2048 + 36 + 24);
  while (f[a + 20] == 1) a = u32(a + 16);
  std::vector<std::uint32_t> leaves;
  for (; a != 0; a = u32(a + 8)) leaves.push_back(a);
  ASSERT_GT(leaves.size(), 10u);
  const std::uint32_t b1 = leaves[4], b2 = leaves[5], after = leaves[6];
  auto first_key = [&](std::uint32_t leaf) {
    return f.substr(leaf + pl::get_le16(reinterpret_cast<const std::uint8_t*>(f.data()) + leaf + 24) + 1, 60);
  };
  const Bytes inB1 = first_key(b1), want = first_key(after);
  patch(path, b1 + 22, le16(0));
  patch(path, b2 + 22, le16(0));

  open();
  ASSERT_EQ(ZVX_NdxOpen(h, 1), 0u);
  Bytes key = inB1, data(60, '\0');
  std::uint32_t found = 9;
  ASSERT_EQ(ZVX_NdxFind(h, key.data(), 60, data.data(), 60, &found), 0u);
  EXPECT_EQ(found, 0u);
  EXPECT_EQ(key, want);
}

TEST_F(NdxOps, WriteBackIndexSurvivesClose) {
  fresh(NDX_WRITE_BACK, 6);
  create(8, 8);
  for (std::uint32_t i = 0; i < 3000; ++i) add(num(i * 7 % 3001, 8), num(i, 8));
  reopen(0, 16);
  EXPECT_EQ(count(), 3000u);
  const std::vector<Bytes> all = walk(8, 8);
  ASSERT_EQ(all.size(), 3000u);
  EXPECT_TRUE(std::is_sorted(all.begin(), all.end()));
}

// A split pins the whole path, the new node and its neighbour: a cache of a
// few buffers used to run out half-way through one and leave a leaf changed
// in memory without its new neighbour, so later adds met a damaged tree.
TEST_F(NdxOps, ATinyCacheStillHoldsADeepTree) {
  for (const std::uint32_t flags : {0u, std::uint32_t{NDX_WRITE_BACK}}) {
    SCOPED_TRACE(flags);
    if (h) {
      ASSERT_EQ(ZVX_NdxFileClose(&h, 0), 0u);
    }
    fresh(flags, 2);
    create(60, 60);  // leaves of 16, inner nodes of 15
    for (std::uint32_t i = 0; i < 4000; ++i) add(num(i * 7919 % 4001, 60), num(i, 60));
    EXPECT_EQ(count(), 4000u);
    const std::vector<Bytes> all = walk(60, 60);
    ASSERT_EQ(all.size(), 4000u);
    EXPECT_TRUE(std::is_sorted(all.begin(), all.end()));
  }
}

TEST_F(NdxOps, CopyHandleCarriesCursors) {
  fresh();
  create(4, 0);
  for (std::uint32_t i = 1; i <= 3; ++i) add(num(i), "");
  Bytes key(4, '\0');
  std::uint32_t end = 0;
  ASSERT_EQ(ZVX_NdxFindFirstKey(h, key.data(), 4, nullptr, 0, &end), 0u);

  ZVX_NdxFile* other = nullptr;
  ASSERT_EQ(ZVX_NdxFileOpen(&other, 0, path, 4, 4), 0u);
  ZVX_NdxCopyHandle(h, other);
  ASSERT_EQ(ZVX_NdxNextKey(other, key.data(), 4, nullptr, 0, &end), 0u);
  EXPECT_EQ(key, num(2));
  ASSERT_EQ(ZVX_NdxFileClose(&other, 0), 0u);
}

// ---- Randomized runs against a model ----

struct ModelOrder {
  std::uint8_t keyCmp;
  std::size_t k;
  static int part(std::uint8_t kind, const unsigned char* a, const unsigned char* b, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
      unsigned char x = a[i], y = b[i];
      if (kind == 3) {
        x = static_cast<unsigned char>(std::tolower(x));
        y = static_cast<unsigned char>(std::tolower(y));
      }
      if (kind != 1 && kind != 2 && kind != 3) return 0;
      if (x != y) return x < y ? -1 : 1;
      if (kind != 1 && a[i] == 0) return 0;
    }
    return 0;
  }
  bool operator()(const Bytes& a, const Bytes& b) const {
    auto pa = reinterpret_cast<const unsigned char*>(a.data());
    auto pb = reinterpret_cast<const unsigned char*>(b.data());
    if (int c = part(keyCmp, pa, pb, k)) return c < 0;
    return part(1, pa + k, pb + k, a.size() - k) < 0;
  }
};

class NdxModel : public NdxOps, public ::testing::WithParamInterface<std::uint8_t> {};

TEST_P(NdxModel, RandomOperationsMatchASortedSet) {
  const std::uint8_t kind = GetParam();
  constexpr std::size_t K = 60, D = 60;  // leaves of 16, inner nodes of 15: deep trees
  std::mt19937 rng(20240611u + kind);
  const std::uint32_t flags = kind % 2 == 0 ? std::uint32_t{NDX_WRITE_BACK} : 0;
  fresh(flags, 10);
  ASSERT_EQ(create(K, D, kind, 1), 1);
  const ModelOrder order{kind, K};
  std::set<Bytes, ModelOrder> model(order);

  // Keys from a small alphabet with mixed case and zeros, so that the string
  // kinds see equal strings with different bytes behind the zero.
  auto random_entry = [&] {
    Bytes e(K + D, '\0');
    const char alphabet[] = {'a', 'B', 'b', 'A', '\0', 'z'};
    for (std::size_t i = 0; i < 3; ++i) e[i] = alphabet[rng() % 6];
    e[3] = static_cast<char>(rng() % 4);
    e[K - 1] = static_cast<char>(rng() % 2);
    e[K] = static_cast<char>(rng() % 3);
    e[K + D - 1] = static_cast<char>(rng() % 256);
    return e;
  };
  auto model_next = [&](const Bytes& probe, bool strict) {
    return strict ? model.upper_bound(probe) : model.lower_bound(probe);
  };

  bool walking = false;
  Bytes last;  // last entry returned by the walk
  for (int op = 0; op < 6000; ++op) {
    if (op == 3000) {
      reopen(flags, 10);
      walking = false;  // cursors live only in the handle
    }
    // Mostly adds first, then mostly deletes, so that nodes everywhere in the
    // tree fall below the merge threshold.
    const unsigned addShare = op < 2500 ? 45 : 15;
    unsigned r = rng() % 100;
    if (r < 45 && r >= addShare) r = 45 + r % 30;  // a delete instead
    Bytes e = random_entry();
    if (r < 45) {
      ASSERT_EQ(ZVX_NdxAdd(h, e.data(), e.data() + K), 0u);
      model.insert(e);
    } else if (r < 75) {
      if (!model.empty() && rng() % 2) {
        auto it = model.begin();
        std::advance(it, rng() % model.size());
        e = *it;
      }
      std::uint32_t found = 9;
      ASSERT_EQ(ZVX_NdxDelete(h, e.data(), e.data() + K, &found), 0u);
      ASSERT_EQ(found, model.erase(e)) << op;
    } else if (r < 85) {
      Bytes key = e.substr(0, K), data = e.substr(K);
      std::uint32_t found = 9;
      ASSERT_EQ(ZVX_NdxFind(h, key.data(), K, data.data(), D, &found), 0u);
      auto it = model.lower_bound(e);
      const bool eq = it != model.end() && !order(e, *it);
      ASSERT_EQ(found, eq ? 1u : 0u) << op;
      if (!eq) {
        ASSERT_EQ(key + data, it == model.end() ? Bytes(K + D, '\xFF') : *it) << op;
      }
      walking = true;
      last = eq ? e : (it == model.end() ? Bytes() : *it);
      if (it == model.end()) walking = false;
    } else if (r < 90) {
      Bytes data(D, '\0');
      std::uint32_t found = 9, end = 9;
      ASSERT_EQ(ZVX_NdxGet(h, e.data(), data.data(), D, &found, &end), 0u);
      Bytes probe = e.substr(0, K) + Bytes(D, '\0');
      auto it = model.lower_bound(probe);
      const bool hit = it != model.end() && (!order(probe, *it) || it->compare(0, K, e, 0, K) == 0);
      ASSERT_EQ(found, hit ? 1u : 0u) << op;
      ASSERT_EQ(end, !hit && it == model.end() ? 1u : 0u) << op;
      if (it != model.end()) {
        ASSERT_EQ(data, it->substr(K)) << op;
      }
      walking = it != model.end();
      if (walking) last = *it;
    } else if (r < 98) {
      Bytes key(K, '\0'), data(D, '\0');
      std::uint32_t end = 9;
      if (!walking) {
        ASSERT_EQ(ZVX_NdxFindFirstKey(h, key.data(), K, data.data(), D, &end), 0u);
        ASSERT_EQ(end, model.empty() ? 1u : 0u);
        if (!model.empty()) {
          ASSERT_EQ(key + data, *model.begin());
        }
        walking = !model.empty();
        if (walking) last = key + data;
      } else {
        // The walk goes on behind the last entry, whatever changed since.
        ASSERT_EQ(ZVX_NdxNextKey(h, key.data(), K, data.data(), D, &end), 0u);
        auto it = model_next(last, true);
        ASSERT_EQ(end, it == model.end() ? 1u : 0u) << op;
        if (it != model.end()) {
          ASSERT_EQ(key + data, *it) << op;
        }
        walking = it != model.end();
        if (walking) last = *it;
      }
    } else {
      ASSERT_EQ(count(), model.size());
    }
  }

  // A full walk, then delete everything: the tree collapses to one leaf
  // holding the sentinels, and the freed blocks are used again (a third of
  // the entries, added in order, fit into the blocks of the whole tree).
  std::vector<Bytes> all = walk(K, D);
  ASSERT_EQ(all, std::vector<Bytes>(model.begin(), model.end()));
  const std::size_t size = file().size();
  for (const Bytes& e : all) {
    std::uint32_t found = 0;
    ASSERT_EQ(ZVX_NdxDelete(h, e.data(), e.data() + K, &found), 0u);
    ASSERT_EQ(found, 1u);
  }
  EXPECT_EQ(count(), 0u);
  const std::uint8_t* cb = nullptr;
  ASSERT_EQ(ndx::ndxc_pin(h), 0u);
  cb = h->curCb;
  const std::uint32_t root = pl::get_le32(cb + ndx::kCbRoot);
  EXPECT_EQ(pl::get_le32(cb + ndx::kCbFirst), root);
  EXPECT_EQ(pl::get_le32(cb + ndx::kCbLast), root);
  ASSERT_EQ(ndx::ndxc_unpin(h), 0u);
  all.resize(all.size() / 3);
  for (const Bytes& e : all) ASSERT_EQ(ZVX_NdxAdd(h, e.data(), e.data() + K), 0u);
  EXPECT_EQ(file().size(), size);
  EXPECT_EQ(walk(K, D), all);
}

INSTANTIATE_TEST_SUITE_P(KeyKinds, NdxModel, ::testing::Values(1, 2, 3, 0), [](const auto& info) {
  switch (info.param) {
    case NDX_CMP_BYTES: return std::string("Bytes");
    case NDX_CMP_STRING: return std::string("String");
    case NDX_CMP_STRING_NOCASE: return std::string("StringNoCase");
    default: return std::string("NotCompared");
  }
});

}  // namespace
