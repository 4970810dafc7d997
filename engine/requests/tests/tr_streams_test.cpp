// Stream transfer over the wire against a real kalengd: upload, download and
// delete by id, the empty body, and who may read or delete a stream.
#include <string>

#include "caldb/opstatus.h"
#include "caldb/status.h"
#include "caldb/streams.h"
#include "evwire_fixture.h"

namespace {

class StreamWire : public evwire::EventWire {};

// Bytes no two pieces of which are alike, over several protocol blocks.
std::string Pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return s;
}

TEST_F(StreamWire, AStreamGoesUpComesBackWholeAndIsDeletedOnce) {
  TrHandle ann = Session(Ann());
  for (std::size_t size : {std::size_t{1}, std::size_t{47}, std::size_t{70001}}) {
    SCOPED_TRACE(size);
    const std::string bytes = Pattern(size);
    std::uint32_t id = 0;
    ASSERT_EQ(Upload(ann, bytes, &id), 0u);
    EXPECT_NE(id, 0u);
    std::string back;
    ASSERT_EQ(Download(ann, id, &back), 0u);
    EXPECT_EQ(back, bytes);
    EXPECT_EQ(Delete(ann, id), 0u);
    EXPECT_EQ(Delete(ann, id), CAL_STREAM_NOT_FOUND);
    EXPECT_EQ(Download(ann, id, &back), CAL_STREAM_NOT_FOUND);
    EXPECT_EQ(back, "");
  }
  std::uint32_t id = 99;
  EXPECT_EQ(Upload(ann, "", &id), 0u);
  EXPECT_EQ(id, 0u);
  // The session goes on after every answer.
  std::string back;
  EXPECT_EQ(Upload(ann, "x", &id), 0u);
  EXPECT_EQ(Download(ann, id, &back), 0u);
  EXPECT_EQ(back, "x");
  Close(ann);
}

TEST_F(StreamWire, OnlyTheUploaderTheOwnerAndTheOperatorsReachAStream) {
  TrHandle ann = Session(Ann());
  TrHandle bob = Session(Bob());
  TrHandle sysop = Session(1);
  TrHandle nobody = Session(0);
  std::uint32_t id = 0;
  ASSERT_EQ(Upload(ann, "private notes", &id), 0u);
  std::string back;
  EXPECT_EQ(Download(bob, id, &back), CAL_STREAM_NOT_OWNED);
  EXPECT_EQ(back, "");
  EXPECT_EQ(Delete(bob, id), CAL_STREAM_NOT_OWNED);
  EXPECT_EQ(Download(nobody, id, &back), 78366u);
  EXPECT_EQ(Delete(nobody, id), 78366u);
  std::uint32_t other = 99;
  EXPECT_EQ(Upload(nobody, "abc", &other), 78366u);
  EXPECT_EQ(other, 0u);
  EXPECT_EQ(Upload(ann, "abc", &other, 1), CAL_BAD_MODE);
  EXPECT_EQ(Download(ann, id, &back, 1), CAL_BAD_MODE);
  EXPECT_EQ(Delete(ann, id, 1), CAL_BAD_MODE);
  EXPECT_EQ(Download(sysop, id, &back), 0u);
  EXPECT_EQ(back, "private notes");
  EXPECT_EQ(Download(ann, id, &back), 0u);
  EXPECT_EQ(Delete(sysop, id), 0u);
  for (TrHandle* trh : {&ann, &bob, &sysop, &nobody}) Close(*trh);

  // Without an open base nothing is served.
  TrHandle bare = Connect(true);
  ASSERT_EQ(engtest::Identify(bare, "kaltest", "1.0"), 0u);
  EXPECT_EQ(Download(bare, 1, &back), CAL_BASE_NOT_OPEN);
  EXPECT_EQ(Delete(bare, 1), CAL_BASE_NOT_OPEN);
  EXPECT_EQ(Upload(bare, "abc", &other), CAL_BASE_NOT_OPEN);
  Close(bare);
}

}  // namespace
