/*
 * Sends sized items through a connected pair of exchange descriptors and moves a whole list over
 * such a pair by means of callbacks. One thread fills the sending end and only then reads the
 * receiving end, so reads must follow the order and the sizes of the writes. In the list tests an
 * element travels as two items, first its id and then its data, and an id of 0 closes the
 * sequence. The callbacks also record their calls, which lets the tests check when a list opens,
 * transfers and closes.
 */
#include "protocol/zvx_exchange.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/mv_list.h"
#include "protocol/trn.h"

namespace {

struct Exchange {
  TrnDesc* out = nullptr;
  TrnDesc* in = nullptr;
  // EXPECT rather than ASSERT, because a fatal assertion returns from its function with a value,
  // which a constructor cannot do.
  Exchange() { EXPECT_EQ(TrnDescExchangePair(&out, &in), 0u); }
  ~Exchange() {
    // (void): a clean-up status is not what these tests check.
    (void)TrnDescDestroy(&out);
    (void)TrnDescDestroy(&in);
  }
  // One item as the reader takes it: one read of the agreed size.
  std::string Item(std::uint32_t size) {
    // Cleared first, so bytes the item does not bring stay 0: "short" read with size 256 gives 5
    // letters and 251 zeros.
    std::string buf(size, '\0');
    EXPECT_EQ(ZVX_ExchangeIN(in, buf.data(), size, 5, 0), 0u);
    return buf;
  }
};

// All seven items are written before the first is read, so any item that merged with its neighbour
// or vanished would shift those after it.
TEST(Exchange, ItemsKeepTheirBoundaries) {
  Exchange x;
  const std::uint32_t word = 0x01020304;
  ASSERT_EQ(ZVX_ExchangeOUT(x.out, &word, 4, 5, 0), 0u);
  ASSERT_EQ(ZVX_ExchangeOUT(x.out, nullptr, 40, 5, 0), 0u);
  ASSERT_EQ(ZVX_ExchangeStringOUT(x.out, std::string(300, 's').c_str(), 256, 5, 0), 0u);
  ASSERT_EQ(ZVX_ExchangeStringOUT(x.out, "short", 256, 5, 0), 0u);
  ASSERT_EQ(ZVX_ExchangeStringOUT(x.out, "", 256, 5, 0), 0u);
  ASSERT_EQ(ZVX_ExchangeStringOUT(x.out, nullptr, 256, 5, 0), 0u);
  ASSERT_EQ(ZVX_ExchangeOUT(x.out, &word, 4, 5, 0), 0u);

  std::string w = x.Item(4);
  EXPECT_EQ(std::memcmp(w.data(), &word, 4), 0);
  EXPECT_EQ(x.Item(40), std::string(40, '\0'));   // a missing item: one byte 0, read into a cleared buffer
  EXPECT_EQ(x.Item(256), std::string(256, 's'));  // at most the agreed size, no terminator
  EXPECT_EQ(x.Item(256), "short" + std::string(251, '\0'));
  EXPECT_EQ(x.Item(256), std::string(256, '\0'));  // the empty text does not swallow the next item
  EXPECT_EQ(x.Item(256), std::string(256, '\0'));
  // The same word closes the sequence as a check: it arrives intact only if the six items before
  // it took exactly their own bytes.
  w = x.Item(4);
  EXPECT_EQ(std::memcmp(w.data(), &word, 4), 0);
}

// The user pointer of the callbacks. The descriptor is borrowed from the Exchange of the test and
// stays null where no element is expected to move.
struct Calls {
  std::vector<std::string> log;
  TrnDesc* ex = nullptr;
};

MV_Status Open(void* u, std::uint32_t mode) {
  static_cast<Calls*>(u)->log.push_back("open " + std::to_string(mode));
  return 0;
}
MV_Status Close(void* u) {
  static_cast<Calls*>(u)->log.push_back("close");
  return 0;
}
// Logs before sending, so a failed attempt shows up too. ReadElem has to take the two items in
// this same order.
MV_Status WriteElem(void* u, const void* id, std::uint32_t idSize, const void* data, std::uint32_t dataSize) {
  auto* c = static_cast<Calls*>(u);
  c->log.push_back("write");
  if (ZVX_ExchangeOUT(c->ex, id, idSize, 5, 0) != 0) return MV_LIST_WRITE_FAIL;
  return ZVX_ExchangeOUT(c->ex, data, dataSize, 5, 0) == 0 ? MV_Status{0} : MV_Status{MV_LIST_WRITE_FAIL};
}
MV_Status ReadElem(void* u, void* id, std::uint32_t idSize, void* data, std::uint32_t dataSize) {
  auto* c = static_cast<Calls*>(u);
  // The count is the writer's first item in the real hand-over; here the
  // writer's last element carries id 0.
  if (ZVX_ExchangeIN(c->ex, id, idSize, 5, 0) != 0) return MV_LIST_READ_FAIL;
  // Ids are 2 bytes wide in these lists, which the cast relies on. The end mark has no data item
  // behind it, so the return must come before the second read and before the log entry.
  if (*static_cast<std::uint16_t*>(id) == 0) return MV_LIST_NO_MORE;
  c->log.push_back("read");
  return ZVX_ExchangeIN(c->ex, data, dataSize, 5, 0) == 0 ? MV_Status{0} : MV_Status{MV_LIST_READ_FAIL};
}

TEST(ListTransfer, WriteAndReadThroughCallbacks) {
  Exchange x;
  MV_ListHandle src = nullptr, dst = nullptr;
  ASSERT_EQ(MV_ListCreate(&src, 2, 8, 0, nullptr, nullptr), 0u);
  ASSERT_EQ(MV_ListCreate(&dst, 2, 8, 0, nullptr, nullptr), 0u);
  const char* names[3] = {"alpha", "beta", "gamma"};
  for (std::uint16_t id = 1; id <= 3; ++id) {
    // The list was created for 8 bytes of data, so the whole array is cleared: "alpha" fills 5
    // bytes and the other 3 are 0.
    char data[8] = {};
    std::strcpy(data, names[id - 1]);
    ASSERT_EQ(MV_ListAddLast(src, &id, data), 0u);
  }
  Calls w;
  w.ex = x.out;
  const MV_ListCallbacks wt{&w, Open, Close, nullptr, WriteElem};
  ASSERT_EQ(MV_ListWrite(src, &wt, MV_LIST_OPEN_WRITE), 0u);
  EXPECT_EQ(w.log, (std::vector<std::string>{"open 2", "write", "write", "write", "close"}));
  // The test sends the end mark itself, after MV_ListWrite has returned. The real ids start at 1,
  // so 0 cannot be taken for an element.
  const std::uint16_t end = 0;
  ASSERT_EQ(ZVX_ExchangeOUT(x.out, &end, 2, 5, 0), 0u);

  Calls r;
  r.ex = x.in;
  const MV_ListCallbacks rt{&r, Open, Close, ReadElem, nullptr};
  ASSERT_EQ(MV_ListRead(dst, &rt), 0u);
  EXPECT_EQ(r.log, (std::vector<std::string>{"open 1", "read", "read", "read", "close"}));
  for (std::uint16_t id = 1; id <= 3; ++id) {
    char data[8] = {};
    ASSERT_EQ(MV_ListGet(dst, &id, data), 0u) << id;
    EXPECT_STREQ(data, names[id - 1]);
  }
  std::uint32_t n = 0;
  EXPECT_EQ(MV_ListGetElemNum(dst, &n), 0u);
  EXPECT_EQ(n, 3u);
  (void)MV_ListDestroy(&src);
  (void)MV_ListDestroy(&dst);
}

TEST(ListTransfer, RefusalsAndTheEmptyList) {
  MV_ListHandle list = nullptr;
  ASSERT_EQ(MV_ListCreate(&list, 2, 8, 0, nullptr, nullptr), 0u);
  Calls c;
  const MV_ListCallbacks full{&c, Open, Close, nullptr, WriteElem};
  // 3 is none of the modes the callbacks see in these tests, which are 1 for reading, 2 for
  // writing and 4 for appending.
  EXPECT_EQ(MV_ListWrite(list, &full, 3), MV_LIST_BAD_MODE);
  EXPECT_TRUE(c.log.empty());  // refused before any callback
  EXPECT_EQ(MV_ListWrite(nullptr, &full, MV_LIST_OPEN_WRITE), MV_LIST_BAD_TABLE);
  EXPECT_EQ(MV_ListWrite(list, nullptr, MV_LIST_OPEN_WRITE), MV_LIST_BAD_TABLE);
  const MV_ListCallbacks noClose{&c, Open, nullptr, nullptr, WriteElem};
  EXPECT_EQ(MV_ListWrite(list, &noClose, MV_LIST_OPEN_WRITE), MV_LIST_BAD_TABLE);
  const MV_ListCallbacks noRead{&c, Open, Close, nullptr, nullptr};
  EXPECT_EQ(MV_ListRead(list, &noRead), MV_LIST_BAD_READ_TABLE);
  EXPECT_EQ(MV_ListRead(list, nullptr), MV_LIST_BAD_READ_TABLE);

  // An empty list still opens and closes, with no write between. The shared log also proves that
  // none of the refused calls above reached Open.
  ASSERT_EQ(MV_ListWrite(list, &full, MV_LIST_OPEN_APPEND), 0u);
  EXPECT_EQ(c.log, (std::vector<std::string>{"open 4", "close"}));
  (void)MV_ListDestroy(&list);
}

}  // namespace
