// What the engine's request handlers share: the request table's rows, the
// one handler form (pipeline.h), the conversions between wire structures and
// records, and the session's database task.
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

// A text buffer of the handlers (2048 bytes and the like); null when memory
// is short.
std::unique_ptr<char[]> TextBuffer(std::uint32_t size);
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
