// The stream store: the block plan, streams of every block class written and
// read back byte for byte (whole, in pieces, at offsets), appends, owner
// changes, the purge of STREAMOP's streams, copies, a cut chain, and crashes
// in the middle of a stream write.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "recaccess.h"
#include "caldb/status.h"
#include "caldb/streams.h"
#include "rdbtest/engine_twin.h"
#include "rs_fixture.h"
#include "streamblocks.h"
#include "streams_internal.h"

namespace {

using rstest::kNode;
using rstest::Session;

// Items 1 to 3 act and own streams in the tests below. No item 99 is known on the node, so a call
// that names kNobody must be refused with the code for the role it was given:
// STREAM_ACTOR_UNKNOWN, STREAM_OWNER_UNKNOWN or STREAM_NEW_OWNER_UNKNOWN.
const kalvor::XItemId kSysop{1, kNode};
const kalvor::XItemId kZwsop{2, kNode};
const kalvor::XItemId kStreamop{3, kNode};
const kalvor::XItemId kNobody{99, kNode};

// Repeatable test data from a linear congruential generator: the same n and seed give the same
// bytes, so a test can rebuild what it wrote instead of keeping it. With one seed, a shorter
// result is the beginning of a longer one. Bits 16 to 23 of the state are taken because the low
// bits of such a generator repeat after a few steps.
std::vector<std::byte> Bytes(std::size_t n, unsigned seed = 1) {
  std::vector<std::byte> v(n);
  std::uint32_t x = seed * 2654435761u + 1;
  for (std::byte& b : v) {
    x = x * 1103515245u + 12345u;
    b = static_cast<std::byte>(x >> 16);
  }
  return v;
}

// ---------------------------------------------------------------- the plan

struct PlanCase {
  // Bytes already in the stream, bytes announced for later writes, and (data) the bytes of this
  // write. The three together are the size the stream is expected to reach.
  std::uint64_t stored, remaining;
  std::uint32_t data;
  std::vector<std::pair<int, std::uint32_t>> blocks;  // class, bytes
};

// The table's block capacities are 48, 240, 1200, 6000 and 30000 bytes for classes 4 down to 0.
// The edge between 199 and 200 shows the choice: 200 bytes in a 240-byte block leave 40 free, a
// fifth of the data, which is accepted; 199 would leave 41, more than a fifth, so they go into
// four full 48-byte blocks and one more with 7 bytes.
TEST(StreamPlan, BlocksFollowTheExpectedSize) {
  std::vector<std::pair<int, std::uint32_t>> mib;
  for (int i = 0; i < 34; ++i) mib.emplace_back(0, 30000);
  mib.emplace_back(0, 1048576 - 34 * 30000);  // a fifth wasted at most
  const std::vector<PlanCase> cases = {
      {0, 0, 1, {{4, 1}}},
      {0, 0, 48, {{4, 48}}},
      {0, 0, 49, {{4, 48}, {4, 1}}},
      {0, 0, 100, {{4, 48}, {4, 48}, {4, 4}}},
      {0, 0, 199, {{4, 48}, {4, 48}, {4, 48}, {4, 48}, {4, 7}}},
      {0, 0, 200, {{3, 200}}},
      {0, 0, 230, {{3, 230}}},
      {0, 0, 240, {{3, 240}}},
      {0, 0, 241, {{3, 240}, {4, 1}}},
      {0, 0, 1200, {{2, 1200}}},
      {0, 0, 6000, {{1, 6000}}},
      {0, 0, 30000, {{0, 30000}}},
      {0, 0, 30001, {{0, 30000}, {4, 1}}},
      {0, 0, 1048576, mib},
      // A stream known to become large starts in large blocks.
      {0, 1048476, 100, {{0, 100}}},
      // Appending behind stored bytes: the plan sees the whole size.
      {30000, 0, 6000, {{1, 6000}}},
      {0, 0, 0, {}},
  };
  for (const PlanCase& c : cases) {
    SCOPED_TRACE(c.data);
    std::vector<std::pair<int, std::uint32_t>> got;
    for (const StreamBlockPlan& p : StreamPlanBlocks(c.stored, c.remaining, c.data))
      got.emplace_back(p.blockClass, p.bytes);
    EXPECT_EQ(got, c.blocks);
  }
}

// ------------------------------------------------------------- round trips

class Streams : public ::testing::Test {
 protected:
  Streams() { rstest::MakeNode(inst_); }

  // Reads the whole stream in pieces of `piece` bytes.
  std::vector<std::byte> ReadAll(Session& s, std::uint32_t id, std::size_t piece) {
    // piece must be above 0: with an empty buffer LockStreamGet returns 0 bytes and a remainder,
    // and offset would not move. A failed read is reported and ends the loop with what was read so
    // far; EXPECT is used because ASSERT cannot stand in a function that returns a value. An empty
    // stream answers STREAM_OFFSET_BEYOND at offset 0 and gives an empty vector.
    std::vector<std::byte> out;
    std::vector<std::byte> buf(piece);
    for (std::uint32_t offset = 0;;) {
      std::uint32_t got = 0, left = 0;
      const MV_Status st = LockStreamGet(s.ctx(), kSysop, id, offset, buf, &got, &left);
      if (st == STREAM_OFFSET_BEYOND) return out;
      EXPECT_EQ(st, 0u);
      if (st != 0) return out;
      out.insert(out.end(), buf.begin(), buf.begin() + got);
      offset += got;
      if (left == 0) return out;
    }
  }

  kalvor::StreamRec Head(Session& s, std::uint32_t id) {
    kalvor::StreamRec h{};
    EXPECT_EQ(StreamGetByStreamId(s.ctx(), id, &h), 0u);
    return h;
  }

  kaltest::ScratchInstall inst_;
};

TEST_F(Streams, EveryBlockClassRoundTripsByteForByte) {
  Session s(1);
  const std::uint32_t sizes[] = {1, 48, 49, 240, 241, 1200, 1201, 6000, 6001, 30000, 30001, 1048576};
  for (const std::uint32_t size : sizes) {
    SCOPED_TRACE(size);
    const std::vector<std::byte> data = Bytes(size, size);
    // In one piece.
    std::uint32_t id = 0;
    ASSERT_EQ(LockStreamCreate(s.ctx(), kStreamop, kSysop, 0, data, 0, &id), 0u);
    EXPECT_EQ(ReadAll(s, id, size), data);
    EXPECT_EQ(ReadAll(s, id, 7777), data);
    const kalvor::StreamRec h = Head(s, id);
    EXPECT_EQ(h.LENGTH, size);
    EXPECT_EQ(h.NUMBLOCK, StreamPlanBlocks(0, 0, size).size());
    // In pieces of 1000 bytes, the rest announced each time.
    std::uint32_t id2 = 0;
    // The stream starts empty with its full size announced. In each append the stored bytes, the
    // data and the announced rest add up to size, so the plan works with the final size from the
    // first piece on: for 1201 the calls are 1000 with 201 to come, then 201 with 0 to come.
    ASSERT_EQ(LockStreamCreate(s.ctx(), kStreamop, kSysop, 0, {}, size, &id2), 0u);
    for (std::uint32_t at = 0; at < size; at += 1000) {
      const std::uint32_t n = std::min<std::uint32_t>(1000, size - at);
      ASSERT_EQ(LockStreamAppend(s.ctx(), kSysop, std::span(data).subspan(at, n), size - at - n, id2), 0u);
    }
    EXPECT_EQ(ReadAll(s, id2, 4096), data);
    // At offsets around every block edge.
    for (const std::uint32_t offset : {0u, 47u, 48u, 239u, 240u, 1199u, 1200u, 5999u, 6000u, 29999u, 30000u}) {
      if (offset >= size) continue;
      std::vector<std::byte> buf(100);
      std::uint32_t got = 0, left = 0;
      ASSERT_EQ(LockStreamGet(s.ctx(), kSysop, id, offset, buf, &got, &left), 0u);
      // The read stops at the end of the buffer or of the stream, whichever comes first: size 49
      // at offset 47 gives 2 bytes and 0 left, size 240 at offset 47 gives 100 bytes and 93 left.
      const std::uint32_t want = std::min<std::uint32_t>(100, size - offset);
      ASSERT_EQ(got, want);
      EXPECT_EQ(left, size - offset - want);
      EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + got, data.begin() + offset)) << offset;
    }
  }
}

TEST_F(Streams, EmptyStreamAndReadsAtTheEnd) {
  Session s(1);
  std::uint32_t id = 0;
  ASSERT_EQ(LockStreamCreate(s.ctx(), kStreamop, kSysop, 0, {}, 0, &id), 0u);
  EXPECT_EQ(id, 1024u);
  EXPECT_EQ(Head(s, id).NUMBLOCK, 0u);
  std::vector<std::byte> buf(10, std::byte{0x55});
  std::uint32_t got = 9, left = 9;
  EXPECT_EQ(LockStreamGet(s.ctx(), kSysop, id, 0, buf, &got, &left), STREAM_OFFSET_BEYOND);
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(left, 0u);

  const std::vector<std::byte> data = Bytes(100);
  ASSERT_EQ(LockStreamCreate(s.ctx(), kStreamop, kSysop, 0, data, 0, &id), 0u);
  // Offsets count from 0, so the last byte of 100 is at 99 and offset 100 is already beyond. The
  // next check uses the largest 32-bit offset: adding the buffer's 10 bytes to it would wrap round
  // to 9, so a bound test on that sum would let it through.
  EXPECT_EQ(LockStreamGet(s.ctx(), kSysop, id, 100, buf, &got, &left), STREAM_OFFSET_BEYOND);
  EXPECT_EQ(LockStreamGet(s.ctx(), kSysop, id, 0xFFFFFFFFu, buf, &got, &left), STREAM_OFFSET_BEYOND);
  // A maximum of 0 reports the size.
  EXPECT_EQ(LockStreamGet(s.ctx(), kSysop, id, 30, {}, &got, &left), 0u);
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(left, 70u);
  // Past the end: what exists, and never more.
  std::vector<std::byte> big(1000, std::byte{0x55});
  EXPECT_EQ(LockStreamGet(s.ctx(), kSysop, id, 95, big, &got, &left), 0u);
  EXPECT_EQ(got, 5u);
  EXPECT_EQ(left, 0u);
  EXPECT_TRUE(std::equal(big.begin(), big.begin() + 5, data.begin() + 95));
  EXPECT_EQ(big[5], std::byte{0x55});
  EXPECT_EQ(LockStreamGet(s.ctx(), kSysop, 4711, 0, buf, &got, &left), STREAM_NOT_FOUND);
  EXPECT_EQ(LockStreamGet(s.ctx(), kNobody, id, 0, buf, &got, &left), STREAM_ACTOR_UNKNOWN);
}

TEST_F(Streams, AppendFillsTheLastBlockFirst) {
  Session s(1);
  const std::vector<std::byte> data = Bytes(50);
  std::uint32_t id = 0;
  // The 40 bytes take one 48-byte block with 8 free. The append of 10 puts 8 bytes there and the
  // other 2 into a new block, hence NUMBLOCK 2 and LASTLEN 2.
  ASSERT_EQ(LockStreamCreate(s.ctx(), kStreamop, kSysop, 0, std::span(data).first(40), 0, &id), 0u);
  EXPECT_EQ(Head(s, id).NUMBLOCK, 1u);
  EXPECT_EQ(Head(s, id).LASTLEN, 40u);
  ASSERT_EQ(LockStreamAppend(s.ctx(), kZwsop, std::span(data).subspan(40), 0, id), 0u);
  const kalvor::StreamRec h = Head(s, id);
  EXPECT_EQ(h.NUMBLOCK, 2u);
  EXPECT_EQ(h.LASTLEN, 2u);
  EXPECT_EQ(h.LENGTH, 50u);
  EXPECT_EQ(h.changer.itemId, 2);
  EXPECT_EQ(ReadAll(s, id, 50), data);
  EXPECT_EQ(LockStreamAppend(s.ctx(), kSysop, data, 0, 4711), STREAM_NOT_FOUND);
  EXPECT_EQ(LockStreamAppend(s.ctx(), kNobody, data, 0, id), STREAM_ACTOR_UNKNOWN);
}

TEST_F(Streams, DeletedIdsComeBackOldestFirst) {
  Session s(1);
  std::uint32_t a = 0, b = 0, c = 0;
  ASSERT_EQ(LockStreamCreate(s.ctx(), kStreamop, kSysop, 0, Bytes(300), 0, &a), 0u);
  ASSERT_EQ(LockStreamCreate(s.ctx(), kStreamop, kSysop, 0, Bytes(30), 0, &b), 0u);
  // a is 1024 and b is 1025. Freed ids wait in the order of their deletion, so the next two
  // creations get b and then a, and the third, with no freed id left, gets the new id 1026.
  ASSERT_EQ(LockStreamDelete(s.ctx(), kSysop, b), 0u);
  ASSERT_EQ(LockStreamDelete(s.ctx(), kSysop, a), 0u);
  EXPECT_EQ(StreamIdExist(s.ctx(), a), CAL_STREAM_NOT_FOUND);
  EXPECT_EQ(LockStreamDelete(s.ctx(), kSysop, a), STREAM_NOT_FOUND);
  ASSERT_EQ(LockStreamCreate(s.ctx(), kStreamop, kSysop, 0, Bytes(10), 0, &c), 0u);
  EXPECT_EQ(c, b);
  ASSERT_EQ(LockStreamCreate(s.ctx(), kStreamop, kSysop, 0, Bytes(10), 0, &c), 0u);
  EXPECT_EQ(c, a);
  ASSERT_EQ(LockStreamCreate(s.ctx(), kStreamop, kSysop, 0, Bytes(10), 0, &c), 0u);
  EXPECT_EQ(c, 1026u);
  // Unknown owner or creator: nothing is made.
  EXPECT_EQ(LockStreamCreate(s.ctx(), kNobody, kSysop, 0, Bytes(10), 0, &c), STREAM_OWNER_UNKNOWN);
  EXPECT_EQ(c, 0u);
  EXPECT_EQ(LockStreamCreate(s.ctx(), kSysop, kNobody, 0, Bytes(10), 0, &c), STREAM_ACTOR_UNKNOWN);
}

// Runs a write operation in its own transaction as the operations that take
// lock sets do.
template <class Body>
MV_Status InTransaction(Session& s, Body body) {
  // Operations such as StreamOwnerChange and StreamCopy run inside the caller's transaction,
  // whereas the tests call the LockStream functions without opening one. A status other than 0
  // aborts, so a refusal leaves no partial change; the status is handed on in both cases.
  EXPECT_EQ(d_trbegin("Test", s.task()), 0);
  const MV_Status st = body();
  if (st != 0) {
    EXPECT_EQ(d_trabort(s.task()), 0);
  } else {
    EXPECT_EQ(d_trend(s.task()), 0);
  }
  return st;
}

TEST_F(Streams, OwnersChangeAndStreamopsStreamsArePurged) {
  Session s(1);
  std::uint32_t left1 = 0, left2 = 0, mine = 0;
  ASSERT_EQ(LockStreamCreate(s.ctx(), kStreamop, kSysop, 0, Bytes(5000), 0, &left1), 0u);
  ASSERT_EQ(LockStreamCreate(s.ctx(), kStreamop, kSysop, 0, Bytes(50), 0, &left2), 0u);
  ASSERT_EQ(LockStreamCreate(s.ctx(), kStreamop, kSysop, 0, Bytes(70000), 0, &mine), 0u);
  // The operation that takes the stream over gives it to its record's owner.
  EXPECT_EQ(InTransaction(s, [&] { return StreamOwnerChange(s.ctx(), kZwsop, kSysop, mine); }), 0u);
  EXPECT_EQ(StreamIdOwnerCheck(s.ctx(), mine, kSysop), 0u);
  EXPECT_EQ(StreamIdOwnerCheck(s.ctx(), mine, kZwsop), CAL_STREAM_NOT_OWNED);
  EXPECT_EQ(StreamIdOwnerCheck(s.ctx(), 0, kZwsop), 0u);
  EXPECT_EQ(StreamIdOwnerCheck(s.ctx(), 4711, kZwsop), CAL_STREAM_NOT_FOUND);
  EXPECT_EQ(Head(s, mine).changer.itemId, 2);
  EXPECT_EQ(InTransaction(s, [&] { return StreamOwnerChange(s.ctx(), kNobody, kSysop, mine); }),
            STREAM_ACTOR_UNKNOWN);
  EXPECT_EQ(InTransaction(s, [&] { return StreamOwnerChange(s.ctx(), kSysop, kNobody, mine); }),
            STREAM_NEW_OWNER_UNKNOWN);
  EXPECT_EQ(InTransaction(s, [&] { return StreamOwnerChange(s.ctx(), kSysop, kSysop, 4711); }), STREAM_NOT_FOUND);

  // Engine start: whatever STREAMOP still owns goes, and the ids come back.
  ASSERT_EQ(LockStreamOwnerDeleteAll(s.ctx(), kSysop, kStreamop), 0u);
  EXPECT_EQ(StreamIdExist(s.ctx(), left1), CAL_STREAM_NOT_FOUND);
  EXPECT_EQ(StreamIdExist(s.ctx(), left2), CAL_STREAM_NOT_FOUND);
  EXPECT_EQ(ReadAll(s, mine, 9000), Bytes(70000));
  std::uint32_t again = 0;
  ASSERT_EQ(LockStreamCreate(s.ctx(), kStreamop, kSysop, 0, Bytes(1), 0, &again), 0u);
  EXPECT_TRUE(again == left1 || again == left2);
  EXPECT_EQ(LockStreamOwnerDeleteAll(s.ctx(), kSysop, kNobody), STREAM_OWNER_UNKNOWN);
  EXPECT_EQ(LockStreamOwnerDeleteAll(s.ctx(), kNobody, kStreamop), STREAM_ACTOR_UNKNOWN);

  // All of an owner's streams to another.
  EXPECT_EQ(InTransaction(s, [&] { return StreamOwnerChangeAll(s.ctx(), kSysop, kSysop, kZwsop); }), 0u);
  EXPECT_EQ(StreamIdOwnerCheck(s.ctx(), mine, kZwsop), 0u);
  EXPECT_EQ(InTransaction(s, [&] { return StreamOwnerChangeAll(s.ctx(), kSysop, kNobody, kZwsop); }),
            STREAM_OWNER_UNKNOWN);
}

TEST_F(Streams, CopiesAreWholeAndEmptySourcesRefused) {
  Session s(1);
  const std::vector<std::byte> data = Bytes(70001, 9);
  std::uint32_t src = 0, copy = 0, empty = 0;
  ASSERT_EQ(LockStreamCreate(s.ctx(), kStreamop, kSysop, 0, data, 0, &src), 0u);
  // The first item passed becomes the copy's owner. 70001 bytes need more than one block and more
  // than one 65536-byte read, so the copy has to follow the whole chain.
  ASSERT_EQ(InTransaction(s, [&] { return StreamCopy(s.ctx(), kZwsop, kSysop, &copy, src); }), 0u);
  EXPECT_NE(copy, src);
  EXPECT_EQ(ReadAll(s, copy, 65536), data);
  EXPECT_EQ(StreamIdOwnerCheck(s.ctx(), copy, kZwsop), 0u);
  ASSERT_EQ(LockStreamCreate(s.ctx(), kStreamop, kSysop, 0, {}, 0, &empty), 0u);
  // An empty source gives the same code as a read at offset 0 of an empty stream. The transaction
  // is aborted, and copy, which held the id of the first copy, is cleared.
  EXPECT_EQ(InTransaction(s, [&] { return StreamCopy(s.ctx(), kZwsop, kSysop, &copy, empty); }),
            STREAM_OFFSET_BEYOND);
  EXPECT_EQ(copy, 0u);
}

// ------------------------------------------------- requests by stream id

TEST_F(Streams, OnlyTheOwnerTheUploaderAndTheLocalOperatorsReachAStreamById) {
  Session s(1);
  const kalvor::XItemId owner{4, kNode}, uploader{5, kNode}, other{6, kNode};
  std::uint32_t owned = 0, uploaded = 0;
  ASSERT_EQ(LockStreamCreate(s.ctx(), owner, uploader, 0, Bytes(300), 0, &owned), 0u);
  ASSERT_EQ(LockStreamCreate(s.ctx(), kStreamop, uploader, 0, Bytes(70), 0, &uploaded), 0u);
  struct Case {
    kalvor::XItemId acting;
    MV_Status owned, uploaded;
  };
  const Case cases[] = {
      {owner, 0, CAL_STREAM_NOT_OWNED},
      {uploader, CAL_STREAM_NOT_OWNED, 0},  // an upload taken over is the new owner's
      {other, CAL_STREAM_NOT_OWNED, CAL_STREAM_NOT_OWNED},
      {kSysop, 0, 0},
      {kZwsop, 0, 0},
      {kStreamop, CAL_STREAM_NOT_OWNED, 0},                          // the owner of every upload
      {{1, kNode + 1}, CAL_STREAM_NOT_OWNED, CAL_STREAM_NOT_OWNED},  // another node's SYSOP
      {{0, 0}, CAL_STREAM_NOT_OWNED, CAL_STREAM_NOT_OWNED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.acting.itemId << "/" << c.acting.nodeId);
    // The functions by id take no actor argument; they judge the acting item of the context.
    // ReadAll passes kSysop itself and so does not depend on it.
    s.ctx().actingItem = c.acting;
    kalvor::StreamRec head{};
    EXPECT_EQ(db_StreamHeadGetById(s.ctx(), owned, &head), c.owned);
    if (c.owned == 0) {
      EXPECT_EQ(head.LENGTH, 300u);
    }
    EXPECT_EQ(db_StreamHeadGetById(s.ctx(), uploaded, &head), c.uploaded);
    // A refused deletion deletes nothing.
    if (c.owned != 0) {
      EXPECT_EQ(db_StreamDeleteById(s.ctx(), owned), c.owned);
    }
    if (c.uploaded != 0) {
      EXPECT_EQ(db_StreamDeleteById(s.ctx(), uploaded), c.uploaded);
    }
  }
  EXPECT_EQ(ReadAll(s, owned, 1000), Bytes(300));
  EXPECT_EQ(ReadAll(s, uploaded, 1000), Bytes(70));

  s.ctx().actingItem = uploader;
  EXPECT_EQ(db_StreamDeleteById(s.ctx(), uploaded), 0u);
  EXPECT_EQ(db_StreamDeleteById(s.ctx(), uploaded), CAL_STREAM_NOT_FOUND);
  kalvor::StreamRec head{};
  EXPECT_EQ(db_StreamHeadGetById(s.ctx(), uploaded, &head), CAL_STREAM_NOT_FOUND);
  s.ctx().actingItem = owner;
  EXPECT_EQ(db_StreamDeleteById(s.ctx(), owned), 0u);
  EXPECT_EQ(StreamIdExist(s.ctx(), owned), CAL_STREAM_NOT_FOUND);
}

TEST_F(Streams, APieceIsReadOnlyFromTheStreamWhoseHeadWasRead) {
  Session s(1);
  s.ctx().actingItem = kSysop;
  const std::vector<std::byte> data = Bytes(500, 3);
  std::uint32_t id = 0;
  ASSERT_EQ(LockStreamCreate(s.ctx(), kStreamop, kSysop, 0, data, 0, &id), 0u);
  kalvor::StreamRec head{};
  ASSERT_EQ(db_StreamHeadGetById(s.ctx(), id, &head), 0u);
  std::vector<std::byte> buf(100);
  std::uint32_t read = 0;
  ASSERT_EQ(db_StreamPieceGet(s.ctx(), head, 450, buf, &read), 0u);
  ASSERT_EQ(read, 50u);
  EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + 50, data.begin() + 450));
  // Deleted, and its id given to a new stream: the old head reads nothing.
  ASSERT_EQ(db_StreamDeleteById(s.ctx(), id), 0u);
  EXPECT_EQ(db_StreamPieceGet(s.ctx(), head, 0, buf, &read), CAL_STREAM_NOT_FOUND);
  std::uint32_t reused = 0;
  ASSERT_EQ(LockStreamCreate(s.ctx(), kStreamop, kSysop, 0, Bytes(400), 0, &reused), 0u);
  // The freed id must come back here, otherwise the next check would test a missing stream and not
  // a different one under the old id.
  ASSERT_EQ(reused, id);
  read = 99;
  // The id exists again with 400 readable bytes, so looking up the id alone would return the new
  // stream's data. The head of the old stream has to be recognised as stale, and read is set back
  // from 99 to 0.
  EXPECT_EQ(db_StreamPieceGet(s.ctx(), head, 0, buf, &read), CAL_STREAM_NOT_FOUND);
  EXPECT_EQ(read, 0u);
}

TEST_F(Streams, ACutChainIsCorruptAtTheCut) {
  Session s(1);
  const std::vector<std::byte> data = Bytes(199);  // five 48-byte blocks
  std::uint32_t id = 0;
  ASSERT_EQ(LockStreamCreate(s.ctx(), kStreamop, kSysop, 0, data, 0, &id), 0u);
  // The second block ends the chain.
  const kalvor::StreamRec h = Head(s, id);
  ASSERT_EQ(d_trbegin("Cut", s.task()), 0);
  // The d_cr calls work on the current record: the first block is made current and its next
  // address read, then the second block is made current and its next set to 0. The stream's own
  // record is not touched and still claims 199 bytes.
  ASSERT_EQ(d_crset(&h.FIRSTPTR, s.task(), 0), 0);
  DB_ADDRESS second = 0;
  ASSERT_EQ(d_crread(kalvor::BLOCK48REC_next, &second, s.task(), 0), 0);
  ASSERT_EQ(d_crset(&second, s.task(), 0), 0);
  const DB_ADDRESS none = 0;
  ASSERT_EQ(d_crwrite(kalvor::BLOCK48REC_next, &none, s.task(), 0), 0);
  ASSERT_EQ(d_trend(s.task()), 0);
  std::vector<std::byte> buf(96);
  std::uint32_t got = 0, left = 0;
  ASSERT_EQ(LockStreamGet(s.ctx(), kSysop, id, 0, buf, &got, &left), 0u);
  EXPECT_TRUE(std::equal(buf.begin(), buf.end(), data.begin()));
  // Offset 90 has 6 bytes left in the second block, then the read needs the third. The whole call
  // fails and got is 0, not 6.
  EXPECT_EQ(LockStreamGet(s.ctx(), kSysop, id, 90, buf, &got, &left), STREAM_CORRUPT);
  EXPECT_EQ(got, 0u);
}

// ----------------------------------------------------------------- crashes

// A 1 MiB append to a 100-byte stream, ended at a step of its commit (killed,
// or with a power loss): after recovery the stream holds either the 100 bytes
// or all of them, readable to the last byte.
struct CrashCase {
  const char* step;
  bool powerLoss;
  bool grown;  // the step lies at or after the commit point
};

class StreamCrash : public ::testing::TestWithParam<CrashCase> {};

TEST_P(StreamCrash, OldStreamOrNewNeverAMix) {
  kaltest::ScratchInstall inst;
  rstest::MakeNode(inst);
  const std::vector<std::byte> first = Bytes(100, 1);
  const std::vector<std::byte> more = Bytes(1048576, 2);
  std::uint32_t id = 0;
  {
    // The inner scope closes this session before the fork, so the child does not inherit an open
    // database.
    Session s(1);
    ASSERT_EQ(LockStreamCreate(s.ctx(), kStreamop, kSysop, 0, first, 0, &id), 0u);
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The crash point is set in the child alone, so the parent can go on after it. For a power
    // loss the journal is switched on before the session opens, so that it covers the session's
    // writes from the start.
    rdbtest::crash_at(GetParam().step);
    if (GetParam().powerLoss) rdbtest::twin().set_journal(true);
    {
      Session s(2, true);  // sets in an index file: the node is the only database in the crash
      (void)LockStreamAppend(s.ctx(), kSysop, more, 0, id);  // ends at the crash point
    }
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  // This exit code proves that the step was reached. A child that ran through the append would
  // leave by _exit(0), and the comparison below would then say nothing about a crash.
  EXPECT_EQ(WEXITSTATUS(status), rdbtest::kCrashExitCode);
  Session s(3, true);
  std::vector<std::byte> all;
  std::vector<std::byte> buf(65536);
  for (std::uint32_t offset = 0;;) {
    std::uint32_t got = 0, left = 0;
    // The stream has at least 100 bytes in both outcomes, so STREAM_OFFSET_BEYOND would be an
    // error here. The grown stream of 1048676 bytes takes 17 reads, the last of 100 bytes.
    ASSERT_EQ(LockStreamGet(s.ctx(), kSysop, id, offset, buf, &got, &left), 0u);
    all.insert(all.end(), buf.begin(), buf.begin() + got);
    offset += got;
    if (left == 0) break;
  }
  std::vector<std::byte> grown = first;
  grown.insert(grown.end(), more.begin(), more.end());
  EXPECT_EQ(all.size(), GetParam().grown ? grown.size() : first.size());
  EXPECT_TRUE(all == (GetParam().grown ? grown : first));
}

INSTANTIATE_TEST_SUITE_P(
    Steps, StreamCrash,
    ::testing::Values(CrashCase{"commit:flushed", false, false}, CrashCase{"commit:listed", false, true},
                      CrashCase{"commit:applied", false, true}, CrashCase{"commit:flushed", true, false},
                      CrashCase{"commit:listed", true, true}, CrashCase{"commit:written", true, true}),
    [](const auto& info) {
      // gtest accepts only letters, digits and underscores in these names, so the colon is
      // replaced: commit:flushed becomes commit_flushed_killed. The suffix keeps the names unique,
      // as some steps appear twice. isalnum needs the cast because its result for a negative char
      // is undefined.
      std::string n = info.param.step;
      for (char& ch : n) ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
      return n + (info.param.powerLoss ? "_power_loss" : "_killed");
    });

}  // namespace
