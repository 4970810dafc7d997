// What the engine's request handlers share: the handler type, the reading of
// a request's fields with the string-overflow rule, the answer, and the
// session's database task.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/status.h"
#include "caldb/context.h"
#include "caldb/status.h"
#include "schema/records.h"
#include "protocol/kal_structs.h"
#include "protocol/tr.h"
#include "protocol/tr_items.h"
#include "pipeline.h"

struct KALOPTS;

// The engine's options as the calendar layer reads them.
[[nodiscard]] CalOptions LayerOptions(const KALOPTS& o);
// The calling session thread's engine options (from its open); null outside
// a session.
const KALOPTS* SessionEngineOptions();

// Which sessions a request is served to. Every read and every change needs a
// signed-on item; only what a client sends before it signs on (identifying
// itself, the base open and close, finding and signing on as its item, the
// server's own information) and the requests that carry their own guard are
// served to any session.
enum class Admits : std::uint8_t {
  kSignedOn,
  kAnySession,
};

// One request code: its name (null for the few codes without one), its
// handler (null: the code takes the unknown-code path), where the handler's
// name is not TR_ and the request's name, the name the dispatcher's failure
// line gives it, and which sessions it is served to.
struct Request {
  std::uint32_t code;
  const char* name;
  Handler handler;
  const char* logName = nullptr;
  Admits admits = Admits::kSignedOn;
};

// The status the request being served on the calling thread answers in place
// of its operation because the dispatcher did not admit it; 0 when it was
// admitted. A refused request runs no operation: its data is read away and
// its normal answer goes out with this status and zeroed values.
MV_Status RequestRefusal();
// The fields of a refused request as far as the request holds them (so that
// its answer takes the shape they ask for), the rest of its data drained. 0,
// or the transport's failure, which ends the session.
[[nodiscard]] MV_Status RefusedFieldsRead(TrHandle trh, const char* handler, std::span<const TrGetItem> fields);
// The answer of a refused request that does not go through Serve: the
// request's data drained, then `zeroed` (whose first item is the status).
[[nodiscard]] MV_Status Refuse(TrHandle trh, const char* handler, std::span<const TrPutItem> zeroed);
template <class... I>
[[nodiscard]] MV_Status Refuse(TrHandle trh, const char* handler, const I&... zeroed) {
  const TrPutItem list[] = {zeroed..., TrPutEnd()};
  return Refuse(trh, handler, std::span<const TrPutItem>(list));
}

// The row of a request code; null outside 256 to 486.
const Request* RequestFind(std::uint32_t code);
// The dispatcher's text for a failing handler: "TrExecute: " and the
// handler's name.
std::string RequestFailureText(const Request& request);

// The session of the handle.
SessionContext& Ctx(TrHandle trh);

// The "handler: step" text of a handler's log lines.
inline std::string Step(const char* handler, const char* step) { return std::string(handler) + ": " + step; }

// Item ids as the wire carries them and as the calendar layer takes them.
inline kalvor::XItemId ItemOf(const KalXItemId& x) { return kalvor::XItemId{x.itemId, x.nodeId}; }
inline KalXItemId WireOf(const kalvor::XItemId& x) { return KalXItemId{x.itemId, x.nodeId}; }

// A wire structure and the record it carries share one layout (each handler
// file pins the sizes and offsets it relies on), so a byte copy moves one
// into the other either way.
template <class To, class From>
To SameLayout(const From& from) {
  static_assert(sizeof(To) == sizeof(From) && std::is_trivially_copyable_v<To> &&
                std::is_trivially_copyable_v<From>);
  To to{};
  std::memcpy(&to, &from, sizeof to);
  return to;
}

// Reads the request's fields. 0; ENG_STRING_TOO_LONG when a string did not
// fit (the rest of the request is read, the handler answers that status
// without its operation); any other failure is logged with the handler's
// name and returned, which ends the session unless it is TR_ABORTED. With
// `textMayBeMissing` a missing text is no fault and leaves its buffer as it
// was (the transport reports only the first text's fault, so this suits a
// request whose one text may be missing).
[[nodiscard]] MV_Status ReadFields(TrHandle trh, const char* handler, std::span<const TrGetItem> items,
                                   bool textMayBeMissing = false);
template <class... I>
[[nodiscard]] MV_Status ReadFields(TrHandle trh, const char* handler, const I&... items) {
  const TrGetItem list[] = {items..., TrGetEnd()};
  return ReadFields(trh, handler, std::span<const TrGetItem>(list));
}

// Answers code 2 with the items; a failure is logged with the handler's name
// and step and returned (TR_ABORTED unlogged).
[[nodiscard]] MV_Status AnswerItems(TrHandle trh, const char* handler, std::span<const TrPutItem> items,
                                    const char* step = "PutTrResponseVarg");
template <class... I>
[[nodiscard]] MV_Status Answer(TrHandle trh, const char* handler, const I&... items) {
  const TrPutItem list[] = {items..., TrPutEnd()};
  return AnswerItems(trh, handler, std::span<const TrPutItem>(list));
}

// A text buffer of the handlers (2048 bytes and the like); null when memory
// is short.
std::unique_ptr<char[]> TextBuffer(std::uint32_t size);
// Drains a request whose buffers could not be had and answers the generic
// failure with the zeroed results; the session goes on.
[[nodiscard]] MV_Status NoMemory(TrHandle trh, const char* handler, std::span<const TrPutItem> zeroed);
// The start of an answer whose size is computed first: the response header
// for the sized items, then the head items (status, count). A failure is
// logged with the handler's name and returned.
[[nodiscard]] MV_Status AnswerHead(TrHandle trh, const char* handler, std::span<const TrSizeItem> sizes,
                                   std::span<const TrPutItem> head);
// A failure while the elements of a list answer are sent: logged, and the
// transaction abandoned.
[[nodiscard]] MV_Status AbandonList(TrHandle trh, const char* handler, MV_Status st);

// The request's data left unread, discarded; a failure is logged with the
// handler's name (TR_ABORTED unlogged) and returned.
[[nodiscard]] MV_Status Drain(TrHandle trh, const char* handler);

// The form of every request: a request the dispatcher refused reads its
// fields as far as they come and answers its refusal without the operation;
// otherwise read the fields; unless a text did not fit
// (ENG_STRING_TOO_LONG is answered without the operation), run the
// operation and classify its status; answer with `reply(status)`. A failure
// of the read itself is the session's business and goes back unanswered.
template <class Op, class Reply>
[[nodiscard]] MV_Status Serve(TrHandle trh, const Call& call, std::span<const TrGetItem> fields, Op&& op,
                              Reply&& reply) {
  if (const MV_Status refused = RequestRefusal()) {
    if (MV_Status st = RefusedFieldsRead(trh, call.handler, fields)) return st;
    return reply(refused);
  }
  MV_Status st = ReadFields(trh, call.handler, fields, call.textMayBeMissing);
  if (st != 0 && st != ENG_STRING_TOO_LONG) return st;
  if (st == 0) st = call.Classify(op(Ctx(trh)));
  return reply(st);
}
// The same for the requests whose answer is the status alone.
template <class Op>
[[nodiscard]] MV_Status Serve(TrHandle trh, const Call& call, std::span<const TrGetItem> fields, Op&& op) {
  return Serve(trh, call, fields, std::forward<Op>(op),
               [&](MV_Status st) { return Answer(trh, call.handler, TrPutStruct<I_ERRCODE>(&st)); });
}

// The `size` bytes of a stream that follow its size word in an answer, a
// protocol block at a time, each piece read by `readPiece`. A piece that
// cannot be read (or comes back empty) abandons the transaction.
[[nodiscard]] MV_Status StreamBytesSend(TrHandle trh, const char* handler, std::uint32_t size,
                                        const PieceReader& readPiece);

// Closes an open base when the session ends (the base close's own steps).
void EngineBaseRelease(SessionContext& ctx);

// The propagation operator's password goes only to callers that may sign on
// as it elsewhere: a peer on the local pipe that runs as the engine's own user
// or as root, and, with a base open, a TCP peer that is the host of one of the
// node's TCP remote nodes. `conn` is the session's connection.
bool ZwPasswordAllowed(SessionContext& ctx, const TrnDesc* conn);

// Handlers of this library.
MV_Status TR_GetHostName(Exchange& ex);
MV_Status TR_Echo(Exchange& ex);
MV_Status TR_VersionGet(Exchange& ex);
MV_Status TR_GetMessage(Exchange& ex);
MV_Status TR_GetProfileBasic(Exchange& ex);
MV_Status TR_GetProfileStr(Exchange& ex);
MV_Status TR_GetProfileSection(Exchange& ex);
MV_Status TR_GetProfileSections(Exchange& ex);
MV_Status TR_TimeGetCurrent(Exchange& ex);
MV_Status TR_GetTimeZoneRules(Exchange& ex);
MV_Status TR_KalEngSysEnabled(Exchange& ex);
MV_Status TR_ClientIdentifyToServer(Exchange& ex);
MV_Status TR_SessionIdGet(Exchange& ex);
MV_Status TR_TimeZoneTableGet(Exchange& ex);

MV_Status TR_dbSchedBaseOpen(Exchange& ex);
MV_Status TR_dbSchedBaseClose(Exchange& ex);
MV_Status TR_dbSchedBaseOpenForItem(Exchange& ex);
MV_Status TR_dbSetDeleteById(Exchange& ex);
MV_Status TR_dbItemPassWordChange(Exchange& ex);
MV_Status TR_dbItemPassWordValid(Exchange& ex);
MV_Status TR_dbItemPassWordRequired(Exchange& ex);
MV_Status TR_dbItemPassWordSetNotRequired(Exchange& ex);
MV_Status TR_dbItemPassWordChgSysopCanSet(Exchange& ex);
MV_Status TR_dbItemPassWordChgSysopCanGet(Exchange& ex);
MV_Status TR_dbSessionsInfoGet(Exchange& ex);
MV_Status TR_dbZWPassWordGet(Exchange& ex);
MV_Status TR_dbWorkOnBehalfOf(Exchange& ex);
MV_Status TR_dbTimeZoneForItemGet(Exchange& ex);
