/*
 * Turns the protocol's requests and replies into typed item lists and back, for both ends of a
 * conversation. Messages of fixed shape name their fields once, in their Items function, and the
 * visitors here collect those calls into lists to write or to read, which keeps one field order
 * for both directions. A client sends a request and then reads its reply; a server, with the
 * request's header already read, reads the fields and writes the reply. The statistics reply
 * varies in length and is coded by hand, so its reader and writer must be changed together.
 */
#include "protocol/snc_wire.h"

#include <deque>
#include <span>

#include "protocol/tr_items.h"

namespace {

// Runs in parallel with kFormats: entry i of one belongs to entry i of the other.
// SncStructTableGet takes its count from this array alone, so a new structure goes into both at
// the same place.
constexpr std::uint32_t kIds[] = {I_SNCSTATS, I_SNCQUEUED, I_SNCGRANTED};
constexpr const char* kFormats[] = {SNC_FORMAT_STATS, SNC_FORMAT_PAIR, SNC_FORMAT_PAIR};

// Collects a message's items for one list call.
class PutVisitor {
 public:
  // An item holds the field's address, not its value, so the message must stay alive and unchanged
  // until the list is written.
  void U32(const std::uint32_t& x) { items_.push_back(TrPutStruct<I_U32>(&x)); }
  void Status(const MV_Status& x) { items_.push_back(TrPutStruct<I_ERRCODE>(&x)); }
  void Params(const TrParams& p) { items_.push_back(TrPutStruct<I_TRPARAMS>(&p)); }
  // An empty text travels as the null string, which the reader takes as "no text".
  void Str(const std::string& s, std::uint32_t /*limit*/) {
    items_.push_back(TrPutString(s.empty() ? nullptr : s.c_str()));
  }
  // All values are known when writing, so the whole message goes out as one list and group borders
  // mean nothing.
  void Group() {}
  [[nodiscard]] std::span<const TrPutItem> Items() const { return items_; }

 private:
  std::vector<TrPutItem> items_;
};

// Reads a message's items, one list call per group. A text is read into a
// buffer one byte longer than its limit allows, so that a text of limit + 1
// characters is told from one that fits without relying on the status.
class GetVisitor {
 public:
  explicit GetVisitor(TrHandle trh) : trh_(trh) {}

  void U32(std::uint32_t& x) { items_.push_back(TrGetStruct<I_U32>(&x)); }
  void Status(MV_Status& x) { items_.push_back(TrGetStruct<I_ERRCODE>(&x)); }
  void Params(TrParams& p) { items_.push_back(TrGetStruct<I_TRPARAMS>(&p)); }
  void Str(std::string& s, std::uint32_t limit) {
    // The item keeps a pointer into this buffer. A deque does not move its elements as it grows,
    // so earlier pointers hold until Flush clears both containers.
    Text& t = texts_.emplace_back();
    t.out = &s;
    t.limit = limit;
    // For a limit of 8 the buffer has 10 bytes. Eight characters and the terminator take 9 and
    // pass; nine take 10, arrive whole and are found too long in Flush; twenty are cut to nine and
    // found too long as well. The size is passed on as 16 bits, so a limit may be at most 65533.
    t.buf.assign(limit + 2, '\0');
    items_.push_back(TrGetString(t.buf.data(), static_cast<std::uint16_t>(t.buf.size())));
  }
  // Reading here, not at the end, means the earlier fields are already filled in when Items goes
  // on, unless the transport failed.
  void Group() { Flush(); }

  // Reads the last group. The transport's failure, or 0.
  [[nodiscard]] MV_Status Finish() {
    Flush();
    return hard_;
  }
  [[nodiscard]] bool BadText() const { return badText_; }
  // Names the list call that failed. A message of one group gives the plain name; with several, a
  // failure in the second gives "GetTrDataFVarg(2)". The strings are static, so the pointer
  // outlives the visitor.
  [[nodiscard]] const char* Step() const {
    static constexpr const char* kSteps[] = {"GetTrDataFVarg", "GetTrDataFVarg(1)", "GetTrDataFVarg(2)",
                                             "GetTrDataFVarg(3)"};
    if (groups_ <= 1 || failedGroup_ > 3) return kSteps[0];
    return kSteps[failedGroup_];
  }

 private:
  struct Text {
    std::string* out = nullptr;
    std::uint32_t limit = 0;
    std::vector<char> buf;
  };

  // After a transport failure later groups are counted but not read, so hard_ and failedGroup_
  // keep the first failure.
  void Flush() {
    ++groups_;
    if (hard_ == 0 && !items_.empty()) {
      const MV_Status st = GetTrDataFVarg(trh_, std::span<const TrGetItem>(items_));
      // Both statuses leave the stream at the next item, so reading can go on and the message is
      // still consumed. TR_NULL_STRING is mere absence and counts as success.
      if (st == TR_STRING_TOO_BIG || st == TR_BAD_STRING) {
        badText_ = true;
      } else if (st != 0 && st != TR_NULL_STRING) {
        hard_ = st;
        failedGroup_ = groups_;
      }
      // The buffers start zero-filled, so a text that was absent or not reached becomes an empty
      // string.
      for (Text& t : texts_) {
        t.buf.back() = '\0';
        t.out->assign(t.buf.data());
        // A list call reports just its first soft status, so a null string can hide a too-long one
        // behind it. The length check finds that one regardless.
        if (t.out->size() > t.limit) badText_ = true;
      }
    }
    items_.clear();
    texts_.clear();
  }

  TrHandle trh_;
  std::vector<TrGetItem> items_;
  std::deque<Text> texts_;
  MV_Status hard_ = 0;
  bool badText_ = false;
  std::uint32_t groups_ = 0;
  std::uint32_t failedGroup_ = 0;
};

// A caller that does not want the step's name passes null. The pointer is stored as it is, so text
// must be a string that lasts, such as a literal.
void SetStep(const char** step, const char* text) {
  if (step != nullptr) *step = text;
}

template <class Req>
[[nodiscard]] MV_Status Send(TrHandle trh, const Req& req) {
  PutVisitor v;
  Req::Items(v, req);
  // datsiz starts at 0; PutTrRequestVarg computes it from the items before the header is queued.
  TrHeader header{Req::kCode, 0, 0};
  return PutTrRequestVarg(trh, &header, v.Items());
}

// Reply::Items may call U32, Status and Params here. Collect has no Str or Group, so a reply that
// uses them does not compile.
template <class Reply>
[[nodiscard]] MV_Status ReadItems(TrHandle trh, Reply* reply) {
  *reply = Reply{};
  std::vector<TrGetItem> items;
  // Replies carry no texts: the visitor only collects, the response call reads.
  struct Collect {
    std::vector<TrGetItem>* items;
    void U32(std::uint32_t& x) { items->push_back(TrGetStruct<I_U32>(&x)); }
    void Status(MV_Status& x) { items->push_back(TrGetStruct<I_ERRCODE>(&x)); }
    void Params(TrParams& p) { items->push_back(TrGetStruct<I_TRPARAMS>(&p)); }
  } v{&items};
  Reply::Items(v, *reply);
  TrHeader header;
  return GetTrResponseVarg(trh, &header, std::span<const TrGetItem>(items));
}

template <class Reply>
[[nodiscard]] MV_Status ReadWithSocket(TrHandle trh, Reply* reply, std::int32_t* fd) {
  *fd = -1;
  MV_Status st = ReadItems(trh, reply);
  // WriteWithSocket sends no socket after a refusal, so waiting for one would break the exchange.
  // A return of 0 with *fd at -1 is such a refusal: look at reply->status.
  if (st != 0 || reply->status != 0) return st;
  std::uint8_t received = 0;
  return GetTrData_fd(trh, fd, &received);
}

// Keeps two outcomes apart. A nonzero return is a transport failure, with the message not fully
// read; *answer is set when the message was read but a text is unacceptable, so the caller can
// still reply.
template <class Req>
[[nodiscard]] MV_Status Read(TrHandle trh, Req* req, MV_Status* answer, const char** step) {
  *req = Req{};
  *answer = 0;
  GetVisitor v(trh);
  Req::Items(v, *req);
  const MV_Status st = v.Finish();
  if (st != 0) {
    SetStep(step, v.Step());
    return st;
  }
  if (v.BadText()) *answer = SNC_BAD_TEXT;
  return 0;
}

template <class Reply>
[[nodiscard]] MV_Status Write(TrHandle trh, const Reply& reply, const char** step) {
  PutVisitor v;
  Reply::Items(v, reply);
  // The code is TRCODE_OKAY even for a refusal, which travels as the status inside the data.
  TrHeader header{TRCODE_OKAY, 0, 0};
  const MV_Status st = PutTrResponseVarg(trh, &header, v.Items());
  if (st != 0) SetStep(step, "PutTrResponseVarg");
  return st;
}

template <class Reply>
[[nodiscard]] MV_Status WriteWithSocket(TrHandle trh, const Reply& reply, std::int32_t fd, const char** step) {
  MV_Status st = Write(trh, reply, step);
  if (st != 0 || reply.status != 0) return st;
  // PutTrData_fd refuses while announced data is unwritten, so the reply has to go first.
  st = PutTrData_fd(trh, fd);
  if (st != 0) SetStep(step, "PutTrData_fd");
  return st;
}

}  // namespace

void SncStructTableGet(const std::uint32_t** ids, const char* const** formats, std::uint32_t* count) {
  *ids = kIds;
  *formats = kFormats;
  *count = static_cast<std::uint32_t>(std::size(kIds));
}

MV_Status SncSendRequest(TrHandle trh, const SncConnectReq& req) { return Send(trh, req); }
MV_Status SncSendRequest(TrHandle trh, const SncDisconnectReq& req) { return Send(trh, req); }
MV_Status SncSendRequest(TrHandle trh, const SncRequestReq& req) { return Send(trh, req); }
MV_Status SncSendRequest(TrHandle trh, const SncCheckRequestReq& req) { return Send(trh, req); }
MV_Status SncSendRequest(TrHandle trh, const SncCancelRequestReq& req) { return Send(trh, req); }
MV_Status SncSendRequest(TrHandle trh, const SncFreeReq& req) { return Send(trh, req); }
MV_Status SncSendRequest(TrHandle trh, const SncConfigureReq& req) { return Send(trh, req); }
MV_Status SncSendRequest(TrHandle trh, const SncStatsGetReq& req) { return Send(trh, req); }

MV_Status SncReadReply(TrHandle trh, SncStatusReply* reply) { return ReadItems(trh, reply); }

MV_Status SncReadReply(TrHandle trh, SncRequestReply* reply, std::int32_t* fd) {
  return ReadWithSocket(trh, reply, fd);
}

MV_Status SncReadReply(TrHandle trh, SncCheckRequestReply* reply, std::int32_t* fd) {
  return ReadWithSocket(trh, reply, fd);
}

MV_Status SncReadReply(TrHandle trh, SncStatsReply* reply) {
  *reply = SncStatsReply{};
  std::uint32_t count = 0;
  TrHeader header;
  MV_Status st = GetTrResponseVarg(trh, &header, TrGetStruct<I_ERRCODE>(&reply->status),
                                   TrGetStruct<I_U32>(&reply->connectTotal),
                                   TrGetStruct<I_U32>(&reply->disconnectTotal), TrGetStruct<I_U32>(&count));
  // The counts are the peer's words: nothing is reserved for them, and a
  // count beyond the message ends in the transport's short read.
  for (std::uint32_t i = 0; st == 0 && i < count; ++i) {
    // The reference holds for this round, as entries grows again only in the next. After a failure
    // the last entry may be partly filled.
    SncStatsEntry& e = reply->entries.emplace_back();
    std::uint32_t queued = 0;
    std::uint32_t granted = 0;
    st = GetTrDataFVarg(trh, TrGetStruct(I_SNCSTATS, &e.record), TrGetStruct<I_U32>(&queued),
                        TrGetStruct<I_U32>(&granted));
    for (std::uint32_t k = 0; st == 0 && k < queued; ++k) {
      st = GetTrDataFVarg(trh, TrGetStruct(I_SNCQUEUED, &e.queued.emplace_back()));
    }
    for (std::uint32_t k = 0; st == 0 && k < granted; ++k) {
      st = GetTrDataFVarg(trh, TrGetStruct(I_SNCGRANTED, &e.granted.emplace_back()));
    }
  }
  return st;
}

// Reads the data fields alone: the caller has already taken the header and chosen the overload by
// its code.
MV_Status SncReadRequest(TrHandle trh, SncConnectReq* req, MV_Status* answer, const char** step) {
  return Read(trh, req, answer, step);
}
MV_Status SncReadRequest(TrHandle trh, SncDisconnectReq* req, MV_Status* answer, const char** step) {
  return Read(trh, req, answer, step);
}
MV_Status SncReadRequest(TrHandle trh, SncRequestReq* req, MV_Status* answer, const char** step) {
  return Read(trh, req, answer, step);
}
MV_Status SncReadRequest(TrHandle trh, SncCheckRequestReq* req, MV_Status* answer, const char** step) {
  return Read(trh, req, answer, step);
}
MV_Status SncReadRequest(TrHandle trh, SncCancelRequestReq* req, MV_Status* answer, const char** step) {
  return Read(trh, req, answer, step);
}
MV_Status SncReadRequest(TrHandle trh, SncFreeReq* req, MV_Status* answer, const char** step) {
  return Read(trh, req, answer, step);
}
MV_Status SncReadRequest(TrHandle trh, SncConfigureReq* req, MV_Status* answer, const char** step) {
  return Read(trh, req, answer, step);
}
MV_Status SncReadRequest(TrHandle trh, SncStatsGetReq* req, MV_Status* answer, const char** step) {
  return Read(trh, req, answer, step);
}

MV_Status SncWriteReply(TrHandle trh, const SncStatusReply& reply, const char** step) {
  return Write(trh, reply, step);
}

MV_Status SncWriteReply(TrHandle trh, const SncRequestReply& reply, std::int32_t fd, const char** step) {
  return WriteWithSocket(trh, reply, fd, step);
}

MV_Status SncWriteReply(TrHandle trh, const SncCheckRequestReply& reply, std::int32_t fd, const char** step) {
  return WriteWithSocket(trh, reply, fd, step);
}

MV_Status SncWriteReply(TrHandle trh, const SncStatsReply& reply, const char** step) {
  const auto n = static_cast<std::uint32_t>(reply.entries.size());
  std::uint32_t queued = 0;
  std::uint32_t granted = 0;
  for (const SncStatsEntry& e : reply.entries) {
    queued += static_cast<std::uint32_t>(e.queued.size());
    granted += static_cast<std::uint32_t>(e.granted.size());
  }
  TrHeader header{TRCODE_OKAY, 0, 0};
  // The header announces the size before any data, so these counts must match what is written
  // below. The U32 values are two totals and n, then two counts per entry: for two entries, 3 + 2
  // * 2 = 7.
  MV_Status st = GetTrSizeOfDataFVarg(trh, &header.datsiz, TrSizeStruct(I_ERRCODE, 1),
                                      TrSizeStruct(I_U32, 3 + 2 * n), TrSizeStruct(I_SNCSTATS, n),
                                      TrSizeStruct(I_SNCQUEUED, queued), TrSizeStruct(I_SNCGRANTED, granted));
  if (st != 0) {
    SetStep(step, "GetTrSizeOfDataFVarg");
    return st;
  }
  st = PutTrResponse(trh, &header);
  if (st != 0) {
    SetStep(step, "PutTrResponse");
    return st;
  }
  st = PutTrDataFVarg(trh, TrPutStruct<I_ERRCODE>(&reply.status), TrPutStruct<I_U32>(&reply.connectTotal),
                      TrPutStruct<I_U32>(&reply.disconnectTotal), TrPutStruct<I_U32>(&n));
  if (st != 0) {
    SetStep(step, "PutTrDataF(1)");
    return st;
  }
  for (const SncStatsEntry& e : reply.entries) {
    const auto q = static_cast<std::uint32_t>(e.queued.size());
    const auto g = static_cast<std::uint32_t>(e.granted.size());
    // The list points at q and g, so it must be written before this round ends.
    std::vector<TrPutItem> items = {TrPutStruct(I_SNCSTATS, &e.record), TrPutStruct<I_U32>(&q),
                                    TrPutStruct<I_U32>(&g)};
    for (const SncPair& p : e.queued) items.push_back(TrPutStruct(I_SNCQUEUED, &p));
    for (const SncPair& p : e.granted) items.push_back(TrPutStruct(I_SNCGRANTED, &p));
    st = PutTrDataFVarg(trh, std::span<const TrPutItem>(items));
    if (st != 0) {
      SetStep(step, "PutTrDataF(2)");
      return st;
    }
  }
  return 0;
}
