// Mail messages posted to and fetched from the engine.

#include "client/mailmsg.h"

#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "base/log.h"
#include "client/items.h"
#include "client/status.h"
#include "client_internal.h"
#include "pl/fs.h"

using kalclient::Fail;
using kalclient::Trh;

namespace {

// The two length words and the two terminating NULs of the texts.
constexpr std::uint32_t kTextOverhead = 6;
// The recipient count travels in 16 bits.
constexpr std::uint32_t kMaxRecipients = 0xFFFF;

// Posts a message to the recipients walked by next (which gives 0 and the
// next id, or MV_LIST_END, or a list failure).
template <class Next>
MV_Status Post(TrHandle trh, const char* call, std::uint32_t mode, const char* sender, const char* password,
               std::uint32_t count, Next next, const char* message, std::uint32_t* requestId) {
  // The request is opened with its full size before anything is put, so the order is: check the
  // limits, add up the size, open, put the head, the ids and the body, then read the answer.
  const std::string c = call;
  // Null texts go out as empty ones, which keeps strlen and TrPutString below off a null pointer.
  if (sender == nullptr) sender = "";
  if (password == nullptr) password = "";
  if (message == nullptr) message = "";
  const std::size_t length = std::strlen(message);
  // Both bounds guard the casts that follow: 65536 recipients would become 0 in 16 bits, and a
  // message may have at most 2147483647 bytes.
  if (count > kMaxRecipients || length > 0xFFFFFFFFu / 2)
    return Fail(KAL_TEXT_TOO_LONG, c + ": too many recipients or too long a message");
  const std::uint16_t n = static_cast<std::uint16_t>(count);
  const std::uint32_t len = static_cast<std::uint32_t>(length);
  // The body is the users' mail: only its size goes into the log.
  WriteErrLogFormat(MASTER_LOG, "NumItems: %ld, mLen: %ld", static_cast<long>(n), static_cast<long>(len));
  // head is the packed size of the mode, the message length and the recipient count; the size of
  // one id is asked for separately because it is multiplied by n.
  std::uint32_t head = 0, one = 0;
  if (MV_Status st = GetTrSizeOfDataFVarg(trh, &head, TrSizeStruct(I_MODE, 1), TrSizeStruct(I_U32, 1),
                                          TrSizeStruct(I_U16, 1)))
    return Fail(st, c + ": PutTrRequest");
  if (MV_Status st = GetTrStructSiz(trh, I_XITEMID, &one)) return Fail(st, c + ": PutTrRequest");
  // Summed in 64 bits so that an overflow shows in the check below instead of wrapping. A sender
  // of 3 bytes, an empty password, a 10-byte message and 2 recipients give head + 3 + 0 + 10 + 6 +
  // 2 * one.
  const std::uint64_t size = std::uint64_t{head} + std::strlen(sender) + std::strlen(password) + len +
                             kTextOverhead + std::uint64_t{n} * one;
  if (size > 0xFFFFFFFFu) return Fail(KAL_TEXT_TOO_LONG, c + ": PutTrRequest");
  WriteErrLogFormat(MASTER_LOG, "trheader.datsiz: %ld", static_cast<long>(size));
  if (MV_Status st = kalclient::RequestOpen(trh, REQ_dbMailMessagePost, static_cast<std::uint32_t>(size)))
    return Fail(st, c + ": PutTrRequest");
  // The body's length goes into this head, while the body itself follows the ids.
  if (MV_Status st = PutTrDataFVarg(trh, TrPutStruct(I_MODE, &mode), TrPutStruct<I_U16>(&n),
                                    TrPutStruct<I_U32>(&len), TrPutString(sender), TrPutString(password)))
    return Fail(st, c + (c.ends_with("One") ? ": PutTrRequestVarg" : ": PutTrDataVarg"));
  XItemId id{};
  for (std::uint32_t i = 0; i < n; ++i) {
    // n has already been sent, so reaching the end of the list is a failure here too, and the
    // half-written request is aborted.
    if (MV_Status g = next(&id)) {
      (void)AbortTr(trh);
      return Fail(g, c + ": MV_ListGetNext");
    }
    if (MV_Status st = PutTrDataF(trh, I_XITEMID, &id)) return Fail(st, c + ": PutTrDataF( xItemId )");
  }
  // The body is put as len raw bytes without a NUL, so the two NULs in kTextOverhead are those of
  // the sender and the password. An empty body puts nothing.
  if (len != 0)
    if (MV_Status st = PutTrData(trh, message, len)) return Fail(st, "MailMessagePostOne: PutTrData(message)");
  MV_Status engine = 0;
  std::uint32_t got = 0;
  if (MV_Status st =
          kalclient::ResponseGet(trh, TrGetStruct<I_ERRCODE>(&engine), TrGetStruct(I_REQUESTID, &got))) {
    // TR_NULL_STRING beside an engine error is let through, so the caller gets the engine's status
    // rather than the reading failure.
    if (!(st == TR_NULL_STRING && engine != 0)) {
      if (trh != TR_NULL && trh->rw_mode == TR_READ && trh->datleft != 0) (void)AbortTr(trh);
      return Fail(st, c + ": GetTrResponseVarg");
    }
  }
  // On a refusal the caller's request id keeps its old value.
  if (requestId != nullptr && engine == 0) *requestId = got;
  return engine;
}

// A text of the answer into a caller's buffer: a longer one is cut and the
// call goes on, as the caller asked for no more.
MV_Status TextCut(TrHandle trh, char* buffer, std::uint16_t size) {
  // Without a usable buffer the text is read into one byte; the "too big" status this gives for a
  // non-empty text then counts as success, like that of a cut one.
  char none[1] = {};
  const MV_Status st =
      GetTrDataFVarg(trh, buffer != nullptr && size != 0 ? TrGetString(buffer, size) : TrGetString(none, 1));
  return st == TR_STRING_TOO_BIG ? 0 : st;
}

}  // namespace

MV_Status MailMessagePostOne(BaseAccess* ba, std::uint32_t mode, const char* sender, const char* password,
                             const XItemId* recipient, const char* message, std::uint32_t* requestId) {
  if (recipient == nullptr) return Fail(KAL_BAD_ITEM_LIST, "MailMessagePostOne: no recipient");
  return Post(
      Trh(ba), "MailMessagePostOne", mode, sender, password, 1,
      [&](XItemId* id) {
        *id = *recipient;
        return MV_Status{0};
      },
      message, requestId);
}

// A null list posts with a count of 0: Post then does not call the lambda, so the null handle is
// not walked.
MV_Status MailMessagePost(BaseAccess* ba, std::uint32_t mode, const char* sender, const char* password,
                          MV_ListHandle recipients, const char* message, std::uint32_t* requestId) {
  std::uint32_t n = 0;
  if (recipients != nullptr) {
    // The walk copies ids into an XItemId, so the list's id size has to match it.
    if (!kalclient::ListIdIs(recipients, sizeof(XItemId)))
      return Fail(KAL_ITEM_LIST_ID_SIZE, "MailMessagePost: recipient list bad id size");
    if (MV_Status st = MV_ListGetElemNum(recipients, &n)) return Fail(st, "MailMessagePost: MV_ListGetElemNum");
  }
  bool first = true;
  return Post(
      Trh(ba), "MailMessagePost", mode, sender, password, n,
      [&](XItemId* id) {
        // first is captured by reference and keeps its value between calls: 3 recipients take
        // MV_ListGetFirst, then MV_ListGetNext twice.
        const MV_Status g = first ? MV_ListGetFirst(recipients, id, nullptr)
                                  : MV_ListGetNext(recipients, id, nullptr);
        first = false;
        return g;
      },
      message, requestId);
}

MV_Status MailMessageByRequestIdGet(BaseAccess* ba, std::uint32_t mode, std::uint32_t requestId,
                                    MV_ListHandle* recipients, char* sender, std::uint16_t senderSize,
                                    char* password, std::uint16_t passwordSize, pl::File* file) {
  static constexpr const char* kCall = "MailMessageByRequestIdGet";
  const std::string c = kCall;
  TrHandle trh = Trh(ba);
  MV_ListHandle ids = nullptr, result = nullptr;
  // This list holds the bare ids while the answer is being read; the list for the caller is filled
  // afterwards.
  if (MV_ListCreate(&ids, sizeof(XItemId), 0, MV_LIST_NODATA, nullptr, nullptr) != 0)
    return Fail(KAL_BAD_LIST, c + ": MV_ListCreate(hTempList)");
  if (ItemListCreate(&result) != 0) {
    (void)MV_ListDestroy(&ids);
    return Fail(KAL_BAD_LIST, c + ": MV_ListCreate");
  }
  MV_Status engine = 0;
  // The lambda lets its early returns reach the one cleanup below. own holds local and transfer
  // failures, while engine keeps the status from the answer.
  const MV_Status own = [&]() -> MV_Status {
    if (MV_Status s = kalclient::RequestSend(trh, REQ_dbMailMessageByRequestIdGet, TrPutStruct(I_MODE, &mode),
                                             TrPutStruct(I_REQUESTID, &requestId)))
      return Fail(s, c + ": PutTrRequestVarg");
    std::uint16_t count = 0;
    std::uint32_t size = 0;
    if (MV_Status s = kalclient::ResponseGet(trh)) return Fail(s, c + ": GetTrResponseVarg");
    if (MV_Status s = GetTrDataFVarg(trh, TrGetStruct<I_ERRCODE>(&engine), TrGetStruct<I_U16>(&count),
                                     TrGetStruct<I_U32>(&size)))
      return Fail(s, c + ": GetTrResponseVarg");
    // The two texts are read one by one because TextCut has to judge the status of each by itself.
    if (MV_Status s = TextCut(trh, sender, senderSize)) return Fail(s, c + ": GetTrResponseVarg");
    if (MV_Status s = TextCut(trh, password, passwordSize)) return Fail(s, c + ": GetTrResponseVarg");
    if (!kalclient::CountFits(trh, I_XITEMID, count))
      return kalclient::BadReply(trh, (c + ": GetTrDataF(xItemId)").c_str());
    for (std::uint16_t i = 0; i < count; ++i) {
      XItemId id{};
      if (MV_Status s = GetTrDataF(trh, I_XITEMID, &id)) return Fail(s, c + ": GetTrDataF(xItemId)");
      if (MV_Status s = MV_ListAddTo(ids, &id, nullptr)) {
        (void)AbortTr(trh);
        return Fail(s, c + ": MV_ListAddTo(hTempList)");
      }
    }
    if (size > trh->datleft) return kalclient::BadReply(trh, (c + ": GetTrDataF(ReadSiz)").c_str());
    const std::uint32_t area = ba->fileIoAreaSize;
    std::unique_ptr<std::byte[]> buffer(area == 0 ? nullptr : new (std::nothrow) std::byte[area]);
    // An area of 0 also ends here. In the loop below it would make n 0, and left would not shrink.
    if (!buffer) {
      (void)AbortTr(trh);
      return Fail(KAL_TRANSFER_NOMEM, c + ": malloc failure");
    }
    for (std::uint32_t left = size; left != 0;) {
      // A 10000-byte body with an area of 4096 goes over in pieces of 4096, 4096 and 1808 bytes.
      std::uint32_t n = left < area ? left : area;
      if (MV_Status s = GetTrData(trh, buffer.get(), &n)) return Fail(s, c + ": GetTrDataF(ReadSiz)");
      // A null file fails as soon as there is a body to write; with a size of 0 the loop does not
      // run and no file is needed.
      if (file == nullptr || !file->write({buffer.get(), n})) {
        (void)AbortTr(trh);
        return Fail(KAL_FILE_WRITE, c + ": Can't write to file");
      }
      left -= n;
    }
    XItemId id{};
    // The lookups wait until the ids and the body have been read, as ItemGetById works on the same
    // ba. Here MV_LIST_END is the normal way out, unlike in Post.
    for (MV_Status g = MV_ListGetFirst(ids, &id, nullptr); g != MV_LIST_END;
         g = MV_ListGetNext(ids, &id, nullptr)) {
      if (g != 0) return Fail(g, c + ": MV_ListGetNext");
      KalItem item{};
      if (MV_Status s = ItemGetById(ba, &id, &item)) return Fail(s, c + ": ItemGetById(xItemId)");
      if (MV_Status s = MV_ListAddTo(result, &id, &item)) return Fail(s, c + ": MV_ListAddTo(hList)");
    }
    return 0;
  }();
  (void)MV_ListDestroy(&ids);
  // A refused fetch hands back no list: the caller has nothing to free.
  const bool fetched = own == 0 && engine == 0;
  // The result list is also freed when the caller passed no place for it, since nobody else would
  // hold its handle.
  if (!fetched || recipients == nullptr) (void)MV_ListDestroy(&result);
  if (recipients != nullptr) *recipients = fetched ? result : nullptr;
  return own != 0 ? own : engine;
}
