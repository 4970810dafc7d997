// A task's comment and attached file over the wire: a body is read only
// where the mode says one follows, a removal of the file answers the status
// alone, and the body of a refused replacement is not left behind.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "caldb/status.h"
#include "evwire_fixture.h"
#include "protocol/kal_requests.h"
#include "recorddb/records.h"
#include "schema/kalvor.h"

namespace {

using evwire::Answer;

constexpr std::uint32_t kNoBody = 1;  // mode bit of 402 and 404: no body follows, the stream is removed

class TaskWire : public evwire::EventWire {};

TEST_F(TaskWire, ABodyIsReadOnlyWhereTheModeSaysAndARefusedOneIsNotKept) {
  TrHandle ann = Session(Ann());
  TrHandle bob = Session(Bob());
  const KalU32 m0{0}, noBody{kNoBody};
  kalvor::XTskId task{};
  {
    KalTsk in{};
    in.taskClass = 1;
    in.weight = 1;
    std::strcpy(in.title, "pack");
    Answer a(ann, REQ_dbTskCreate, {TrPutStruct(I_MODE, &m0), TrPutStruct(I_TSK, &in)});
    task = a.Get<kalvor::XTskId>(I_XTSKID);
    ASSERT_EQ(a.status(), 0u);
  }
  const std::string words = "bring tape";
  KalAttachment file{};
  file.word[0] = 1;
  file.kind = 1;
  file.code = 1;
  // 402: the status and the stored body's stream (0: none stored).
  auto comment = [&](TrHandle t, const KalU32& mode, bool body, std::uint32_t* stream) {
    std::vector<TrPutItem> in = {TrPutStruct(I_MODE, &mode), TrPutStruct(I_XTSKID, &task)};
    if (body) in.push_back(TrPutBinary(words.data(), static_cast<std::uint32_t>(words.size())));
    Answer a(t, REQ_dbTskCommentReplace, std::move(in));
    *stream = a.U32();
    return a.status();
  };
  // 404: the description and the body unless the mode removes the file; the
  // answer's size tells whether a stream id followed the status.
  auto attach = [&](TrHandle t, const KalU32& mode, std::uint32_t* answerSize) {
    std::vector<TrPutItem> in = {TrPutStruct(I_MODE, &mode), TrPutStruct(I_XTSKID, &task)};
    if ((mode.value & kNoBody) == 0) {
      in.push_back(TrPutStruct(I_ATTACHMENT, &file));
      in.push_back(TrPutBinary(words.data(), static_cast<std::uint32_t>(words.size())));
    }
    Answer a(t, REQ_dbTskAttachReplace, std::move(in));
    *answerSize = a.size();
    if (a.size() > 4) (void)a.U32();
    return a.status();
  };
  std::uint32_t stream = 0, size = 0;
  struct Case {
    const char* what;
    std::function<MV_Status()> call;
    MV_Status want;
    std::uint32_t wantStream;  // 1: any stream but 0
  };
  const Case cases[] = {
      {"402 the owner's comment", [&] { return comment(ann, m0, true, &stream); }, 0, 1},
      // Refused after its body was stored: the stream is answered, then dropped.
      {"402 another user", [&] { return comment(bob, m0, true, &stream); }, CAL_NO_RIGHT, 1},
      {"402 removed without a body", [&] { return comment(ann, noBody, false, &stream); }, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.call(), c.want) << c.what;
    EXPECT_EQ(stream != 0, c.wantStream != 0) << c.what;
  }
  EXPECT_EQ(attach(ann, m0, &size), 0u);
  EXPECT_EQ(size, 8u) << "the status and the stream";
  EXPECT_EQ(attach(bob, m0, &size), CAL_NO_RIGHT);
  EXPECT_EQ(size, 8u) << "the status and the stream";
  EXPECT_EQ(attach(ann, noBody, &size), 0u);
  EXPECT_EQ(size, 4u) << "the status alone";
  {
    // The session goes on: nothing of the removal was left unread.
    Answer a(ann, REQ_dbTskCommentGet, {TrPutStruct(I_MODE, &m0), TrPutStruct(I_XTSKID, &task)});
    EXPECT_EQ(a.U32(), 0u);
    EXPECT_EQ(a.status(), CAL_NO_STREAM);
  }
  Close(bob);
  Close(ann);
  StopEngine();

  // Both removed, and neither refused body kept: no stream is left.
  engtest::NodeSession s(nodeDir_, 1);
  EXPECT_NE(d_recfrst(kalvor::STREAMREC, s.ctx().task, s.ctx().nodeDb), 0);
}

}  // namespace
