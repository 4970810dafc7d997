// What the calls of the library share: logging a failure of their own
// steps, the standard exchange of one request, and the checks of counts
// that an answer announces.
#pragma once

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <type_traits>

#include "base/log.h"
#include "base/mv_list.h"
#include "base/status.h"
#include "client/baseaccess.h"
#include "protocol/kal_requests.h"
#include "protocol/kal_structs.h"
#include "protocol/tr.h"
#include "protocol/tr_items.h"

namespace kalclient {

// The settings an open reads from the client section, as it uses them.
struct ClientSettings {
  std::uint32_t fileIoAreaSize = 0;
  TrParams params{};
  TrnSockOpts sockOpts{};
  std::uint32_t retry = 0;
};
// Reads the section's connection keys (everything after the host) into
// *settings and ba's service and socket file; texts are prefixed by who.
MV_Status ClientSettingsRead(BaseAccess* ba, const char* who, ClientSettings* settings);

// The installation drive, found once for the process unless the program
// made one its own; a failure is logged with who's text naming the registry
// looked in (and said once on the standard error) and returned.
MV_Status InstallationFind(const char* who);
// The file of log id 2: masterlog inside the log directory that iniFile
// (null: the installation's "kalvor.ini") names, unless it is absolute. A
// file that cannot be written is said once on the standard error; the
// program goes on.
std::string MasterLogPath(const char* iniFile, const std::string& masterlog);

// Logs a failure detected by the library itself (log id 2) and returns it.
inline MV_Status Fail(MV_Status st, const char* text) {
  WriteErrLog(MASTER_LOG, st, text);
  return st;
}
inline MV_Status Fail(MV_Status st, const std::string& text) { return Fail(st, text.c_str()); }

inline TrHandle Trh(const BaseAccess* ba) { return ba == nullptr ? TR_NULL : ba->trh; }

// A request code, by its name (REQ_...): a bare number does not convert.
using RequestCode = KalRequestCode;
static_assert(!std::is_convertible_v<int, RequestCode>, "a request code is written by its name");

// The byte stream under a base access's connection. It owns the transport
// descriptor and keeps the transport's first failure: once a read or write
// failed the exchange is out of step (a late answer would be taken for the
// next one), so from then on it touches the descriptor no more and fails
// every read and write the same way.
class Link final : public TrIo {
 public:
  explicit Link(TrnDesc* desc) : desc_(desc) {}
  ~Link() override;
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;

  [[nodiscard]] MV_Status Lost() const { return lost_; }
  [[nodiscard]] TrnDesc* Desc() const { return desc_; }
  // Gives the transport descriptor to the caller; the link closes nothing then.
  [[nodiscard]] TrnDesc* Release() {
    TrnDesc* d = desc_;
    desc_ = nullptr;
    return d;
  }

  [[nodiscard]] MV_Status Read(void* buffer, std::uint32_t* len, std::uint32_t sec, std::uint32_t usec) override;
  [[nodiscard]] MV_Status Write(const void* buffer, std::uint32_t* len, std::uint32_t sec,
                                std::uint32_t usec) override;
  [[nodiscard]] MV_Status ReadAtLeast(void* first, std::uint32_t firstLen, void* second, std::uint32_t secondLen,
                                      std::uint32_t need, std::uint32_t* got, std::uint32_t sec,
                                      std::uint32_t usec) override;
  [[nodiscard]] MV_Status SendFd(std::int32_t handle, std::uint32_t sec, std::uint32_t usec) override;
  [[nodiscard]] MV_Status RecvFd(std::int32_t* handle, std::uint32_t sec, std::uint32_t usec) override;

 private:
  MV_Status Keep(MV_Status st) {
    if (lost_ == 0) lost_ = st;
    return st;
  }
  TrnDesc* desc_;
  MV_Status lost_ = 0;
};
// The link under a handle the library opened; null for any other handle.
Link* LinkOf(TrHandle trh);

// The one form of every request the library makes: RequestSend sends the
// header and the request's items in one go; RequestOpen sends a header that
// announces size bytes the call then writes itself (lists, texts and files
// after the fixed items); ResponseGet reads the answer's header and then the
// items given (I_ERRCODE first where the call reads the status with them);
// Request is the whole exchange of the common case. Only these build a
// request header, from the code's name.
//
// A request on a connection whose transport failed before returns that
// first failure (not the state the broken exchange left behind). An abort
// where the answer's header belongs is the engine declining the request (it
// serves no such code): KAL_NOT_SERVED; an abort once the answer has begun
// stays TR_ABORTED. Failures of these steps are returned for the caller to
// log with its text.
MV_Status RequestSend(TrHandle trh, RequestCode code, std::span<const TrPutItem> items);
template <class... I>
requires(std::same_as<I, TrPutItem>&&...) MV_Status
    RequestSend(TrHandle trh, RequestCode code, const I&... items) {
  const TrPutItem list[] = {items..., TrPutEnd()};
  return RequestSend(trh, code, std::span<const TrPutItem>(list));
}
MV_Status RequestOpen(TrHandle trh, RequestCode code, std::uint32_t size);
// RequestOpen for the fixed items sized by `items` and `extra` bytes after
// them (a text or a file the call writes itself): a total that no request
// header can announce is refused (KAL_TEXT_TOO_LONG). Each step's failure
// is logged with text and returned.
MV_Status RequestOpenFor(TrHandle trh, RequestCode code, std::initializer_list<TrSizeItem> items,
                         std::uint64_t extra, const std::string& text);
// *answer (when given) receives the answer's header.
MV_Status ResponseGet(TrHandle trh, TrHeader* answer = nullptr);
MV_Status ResponseGet(TrHandle trh, std::span<const TrGetItem> items);
template <class... I>
requires(std::same_as<I, TrGetItem>&&...) MV_Status ResponseGet(TrHandle trh, const I&... items) {
  const TrGetItem list[] = {items..., TrGetEnd()};
  return ResponseGet(trh, std::span<const TrGetItem>(list));
}

// One request: the items sent, then I_ERRCODE into *engine and the items
// received. A transport failure is logged with putText or getText and
// returned; else the engine's status. Values after the status are read
// whatever it is.
MV_Status Request(TrHandle trh, RequestCode code, std::initializer_list<TrPutItem> in,
                  std::initializer_list<TrGetItem> out, const char* putText, const char* getText);

// The first part of a request whose answer carries a stream: sends the
// items, reads the answer's header, I_ERRCODE into *engine and the items of
// head, and leaves the stream's bytes to the caller. Each step's failure is
// logged with its text and returned.
struct StreamHeadTexts {
  std::string put, response, code, head;
};
MV_Status StreamHead(TrHandle trh, RequestCode code, std::initializer_list<TrPutItem> in,
                     std::initializer_list<TrGetItem> head, const StreamHeadTexts& texts, MV_Status* engine);
// Receives a stream of size bytes into a caller's buffer: a buffer smaller
// than the stream (or none) gets nothing and the bytes are read away, so
// that the connection stays ready for the next request
// (KAL_BUFFER_TOO_SMALL). An answer that holds fewer bytes is refused.
MV_Status ReceiveBounded(TrHandle trh, std::uint32_t size, char* buffer, std::uint32_t bufferSize,
                         const std::string& text);
MV_Status Request(TrHandle trh, RequestCode code, std::span<const TrPutItem> in, std::span<const TrGetItem> out,
                  const char* putText, const char* getText);

// Whether count records of structid can still be in the answer being read:
// an answer that announces more than it carries is refused before anything
// is allocated for it.
bool CountFits(TrHandle trh, std::uint32_t structid, std::uint64_t count);
// Refuses an inconsistent answer: aborts the transaction, so that the
// connection stays usable, logs text and returns KAL_BAD_REPLY.
MV_Status BadReply(TrHandle trh, const char* text);

// Reads and discards count records of structid (a part the caller did not
// ask for but the engine sent).
MV_Status SkipRecords(TrHandle trh, std::uint32_t structid, std::uint32_t count);

// The host size of one structure of the type on this connection.
MV_Status HostSize(TrHandle trh, std::uint32_t structid, std::uint32_t* size);

// Creates a list when *list is null (created set to true), else checks the
// caller's: id size exactly idSize, data size at least dataMin (exactly
// when exactData). Returns 0 or KAL_BAD_LIST, logging with the texts given.
struct ListTexts {
  const char* idUnreadable;
  const char* idBad;
  const char* dataUnreadable;
  const char* dataBad;
  const char* create;
};
MV_Status ListReady(MV_ListHandle* list, bool* created, std::uint32_t idSize, std::uint32_t dataMin,
                    bool exactData, std::uint32_t flags, const ListTexts& texts);
// Destroys a list the call created after a failure and clears the caller's handle.
void DropCreated(MV_ListHandle* list, bool created);

// Whether a caller's list has ids of exactly size bytes: its elements are
// read into variables of that size.
inline bool ListIdIs(MV_ListHandle list, std::uint32_t size) {
  std::uint32_t id = 0;
  return MV_ListGetIdSize(list, &id) == 0 && id == size;
}

// Whether a caller's list takes records of this shape: ids of exactly
// idSize bytes, data of at least dataSize.
bool ListTakes(MV_ListHandle list, std::uint32_t idSize, std::uint32_t dataSize);
// Adds a record to a list whose data may be larger than the record: the
// rest of the element is zero.
MV_Status ListAddPadded(MV_ListHandle list, const void* id, const void* data, std::uint32_t dataSize);

// A text copied into a fixed field of size bytes: refused (KAL_TEXT_TOO_LONG,
// logged with text) when it does not fit with its NUL.
MV_Status CopyText(char* field, std::size_t size, const char* value, const char* text);

// The qualified id of a record, as a list of the record's kind is keyed.
inline KalXId EventKey(const KalEvent& r) { return r.xEventId; }
inline KalXInstanceId InstanceKey(const KalInstance& r) { return r.xInstanceId; }
inline KalXAttendeeId AttendKey(const KalEventAttend& r) { return r.xAttendeeId; }

// Reads n records of structid into list (or past them when list is null),
// after checking that the answer still holds them. A record that cannot be
// added aborts the transaction; the result is then addStatus, or the
// list's own status when addStatus is 0.
template <class Rec, class Key>
MV_Status ReadRecords(TrHandle trh, std::uint32_t structid, std::uint32_t n, MV_ListHandle list,
                      Key (*key)(const Rec&), const std::string& getText, const std::string& addText,
                      MV_Status addStatus) {
  if (!CountFits(trh, structid, n)) return BadReply(trh, getText.c_str());
  for (std::uint32_t i = 0; i < n; ++i) {
    Rec rec{};
    if (MV_Status st = GetTrDataF(trh, structid, &rec)) return Fail(st, getText);
    if (list == nullptr) continue;
    const Key k = key(rec);
    if (MV_Status st = ListAddPadded(list, &k, &rec, sizeof rec)) {
      (void)AbortTr(trh);
      return Fail(addStatus != 0 ? addStatus : st, addText);
    }
  }
  return 0;
}

// One page of a set of events or attendances (REQ_dbEventEnum and REQ_dbAttendEnum): the
// parts whose list is given are asked for and read into it, after the
// size the engine needs for a page (*minVol); *ended is the end byte. The
// result is a failure of the call's own, or else the engine's status, which
// *engine holds too.
struct PageAsk {
  std::uint32_t step, mode, setId, volume;
};
MV_Status PageRead(TrHandle trh, RequestCode code, const char* call, const PageAsk& ask, MV_ListHandle events,
                   MV_ListHandle instances, MV_ListHandle attendances, std::uint32_t* minVol, std::uint8_t* ended,
                   MV_Status* engine);

}  // namespace kalclient
