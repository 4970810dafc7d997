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
MV_Status ReadMailText(Decoder& d, std::string* text, bool* present) {
  char buffer[kMailTextBytes] = {};
  const MV_Status st = d.ReadRaw(TrGetString(buffer, kMailTextBytes));
  if (st == TR_NULL_STRING) return 0;
  if (st == TR_STRING_TOO_BIG || st == TR_BAD_STRING) return ENG_STRING_TOO_LONG;
  if (st != 0) return st;
  *present = true;
  *text = buffer;
  return 0;
}

// Reads a mail message from the request and stores it as a new stream owned
// by STREAMOP of the local node, the acting item as its changer: the
// exchange's upload. *id: the stream, 0 on failure (a stream made before the
// failure is deleted again).
MV_Status GetMailStreamCreate(Decoder& d, MailMessage* mail, std::uint32_t* id) {
  SessionContext& ctx = d.Ex().Context();
  *id = 0;
  KalU16 count{};
  KalU32 body{};
  MV_Status st = d.ReadRaw(TrGetStruct(I_U16, &count), TrGetStruct(I_U32, &body));
  if (st == 0) st = ReadMailText(d, &mail->text1, &mail->has1);
  if (st == 0) st = ReadMailText(d, &mail->text2, &mail->has2);
  if (st != 0) return st;
  mail->bodyLength = body.value;
  std::vector<KalXItemId> sent(count.value);
  if (count.value != 0 && (st = d.ReadRaw(TrGetArray(I_XITEMID, sent.data(), count.value))) != 0) {
    return st;
  }
  for (const KalXItemId& r : sent) mail->recipients.push_back(ItemOf(r));
  const std::vector<std::byte> head = mail->Head();
  std::uint32_t made = 0;
  if ((st = LockStreamCreate(ctx, Streamop(ctx), ctx.actingItem, 0, head, mail->bodyLength, &made)) != 0)
    return st;
  d.Ex().Uploaded(made);
  // The body in pieces no larger than the head or a protocol block.
  const std::uint32_t piece =
      std::min<std::uint32_t>(std::max<std::uint32_t>({static_cast<std::uint32_t>(head.size()), d.BlockSize(), 1}),
                              mail->bodyLength);
  std::unique_ptr<std::byte[]> buffer(new (std::nothrow) std::byte[std::max<std::uint32_t>(piece, 1)]);
  if (!buffer) st = ENG_NO_MEMORY;
  for (std::uint32_t remaining = mail->bodyLength; st == 0 && remaining != 0;) {
    std::uint32_t len = std::min(piece, remaining);
    if ((st = d.Bytes(buffer.get(), &len)) != 0) break;
    remaining -= len;
    st = LockStreamAppend(ctx, ctx.actingItem, {buffer.get(), len}, remaining, made);
  }
  if (st != 0) {
    d.Ex().DropUploads();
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
  KalU32 mode{};
  KalU32 requestId{};
  XItemId reader{};
  std::uint32_t id = 0;

  // The fields, read only for a request that is admitted (a refused one is
  // drained whole); a field that cannot be read ends the request unanswered.
  Outcome Read(Decoder& d) {
    const MV_Status st = d.Read(TrGetStruct(I_MODE, &mode), TrGetStruct(I_REQUESTID, &requestId));
    return st == 0 ? Outcome::Go() : Outcome::End(st);
  }
  // Finds the stream, then `fetch` reads its head: the operation's status, or
  // CAL_RD_STREAM_GONE (logged "stream not accessible (1)") when the stream
  // went before it could be read.
  template <class Fetch>
  Final Find(Exchange& ex, SessionContext& ctx, Fetch&& fetch) {
    const Call call{ex.Name(), "db_StreamIdByRequestIdGet", kRequestStreamExpected};
    MV_Status st = call.Classify(db_StreamIdByRequestIdGet(ctx, mode.value, requestId.value, &reader, &id));
    if (st != 0) return Final{st};
    st = fetch();
    if (st == CAL_RD_STREAM_GONE) {
      WriteErrLog(ENG_ACTIVITY_LOG, st, Step(ex.Name(), "stream not accessible (1)").c_str());
    } else if (st != 0) {
      st = call.Classify(st);
    }
    return Final{st};
  }
  // The stream's bytes from `offset` on.
  PieceReader Pieces(SessionContext& ctx, std::uint32_t offset) const {
    return [this, &ctx, offset](std::uint32_t at, std::span<std::byte> into, std::uint32_t* read) {
      std::uint32_t left = 0;
      return RequestStreamRead(ctx, reader, id, offset + at, into, read, &left);
    };
  }
};

}  // namespace

MV_Status TR_dbMailMessagePost(Exchange& ex) {
  static constexpr MV_Status kExpected[] = {CAL_BASE_NOT_OPEN, CAL_BAD_MODE,         CAL_ITEM_NOT_FOUND,
                                            CAL_NOT_SIGNED_ON, CAL_RQ_NO_RECIPIENTS, CAL_RQ_EMPTY_BODY};
  KalU32 mode{};
  MailMessage mail;
  bool posting = false;  // the message is stored: the session can post
  std::uint32_t stream = 0;
  std::uint32_t id = 0;
  const auto post = [&](SessionContext& ctx, std::uint32_t body, const char* t1, const char* t2,
                        MV_ListHandle to) {
    return Classify(db_MailMessagePost(ctx, mode.value, body, t1, t2, to, mail.bodyLength, &id), kExpected,
                    ex.Name(), "db_MailMessagePost");
  };
  // The mode is read only for a request that is admitted (a refused one is
  // drained whole).
  return Serve(
      ex, {nullptr, "db_MailMessagePost", kExpected}, {},
      [&](Decoder& d) {
        if (MV_Status st = d.Read(TrGetStruct(I_MODE, &mode))) return Outcome::End(st);
        if (db_MailPostAdmit(ex.Context()) != 0) {
          // Nothing is stored for a session that cannot post; the operation says why.
          if (MV_Status drained = d.Drain()) return Outcome::End(drained);
          return Outcome::Go();
        }
        if (MV_Status read = GetMailStreamCreate(d, &mail, &stream)) {
          WriteErrLog(ENG_HANDLER_LOG, read, Step(ex.Name(), "GetMailStreamCreate").c_str());
          return Outcome::Answer(CAL_FAILED);
        }
        posting = true;
        return Outcome::Go();
      },
      [&](SessionContext& ctx) {
        if (!posting) {
          mail.bodyLength = 0;
          return Final{post(ctx, 0, "", "", nullptr)};
        }
        MV_ListHandle to = nullptr;
        if (MV_ListCreate(&to, sizeof(XItemId), 0, 0, nullptr, nullptr) != 0) {
          WriteErrLog(ENG_HANDLER_LOG, CAL_FAILED, Step(ex.Name(), "MV_ListCreate").c_str());
          return Final{CAL_FAILED};
        }
        MV_Status st = 0;
        for (const XItemId& r : mail.recipients) {
          if (st == 0 && MV_ListAddLast(to, &r, nullptr) != 0) {
            WriteErrLog(ENG_HANDLER_LOG, CAL_FAILED, Step(ex.Name(), "MV_ListAddLast").c_str());
            st = CAL_FAILED;
          }
        }
        if (st == 0) st = post(ctx, stream, mail.text1.c_str(), mail.text2.c_str(), to);
        (void)MV_ListDestroy(&to);  // a list that is there can be destroyed
        return Final{st};
      },
      [&](MV_Status st) {
        // A message that was not posted leaves no stream behind.
        if (st != 0) ex.DropUploads();
        const KalU32 request{st == 0 ? id : 0};
        return Answer(ex, TrPutStruct<I_ERRCODE>(&st), TrPutStruct(I_REQUESTID, &request));
      });
}

MV_Status TR_dbMailMessageByRequestIdGet(Exchange& ex) {
  RequestStream stream;
  MailMessage mail;
  std::uint32_t headBytes = 0;
  return Serve(
      ex, {nullptr, "db_StreamIdByRequestIdGet", kRequestStreamExpected}, {},
      [&](Decoder& d) { return stream.Read(d); },
      [&](SessionContext& ctx) {
        return stream.Find(ex, ctx,
                           [&] { return FetchMailHead(ctx, stream.reader, stream.id, &mail, &headBytes); });
      },
      [&](MV_Status st) {
        if (st != 0) {
          const KalU16 none16{0};
          const KalU32 none32{0};
          return Answer(ex, TrPutStruct<I_ERRCODE>(&st), TrPutStruct(I_U16, &none16), TrPutStruct(I_U32, &none32),
                        TrPutString(""), TrPutString(""));
        }
        const KalU16 count{static_cast<std::uint16_t>(mail.recipients.size())};
        std::vector<KalXItemId> to;
        for (const XItemId& r : mail.recipients) to.push_back(WireOf(r));
        SizedReply reply(ex);
        reply.Item(I_ERRCODE, &st);
        reply.Item(I_U16, &count);
        reply.TrailingSizeHere();  // the body's length goes before the texts, its bytes last
        reply.Text(mail.has1 ? mail.text1.c_str() : nullptr);
        reply.Text(mail.has2 ? mail.text2.c_str() : nullptr);
        reply.Elements(I_XITEMID, count.value,
                       [&](std::uint32_t i) { return reply.Put(TrPutStruct(I_XITEMID, &to[i])); });
        reply.Trailing(mail.bodyLength, stream.Pieces(ex.Context(), headBytes));
        return reply.Send();
      });
}

MV_Status TR_dbStreamByRequestIdGet(Exchange& ex) {
  RequestStream stream;
  std::uint32_t size = 0;
  return Serve(
      ex, {nullptr, "db_StreamIdByRequestIdGet", kRequestStreamExpected}, {},
      [&](Decoder& d) { return stream.Read(d); },
      [&](SessionContext& ctx) {
        return stream.Find(ex, ctx, [&] {
          std::uint32_t read = 0;
          return RequestStreamRead(ctx, stream.reader, stream.id, 0, {}, &read, &size);
        });
      },
      [&](MV_Status st) {
        if (st != 0) size = 0;
        SizedReply reply(ex);
        reply.Item(I_ERRCODE, &st);
        reply.Trailing(size, stream.Pieces(ex.Context(), 0));
        return reply.Send();
      });
}
