// The engine on a node whose people were made with the item allocation of
// the calendar layer before the engine started, and the client calls of
// event creation and stream transfer.
#pragma once

#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "caldb/items.h"
#include "caldb/security.h"
#include "recaccess.h"
#include "engine_fixture.h"
#include "protocol/kal_structs.h"
#include "recorddb/records.h"
#include "schema/records.h"
#include "protocol/kal_requests.h"

namespace evwire {

using engtest::Call;

// Inside the caller's transaction: `node` becomes a known remote node,
// reached by mail, with `user` one of its users.
inline void KnowRemoteUser(SessionContext& ctx, std::uint16_t node, kalvor::XItemId user) {
  kalvor::RemoteNodeRec rec{};
  rec.RN_NODEID = node;
  rec.RN_ACCESSMETHOD = 1;
  ASSERT_EQ(d_fillnew(kalvor::REMOTENODEREC, &rec, ctx.task, ctx.nodeDb), 0);
  kalvor::ItemRec far{};
  far.xItemId = user;
  far.itemType = ITEM_USER;
  ASSERT_EQ(ItemMakeNew(ctx, far), 0u);
}

// One occurrence as request 265 sends it.
struct Occurrence {
  std::uint32_t start, duration, flags;
};

// An answer read item by item after its status.
class Answer {
 public:
  Answer(TrHandle trh, std::uint32_t code, std::vector<TrPutItem> in) : trh_(trh) {
    TrHeader req{code, 0, 0};
    in.push_back(TrPutEnd());
    sent_ = PutTrRequestVarg(trh, &req, std::span<const TrPutItem>(in));
    if (sent_ == 0) sent_ = GetTrResponseVarg(trh, &header_, TrGetStruct<I_ERRCODE>(&status_));
  }
  ~Answer() { EXPECT_EQ(trh_->datleft, 0u) << "answer not read to its end"; }
  MV_Status status() const { return sent_ != 0 ? sent_ : status_; }
  std::uint32_t size() const { return header_.datsiz; }
  template <class T>
  T Get(std::uint32_t structid) {
    T value{};
    EXPECT_EQ(GetTrDataFVarg(trh_, TrGetStruct(structid, &value)), 0u);
    return value;
  }
  std::uint32_t U32() { return Get<KalU32>(I_U32).value; }
  std::string Bytes(std::uint32_t n) {
    std::string out(n, '\0');
    std::uint32_t len = n;
    if (n != 0) {
      EXPECT_EQ(GetTrData(trh_, out.data(), &len), 0u);
    }
    return out;
  }

 private:
  TrHandle trh_;
  TrHeader header_{};
  MV_Status sent_ = 0;
  MV_Status status_ = 1;
};

// The engine runs inside the test program unless a fixture built on this one
// asks for the programs.
class EventWire : public engtest::Engine {
 protected:
  EventWire() { inProcess_ = true; }
  void SetUp() override {
    engtest::Engine::SetUp();
    nodeDir_ = kaltest::MakeNode(install_, 1, "01");
    {
      engtest::NodeSession s(nodeDir_, 1);
      s.ctx().actingItem = s.ctx().signedOnItem = {1, 1};  // the node's SYSOP
      for (std::uint16_t type : {ITEM_USER, ITEM_USER, ITEM_USER, ITEM_RESOURCE}) {
        kalvor::XItemId id{};
        ASSERT_EQ(db_ItemAllocate(s.ctx(), 0, type, "", &id), 0u);
        people_.push_back(id.itemId);
      }
    }
    ASSERT_NO_FATAL_FAILURE(StartLockManager(&lockd_));
    WriteIni();
    engine_ = Start();
  }

  // Ann, Bob and Cid are users, the room a resource.
  std::uint16_t Ann() const { return people_[0]; }
  std::uint16_t Bob() const { return people_[1]; }
  std::uint16_t Cid() const { return people_[2]; }
  std::uint16_t Room() const { return people_[3]; }

  // A connection with the node open, signed on as `item` (0: nobody);
  // through the pipe as the engine's own user, where items without a
  // password sign on.
  TrHandle Session(std::uint16_t item) {
    TrHandle trh = Connect(false);
    EXPECT_NE(trh, TR_NULL);
    EXPECT_EQ(engtest::Identify(trh, "kaltest", "1.0"), 0u);
    EXPECT_EQ(engtest::BaseOpen(trh), 0u);
    if (item != 0) {
      const KalXItemId id{item, 1};
      const KalU32 flags{PassWordCheckValueGet("")};
      MV_Status status = 1;
      EXPECT_EQ(Call(trh, REQ_dbSchedBaseOpenForItem,
                     {TrPutStruct(I_XITEMID, &id), TrPutString(""), TrPutStruct(I_MODE, &flags)},
                     {TrGetStruct<I_ERRCODE>(&status)}),
                0u);
      EXPECT_EQ(status, 0u);
    }
    return trh;
  }
  void Close(TrHandle& trh) { EXPECT_EQ(TrSysClientClose(&trh), 0u); }

  // Request 435.
  static MV_Status Upload(TrHandle trh, const std::string& bytes, std::uint32_t* id, std::uint32_t mode = 0) {
    const KalU32 m{mode};
    MV_Status status = 1;
    *id = 99;
    const MV_Status st =
        Call(trh, REQ_StreamUpload,
             {TrPutStruct(I_MODE, &m), TrPutBinary(bytes.data(), static_cast<std::uint32_t>(bytes.size()))},
             {TrGetStruct<I_ERRCODE>(&status), TrGetStruct<I_U32>(id)});
    return st != 0 ? st : status;
  }
  // Request 436.
  static MV_Status Download(TrHandle trh, std::uint32_t id, std::string* bytes, std::uint32_t mode = 0) {
    const KalU32 m{mode};
    const KalU32 stream{id};
    MV_Status status = 1;
    std::vector<char> buffer(1 << 20);
    std::uint32_t len = 0;
    const MV_Status st = Call(trh, REQ_StreamDownload, {TrPutStruct(I_MODE, &m), TrPutStruct(I_STREAMID, &stream)},
                              {TrGetStruct<I_ERRCODE>(&status),
                               TrGetBinary(buffer.data(), &len, static_cast<std::uint32_t>(buffer.size()))});
    bytes->assign(buffer.data(), len);
    return st != 0 ? st : status;
  }
  // Request 446.
  static MV_Status Delete(TrHandle trh, std::uint32_t id, std::uint32_t mode = 0) {
    const KalU32 m{mode};
    const KalU32 stream{id};
    MV_Status status = 1;
    const MV_Status st = Call(trh, REQ_StreamDelete, {TrPutStruct(I_MODE, &m), TrPutStruct(I_STREAMID, &stream)},
                              {TrGetStruct<I_ERRCODE>(&status)});
    return st != 0 ? st : status;
  }

  // Request 265.
  static kalvor::EventRec Event(std::uint16_t cls, const char* title) {
    kalvor::EventRec rec{};
    rec.eventClass = cls;
    rec.u8_54 = 1;
    std::strcpy(rec.title, title);
    return rec;
  }
  static MV_Status Create(TrHandle trh, kalvor::EventRec event, const std::vector<std::uint16_t>& attendees,
                          const std::vector<Occurrence>& occurrences, const std::string& comment,
                          const std::string& attachment, KalXId* id) {
    if (!attachment.empty()) {  // an attached file
      event.attachment.u32_0 = 1;
      event.attachment.kind = 1;
      event.attachment.code = 1;
    }
    const KalU32 mode{0};
    const KalU16 unused{0};
    const std::uint32_t attendeeCount = static_cast<std::uint32_t>(attendees.size());
    std::vector<KalXItemId> items;
    for (std::uint16_t a : attendees) items.push_back({a, 1});
    const std::uint16_t count = static_cast<std::uint16_t>(occurrences.size());
    std::vector<KalTriple32> spans;
    for (const Occurrence& o : occurrences) spans.push_back({{o.start, o.duration, o.flags}});
    std::vector<TrPutItem> in = {TrPutStruct(I_MODE, &mode), TrPutStruct(I_U16, &unused),
                                 TrPutStruct(I_EVENT, &event), TrPutStruct<I_U32>(&attendeeCount)};
    for (const KalXItemId& item : items) in.push_back(TrPutStruct(I_XITEMID, &item));
    in.push_back(TrPutStruct<I_U16>(&count));
    for (const KalTriple32& span : spans) in.push_back(TrPutStruct(316, &span));
    in.push_back(TrPutBinary(comment.data(), static_cast<std::uint32_t>(comment.size())));
    in.push_back(TrPutBinary(attachment.data(), static_cast<std::uint32_t>(attachment.size())));
    MV_Status status = 1;
    *id = KalXId{9, 9};
    const MV_Status st =
        Call(trh, REQ_dbEventCreate, in, {TrGetStruct<I_ERRCODE>(&status), TrGetStruct(I_XEVENTID, id)});
    return st != 0 ? st : status;
  }

  // Stops the engine, so that the test reads the node with the layer.
  void StopEngine() {
    Stop(engine_);
    engine_ = 0;
  }

  std::string nodeDir_;
  std::vector<std::uint16_t> people_;
  std::int32_t lockd_ = 0;
  std::int32_t engine_ = 0;
};

}  // namespace evwire
