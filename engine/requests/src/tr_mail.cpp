// Mail messages and the streams of queued requests. A posted message is kept
// as one stream: a 14-byte head (a zero word, the two texts' lengths with
// their zeros or 0 when absent, the number of recipients, the body's
// length), the texts, the recipients' item ids, then the body. It goes back
// out in the form it came in.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/log.h"
#include "base/mv_list.h"
#include "caldb/idtypes.h"
#include "caldb/requestq.h"
#include "caldb/status.h"
#include "caldb/streams.h"
#include "protocol/kal_structs.h"
#include "requests/engine.h"
#include "session_internal.h"
#include "tr_nodes.h"
#include "tr_streams.h"

using kalvor::XItemId;

namespace {

constexpr std::uint32_t kMailHeadBytes = 14;
constexpr std::uint16_t kMailTextBytes = 2048;

XItemId Streamop(const SessionContext& ctx) { return XItemId{kStreamopItem, ctx.nodeId}; }

// A mail message as the request carries it.
struct MailMessage {
  std::string text1, text2;         // without their zeros
  bool has1 = false, has2 = false;  // sent present (an absent text is stored with length 0)
  std::vector<XItemId> recipients;
  std::uint32_t bodyLength = 0;

  std::uint16_t Stored(bool has, const std::string& t) const {
    return has ? static_cast<std::uint16_t>(t.size() + 1) : 0;
  }
  // The stream's bytes before the body.
  std::vector<std::byte> Head() const {
    const std::uint16_t l1 = Stored(has1, text1), l2 = Stored(has2, text2);
    const std::uint16_t n = static_cast<std::uint16_t>(recipients.size());
    std::vector<std::byte> out(kMailHeadBytes + l1 + l2 + 4u * n);
    std::byte* p = out.data();
    const std::uint32_t zero = 0;
    std::memcpy(p, &zero, 4);
    std::memcpy(p + 4, &l1, 2);
    std::memcpy(p + 6, &l2, 2);
    std::memcpy(p + 8, &n, 2);
    std::memcpy(p + 10, &bodyLength, 4);
    p += kMailHeadBytes;
    if (l1 != 0) std::memcpy(p, text1.c_str(), l1);
    p += l1;
    if (l2 != 0) std::memcpy(p, text2.c_str(), l2);
    p += l2;
    for (const XItemId& r : recipients) {
      std::memcpy(p, &r.itemId, 2);
      std::memcpy(p + 2, &r.nodeId, 2);
      p += 4;
    }
    return out;
  }
};

// One text of a mail message: absent, or at most 2047 characters and a zero.
MV_Status ReadMailText(TrHandle trh, std::string* text, bool* present) {
  char buffer[kMailTextBytes] = {};
  const MV_Status st = GetTrDataFVarg(trh, TrGetString(buffer, kMailTextBytes));
  if (st == TR_NULL_STRING) return 0;
  if (st == TR_STRING_TOO_BIG || st == TR_BAD_STRING) return ENG_STRING_TOO_LONG;
  if (st != 0) return st;
  *present = true;
  *text = buffer;
  return 0;
}

// Reads a mail message from the request and stores it as a new stream owned
// by STREAMOP of the local node, the acting item as its changer. *id: the
// stream, 0 on failure (a stream made before the failure is deleted again).
MV_Status GetMailStreamCreate(TrHandle trh, const char* handler, MailMessage* mail, std::uint32_t* id) {
  SessionContext& ctx = Ctx(trh);
  *id = 0;
  KalU16 count{};
  KalU32 body{};
  MV_Status st = GetTrDataFVarg(trh, TrGetStruct(I_U16, &count), TrGetStruct(I_U32, &body));
  if (st == 0) st = ReadMailText(trh, &mail->text1, &mail->has1);
  if (st == 0) st = ReadMailText(trh, &mail->text2, &mail->has2);
  if (st != 0) return st;
  mail->bodyLength = body.value;
  std::vector<KalXItemId> sent(count.value);
  if (count.value != 0 && (st = GetTrDataFVarg(trh, TrGetArray(I_XITEMID, sent.data(), count.value))) != 0) {
    return st;
  }
  for (const KalXItemId& r : sent) mail->recipients.push_back(ItemOf(r));
  const std::vector<std::byte> head = mail->Head();
  std::uint32_t made = 0;
  if ((st = LockStreamCreate(ctx, Streamop(ctx), ctx.actingItem, 0, head, mail->bodyLength, &made)) != 0)
    return st;
  // The body in pieces no larger than the head or a protocol block.
  const std::uint32_t piece =
      std::min<std::uint32_t>(std::max<std::uint32_t>({static_cast<std::uint32_t>(head.size()), trh->blocksiz, 1}),
                              mail->bodyLength);
  std::unique_ptr<std::byte[]> buffer(new (std::nothrow) std::byte[std::max<std::uint32_t>(piece, 1)]);
  if (!buffer) st = ENG_NO_MEMORY;
  for (std::uint32_t remaining = mail->bodyLength; st == 0 && remaining != 0;) {
    std::uint32_t len = std::min(piece, remaining);
    if ((st = GetTrData(trh, buffer.get(), &len)) != 0) break;
    remaining -= len;
    st = LockStreamAppend(ctx, ctx.actingItem, {buffer.get(), len}, remaining, made);
  }
  if (st != 0) {
    UploadedStreamDrop(trh, handler, made);
    return st;
  }
  *id = made;
  return 0;
}

// A stream read for a request whose rights were checked already: `reader`
// reads it whoever owns it. A stream that has gone is CAL_RD_STREAM_GONE.
MV_Status RequestStreamRead(SessionContext& ctx, XItemId reader, std::uint32_t stream, std::uint32_t offset,
                            std::span<std::byte> into, std::uint32_t* read, std::uint32_t* left) {
  const MV_Status st = LockStreamGet(ctx, reader, stream, offset, into, read, left);
  return st == STREAM_NOT_FOUND || st == CAL_STREAM_NOT_FOUND ? MV_Status{CAL_RD_STREAM_GONE} : st;
}

// The stored message's head, texts and recipients; *headBytes is where the
// body begins. A stream that is not such a message is a failure of its own.
MV_Status FetchMailHead(SessionContext& ctx, XItemId reader, std::uint32_t stream, MailMessage* mail,
                        std::uint32_t* headBytes) {
  std::uint32_t size = 0;
  std::uint32_t read = 0;
  if (MV_Status st = RequestStreamRead(ctx, reader, stream, 0, {}, &read, &size)) return st;
  std::byte fixed[kMailHeadBytes] = {};
  std::uint32_t left = 0;
  if (size < kMailHeadBytes) return CAL_FAILED;
  if (MV_Status st = RequestStreamRead(ctx, reader, stream, 0, fixed, &read, &left)) return st;
  std::uint32_t zero = 0;
  std::uint16_t l1 = 0, l2 = 0, n = 0;
  std::memcpy(&zero, fixed, 4);
  std::memcpy(&l1, fixed + 4, 2);
  std::memcpy(&l2, fixed + 6, 2);
  std::memcpy(&n, fixed + 8, 2);
  std::memcpy(&mail->bodyLength, fixed + 10, 4);
  const std::uint64_t head = std::uint64_t{kMailHeadBytes} + l1 + l2 + 4u * n;
  if (zero != 0 || l1 > kMailTextBytes || l2 > kMailTextBytes || head + mail->bodyLength != size)
    return CAL_FAILED;
  std::vector<std::byte> rest(head - kMailHeadBytes);
  if (!rest.empty()) {
    if (MV_Status st = RequestStreamRead(ctx, reader, stream, kMailHeadBytes, rest, &read, &left)) return st;
  }
  const char* p = reinterpret_cast<const char*>(rest.data());
  // A text must end with its zero where its length says.
  if ((l1 != 0 && p[l1 - 1] != 0) || (l2 != 0 && p[l1 + l2 - 1] != 0)) return CAL_FAILED;
  mail->has1 = l1 != 0;
  mail->has2 = l2 != 0;
  if (l1 != 0) mail->text1 = p;
  if (l2 != 0) mail->text2 = p + l1;
  for (std::uint16_t i = 0; i < n; ++i) {
    XItemId r{};
    std::memcpy(&r.itemId, p + l1 + l2 + 4u * i, 2);
    std::memcpy(&r.nodeId, p + l1 + l2 + 4u * i + 2, 2);
    mail->recipients.push_back(r);
  }
  *headBytes = static_cast<std::uint32_t>(head);
  return 0;
}

constexpr MV_Status kRequestStreamExpected[] = {CAL_BASE_NOT_OPEN,     CAL_BAD_MODE,      CAL_NO_RIGHT,
                                                CAL_STREAM_NOT_FOUND,  CAL_NO_STREAM,     CAL_REQUEST_NOT_FOUND,
                                                CAL_RQ_KIND_NO_STREAM, CAL_RD_STREAM_GONE};

// The stream a queued request names, found from the request's mode and
// request id, and who reads it.
struct RequestStream {
  XItemId reader{};
  std::uint32_t id = 0;

  // Reads the fields and finds the stream (a refused request drains them and
  // answers its refusal), then `fetch` reads its head:
  // the operation's status, or CAL_RD_STREAM_GONE (logged "stream not
  // accessible (1)") when the stream went before it could be read. A field
  // that cannot be read sets *ended, to end the request unanswered.
  template <class Fetch>
  MV_Status Find(TrHandle trh, const char* handler, std::optional<MV_Status>* ended, Fetch&& fetch) {
    const Call call{handler, "db_StreamIdByRequestIdGet", kRequestStreamExpected};
    KalU32 mode{};
    KalU32 requestId{};
    if (MV_Status refused = RequestRefusal()) {
      if (MV_Status st = Drain(trh, handler)) *ended = st;
      return refused;
    }
    if (MV_Status st =
            ReadFields(trh, handler, TrGetStruct(I_MODE, &mode), TrGetStruct(I_REQUESTID, &requestId))) {
      *ended = st;
      return st;
    }
    SessionContext& ctx = Ctx(trh);
    MV_Status st = call.Classify(db_StreamIdByRequestIdGet(ctx, mode.value, requestId.value, &reader, &id));
    if (st != 0) return st;
    st = fetch(ctx);
    if (st == CAL_RD_STREAM_GONE) {
      WriteErrLog(ENG_ACTIVITY_LOG, st, Step(handler, "stream not accessible (1)").c_str());
    } else if (st != 0) {
      st = call.Classify(st);
    }
    return st;
  }
  // The stream's bytes from `offset` on, for StreamBytesSend.
  MV_Status Piece(TrHandle trh, std::uint32_t offset, std::span<std::byte> into, std::uint32_t* read) const {
    std::uint32_t left = 0;
    return RequestStreamRead(Ctx(trh), reader, id, offset, into, read, &left);
  }
};

}  // namespace

MV_Status TR_dbMailMessagePost(TrHandle trh) {
  static constexpr const char* kName = "TR_dbMailMessagePost";
  static constexpr MV_Status kExpected[] = {CAL_BASE_NOT_OPEN, CAL_BAD_MODE,         CAL_ITEM_NOT_FOUND,
                                            CAL_NOT_SIGNED_ON, CAL_RQ_NO_RECIPIENTS, CAL_RQ_EMPTY_BODY};
  const Call call{kName, "db_MailMessagePost", kExpected};
  if (MV_Status refused = RequestRefusal()) {
    const KalU32 none{0};
    return Refuse(trh, kName, TrPutStruct<I_ERRCODE>(&refused), TrPutStruct(I_REQUESTID, &none));
  }
  KalU32 mode{};
  if (MV_Status st = ReadFields(trh, kName, TrGetStruct(I_MODE, &mode))) return st;
  SessionContext& ctx = Ctx(trh);
  MailMessage mail;
  std::uint32_t stream = 0;
  std::uint32_t id = 0;
  MV_Status st = 0;
  if (!ctx.baseOpen || IsNobody(ctx.actingItem)) {
    // Nothing is stored for a session that cannot post; the operation says why.
    if (MV_Status drained = Drain(trh, kName)) return drained;
    st = call.Classify(db_MailMessagePost(ctx, mode.value, 0, "", "", nullptr, 0, &id));
  } else if (MV_Status read = GetMailStreamCreate(trh, kName, &mail, &stream)) {
    WriteErrLog(ENG_HANDLER_LOG, read, Step(kName, "GetMailStreamCreate").c_str());
    if (MV_Status drained = Drain(trh, kName)) return drained;
    st = CAL_FAILED;
  } else {
    MV_ListHandle to = nullptr;
    if (MV_ListCreate(&to, sizeof(XItemId), 0, 0, nullptr, nullptr) != 0) {
      to = nullptr;
      WriteErrLog(ENG_HANDLER_LOG, CAL_FAILED, Step(kName, "MV_ListCreate").c_str());
      st = CAL_FAILED;
    }
    for (const XItemId& r : mail.recipients) {
      if (st == 0 && MV_ListAddLast(to, &r, nullptr) != 0) {
        WriteErrLog(ENG_HANDLER_LOG, CAL_FAILED, Step(kName, "MV_ListAddLast").c_str());
        st = CAL_FAILED;
      }
    }
    if (st == 0) {
      st = call.Classify(db_MailMessagePost(ctx, mode.value, stream, mail.text1.c_str(), mail.text2.c_str(), to,
                                            mail.bodyLength, &id));
    }
    if (to != nullptr) (void)MV_ListDestroy(&to);
    // A message that was not posted leaves no stream behind.
    if (st != 0) UploadedStreamDrop(trh, kName, stream);
  }
  const KalU32 request{st == 0 ? id : 0};
  return Answer(trh, kName, TrPutStruct<I_ERRCODE>(&st), TrPutStruct(I_REQUESTID, &request));
}

MV_Status TR_dbMailMessageByRequestIdGet(TrHandle trh) {
  static constexpr const char* kName = "TR_dbMailMessageByRequestIdGet";
  RequestStream stream;
  std::optional<MV_Status> ended;
  MailMessage mail;
  std::uint32_t headBytes = 0;
  MV_Status st = stream.Find(trh, kName, &ended, [&](SessionContext& ctx) {
    return FetchMailHead(ctx, stream.reader, stream.id, &mail, &headBytes);
  });
  if (ended) return *ended;
  if (st != 0) {
    const KalU16 none16{0};
    const KalU32 none32{0};
    return Answer(trh, kName, TrPutStruct<I_ERRCODE>(&st), TrPutStruct(I_U16, &none16),
                  TrPutStruct(I_U32, &none32), TrPutString(""), TrPutString(""));
  }
  const KalU16 count{static_cast<std::uint16_t>(mail.recipients.size())};
  const char* text1 = mail.has1 ? mail.text1.c_str() : nullptr;
  const char* text2 = mail.has2 ? mail.text2.c_str() : nullptr;
  std::vector<KalXItemId> to;
  for (const XItemId& r : mail.recipients) to.push_back(WireOf(r));
  // The body length's word is counted with the body's bytes.
  const TrSizeItem sizes[] = {TrSizeStruct(I_ERRCODE, 1),
                              TrSizeStruct(I_U16, 1),
                              TrSizeBinary(mail.bodyLength),
                              TrSizeString(text1),
                              TrSizeString(text2),
                              TrSizeStruct(I_XITEMID, count.value),
                              TrSizeItem{}};
  const KalU32 length{mail.bodyLength};
  const TrPutItem head[] = {TrPutStruct<I_ERRCODE>(&st), TrPutStruct(I_U16, &count), TrPutStruct(I_U32, &length),
                            TrPutString(text1),          TrPutString(text2),         TrPutEnd()};
  if (MV_Status sent = AnswerHead(trh, kName, sizes, head)) return sent;
  for (const KalXItemId& r : to) {
    if (MV_Status put = PutTrDataFVarg(trh, TrPutStruct(I_XITEMID, &r))) return AbandonList(trh, kName, put);
  }
  return StreamBytesSend(trh, kName, mail.bodyLength,
                         [&](std::uint32_t offset, std::span<std::byte> into, std::uint32_t* read) {
                           return stream.Piece(trh, headBytes + offset, into, read);
                         });
}

MV_Status TR_dbStreamByRequestIdGet(TrHandle trh) {
  static constexpr const char* kName = "TR_dbStreamByRequestIdGet";
  RequestStream stream;
  std::optional<MV_Status> ended;
  std::uint32_t size = 0;
  MV_Status st = stream.Find(trh, kName, &ended, [&](SessionContext& ctx) {
    std::uint32_t read = 0;
    return RequestStreamRead(ctx, stream.reader, stream.id, 0, {}, &read, &size);
  });
  if (ended) return *ended;
  if (st != 0) size = 0;
  const TrSizeItem sizes[] = {TrSizeStruct(I_ERRCODE, 1), TrSizeBinary(size), TrSizeItem{}};
  const TrPutItem head[] = {TrPutStruct<I_ERRCODE>(&st), TrPutStruct<I_U32>(&size), TrPutEnd()};
  if (MV_Status sent = AnswerHead(trh, kName, sizes, head)) return sent;
  return StreamBytesSend(trh, kName, size,
                         [&](std::uint32_t offset, std::span<std::byte> into, std::uint32_t* read) {
                           return stream.Piece(trh, offset, into, read);
                         });
}
