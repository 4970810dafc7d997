// Events, instances, attendances and the streams of an instance.

#include "client/events.h"

#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "base/log.h"
#include "client/status.h"
#include "client_internal.h"
#include "pl/fs.h"

using kalclient::Fail;
using kalclient::Request;
using kalclient::Trh;

namespace {

// Client calls for events, their instances and attendances, and the comment and attachment streams
// of an instance. Simple calls hand their items to Request; calls whose request or answer varies
// in length write or read it piece by piece, in an order that must match what the request
// announced. On the way back the engine's status precedes the values, lists and stream bytes, and
// a stream is either received or discarded so that the same connection can carry the next request.
// Lists made during a call are destroyed if it fails, while lists the caller brought stay the
// caller's. Sizes, selection counts and stream positions come back through optional pointers that
// may be null.
constexpr std::uint32_t kEventClassByte = 1;  // what EventRecordInit sets in the record's byte

// Builds the log text, so T("EventEnum", "GetTrResponse") gives "EventEnum: GetTrResponse". The
// result is a temporary: a c_str() taken from it inside a call's argument list lives until that
// whole call has returned, and must not be stored beyond it.
std::string T(const char* call, const char* step) { return std::string(call) + ": " + step; }

// A list wanted by the caller: created when its handle is null.
MV_Status Want(MV_ListHandle* list, bool* created, MV_Status (*make)(MV_ListHandle*), MV_Status failure,
               const std::string& text) {
  *created = false;
  // A null list pointer means the caller does not want this part at all. That is success with
  // created left false, unlike a pointer to a null handle, which asks for a new list.
  if (list == nullptr) return 0;
  if (*list != nullptr) {
    // A caller's list must take the records as the family's lists do.
    MV_ListHandle model = nullptr;
    // The expected shape is read off a freshly made empty list rather than written down here, so
    // this check follows whatever the create function sets up. The model is destroyed again
    // whatever the comparison says.
    if (make(&model) != 0) return Fail(failure, text);
    std::uint32_t id = 0, data = 0;
    // The id size must match exactly, while the data may be larger than the model's, because
    // ListAddPadded fills the rest of an element with zeros.
    const bool ok = MV_ListGetIdSize(model, &id) == 0 && MV_ListGetDataSize(model, &data) == 0 &&
                    kalclient::ListTakes(*list, id, data);
    (void)MV_ListDestroy(&model);
    // A list of the wrong shape gives KAL_BAD_LIST; the caller's failure code is kept for a list
    // that could not be created.
    return ok ? 0 : Fail(KAL_BAD_LIST, text + " (list shape)");
  }
  if (make(list) != 0) {
    *list = nullptr;
    // The handle was set back to null and created is still false, so the caller's cleanup has
    // nothing to destroy for this list.
    return Fail(failure, text);
  }
  *created = true;
  return 0;
}

// Whether the engine's name for an attached file is a plain name that
// stays inside the directory it is written to.
bool PlainFileName(const char* name, std::size_t size) {
  // The field has a fixed size and may lack a NUL, so the length is bounded. A result equal to
  // size means no terminator was found, and the name is refused, as later code uses it as a C
  // string; an empty name is refused too.
  const std::size_t n = ::strnlen(name, size);
  if (n == 0 || n == size) return false;
  // These two are refused as whole names, since they denote directories; a name that merely
  // contains dots, such as "a..b", passes.
  if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return false;
  // Both kinds of slash and the colon are refused on every platform, so neither a subdirectory nor
  // a drive prefix can redirect the path built from dir and this name. For example "x/y" and "c:x"
  // fail, "notes.txt" passes.
  for (std::size_t i = 0; i < n; ++i)
    if (name[i] == '/' || name[i] == '\\' || name[i] == ':') return false;
  return true;
}

// Receives size bytes of an attached file into dir under the name the
// description gives.
MV_Status ReceiveFile(BaseAccess* ba, std::uint32_t size, const KalAttachment& desc, const char* dir,
                      std::uint32_t openFlags, std::uint32_t* error, KalProgressFn progress, const char* call) {
  // The caller must already have read the answer up to the first byte of the file, because
  // everything from here on is taken from the transaction as file content.
  TrHandle trh = ba->trh;
  // The announced size is held against what the answer still carries before any file is touched; a
  // larger one is an inconsistent answer and goes to BadReply.
  if (size > trh->datleft) return kalclient::BadReply(trh, T(call, "GetTrDataF(StreamSize)").c_str());
  // Used for refusals before the first file byte is read: the rest of the answer is discarded,
  // then the failure is logged. Without the discard the file's bytes would still be waiting when
  // the next request reads its answer.
  auto refuse = [&](MV_Status st, const char* step) {
    (void)FlushTrData(trh, 0);  // the connection stays usable
    return Fail(st, T(call, step));
  };
  if (!PlainFileName(desc.text1, sizeof desc.text1)) return refuse(KAL_BAD_FILE_NAME, "attachment file name");
  const std::string path = std::string(dir) + "/" + desc.text1;
  // The nothrow form turns a failed allocation into a null pointer, so that it can be refused with
  // a status and the answer discarded, instead of an exception leaving the answer half read.
  std::unique_ptr<std::byte[]> buffer(new (std::nothrow) std::byte[ba->fileIoAreaSize]);
  if (!buffer) return refuse(KAL_TRANSFER_NOMEM, "malloc failure");
  // A file left where the name points (a link above all) is never written
  // through: it is replaced, or the transfer refused.
  if (openFlags == KAL_ATTACH_REPLACE) (void)pl::remove_host_file(path);
  pl::File f;
  if (!f.open_host(path, pl::kWrite, pl::kShareNone, pl::Disposition::kCreateNew, pl::kModePrivate)) {
    // The flag is written just for failures to create or write the local file. It is not cleared
    // on success or on a transport failure, so the caller has to set it to 0 beforehand to be able
    // to read it.
    if (error != nullptr) *error = 1;
    return refuse(KAL_FILE_CREATE, "Can't create file");
  }
  // From here on START is followed by END whatever happens in the loop; the refusals above return
  // before any progress is reported.
  if (progress != nullptr) progress(ba, KAL_PROGRESS_START, 0, 0);
  MV_Status st = 0;
  // Takes the stream in pieces of at most fileIoAreaSize bytes. With size 10000 and an area of
  // 4096 the pieces are 4096, 4096 and 1808, and left goes 10000, 5904, 1808, 0. Size 0 skips the
  // loop and leaves an empty file.
  for (std::uint32_t left = size; left != 0 && st == 0;) {
    if (progress != nullptr) progress(ba, KAL_PROGRESS_BLOCK, 0, 0);
    std::uint32_t n = left < ba->fileIoAreaSize ? left : ba->fileIoAreaSize;
    if ((st = GetTrData(trh, buffer.get(), &n)) != 0) {
      st = Fail(st, T(call, "GetTrDataF(StreamSize)"));
    } else if (!f.write({buffer.get(), n})) {
      // The transport still works when the local write fails, so the unread remainder of the
      // answer is discarded to keep the connection in step. The branch above, where reading itself
      // failed, does no such discard.
      if (error != nullptr) *error = 1;
      (void)FlushTrData(trh, 0);
      st = Fail(KAL_FILE_WRITE, T(call, "Can't write to file"));
    }
    left -= n;
  }
  // Closed before the removal below, because some platforms refuse to delete a file that is still
  // open.
  f.close();
  if (progress != nullptr) progress(ba, KAL_PROGRESS_END, 0, 0);
  // A transfer that broke off leaves no partial file behind under the attachment's name.
  if (st != 0) (void)pl::remove_host_file(path);
  return st;
}

// The three selections for an item: mode, two masks and the item.
MV_Status SelectForItem(BaseAccess* ba, kalclient::RequestCode code, const char* call, std::uint32_t mode,
                        std::uint32_t m1, std::uint32_t m2, const XItemId* item, std::uint32_t* setId,
                        std::uint32_t* count) {
  // Start at 0 so that the caller's variables receive 0, not garbage, when the exchange fails
  // before the values are read.
  std::uint32_t s = 0, c = 0;
  // A null item is sent as the null item id: the request has a fixed layout, so the field cannot
  // be left out.
  const XItemId id = item != nullptr ? *item : XItemIdNull();
  const MV_Status st = Request(Trh(ba), code,
                               {TrPutStruct(I_MODE, &mode), TrPutStruct(I_MASK, &m1), TrPutStruct(I_MASK, &m2),
                                TrPutStruct(I_XITEMID, &id)},
                               {TrGetStruct(I_SETID, &s), TrGetStruct<I_U32>(&c)},
                               T(call, "error in PutTrRequesVarg(...)").c_str(),
                               T(call, "error in GetTrResponseVarg(...)").c_str());
  // Both results are stored whatever the status is, so the caller must look at the returned status
  // before using the set.
  if (setId != nullptr) *setId = s;
  if (count != nullptr) *count = c;
  return st;
}

// Shared by the two size calls that work on a bare transport handle. The size is 0 if the exchange
// fails before it is read, and it is stored even when a failure is returned.
MV_Status SizeRequest(TrHandle trh, kalclient::RequestCode code, const char* call, std::uint32_t mode,
                      const XInstanceId* id, std::uint32_t* size) {
  // Refused here with a status of its own, so that a missing connection is logged under the call's
  // name before a request is built.
  if (trh == TR_NULL) return Fail(KAL_NULL_HANDLE, T(call, "transaction handle NULL"));
  std::uint32_t n = 0;
  const MV_Status st = Request(trh, code, {TrPutStruct(I_MODE, &mode), TrPutStruct(I_XINSTANCEID, id)},
                               {TrGetStruct<I_U32>(&n)}, T(call, "PutTrRequestVarg").c_str(),
                               T(call, "GetTrResponseVarg").c_str());
  if (size != nullptr) *size = n;
  return st;
}

// Sends request code with mode and instance and reads the status and the
// first items of the answer, leaving the stream to the caller.
MV_Status StreamHead(TrHandle trh, kalclient::RequestCode code, std::initializer_list<TrPutItem> in,
                     std::initializer_list<TrGetItem> head, const char* call, MV_Status* engine) {
  // The texts are matched by position to the fields put, response, code and head of
  // StreamHeadTexts; swapping two would log a failure under the wrong step.
  return kalclient::StreamHead(trh, code, in, head,
                               {T(call, "PutTrRequestVarg()"), T(call, "GetTrResponse"),
                                T(call, "GetTrDataF(apicode)"), T(call, "GetTrDataF(StreamSize)")},
                               engine);
}

}  // namespace

namespace kalclient {

// Returns 0 once the head has been read, even if the engine reported a failure: that status is
// handed over in *engine alone. A caller therefore has two things to check, and on a return of 0
// it still has to receive or discard the stream.
MV_Status StreamHead(TrHandle trh, RequestCode code, std::initializer_list<TrPutItem> in,
                     std::initializer_list<TrGetItem> head, const StreamHeadTexts& texts, MV_Status* engine) {
  // The items are copied because the send function takes a span closed by an end marker, which an
  // initializer list cannot have appended.
  std::vector<TrPutItem> put(in);
  put.push_back(TrPutEnd());
  if (MV_Status st = RequestSend(trh, code, std::span<const TrPutItem>(put))) return Fail(st, texts.put);
  if (MV_Status st = ResponseGet(trh)) return Fail(st, texts.response);
  if (MV_Status st = GetTrDataF(trh, I_ERRCODE, engine)) return Fail(st, texts.code);
  std::vector<TrGetItem> get(head);
  get.push_back(TrGetEnd());
  // The head is read without looking at *engine, since its values follow the status in the answer
  // either way. Stopping at a non-zero status would leave them unread in front of the stream.
  if (MV_Status st = GetTrDataFVarg(trh, std::span<const TrGetItem>(get))) return Fail(st, texts.head);
  return 0;
}

// Callers store the stream's size for their own caller before coming here, so that after
// KAL_BUFFER_TOO_SMALL the program knows how large a buffer to bring. That result is not logged,
// unlike the transport failures.
MV_Status ReceiveBounded(TrHandle trh, std::uint32_t size, char* buffer, std::uint32_t bufferSize,
                         const std::string& text) {
  if (size > trh->datleft) return BadReply(trh, text.c_str());
  // A stream of 300 bytes for a buffer of 256 is discarded whole, not cut to 256. A stream of 0
  // bytes passes with a null buffer, as nothing will be written to it.
  if (size > bufferSize || (size != 0 && buffer == nullptr)) {
    if (MV_Status st = FlushTrData(trh, size)) return Fail(st, text);
    return KAL_BUFFER_TOO_SMALL;
  }
  std::uint32_t n = size;
  if (size != 0)
    if (MV_Status st = GetTrData(trh, buffer, &n)) return Fail(st, text);
  return 0;
}

}  // namespace kalclient

// Call it on a new record before filling the fields in: it wipes whatever the record held and then
// sets the one byte that does not start at zero. The pointer must not be null.
void EventRecordInit(KalEvent* event) {
  *event = KalEvent{};
  event->b54 = kEventClassByte;
}

void AttachmentDescInit(KalAttachment* desc) { *desc = KalAttachment{}; }

// Compares the node in the record's id with the node of the connection. The record must begin with
// its XEventId; the id is copied out with memcpy, so the untyped pointer need not be aligned for
// that type.
bool EventIdxIsRemote(const BaseAccess* ba, const void* record) {
  XEventId id;
  std::memcpy(&id, record, sizeof id);
  return id.nodeId != ba->nodeId;
}

bool EventIdxIsLocal(const BaseAccess* ba, const void* record) { return !EventIdxIsRemote(ba, record); }

// The request goes out as mode, notification, event, item count and items, occurrence count and
// occurrences, comment length and comment, file size and file. Its header announces the total
// length, so the lists, the comment and the file are measured before RequestOpen and the writes
// after it must add up to that total. Changing a field means changing the size table and the
// sequence of puts together.
MV_Status EventCreate(BaseAccess* ba, std::uint32_t mode, std::uint16_t notification, const KalEvent* event,
                      MV_ListHandle items, MV_ListHandle occurrences, const char* comment, const char* path,
                      XEventId* newId, KalProgressFn progress) {
  static constexpr const char* kCall = "EventCreate";
  TrHandle trh = Trh(ba);
  std::uint32_t nItems = 0, nOcc = 0;
  // Items need occurrences beside them, but not the reverse: occurrences without items are
  // accepted and go out with an item count of 0.
  if (items != nullptr && occurrences == nullptr)
    return Fail(KAL_OCC_MISSING, "EventCreate: TimeAndMisc list is NULL ");
  if (items != nullptr) {
    std::uint32_t idSize = 0;
    if (MV_ListGetElemNum(items, &nItems) != 0) return Fail(KAL_BAD_ITEM_LIST, "EventCreate: Bad item list");
    if (MV_ListGetIdSize(items, &idSize) != 0)
      return Fail(KAL_BAD_ITEM_LIST, "EventCreate: GetListIdSize: Bad item list ");
    // The elements are read into an XItemId variable below, so an id of another size would overrun
    // it or fill it just partly.
    if (idSize != sizeof(XItemId)) return Fail(KAL_ITEM_LIST_ID_SIZE, "EventCreate: Item List bad id size");
  }
  if (occurrences != nullptr) {
    if (MV_ListGetElemNum(occurrences, &nOcc) != 0 || !kalclient::ListIdIs(occurrences, sizeof(KalTriple32)))
      return Fail(KAL_OCC_MISSING, "EventCreate: Bad TimeAndMisc list");
    // The count travels as a 16-bit value: 65535 still fits, whereas 65536 would be sent as 0
    // while the occurrences themselves followed.
    if (nOcc > 0xFFFF) return Fail(KAL_OCC_TOO_LARGE, "EventCreate: TimeAndMisc list is too large");
    // A list that is given must hold something; to send no occurrences the caller passes null for
    // both lists.
    if (nOcc == 0) return Fail(KAL_OCC_EMPTY, "EventCreate: TimeAndMisc list is empty");
  }
  // The length includes the terminating NUL, so "abc" counts 4 and an empty text counts 1. Length
  // 0 is left to mean that no comment was given.
  const std::uint32_t cmtLen = comment != nullptr ? static_cast<std::uint32_t>(std::strlen(comment)) + 1 : 0;
  std::uint32_t attLen = 0;
  if (path != nullptr) {
    const MV_Status st = FileSizeGet(path, &attLen);
    // A missing file gets the status for attachments; other failures of the size query are
    // returned as they are.
    if (st == KAL_SIZE_NO_FILE) return Fail(KAL_NO_ATTACHED_FILE, "EventCreate: Attached file doesn't exist");
    if (st != 0) return Fail(st, "EventCreate: Can't get file size");
  }
  std::uint32_t size = 0;
  {
    // The counts mirror the puts below: the two I_U16 are the notification and the occurrence
    // count, the three I_U32 are the item count, the comment length and the file size. The empty
    // item ends the table.
    const TrSizeItem sizes[] = {TrSizeStruct(I_MODE, 1),
                                TrSizeStruct(I_U16, 2),
                                TrSizeStruct(I_EVENT, 1),
                                TrSizeStruct(I_U32, 3),
                                TrSizeStruct(I_XITEMID, nItems),
                                TrSizeStruct(I_OCCURRENCE, nOcc),
                                TrSizeItem{}};
    if (MV_Status st = GetTrSizeOfDataFVarg(trh, &size, std::span<const TrSizeItem>(sizes)))
      return Fail(st, "EventCreate: Put request error");
  }
  // Added in 64 bits so that a large file cannot wrap the sum around before the check. If the
  // fixed items took 200 bytes, the comment "abc" and a file of 1000 bytes would give 200 + 4 +
  // 1000 = 1204.
  const std::uint64_t total = std::uint64_t{size} + cmtLen + attLen;
  if (total > 0xFFFFFFFFu) return Fail(KAL_TEXT_TOO_LONG, "EventCreate: request too large");
  if (MV_Status st = kalclient::RequestOpen(trh, REQ_dbEventCreate, static_cast<std::uint32_t>(total)))
    return Fail(st, "EventCreate: Put request error");
  // Writes one fixed item and logs a failure under the text given; the lambda returns the status
  // so that each step below can leave at once.
  auto put = [&](std::uint32_t id, const void* v, const char* text) -> MV_Status {
    if (MV_Status st = PutTrDataF(trh, id, v)) return Fail(st, text);
    return 0;
  };
  if (MV_Status st = put(I_MODE, &mode, "EventCreate: PutTrDataF( Mode )")) return st;
  if (MV_Status st = put(I_U16, &notification, "EventCreate: PutTrDataF( Notification )")) return st;
  if (MV_Status st = put(I_EVENT, event, "EventCreate: PutTrDataF( Event )")) return st;
  if (MV_Status st = put(I_U32, &nItems, "EventCreate: PutTrDataF( NumItemIds )")) return st;
  XItemId item{};
  for (std::uint32_t i = 0; i < nItems; ++i) {
    // The first element is fetched with GetFirst and the others with GetNext, which continues from
    // the list's current position. The loop runs for the count that was announced, not until the
    // list reports its end.
    if (MV_Status st = i == 0 ? MV_ListGetFirst(items, &item, nullptr) : MV_ListGetNext(items, &item, nullptr))
      return Fail(st, i == 0 ? "EventCreate: item list error on get first"
                             : "EventCreate: item list error on get next");
    if (MV_Status st = put(I_XITEMID, &item, "EventCreate: PutTrDataF( xItemId )")) return st;
  }
  // The cast loses nothing, because more than 0xFFFF occurrences were refused above. The count is
  // sent even without a list, as 0.
  const std::uint16_t n16 = static_cast<std::uint16_t>(nOcc);
  if (MV_Status st = put(I_U16, &n16, "EventCreate: PutTrDataF( NumTimeAndMisc )")) return st;
  KalTriple32 occ{};
  for (std::uint32_t i = 0; i < nOcc; ++i) {
    if (MV_Status st = i == 0 ? MV_ListGetFirst(occurrences, &occ, nullptr)
                              : MV_ListGetNext(occurrences, &occ, nullptr))
      return Fail(st, i == 0 ? "EventCreate: TimeAndMisc list error on get first"
                             : "EventCreate: TimeAndMisc list error on get next");
    if (MV_Status st = put(I_OCCURRENCE, &occ, "EventCreate: PutTrDataF( TimeAndMisc )")) return st;
  }
  if (MV_Status st = put(I_U32, &cmtLen, "EventCreate: PutTrDataF( CmtLen )")) return st;
  // The raw bytes are written just when there are any; the length before them has already told the
  // engine how many to expect, including none.
  if (cmtLen != 0)
    if (MV_Status st = PutTrData(trh, comment, cmtLen)) return Fail(st, "EventCreate: PutTrData(CommentsPtr)");
  if (MV_Status st = put(I_U32, &attLen, "EventCreate: PutTrDataF( AttFileSize )")) return st;
  // Tests the path and not the length, so an existing empty file still goes through TransmitFile,
  // after an announced size of 0.
  if (path != nullptr)
    if (MV_Status st = TransmitFile(ba, path, progress))
      return Fail(st, "EventCreate: Cant' transmit( AttachedFile ) ");
  if (MV_Status st = kalclient::ResponseGet(trh)) return Fail(st, "EventCreate: GetTrResponse");
  MV_Status engine = 0;
  if (MV_Status st = GetTrDataF(trh, I_ERRCODE, &engine)) return Fail(st, "EventCreate: GetTrDataF(apicode)");
  XEventId id{};
  // The id follows the status whatever that status is, and is copied to *newId even when the
  // engine refused the event. Callers should go by the returned status.
  if (MV_Status st = GetTrDataF(trh, I_XEVENTID, &id)) return Fail(st, "EventCreate: GetTrDataF EventId");
  if (newId != nullptr) *newId = id;
  (void)kCall;
  return engine;
}

// Each non-null pointer asks for one part: the event, its instances, its attendances. A list
// pointer that refers to a null handle gets a new list, which the caller owns on success; on
// failure a list made here is destroyed again.
MV_Status do_EventGetById(TrHandle trh, const XEventId* id, KalEvent* event, MV_ListHandle* instances,
                          MV_ListHandle* attendances) {
  static constexpr const char* kCall = "do_EventGetById";
  if (trh == TR_NULL) return Fail(KAL_NULL_HANDLE, T(kCall, "transaction handle NULL"));
  bool madeI = false, madeA = false;
  if (MV_Status st =
          Want(instances, &madeI, EventInstanceListCreate, KAL_EVENT_LIST, T(kCall, "Can't Create Instance list")))
    return st;
  if (MV_Status st = Want(attendances, &madeA, EventAttendListCreate, KAL_ATTEND_LIST,
                          T(kCall, "Can't Create Attendance list"))) {
    // The instance list may have been made a moment ago; since this return bypasses the common
    // cleanup at the end, it has to be dropped here.
    kalclient::DropCreated(instances, madeI);
    return st;
  }
  // One byte per part tells the engine what to send. The answer holds just those parts, so the
  // conditions around the reads below must stay the same as these, and in the same order.
  const std::uint8_t w[3] = {static_cast<std::uint8_t>(event != nullptr),
                             static_cast<std::uint8_t>(instances != nullptr),
                             static_cast<std::uint8_t>(attendances != nullptr)};
  // The exchange runs inside a lambda so that its many early returns all arrive at the one cleanup
  // below.
  auto st = [&]() -> MV_Status {
    if (MV_Status s = kalclient::RequestSend(trh, REQ_dbEventGetById, TrPutStruct(I_XEVENTID, id),
                                             TrPutStruct<I_U8>(&w[0]), TrPutStruct<I_U8>(&w[1]),
                                             TrPutStruct<I_U8>(&w[2])))
      return Fail(s, T(kCall, "PutTrDataF( Mode )"));
    if (MV_Status s = kalclient::ResponseGet(trh)) return Fail(s, T(kCall, "GetTrResponse( Mode )"));
    MV_Status engine = 0;
    if (MV_Status s = GetTrDataF(trh, I_ERRCODE, &engine)) return Fail(s, T(kCall, "GetTrDataF( apicode )"));
    if (event != nullptr)
      if (MV_Status s = GetTrDataF(trh, I_EVENT, event)) return Fail(s, T(kCall, "GetTrDataF( EventRec )"));
    if (instances != nullptr) {
      // The instance count is 16 bits wide in this answer while the attendance count is 32 bits;
      // the pages read by PageRead use 32 bits for both. Reading the wrong width would shift what
      // follows.
      std::uint16_t n = 0;
      if (MV_Status s = GetTrDataF(trh, I_U16, &n)) return Fail(s, T(kCall, "GetTrDataF( NumInst )"));
      if (MV_Status s = kalclient::ReadRecords<KalInstance>(trh, I_INSTANCE, n, *instances, kalclient::InstanceKey,
                                                            T(kCall, "GetTrDataF( EvInst )"),
                                                            "do_EventGetById List ( EvInst )", 0))
        return s;
    }
    if (attendances != nullptr) {
      std::uint32_t n = 0;
      if (MV_Status s = GetTrDataF(trh, I_U32, &n)) return Fail(s, T(kCall, "GetTrDataF( NumAttend )"));
      if (MV_Status s = kalclient::ReadRecords<KalEventAttend>(trh, I_EVENTATTEND, n, *attendances,
                                                               kalclient::AttendKey,
                                                               T(kCall, "GetTrDataF( EvAttend )"),
                                                               T(kCall, "GetTrDataF( EvAttend )"), 0))
        return s;
    }
    return engine;
  }();
  // Also reached when the exchange worked but the engine reported a failure. A list the caller
  // brought is not destroyed and may hold records added before the failure.
  if (st != 0) {
    kalclient::DropCreated(instances, madeI);
    kalclient::DropCreated(attendances, madeA);
  }
  return st;
}

MV_Status EventGetById(BaseAccess* ba, const XEventId* id, KalEvent* event, MV_ListHandle* instances,
                       MV_ListHandle* attendances) {
  return do_EventGetById(Trh(ba), id, event, instances, attendances);
}

// The missing event is refused before anything is sent, so the connection is untouched by that
// failure.
MV_Status EventWrite(BaseAccess* ba, std::uint32_t mode, const KalEvent* event) {
  if (event == nullptr) return Fail(KAL_NO_EVENT, "EventWrite: EventPtr is NULL");
  return Request(Trh(ba), REQ_dbEventWrite, {TrPutStruct(I_MODE, &mode), TrPutStruct(I_EVENT, event)}, {},
                 "EventWrite: PutTrRequestVarg(...)", "EventWrite: GetTrResponseVarg( apicode )");
}

// Just the event id is required. A null instance is sent as 0 and a null item as the null item id,
// because the request has a fixed set of fields.
MV_Status EventDeleteById(BaseAccess* ba, std::uint32_t mode, const XEventId* id, const std::uint16_t* instance,
                          const XItemId* item) {
  if (id == nullptr) return Fail(KAL_NO_EVENT_ID, "EventDeleteById: EventIdPtr is NULL");
  const std::uint16_t inst = instance != nullptr ? *instance : 0;
  const XItemId who = item != nullptr ? *item : XItemIdNull();
  return Request(Trh(ba), REQ_dbEventDeleteById,
                 {TrPutStruct(I_MODE, &mode), TrPutStruct(I_XEVENTID, id), TrPutStruct(I_INSTANCEID, &inst),
                  TrPutStruct(I_XITEMID, &who)},
                 {}, "EventDeleteById: PutTrRequestVarg(...)", "EventDeleteById: GetTrResponseVarg( apicode )");
}

// The count starts at 0 and is stored even on failure, so it means something only when the
// returned status is 0.
MV_Status EventNumInstGet(BaseAccess* ba, std::uint32_t mode, const XEventId* id, std::uint16_t limit,
                          std::uint16_t* count) {
  std::uint16_t n = 0;
  const MV_Status st =
      Request(Trh(ba), REQ_dbEventNumInstGet,
              {TrPutStruct(I_MODE, &mode), TrPutStruct(I_XEVENTID, id), TrPutStruct<I_U16>(&limit)},
              {TrGetStruct<I_U16>(&n)}, "EventNumInstGet: PutTrRequestVarg (...)",
              "EventNumInstGet: GetTrResponseVarg( apicode )");
  if (count != nullptr) *count = n;
  return st;
}

// Passes 2 as the limit, since a second instance already settles the question and the full count
// is not needed. A count of 1 gives false, 2 gives true; if no count could be read the answer is
// false, so the status must be checked first.
MV_Status EventIsRepeating(BaseAccess* ba, std::uint32_t mode, const XEventId* id, bool* repeating) {
  std::uint16_t n = 0;
  const MV_Status st = EventNumInstGet(ba, mode, id, 2, &n);
  if (repeating != nullptr) *repeating = n >= 2;
  return st;
}

// The five counters arrive in the order c1 to c5. They are read into a local array first, because
// the answer carries all five even when the caller passes null for some.
MV_Status EventInfoForItemGet(BaseAccess* ba, std::uint32_t mode, const XItemId* item, std::uint32_t* c1,
                              std::uint32_t* c2, std::uint32_t* c3, std::uint32_t* c4, std::uint32_t* c5) {
  std::uint32_t c[5] = {};
  const MV_Status st =
      Request(Trh(ba), REQ_dbEventInfoForItemGet, {TrPutStruct(I_MODE, &mode), TrPutStruct(I_XITEMID, item)},
              {TrGetStruct<I_U32>(&c[0]), TrGetStruct<I_U32>(&c[1]), TrGetStruct<I_U32>(&c[2]),
               TrGetStruct<I_U32>(&c[3]), TrGetStruct<I_U32>(&c[4])},
              "EventInfoForItemGet: error in PutTrRequesVarg(...)", "EventInfoForItemGet: GetTrResponseVarg(...)");
  std::uint32_t* out[5] = {c1, c2, c3, c4, c5};
  for (int i = 0; i < 5; ++i)
    if (out[i] != nullptr) *out[i] = c[i];
  return st;
}

// This call and the two after it differ in the request code and the name in the log texts; the
// exchange itself, including the handling of a null item, is in SelectForItem.
MV_Status EventSelectForOwner(BaseAccess* ba, std::uint32_t mode, std::uint32_t m1, std::uint32_t m2,
                              const XItemId* item, std::uint32_t* setId, std::uint32_t* count) {
  return SelectForItem(ba, REQ_dbEventSelectForOwner, "EventSelectForOwner", mode, m1, m2, item, setId, count);
}
MV_Status FullRemEventSelectForItem(BaseAccess* ba, std::uint32_t mode, std::uint32_t m1, std::uint32_t m2,
                                    const XItemId* item, std::uint32_t* setId, std::uint32_t* count) {
  return SelectForItem(ba, REQ_dbFulRemEventSelectForItem, "FullRemEventSelectForItem", mode, m1, m2, item, setId,
                       count);
}
MV_Status AttendSelectForOwner(BaseAccess* ba, std::uint32_t mode, std::uint32_t m1, std::uint32_t m2,
                               const XItemId* item, std::uint32_t* setId, std::uint32_t* count) {
  return SelectForItem(ba, REQ_dbAttendSelectForOwner, "AttendSelectForOwner", mode, m1, m2, item, setId, count);
}

// Reads one page of the set setId, asking for those parts whose list pointer is not null. The
// result is 0, a failure, or CAL_RD_PAGE_TOO_SMALL, after which the caller can retry with at least
// the volume left in ba->minVol. Lists made here survive just a result of 0.
MV_Status EventEnum(BaseAccess* ba, std::uint32_t step, std::uint32_t mode, std::uint32_t setId,
                    std::uint32_t volume, MV_ListHandle* events, MV_ListHandle* instances,
                    MV_ListHandle* attendances, std::uint8_t* end) {
  static constexpr const char* kCall = "EventEnum";
  TrHandle trh = Trh(ba);
  bool madeE = false, madeI = false, madeA = false;
  // The flags tell the lists made here from the caller's own; they are read when the lambda runs,
  // so it covers whichever lists exist by then.
  auto drop = [&] {
    kalclient::DropCreated(events, madeE);
    kalclient::DropCreated(instances, madeI);
    kalclient::DropCreated(attendances, madeA);
  };
  MV_Status st = Want(events, &madeE, EventListCreate, KAL_EVENT_LIST, T(kCall, "Can't Create Event list"));
  // Each list is tried only while the earlier ones succeeded. A failure skips the request as well
  // and falls through to the common cleanup.
  if (st == 0)
    st = Want(instances, &madeI, EventInstanceListCreate, KAL_EVENT_LIST, T(kCall, "Can't Create Instance list"));
  if (st == 0)
    st = Want(attendances, &madeA, EventAttendListCreate, KAL_ATTEND_LIST, T(kCall, "EventAttendListCreate"));
  std::uint32_t minVol = 0;
  // Starts as 1 so that a failure before the end byte is read already counts as the end of the
  // set.
  std::uint8_t ended = 1;
  if (st == 0) {
    MV_Status engine = 0;
    st = kalclient::PageRead(trh, REQ_dbEventEnum, kCall, {step, mode, setId, volume},
                             events != nullptr ? *events : nullptr, instances != nullptr ? *instances : nullptr,
                             attendances != nullptr ? *attendances : nullptr, &minVol, &ended, &engine);
  }
  // This status is not the end of the set: the size the engine needs is kept in the base access
  // for the caller to read.
  if (st == CAL_RD_PAGE_TOO_SMALL) {
    ba->minVol = minVol;
  } else if (st != 0) {
    // Replaces whatever end byte was read, so that a program looping until the end stops on an
    // error instead of asking again.
    ended = 1;
  }
  // The page-too-small case drops the new lists too. The caller's handles are cleared with them,
  // and a retry simply creates the lists afresh.
  if (st != 0) drop();
  // For a page that was too small *end keeps its former value, since nothing has been learnt about
  // the end of the set.
  if (end != nullptr && st != CAL_RD_PAGE_TOO_SMALL) *end = ended;
  return st;
}

MV_Status ItemAgendaGet(BaseAccess* ba, std::uint32_t mode, const XItemId* item, std::uint32_t from,
                        std::uint32_t to) {
  // Both times are sent under the same item id, so their order alone tells them apart: from first,
  // then to.
  return Request(Trh(ba), REQ_dbItemAgendaGet,
                 {TrPutStruct(I_MODE, &mode), TrPutStruct(I_XITEMID, item), TrPutStruct(I_TIME, &from),
                  TrPutStruct(I_TIME, &to)},
                 {}, "ItemAgendaGet: PutTrRequestVarg()", "ItemAgendaGet: GetTrDataF(apicode)");
}

MV_Status WorkAsDesignate(BaseAccess* ba, std::uint32_t mode, const XItemId* item) {
  return Request(Trh(ba), REQ_dbWorkOnBehalfOf, {TrPutStruct(I_MODE, &mode), TrPutStruct(I_XITEMID, item)}, {},
                 "WorkAsDesignate: PutTrRequestVarg", "WorkAsDesignate: GetTrResponseVarg");
}

// Switches back to the connection's own item by sending its item index and node through
// WorkAsDesignate with mode 0. The null check is needed because both are read from ba before any
// request is made.
MV_Status WorkAsSelf(BaseAccess* ba) {
  if (ba == nullptr) return KAL_NOT_CONNECTED;
  const XItemId self{ba->itemIdx, ba->nodeId};
  return WorkAsDesignate(ba, 0, &self);
}

// Unlike the calls around it, this one returns the failures of its steps without logging them.
// size is the capacity of text, which is filled straight from the answer.
MV_Status MessageGet(BaseAccess* ba, const char* section, const char* key, char* text, std::uint16_t size) {
  TrHandle trh = Trh(ba);
  if (MV_Status st = kalclient::RequestSend(trh, REQ_GetMessage, TrPutString(section), TrPutString(key)))
    return st;
  MV_Status engine = 0;
  const MV_Status st = kalclient::ResponseGet(trh, TrGetStruct<I_ERRCODE>(&engine), TrGetString(text, size));
  // When the engine reports a failure the text may come as a null string. That transport result is
  // then passed over so that the engine's own status is returned; with an engine status of 0 it
  // counts as a failure.
  if (st != 0 && !(st == TR_NULL_STRING && engine != 0)) return st;
  return engine;
}

// Works like do_EventGetById for a single instance: the instance is one record in the caller's
// memory, so no count stands before it in the answer. Only the attendance list can be created here
// and need cleanup.
MV_Status EvInstGetById(BaseAccess* ba, const XInstanceId* id, KalEvent* event, KalInstance* instance,
                        MV_ListHandle* attendances) {
  static constexpr const char* kCall = "EvInstGetById";
  TrHandle trh = Trh(ba);
  bool made = false;
  if (MV_Status st = Want(attendances, &made, EventAttendListCreate, KAL_ATTEND_LIST,
                          T(kCall, "Can't Create Attendance list")))
    return st;
  // The bytes stand for event, instance and attendances, and the reads below follow the same order
  // under the same conditions.
  const std::uint8_t w[3] = {static_cast<std::uint8_t>(event != nullptr),
                             static_cast<std::uint8_t>(instance != nullptr),
                             static_cast<std::uint8_t>(attendances != nullptr)};
  const MV_Status st = [&]() -> MV_Status {
    if (MV_Status s = kalclient::RequestSend(trh, REQ_dbEvInstGetById, TrPutStruct(I_XINSTANCEID, id),
                                             TrPutStruct<I_U8>(&w[0]), TrPutStruct<I_U8>(&w[1]),
                                             TrPutStruct<I_U8>(&w[2])))
      return Fail(s, T(kCall, "PutTrRequestVarg"));
    if (MV_Status s = kalclient::ResponseGet(trh)) return Fail(s, T(kCall, "GetTrResponse()"));
    MV_Status engine = 0;
    if (MV_Status s = GetTrDataF(trh, I_ERRCODE, &engine)) return Fail(s, T(kCall, "GetTrDataF( apicode )"));
    if (event != nullptr)
      if (MV_Status s = GetTrDataF(trh, I_EVENT, event)) return Fail(s, T(kCall, "GetTrDataF( EventRec )"));
    if (instance != nullptr)
      if (MV_Status s = GetTrDataF(trh, I_INSTANCE, instance)) return Fail(s, T(kCall, "GetTrDataF( EvInst )"));
    if (attendances != nullptr) {
      std::uint32_t n = 0;
      if (MV_Status s = GetTrDataF(trh, I_U32, &n)) return Fail(s, T(kCall, "GetTrDataF( NumAttend )"));
      if (MV_Status s = kalclient::ReadRecords<KalEventAttend>(trh, I_EVENTATTEND, n, *attendances,
                                                               kalclient::AttendKey,
                                                               T(kCall, "GetTrDataF( EvAttend )"),
                                                               T(kCall, "GetTrDataF( EvAttend )"), 0))
        return s;
    }
    return engine;
  }();
  // Covers an engine status other than 0 as well as a broken exchange; made is false for a
  // caller's own list, which is left in place.
  if (st != 0) kalclient::DropCreated(attendances, made);
  return st;
}

// The flag is 0 unless the answer supplied another value, and is stored on failure too, so a 0
// means "not personal" just together with a status of 0.
MV_Status EvInstIsPersonal(BaseAccess* ba, const XInstanceId* id, const XItemId* item, std::uint8_t* personal) {
  std::uint8_t flag = 0;
  const MV_Status st = Request(Trh(ba), REQ_dbEvInstIsPersonal,
                               {TrPutStruct(I_XINSTANCEID, id), TrPutStruct(I_XITEMID, item)},
                               {TrGetStruct(I_FLAG, &flag)}, "EvInstIsPersonal: PutTrRequestVarg (...)",
                               "EvInstIsPersonal: GetTrResponseVarg( apicode )");
  if (personal != nullptr) *personal = flag;
  return st;
}

MV_Status EvInstAttAdd(BaseAccess* ba, std::uint32_t mode, const XInstanceId* id, const XItemId* item) {
  return Request(Trh(ba), REQ_dbEvInstAttAdd,
                 {TrPutStruct(I_MODE, &mode), TrPutStruct(I_XINSTANCEID, id), TrPutStruct(I_XITEMID, item)}, {},
                 "EvInstAttAdd: PutTrDataF( Mode )", "EvInstAttAdd: GetTrResponseVarg( apicode )");
}

// Fetches the attendance record of this item at this instance and takes the times from it. Both id
// and item are dereferenced and must not be null.
MV_Status EvInstAttTimeGet(BaseAccess* ba, const XInstanceId* id, const XItemId* item, std::uint32_t* start,
                           std::uint32_t* end, std::uint32_t* duration) {
  XAttendeeId who{*id, *item};
  KalEventAttend a{};
  const MV_Status st = EvInstAttGetById(ba, &who, nullptr, nullptr, &a);
  // On failure the record is cleared, so the caller gets 0 for all three values and not parts of a
  // record that was read halfway.
  if (st != 0) a = KalEventAttend{};
  if (start != nullptr) *start = a.start;
  if (duration != nullptr) *duration = a.duration;
  // The record holds no end of its own that is used here; it is worked out, so a start of 600 with
  // a duration of 30 gives 630.
  if (end != nullptr) *end = a.start + a.duration;
  return st;
}

// Without an item, or with the null item id, the time of the instance itself is changed in one
// request. With an item, that attendee's record is read, altered and written back, which takes two
// requests.
MV_Status EvInstUpdateTimeDurationById(BaseAccess* ba, const XInstanceId* id, const XItemId* item,
                                       std::uint32_t start, std::uint32_t duration) {
  if (item == nullptr || XItemIdIsNull(*item)) {
    const MV_Status st = EvInstSimpleTimeChg(ba, 0, id, start, duration);
    if (st != 0) WriteErrLog(MASTER_LOG, st, "EvInstUpdateTimeDuration: EvInstSimpleTimeChange()");
    return st;
  }
  XAttendeeId who{*id, *item};
  KalEventAttend a{};
  if (MV_Status st = EvInstAttGetById(ba, &who, nullptr, nullptr, &a))
    return Fail(st, "EvInstUpdateTimeDurationById: EvInstAttGetById");
  // Just these two fields are replaced; the rest of the record goes back as it was read. That is
  // why the record is fetched first and not built from nothing.
  a.start = start;
  a.duration = duration;
  if (MV_Status st = EvInstAttWrite(ba, 0, &a)) return Fail(st, "EvInstUpdateTimeDurationById: EvInstAttWrite");
  return 0;
}

// A null comment sends length 0 and no text, while an empty one sends a single NUL. The request is
// mode, instance id, length and then the text, and the size given to RequestOpen has to cover
// exactly these.
MV_Status EvInstCommentReplace(BaseAccess* ba, std::uint32_t mode, const XInstanceId* id, const char* comment,
                               std::uint32_t* streamId) {
  static constexpr const char* kCall = "EvInstCommentReplace";
  TrHandle trh = Trh(ba);
  const std::uint32_t len = comment != nullptr ? static_cast<std::uint32_t>(std::strlen(comment)) + 1 : 0;
  std::uint32_t size = 0;
  if (MV_Status st = GetTrSizeOfDataFVarg(trh, &size, TrSizeStruct(I_MODE, 1), TrSizeStruct(I_XINSTANCEID, 1),
                                          TrSizeStruct(I_U32, 1)))
    return Fail(st, T(kCall, "Put request error"));
  if (MV_Status st = kalclient::RequestOpen(trh, REQ_dbEvInstCommentReplace, size + len))
    return Fail(st, T(kCall, "Put request error"));
  if (MV_Status st = PutTrDataF(trh, I_MODE, &mode)) return Fail(st, T(kCall, "PutTrDataF(Mode)"));
  if (MV_Status st = PutTrDataF(trh, I_XINSTANCEID, id)) return Fail(st, T(kCall, "PutTrDataF(xEvInstIdPtr)"));
  if (MV_Status st = PutTrDataF(trh, I_U32, &len)) return Fail(st, T(kCall, "PutTrDataF(CmtLen)"));
  if (len != 0)
    if (MV_Status st = PutTrData(trh, comment, len)) return Fail(st, T(kCall, "PutTrData(Comments)"));
  if (MV_Status st = kalclient::ResponseGet(trh)) return Fail(st, T(kCall, "GetTrResponse"));
  MV_Status engine = 0;
  if (MV_Status st = GetTrDataF(trh, I_ERRCODE, &engine)) return Fail(st, T(kCall, "GetTrDataF(apicode)"));
  std::uint32_t stream = 0;
  // The stream id is part of the answer even when the engine refused the change, so it is read
  // before the status is judged. Only on success does it reach the caller, whose variable
  // otherwise keeps its value.
  if (MV_Status st = GetTrDataF(trh, I_STREAMID, &stream)) return Fail(st, T(kCall, "GetTrDataF(StrId)"));
  if (engine == 0 && streamId != nullptr) *streamId = stream;
  return engine;
}

// Sends mode, instance id, description, file length and then the file's bytes. The path is needed:
// a file whose size cannot be found ends the call before any request is opened.
MV_Status EvInstAttachReplace(BaseAccess* ba, std::uint32_t mode, const XInstanceId* id, const KalAttachment* desc,
                              const char* path, std::uint32_t* streamId, KalProgressFn progress) {
  static constexpr const char* kCall = "EvInstAttachReplace";
  TrHandle trh = Trh(ba);
  std::uint32_t len = 0;
  if (FileSizeGet(path, &len) != 0) return Fail(KAL_NO_ATTACHED_FILE, T(kCall, "Attached file doesn't exist"));
  // The file's length goes in as the extra bytes, and RequestOpenFor refuses a total that a header
  // cannot announce. It logs its own failures, so the status is returned here without Fail;
  // logging it again would double the entry.
  if (MV_Status st = kalclient::RequestOpenFor(trh, REQ_dbEvInstAttachReplace,
                                               {TrSizeStruct(I_MODE, 1), TrSizeStruct(I_XINSTANCEID, 1),
                                                TrSizeStruct(I_ATTACHMENT, 1), TrSizeStruct(I_U32, 1)},
                                               len, T(kCall, "Put TrRequest error")))
    return st;
  if (MV_Status st = PutTrDataF(trh, I_MODE, &mode)) return Fail(st, T(kCall, "PutTrDataF( Mode )"));
  if (MV_Status st = PutTrDataF(trh, I_XINSTANCEID, id)) return Fail(st, T(kCall, "PutTrDataF( xEvInstIdPtr )"));
  if (MV_Status st = PutTrDataF(trh, I_ATTACHMENT, desc)) return Fail(st, T(kCall, "PutTrDataF( ATTFILE )"));
  if (MV_Status st = PutTrDataF(trh, I_U32, &len)) return Fail(st, T(kCall, "PutTrDataF( FileLen )"));
  // The file's bytes come last, directly after their length, and complete the size announced when
  // the request was opened.
  if (MV_Status st = TransmitFile(ba, path, progress)) return Fail(st, T(kCall, "Cant' transmit( AttachedFile )"));
  if (MV_Status st = kalclient::ResponseGet(trh)) return Fail(st, T(kCall, "GetTrResponse"));
  MV_Status engine = 0;
  if (MV_Status st = GetTrDataF(trh, I_ERRCODE, &engine)) return Fail(st, T(kCall, "GetTrDataF(apicode)"));
  std::uint32_t stream = 0;
  if (MV_Status st = GetTrDataF(trh, I_STREAMID, &stream)) return Fail(st, T(kCall, "GetTrDataF(StrId)"));
  if (engine == 0 && streamId != nullptr) *streamId = stream;
  return engine;
}

// Returns the comment in the caller's buffer. The order of checks decides the result: a transport
// failure first, then KAL_BUFFER_TOO_SMALL, and the engine's status only when the stream was
// received.
MV_Status EvInstCommentGet(BaseAccess* ba, std::uint32_t mode, const XInstanceId* id, char* buffer,
                           std::uint32_t size, std::uint32_t* length) {
  static constexpr const char* kCall = "EvInstCommentGet";
  TrHandle trh = Trh(ba);
  MV_Status engine = 0;
  std::uint32_t n = 0;
  if (MV_Status st = StreamHead(trh, REQ_dbEvInstCommentGet,
                                {TrPutStruct(I_MODE, &mode), TrPutStruct(I_XINSTANCEID, id)},
                                {TrGetStruct<I_U32>(&n)}, kCall, &engine))
    return st;
  // Stored before the bytes are received, so that the caller learns the needed size even when the
  // buffer turns out too small.
  if (length != nullptr) *length = n;
  if (MV_Status st = kalclient::ReceiveBounded(trh, n, buffer, size, T(kCall, "GetTrDataF(StreamSize)")))
    return st;
  return engine;
}

MV_Status EvInstAttachGet(BaseAccess* ba, std::uint32_t mode, const XInstanceId* id, KalAttachment* desc,
                          std::uint32_t* size, const char* dir, std::uint32_t openFlags, std::uint32_t* error,
                          KalProgressFn progress) {
  static constexpr const char* kCall = "EvInstAttachGet";
  // Checked before the request is sent, so there is no answer to discard at this point.
  if (dir == nullptr) return Fail(KAL_FILE_CREATE, T(kCall, "no directory"));
  TrHandle trh = Trh(ba);
  MV_Status engine = 0;
  KalAttachment d{};
  std::uint32_t n = 0;
  if (MV_Status st = StreamHead(trh, REQ_dbEvInstAttachGet,
                                {TrPutStruct(I_MODE, &mode), TrPutStruct(I_XINSTANCEID, id)},
                                {TrGetStruct(I_ATTACHMENT, &d), TrGetStruct<I_U32>(&n)}, kCall, &engine))
    return st;
  if (desc != nullptr) *desc = d;
  if (size != nullptr) *size = n;
  // A refusal without a stream ends here and creates no file. With status 0 and a size of 0 the
  // call goes on, and ReceiveFile makes an empty file; a stream that comes with a non-zero status
  // is received as well, and the status returned afterwards.
  if (engine != 0 && n == 0) return engine;
  if (MV_Status st = ReceiveFile(ba, n, d, dir, openFlags, error, progress, kCall)) return st;
  return engine;
}

MV_Status EvInstCommentRemove(BaseAccess* ba, std::uint32_t mode, const XInstanceId* id) {
  return Request(Trh(ba), REQ_dbEvInstCommentRemove, {TrPutStruct(I_MODE, &mode), TrPutStruct(I_XINSTANCEID, id)},
                 {}, "EvInstCommentRemove: PutTrRequestVarg()", "EvInstCommentRemove: GetTrDataF(apicode)");
}

MV_Status EvInstAttachRemove(BaseAccess* ba, std::uint32_t mode, const XInstanceId* id) {
  return Request(Trh(ba), REQ_dbEvInstAttachRemove, {TrPutStruct(I_MODE, &mode), TrPutStruct(I_XINSTANCEID, id)},
                 {}, "EvInstInstAttachRemove: PutTrRequestVarg()",
                 "EvInstAttachRemove: GetTrResponseVarg(apicode)");
}

// The form with do_ takes the transport handle itself and the one after it takes it from a base
// access; a null base access becomes TR_NULL, which SizeRequest refuses. The attachment pair below
// is built the same way.
MV_Status do_EvInstCommentSizeGet(TrHandle trh, std::uint32_t mode, const XInstanceId* id, std::uint32_t* size) {
  return SizeRequest(trh, REQ_dbEvInstCommentSizeGet, "do_EvInstCommentSizeGet", mode, id, size);
}
MV_Status EvInstCommentSizeGet(BaseAccess* ba, std::uint32_t mode, const XInstanceId* id, std::uint32_t* size) {
  return do_EvInstCommentSizeGet(Trh(ba), mode, id, size);
}
MV_Status do_EvInstAttachSizeGet(TrHandle trh, std::uint32_t mode, const XInstanceId* id, std::uint32_t* size) {
  return SizeRequest(trh, REQ_dbEvInstAttachSizeGet, "do_EvInstAttachSizeGet", mode, id, size);
}
MV_Status EvInstAttachSizeGet(BaseAccess* ba, std::uint32_t mode, const XInstanceId* id, std::uint32_t* size) {
  return do_EvInstAttachSizeGet(Trh(ba), mode, id, size);
}

// Same course as EvInstCommentGet, but the stream is named by a request id instead of an instance.
// *size is set before the bytes are received and so also holds the needed size after
// KAL_BUFFER_TOO_SMALL.
MV_Status StreamByRequestIdGet(BaseAccess* ba, std::uint32_t mode, std::uint32_t requestId, char* buffer,
                               std::uint32_t bufferSize, std::uint32_t* size) {
  static constexpr const char* kCall = "StreamByRequestIdGet";
  TrHandle trh = Trh(ba);
  MV_Status engine = 0;
  std::uint32_t n = 0;
  if (MV_Status st = StreamHead(trh, REQ_dbStreamByRequestIdGet,
                                {TrPutStruct(I_MODE, &mode), TrPutStruct(I_REQUESTID, &requestId)},
                                {TrGetStruct<I_U32>(&n)}, kCall, &engine))
    return st;
  if (size != nullptr) *size = n;
  if (MV_Status st = kalclient::ReceiveBounded(trh, n, buffer, bufferSize, T(kCall, "GetTrDataF(SizeOfBuff)")))
    return st;
  return engine;
}

// The answer's head carries a position in front of the size. The unnamed pointer parameter is
// ignored.
MV_Status RNC_EvInstCommentGet(BaseAccess* ba, std::uint32_t access, std::uint32_t mode, const XInstanceId* id,
                               char* buffer, std::uint32_t size, std::uint32_t* length, void*,
                               std::uint32_t* position) {
  static constexpr const char* kCall = "RNC_EvInstCommentGet";
  TrHandle trh = Trh(ba);
  MV_Status engine = 0;
  std::uint32_t pos = 0, n = 0;
  const MV_Status st =
      StreamHead(trh, REQ_RNC_EvInstStreamGet,
                 {TrPutStruct(I_PAGEKIND, &access), TrPutStruct(I_MODE, &mode), TrPutStruct(I_XINSTANCEID, id)},
                 {TrGetStruct<I_U32>(&pos), TrGetStruct<I_U32>(&n)}, kCall, &engine);
  // Stored before the failure check, so the caller gets a position even from a failed exchange: 0,
  // if it broke off before the position was read. The length below is set just when the whole head
  // arrived.
  if (position != nullptr) *position = pos;
  if (st != 0) return st;
  if (length != nullptr) *length = n;
  if (MV_Status s = kalclient::ReceiveBounded(trh, n, buffer, size, T(kCall, "GetTrDataF(StreamSize)"))) return s;
  return engine;
}

MV_Status RNC_EvInstAttachGet(BaseAccess* ba, std::uint32_t access, std::uint32_t mode, const XInstanceId* id,
                              KalAttachment* desc, std::uint32_t* size, const char* dir, std::uint32_t openFlags,
                              std::uint32_t* error, KalProgressFn progress, std::uint32_t* position) {
  static constexpr const char* kCall = "RNC_EvInstAttachGet";
  TrHandle trh = Trh(ba);
  MV_Status engine = 0;
  std::uint32_t pos = 0, n = 0;
  KalAttachment d{};
  // In this answer the description stands between position and size; the list of items must keep
  // that order to read each value from its own place.
  if (MV_Status st = StreamHead(trh, REQ_RNC_EvInstStreamGet_460,
                                {TrPutStruct(I_PAGEKIND, &access), TrPutStruct(I_MODE, &mode),
                                 TrPutStruct(I_XINSTANCEID, id)},
                                {TrGetStruct<I_U32>(&pos), TrGetStruct(I_ATTACHMENT, &d), TrGetStruct<I_U32>(&n)},
                                kCall, &engine))
    return st;
  if (position != nullptr) *position = pos;
  if (desc != nullptr) *desc = d;
  if (size != nullptr) *size = n;
  // A cancel or an empty stream writes no file, and the directory is not needed. Whatever the
  // answer still holds is discarded. EvInstAttachGet differs here: with status 0 it creates a file
  // even for size 0.
  if (access == KAL_ACCESS_CANCEL || n == 0) {
    if (trh->datleft != 0) (void)FlushTrData(trh, 0);
    return engine;
  }
  // Tested this late because a cancel may come without a directory. By now the stream is waiting
  // in the answer, so it has to be discarded before the call gives up.
  if (dir == nullptr) {
    (void)FlushTrData(trh, 0);
    return Fail(KAL_FILE_CREATE, T(kCall, "no directory"));
  }
  if (MV_Status st = ReceiveFile(ba, n, d, dir, openFlags, error, progress, kCall)) return st;
  return engine;
}

namespace {
// Asks for a size together with a position; the request code decides whether it is the comment's
// or the attachment's. Both values are 0 if they were not read, and are stored whatever the
// status.
MV_Status RncSize(BaseAccess* ba, kalclient::RequestCode code, const char* call, std::uint32_t access,
                  std::uint32_t mode, const XInstanceId* id, std::uint32_t* size, std::uint32_t* position) {
  std::uint32_t pos = 0, n = 0;
  const MV_Status st =
      Request(Trh(ba), code,
              {TrPutStruct(I_PAGEKIND, &access), TrPutStruct(I_MODE, &mode), TrPutStruct(I_XINSTANCEID, id)},
              {TrGetStruct<I_U32>(&pos), TrGetStruct<I_U32>(&n)}, T(call, "PutTrRequestVarg").c_str(),
              T(call, "GetTrResponseVarg").c_str());
  if (size != nullptr) *size = n;
  if (position != nullptr) *position = pos;
  return st;
}
}  // namespace

MV_Status RNC_EvInstCommentSizeGet(BaseAccess* ba, std::uint32_t access, std::uint32_t mode, const XInstanceId* id,
                                   std::uint32_t* size, std::uint32_t* position) {
  return RncSize(ba, REQ_RNC_EvInstStreamSizeGet, "RNC_EvInstCommentSizeGet", access, mode, id, size, position);
}
MV_Status RNC_EvInstAttachSizeGet(BaseAccess* ba, std::uint32_t access, std::uint32_t mode, const XInstanceId* id,
                                  std::uint32_t* size, std::uint32_t* position) {
  return RncSize(ba, REQ_RNC_EvInstStreamSizeGet_462, "RNC_EvInstAttachSizeGet", access, mode, id, size, position);
}

namespace kalclient {

// The list handles are taken by value, so they must exist already; creating and dropping them is
// left to the caller. Records added before a failure stay in the lists. *minVol and *engine are
// written as soon as they are read, so they can hold values even when a later step fails.
MV_Status PageRead(TrHandle trh, kalclient::RequestCode code, const char* call, const PageAsk& ask,
                   MV_ListHandle events, MV_ListHandle instances, MV_ListHandle attendances, std::uint32_t* minVol,
                   std::uint8_t* ended, MV_Status* engine) {
  // The three bytes announce which lists follow in the answer. The blocks below test the same
  // handles in the same order, and a mismatch would read one kind of record as another.
  const std::uint8_t w[3] = {static_cast<std::uint8_t>(events != nullptr),
                             static_cast<std::uint8_t>(instances != nullptr),
                             static_cast<std::uint8_t>(attendances != nullptr)};
  if (MV_Status s = kalclient::RequestSend(trh, code, TrPutStruct(I_PAGEKIND, &ask.step),
                                           TrPutStruct(I_MODE, &ask.mode), TrPutStruct(I_SETID, &ask.setId),
                                           TrPutStruct<I_U8>(&w[0]), TrPutStruct<I_U8>(&w[1]),
                                           TrPutStruct<I_U8>(&w[2]), TrPutStruct<I_U32>(&ask.volume)))
    return Fail(s, T(call, "PutTrDataF( Mode )"));
  if (MV_Status s = kalclient::ResponseGet(trh)) return Fail(s, T(call, "GetTrResponse"));
  if (MV_Status s = GetTrDataF(trh, I_ERRCODE, engine)) return Fail(s, T(call, "GetTrDataF( apicode )"));
  // The needed size comes before the lists, and the reading goes on whatever the status says, down
  // to the end byte.
  if (MV_Status s = GetTrDataF(trh, I_U32, minVol)) return Fail(s, T(call, "GetTrDataF( MinVol )"));
  std::uint32_t n = 0;
  if (events != nullptr) {
    if (MV_Status s = GetTrDataF(trh, I_U32, &n)) return Fail(s, T(call, "GetTrDataF( NumEvents )"));
    // Status 0 as the last argument means that a record the list refuses is reported with the
    // list's own status. ReadRecords compares the count with what the answer holds before reading,
    // and logs its failures itself.
    if (MV_Status s = ReadRecords<KalEvent>(trh, I_EVENT, n, events, EventKey, T(call, "GetTrDataF( EventRec )"),
                                            T(call, "Can't add to List ( Event )"), 0))
      return s;
  }
  if (instances != nullptr) {
    if (MV_Status s = GetTrDataF(trh, I_U32, &n)) return Fail(s, T(call, "GetTrDataF( NumInst )"));
    if (MV_Status s = ReadRecords<KalInstance>(trh, I_INSTANCE, n, instances, InstanceKey,
                                               T(call, "GetTrDataF( EvInst )"),
                                               T(call, "Can't add to List ( EvInst )"), 0))
      return s;
  }
  if (attendances != nullptr) {
    if (MV_Status s = GetTrDataF(trh, I_U32, &n)) return Fail(s, T(call, "GetTrDataF( NumAttend )"));
    if (MV_Status s = ReadRecords<KalEventAttend>(trh, I_EVENTATTEND, n, attendances, AttendKey,
                                                  T(call, "GetTrDataF( EvAttend )"),
                                                  T(call, "list can't add GetTrDataF(Atte)"), 0))
      return s;
  }
  // The end byte is the last value of the answer, behind the lists, so it can be read only after
  // each requested list has been taken in full.
  if (MV_Status s = GetTrDataF(trh, I_U8, ended)) return Fail(s, T(call, "GetTrDataF( EvAttend )"));
  return *engine;
}

}  // namespace kalclient
