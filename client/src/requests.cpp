// The request conventions: the standard exchange, the checks of answers,
// lists, files and the client-only protocol operations.

#include "client/requests.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "base/log.h"
#include "client/status.h"
#include "client_internal.h"
#include "pl/fs.h"
#include "protocol/trn.h"

namespace kalclient {

// The descriptor belongs to the link and is destroyed with it, so a pointer taken from Desc() must
// not outlive the link.
Link::~Link() { (void)TrnDescDestroy(&desc_); }  // nothing is left to tell of a failed close

MV_Status Link::Read(void* buffer, std::uint32_t* len, std::uint32_t sec, std::uint32_t usec) {
  // A status already held in lost_ is returned at once and the descriptor is not touched, so *len
  // then keeps the value the caller put there. The other transfer calls below begin with the same
  // test.
  if (lost_ != 0) return lost_;
  return Keep(TrnDescRead(desc_, buffer, len, sec, usec));
}

MV_Status Link::Write(const void* buffer, std::uint32_t* len, std::uint32_t sec, std::uint32_t usec) {
  if (lost_ != 0) return lost_;
  return Keep(TrnDescWrite(desc_, buffer, len, sec, usec));
}

MV_Status Link::ReadAtLeast(void* first, std::uint32_t firstLen, void* second, std::uint32_t secondLen,
                            std::uint32_t need, std::uint32_t* got, std::uint32_t sec, std::uint32_t usec) {
  *got = 0;
  // The test comes after *got is cleared, so a caller on a lost link sees zero bytes received and
  // not a stale count.
  if (lost_ != 0) return lost_;
  return Keep(TrnDescReadAtLeast(desc_, first, firstLen, second, secondLen, need, got, sec, usec));
}

MV_Status Link::SendFd(std::int32_t handle, std::uint32_t sec, std::uint32_t usec) {
  if (lost_ != 0) return lost_;
  return Keep(fd_DescSend(desc_, handle, TRN_HANDLE_SOCKET, sec, usec));
}

MV_Status Link::RecvFd(std::int32_t* handle, std::uint32_t sec, std::uint32_t usec) {
  if (lost_ != 0) return lost_;
  std::uint8_t kind = 0;
  return Keep(fd_DescRecv(desc_, handle, &kind, sec, usec));
}

// The cast gives nullptr when io is null or is some other transport, so callers must treat nullptr
// as "no link here" and not as a broken connection.
Link* LinkOf(TrHandle trh) { return trh == TR_NULL ? nullptr : dynamic_cast<Link*>(trh->io); }

namespace {

// Gives the status a link has already recorded. A handle without a Link yields 0, so the request
// goes on and any trouble shows up in the protocol calls themselves.
MV_Status LostBefore(TrHandle trh) {
  const Link* link = LinkOf(trh);
  return link != nullptr ? link->Lost() : 0;
}

}  // namespace

// Sends header and items in one call. The header's size is left 0 here, whereas RequestOpen takes
// the size from its caller. The span must include the end mark, as Request arranges.
MV_Status RequestSend(TrHandle trh, RequestCode code, std::span<const TrPutItem> items) {
  if (MV_Status st = LostBefore(trh)) return st;
  TrHeader h{code, 0, 0};
  return PutTrRequestVarg(trh, &h, items);
}

// Sends only the header with the announced size. The data follows through separate calls, so the
// full size has to be known before this one.
MV_Status RequestOpen(TrHandle trh, RequestCode code, std::uint32_t size) {
  if (MV_Status st = LostBefore(trh)) return st;
  const TrHeader h{code, 0, size};
  return PutTrRequest(trh, &h);
}

MV_Status RequestOpenFor(TrHandle trh, RequestCode code, std::initializer_list<TrSizeItem> items,
                         std::uint64_t extra, const std::string& text) {
  // An initializer_list cannot grow, so the items are copied to a vector where the
  // default-constructed end mark can be appended.
  std::vector<TrSizeItem> list(items);
  list.push_back(TrSizeItem{});
  std::uint32_t size = 0;
  if (MV_Status st = GetTrSizeOfDataFVarg(trh, &size, std::span<const TrSizeItem>(list))) return Fail(st, text);
  // The sum is formed in 64 bits because the header holds only 32. With size 100 and extra
  // 4294967200 the total is 4294967300, which is refused; cut to 32 bits it would announce 4
  // bytes.
  const std::uint64_t total = size + extra;
  if (total > 0xFFFFFFFFu) return Fail(KAL_TEXT_TOO_LONG, text);
  if (MV_Status st = RequestOpen(trh, code, static_cast<std::uint32_t>(total))) return Fail(st, text);
  return 0;
}

MV_Status ResponseGet(TrHandle trh, TrHeader* answer) {
  TrHeader r{};
  // The header is handed out even when the status is an error, so the caller must look at the
  // status first. An aborted answer is reported as KAL_NOT_SERVED, which also holds for the
  // overload below and for Request.
  const MV_Status st = GetTrResponse(trh, &r);
  if (answer != nullptr) *answer = r;
  return st == TR_ABORTED ? MV_Status{KAL_NOT_SERVED} : st;
}

MV_Status ResponseGet(TrHandle trh, std::span<const TrGetItem> items) {
  if (MV_Status st = ResponseGet(trh)) return st;
  return GetTrDataFVarg(trh, items);
}

// One whole exchange: send the items, then read the engine's status followed by the out items. A
// failed send is reported with putText and a failed receive with getText, while the engine's own
// status is returned as it came, without passing through Fail.
MV_Status Request(TrHandle trh, RequestCode code, std::span<const TrPutItem> in, std::span<const TrGetItem> out,
                  const char* putText, const char* getText) {
  // The item lists with their end marks live on the stack: a request call
  // costs no more than the protocol calls it makes.
  constexpr std::size_t kItems = 24;
  // The put list needs one spare slot for its end mark, so 23 items fit. The get list needs two,
  // the engine status in front and the end mark behind, so 22 fit.
  if (in.size() >= kItems || out.size() + 1 >= kItems) return Fail(TR_ITEM_MISMATCH, putText);
  // Value-initialised slots serve as end marks: the span passed on is one longer than the items
  // copied, and that extra slot is still in its default state.
  std::array<TrPutItem, kItems> put{};
  std::copy(in.begin(), in.end(), put.begin());
  if (MV_Status st = RequestSend(trh, code, std::span<const TrPutItem>(put.data(), in.size() + 1)))
    return Fail(st, putText);
  MV_Status engine = 0;
  std::array<TrGetItem, kItems> get{};
  // The engine status must be the first item, since it leads the answer; the caller's items are
  // copied in behind it.
  get[0] = TrGetStruct<I_ERRCODE>(&engine);
  std::copy(out.begin(), out.end(), get.begin() + 1);
  if (MV_Status st = ResponseGet(trh, std::span<const TrGetItem>(get.data(), out.size() + 2))) {
    // A refusal carries no text where an answer would: the engine's status
    // is the result, not the missing text.
    if (st == TR_NULL_STRING && engine != 0) return engine;
    // What is left of a broken answer would block the next request.
    if (trh != TR_NULL && trh->rw_mode == TR_READ && trh->datleft != 0) (void)AbortTr(trh);
    return Fail(st, getText);
  }
  // The out items have been read by now even if engine is not 0, so callers must judge them by
  // this status.
  return engine;
}

MV_Status Request(TrHandle trh, RequestCode code, std::initializer_list<TrPutItem> in,
                  std::initializer_list<TrGetItem> out, const char* putText, const char* getText) {
  // The spans only point into the two lists. Those live until the caller's full expression ends,
  // which is after this call returns.
  return Request(trh, code, std::span<const TrPutItem>(in.begin(), in.size()),
                 std::span<const TrGetItem>(out.begin(), out.size()), putText, getText);
}

// Tells whether count packed records can still be in the answer; call it before looping over a
// count that came from the wire. An unknown structid also gives false.
bool CountFits(TrHandle trh, std::uint32_t structid, std::uint64_t count) {
  std::uint32_t packed = 0;
  if (GetTrStructSiz(trh, structid, &packed) != 0) return false;
  // The product is 64 bits wide: 16 bytes times 268435457 records is 4294967312, but would wrap to
  // 16 in 32 bits and pass.
  return std::uint64_t{packed} * count <= trh->datleft;
}

MV_Status BadReply(TrHandle trh, const char* text) {
  (void)AbortTr(trh);
  // The rest of the answer has been dropped by the abort above, whose own status is ignored so
  // that KAL_BAD_REPLY is what gets reported.
  return Fail(KAL_BAD_REPLY, std::string(text) + " (answer shorter than its counts)");
}

// Gives the size of the structure in host memory, unlike GetTrStructSiz, which gives the packed
// size used for counting bytes in an answer. On failure *size is not written.
MV_Status HostSize(TrHandle trh, std::uint32_t structid, std::uint32_t* size) {
  TrStructDesc d;
  if (MV_Status st = GetTrStructInfo(trh, structid, &d)) return st;
  *size = d.hostsiz;
  return 0;
}

MV_Status SkipRecords(TrHandle trh, std::uint32_t structid, std::uint32_t count) {
  std::uint32_t packed = 0;
  if (MV_Status st = GetTrStructSiz(trh, structid, &packed)) return st;
  // A zero count skips the flush, but an unknown structid has already been reported above. The
  // product is 32 bits wide and must fit.
  return count == 0 ? 0 : FlushTrData(trh, packed * count);
}

// Creates a list when the caller brought none, otherwise checks that the caller's list has the
// right id and data sizes. The created flag must be kept for DropCreated, which relies on it to
// tell the two cases apart.
MV_Status ListReady(MV_ListHandle* list, bool* created, std::uint32_t idSize, std::uint32_t dataMin,
                    bool exactData, std::uint32_t flags, const ListTexts& t) {
  *created = false;
  if (*list == nullptr) {
    if (MV_ListCreate(list, idSize, dataMin, flags, nullptr, nullptr) != 0) {
      *list = nullptr;
      return Fail(KAL_BAD_LIST, t.create);
    }
    *created = true;
    return 0;
  }
  std::uint32_t id = 0, data = 0;
  if (MV_ListGetIdSize(*list, &id) != 0) return Fail(KAL_BAD_LIST, t.idUnreadable);
  if (id != idSize) return Fail(KAL_BAD_LIST, t.idBad);
  if (MV_ListGetDataSize(*list, &data) != 0) return Fail(KAL_BAD_LIST, t.dataUnreadable);
  // With dataMin 40, a list holding 64 bytes passes unless exactData is set, and one holding 24
  // fails either way.
  if (exactData ? data != dataMin : data < dataMin) return Fail(KAL_BAD_LIST, t.dataBad);
  return 0;
}

// Undoes ListReady after a later failure. A list the caller brought is left alone, including
// records added to it meanwhile.
void DropCreated(MV_ListHandle* list, bool created) {
  if (!created || list == nullptr || *list == nullptr) return;
  (void)MV_ListDestroy(list);
  *list = nullptr;
}

// The same size test as ListReady without exactData, but it neither creates a list nor reports a
// text.
bool ListTakes(MV_ListHandle list, std::uint32_t idSize, std::uint32_t dataSize) {
  std::uint32_t id = 0, data = 0;
  return MV_ListGetIdSize(list, &id) == 0 && id == idSize && MV_ListGetDataSize(list, &data) == 0 &&
         data >= dataSize;
}

MV_Status ListAddPadded(MV_ListHandle list, const void* id, const void* data, std::uint32_t dataSize) {
  std::uint32_t size = 0;
  if (MV_Status st = MV_ListGetDataSize(list, &size)) return st;
  // A list may hold wider data than the record. For a 40-byte record in a 64-byte list, a zeroed
  // buffer supplies the other 24 bytes, so nothing beyond the record is read.
  if (size <= dataSize) return MV_ListAddTo(list, id, data);
  std::vector<std::uint8_t> padded(size, 0);
  std::memcpy(padded.data(), data, dataSize);
  return MV_ListAddTo(list, id, padded.data());
}

MV_Status CopyText(char* field, std::size_t size, const char* value, const char* text) {
  if (value == nullptr) {
    field[0] = '\0';
    return 0;
  }
  const std::size_t n = ::strnlen(value, size);
  // The terminator needs room too: with size 8, seven characters fit and eight are refused. On
  // refusal the field is unchanged.
  if (n >= size) return Fail(KAL_TEXT_TOO_LONG, text);
  std::memcpy(field, value, n + 1);
  return 0;
}

}  // namespace kalclient

using kalclient::Fail;

MV_Status do_SetDeleteById(TrHandle trh, std::uint32_t mode, std::uint32_t setId) {
  // Checked here so that a null handle is reported as KAL_NULL_HANDLE before any request is
  // attempted.
  if (trh == TR_NULL) return Fail(KAL_NULL_HANDLE, "do_SetDeleteById: transaction handle NULL");
  return kalclient::Request(trh, REQ_dbSetDeleteById, {TrPutStruct(I_MODE, &mode), TrPutStruct(I_SETID, &setId)},
                            {}, "do_SetDeleteById: PutTrRequestVarg", "do_SetDeleteById: GetTrResponseVarg");
}

MV_Status SetDeleteById(BaseAccess* ba, std::uint32_t mode, std::uint32_t setId) {
  return do_SetDeleteById(kalclient::Trh(ba), mode, setId);
}

MV_Status PackStructSizeGet(TrHandle trh, std::uint32_t structid, std::uint32_t* size) {
  if (MV_Status st = GetTrStructSiz(trh, structid, size)) return Fail(st, "PackStructSizeGet: Cant get struct.");
  return 0;
}

MV_Status FileSizeGet(const char* path, std::uint32_t* size) {
  *size = 0;
  // Failures return plain codes without going through Fail, and *size stays 0 in each case.
  if (path == nullptr) return KAL_SIZE_NULL_PATH;
  pl::File f;
  if (!f.open_host(path, pl::kRead, pl::kShareAll, pl::Disposition::kOpenExisting)) return KAL_SIZE_NO_FILE;
  std::uint64_t n = 0;
  // A file beyond what one size word announces cannot travel.
  if (!f.size(&n) || n > 0xFFFFFFFFu) return KAL_SIZE_NO_END;
  *size = static_cast<std::uint32_t>(n);
  return 0;
}

// Puts the file's bytes into the request already open on ba->trh. It sends neither a header nor a
// size, so the caller must have announced both.
MV_Status TransmitFile(BaseAccess* ba, const char* path, KalProgressFn progress) {
  // The nothrow form turns a failed allocation into a status instead of an exception.
  std::unique_ptr<std::byte[]> buffer(new (std::nothrow) std::byte[ba->fileIoAreaSize]);
  if (!buffer) return Fail(KAL_TRANSFER_NOMEM, "TransmitFile: malloc failure");
  pl::File f;
  if (path == nullptr || !f.open_host(path, pl::kRead, pl::kShareAll, pl::Disposition::kOpenExisting))
    return Fail(KAL_NO_ATTACHED_FILE, "TransmitFile: file access error");
  if (progress != nullptr) progress(ba, KAL_PROGRESS_START, 0, 0);
  for (;;) {
    std::size_t got = 0;
    if (!f.read({buffer.get(), ba->fileIoAreaSize}, &got))
      return Fail(KAL_FILE_READ, "TransmitFile: Error while reading to transmit");
    if (got != 0) {
      if (progress != nullptr) progress(ba, KAL_PROGRESS_BLOCK, 0, 0);
      if (MV_Status st = PutTrData(ba->trh, buffer.get(), static_cast<std::uint32_t>(got)))
        return Fail(st, "TransmitFile: PutTrData( IoAreaPtr )");
    }
    // A short read marks the end. With a 4096-byte area, a file of 10000 bytes goes out as 4096,
    // 4096 and 1808; one of 8192 bytes needs a third read that yields 0, and the test above then
    // sends nothing.
    if (got < ba->fileIoAreaSize) return 0;
  }
}

MV_Status SetTrSendTimeOut(TrHandle trh, std::uint32_t sec, std::uint32_t usec) {
  if (trh == TR_NULL) return Fail(TR_NULL_HANDLE, "SetTrSendTimeOut: trh is NULL");
  // The value is only stored in the handle; no descriptor is touched here.
  trh->send_timeout = {sec, usec};
  return 0;
}

MV_Status SetTrRecvTimeOut(TrHandle trh, std::uint32_t sec, std::uint32_t usec) {
  if (trh == TR_NULL) return Fail(TR_NULL_HANDLE, "SetTrRecvTimeOut: trh is NULL");
  trh->recv_timeout = {sec, usec};
  return 0;
}

MV_Status GetTrSendTimeOut(TrHandle trh, TrTimeout* out) {
  *out = {};
  // The output is already cleared, so a null handle leaves zeros and not old values.
  if (trh == TR_NULL) return Fail(TR_NULL_HANDLE, "GetTrSendTimeOut: trh is NULL");
  *out = trh->send_timeout;
  return 0;
}

MV_Status GetTrRecvTimeOut(TrHandle trh, TrTimeout* out) {
  *out = {};
  if (trh == TR_NULL) return Fail(TR_NULL_HANDLE, "GetTrRecvTimeOut: trh is NULL");
  *out = trh->recv_timeout;
  return 0;
}

MV_Status GetTrArraySiz(TrHandle trh, std::uint32_t structid, std::uint16_t count, std::uint32_t* size) {
  *size = 0;
  if (trh == TR_NULL) return Fail(TR_NULL_HANDLE, "GetTrArraySiz: trh is NULL");
  std::uint32_t one = 0;
  // The packed size is multiplied by count with nothing added: 12 bytes times 10 gives 120.
  if (MV_Status st = GetTrStructSiz(trh, structid, &one)) return Fail(st, "GetTrArraySiz: GetTrStructInfo");
  *size = one * count;
  return 0;
}

MV_Status GetTrBinarySiz(TrHandle trh, std::uint32_t count, std::uint32_t* size) {
  *size = 0;
  // The handle is only tested for null. The result is the count plus four, so 100 gives 104.
  if (trh == TR_NULL) return Fail(TR_NULL_HANDLE, "GetTrBinarySiz: trh is NULL");
  *size = count + 4;
  return 0;
}

// No kind succeeds; the branches only choose which status and text are reported.
MV_Status TrnDescPair(std::uint8_t kind) {
  if (kind == DESC_ISOCKET) return Fail(KAL_TRN_PAIR_UNSUPPORTED, "TrnDescPair: inet pair not supported");
  if (kind == DESC_PIPE) return Fail(KAL_TRN_PAIR_UNSUPPORTED, "TrnDescPair: pipe pair not supported");
  return Fail(TRN_WRONG_KIND, "TrnDescPair: invalid type of descriptor");
}

void TrHandleDump(TrHandle trh) {
  if (trh == TR_NULL) return;
  // A connection the library opened keeps its descriptor in its link.
  const kalclient::Link* link = kalclient::LinkOf(trh);
  const TrnDesc* desc = link != nullptr ? link->Desc() : trh->sfd;
  // Values are reduced to 32 bits for the log: a wider apphandle shows only its low half, the
  // timeouts show whole seconds without microseconds, and sfd reads 0 when there is no descriptor.
  const std::pair<const char*, std::uint32_t> fields[] = {
      {"error", trh->error},
      {"datsiz", trh->datsiz},
      {"blocksiz", trh->blocksiz},
      {"ovrflosiz", trh->ovrflosiz},
      {"modifier", trh->modifier},
      {"datleft", trh->datleft},
      {"bufleft", trh->bufleft},
      {"datmore", trh->datmore},
      {"rw_mode", trh->rw_mode},
      {"sm_mode", trh->sm_mode},
      {"sfd", desc != nullptr ? static_cast<std::uint32_t>(desc->handle) : 0u},
      {"trcode", trh->trcode},
      {"protocol", trh->protocol},
      {"apphandle", static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(trh->apphandle))},
      {"sockerr", trh->sockerr},
      {"send_timeout", trh->send_timeout.sec},
      {"recv_timeout", trh->recv_timeout.sec}};
  for (const auto& [name, value] : fields)
    WriteErrLog(MASTER_LOG, 0, (std::string(name) + " " + std::to_string(value)).c_str());
}

bool DescIsSocket(const TrnDesc* desc) { return desc != nullptr && desc->kind == DESC_ISOCKET; }

bool DescIsPipe(const TrnDesc* const* desc) {
  // The argument is a pointer to a descriptor pointer, so both levels are tested before kind is
  // read.
  return desc != nullptr && *desc != nullptr && (*desc)->kind == DESC_PIPE;
}
