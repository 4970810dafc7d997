// The request code table and the dispatcher.
#include <array>
#include <cstddef>
#include <cstdio>
#include <iterator>
#include <new>
#include <string>

#include "base/log.h"
#include "caldb/idtypes.h"
#include "caldb/sessions.h"
#include "caldb/status.h"
#include "protocol/kal_requests.h"
#include "protocol/tr_items.h"
#include "requests/engine.h"
#include "session_internal.h"
#include "tr_evchange.h"
#include "tr_evcreate.h"
#include "tr_evdelete.h"
#include "tr_evread.h"
#include "tr_items.h"
#include "tr_itemselect.h"
#include "tr_notes.h"
#include "tr_security.h"
#include "tr_nodes.h"
#include "tr_remote.h"
#include "tr_rnc.h"
#include "tr_rnc_prop.h"
#include "tr_rnc_items.h"
#include "tr_rnc_reads.h"
#include "tr_streams.h"
#include "tr_tasks.h"

namespace {

// The handler of each served code, bound by the code's name; codes that
// share a handler have a row each. What else a code's row holds (its names,
// which sessions it is served to) is the contract's
// (protocol/contract/requests.txt).
struct Binding {
  // The key of the row. Its distance from kKalFirstRequestCode decides where Rows() puts the
  // handler, so the position of a row within kHandlers carries no meaning.
  KalRequestCode code;
  // Taken from the field it ends up in, so a change to the handler signature in Request reaches
  // this table by itself and a handler of the wrong shape fails to compile here.
  decltype(Request::handler) handler;
};
// Adding a request takes two steps that must go together: the served flag in the contract and a
// row here. Either one alone stops the build at the static_assert below. Several handlers stand
// behind more than one code, so changing one changes each code bound to it: TR_dbEventEnum, for
// instance, answers both REQ_dbAttendEnum and REQ_dbEventEnum, and TR_dbRequestSelect answers
// three codes.
constexpr Binding kHandlers[] = {
    {REQ_dbSchedBaseOpen, TR_dbSchedBaseOpen},
    {REQ_dbSchedBaseClose, TR_dbSchedBaseClose},
    {REQ_dbSchedBaseOpenForItem, TR_dbSchedBaseOpenForItem},
    {REQ_dbItemIdByUserNameGet, TR_dbItemIdByUserNameGet},
    {REQ_dbItemAllocate, TR_dbItemAllocate},
    {REQ_dbItemGetById, TR_dbItemGetById},
    {REQ_dbItemDeleteById, TR_dbItemDeleteById},
    {REQ_dbItemUpdateById, TR_dbItemUpdateById},
    {REQ_dbItemsEnumerate, TR_dbItemsEnumerate},
    {REQ_dbEventCreate, TR_dbEventCreate},
    {REQ_dbEventGetById, TR_dbEventGetById},
    {REQ_dbEventDeleteById, TR_dbEventDeleteById},
    {REQ_dbEventWrite, TR_dbEventWrite},
    {REQ_dbAttendSelect, TR_dbAttendSelect},
    {REQ_dbAttendEnum, TR_dbEventEnum},
    {REQ_dbAttendSelectForEvInsts, TR_dbAttendSelectForEvInsts},
    {REQ_dbSetDeleteById, TR_dbSetDeleteById},
    {REQ_dbEventIsPersonal, TR_dbEventIsPersonal},
    {REQ_dbEvInstIsPersonal, TR_dbEvInstIsPersonal},
    {REQ_dbEvInstGetById, TR_dbEvInstGetById},
    {REQ_dbEvInstAttGetById, TR_dbEvInstAttGetById},
    {REQ_dbEvInstWrite, TR_dbEvInstWrite},
    {REQ_dbEvInstAttWrite, TR_dbEvInstAttWrite},
    {REQ_dbEvInstAttAdd, TR_dbEvInstAttAdd},
    {REQ_dbEvInstCommentGet, TR_dbEvInstCommentGet},
    {REQ_dbEvInstCommentReplace, TR_dbEvInstCommentReplace},
    {REQ_dbEvInstCommentRemove, TR_dbEvInstCommentRemove},
    {REQ_dbEvInstAttachGet, TR_dbEvInstAttachGet},
    {REQ_dbEvInstAttachReplace, TR_dbEvInstAttachReplace},
    {REQ_dbEvInstAttachRemove, TR_dbEvInstAttachRemove},
    {REQ_dbItemPassWordChange, TR_dbItemPassWordChange},
    {REQ_dbItemPassWordValid, TR_dbItemPassWordValid},
    {REQ_dbItemPassWordRequired, TR_dbItemPassWordRequired},
    {REQ_dbItemPassWordSetNotRequired, TR_dbItemPassWordSetNotRequired},
    {REQ_dbItemPassWordChgSysopCanSet, TR_dbItemPassWordChgSysopCanSet},
    {REQ_dbItemPassWordChgSysopCanGet, TR_dbItemPassWordChgSysopCanGet},
    {REQ_dbEvInstSimpleTimeChg, TR_dbEvInstSimpleTimeChg},
    {REQ_dbItemSelect, TR_dbItemSelect},
    {REQ_dbItemEnum, TR_dbItemEnum},
    {REQ_dbGroupCreate, TR_dbGroupCreate},
    {REQ_dbGroupAddTo, TR_dbGroupAddTo},
    {REQ_dbGroupGetById, TR_dbGroupGetById},
    {REQ_dbGroupDeleteById, TR_dbGroupDeleteById},
    {REQ_dbGroupWrite, TR_dbGroupWrite},
    {REQ_dbItemSelectByGroupId, TR_dbItemSelectByGroupId},
    {REQ_dbGroupSelect, TR_dbGroupSelect},
    {REQ_dbGroupEnum, TR_dbGroupEnum},
    {REQ_dbEvInstCommentSizeGet, TR_dbEvInstCommentSizeGet},
    {REQ_dbEvInstAttachSizeGet, TR_dbEvInstAttachSizeGet},
    {REQ_dbAttendSelectForOwner, TR_dbAttendSelectForOwner},
    {REQ_dbEventInfoForItemGet, TR_dbEventInfoForItemGet},
    {REQ_dbEventSelectForOwner, TR_dbEventSelectForOwner},
    {REQ_dbEventEnum, TR_dbEventEnum},
    {REQ_dbSecurityCreate, TR_dbSecurityCreate},
    {REQ_dbSecurityGetByKey, TR_dbSecurityGetByKey},
    {REQ_dbSecurityUpdate, TR_dbSecurityUpdate},
    {REQ_dbSecurityDeleteByKey, TR_dbSecurityDeleteByKey},
    {REQ_dbSecuritySelectForGrantor, TR_dbSecuritySelectForGrantor},
    {REQ_dbSecurityEnum, TR_dbSecurityEnum},
    {REQ_GetHostName, TR_GetHostName},
    {REQ_Echo, TR_Echo},
    {REQ_VersionGet, TR_VersionGet},
    {REQ_GetMessage, TR_GetMessage},
    {REQ_GetProfileBasic, TR_GetProfileBasic},
    {REQ_GetProfileStr, TR_GetProfileStr},
    {REQ_GetProfileSection, TR_GetProfileSection},
    {REQ_GetProfileSections, TR_GetProfileSections},
    {REQ_dbSessionsInfoGet, TR_dbSessionsInfoGet},
    {REQ_dbNodeAdd, TR_dbNodeAdd},
    {REQ_dbNodeUpdate, TR_dbNodeUpdate},
    {REQ_dbNodeDeleteById, TR_dbNodeDeleteById},
    {REQ_dbNodeGetById, TR_dbNodeGetById},
    {REQ_dbNodeSelect, TR_dbNodeSelect},
    {REQ_dbNodeEnum, TR_dbNodeEnum},
    {REQ_dbRequestCreate, TR_dbRequestCreate},
    {REQ_dbRequestWrite, TR_dbRequestWrite},
    {REQ_dbRequestGetById, TR_dbRequestGetById},
    {REQ_dbRequestDeleteById, TR_dbRequestDeleteById},
    {REQ_dbRequestSelect, TR_dbRequestSelect},
    {REQ_dbRequestEnum, TR_dbRequestEnum},
    {REQ_dbItemSelectByNodeId, TR_dbItemSelectByNodeId},
    {REQ_dbTimeStampAdd, TR_dbTimeStampAdd},
    {REQ_dbTimeStampUpdate, TR_dbTimeStampUpdate},
    {REQ_dbTimeStampGet, TR_dbTimeStampGet},
    {REQ_dbTimeStampDelete, TR_dbTimeStampDelete},
    {REQ_dbTimeStampSelect, TR_dbTimeStampSelect},
    {REQ_dbTimeStampEnum, TR_dbTimeStampEnum},
    {REQ_TimeGetCurrent, TR_TimeGetCurrent},
    {REQ_dbItemAddOrUpdate, TR_dbItemAddOrUpdate},
    {REQ_dbRemoteNodeItemsReq, TR_dbRemoteNodeItemsReq},
    {REQ_dbRemoteNodeItemDelReq, TR_dbRemoteNodeItemDelReq},
    {REQ_dbTskCreate, TR_dbTskCreate},
    {REQ_dbTskUpdate, TR_dbTskUpdate},
    {REQ_dbTskDeleteById, TR_dbTskDeleteById},
    {REQ_dbTskGetById, TR_dbTskGetById},
    {REQ_dbTskSelect, TR_dbTskSelect},
    {REQ_dbTskEnum, TR_dbTskEnum},
    {REQ_dbEventNumInstGet, TR_dbEventNumInstGet},
    {REQ_dbEventModified, TR_dbEventModified},
    {REQ_dbInstanceModified, TR_dbInstanceModified},
    {REQ_dbAttendeeUpdate, TR_dbAttendeeUpdate},
    {REQ_dbZWPassWordGet, TR_dbZWPassWordGet},
    {REQ_dbNextUnServicedRequestIdGet, TR_dbNextUnServicedRequestIdGet},
    {REQ_dbWorkOnBehalfOf, TR_dbWorkOnBehalfOf},
    {REQ_dbItemAgendaGet, TR_dbItemAgendaGet},
    {REQ_dbAgendaDelete, TR_dbAgendaDelete},
    {REQ_dbFulRemEventSelectForItem, TR_dbFulRemEventSelectForItem},
    {REQ_dbItemSelectByX400, TR_dbItemSelectByX400},
    {REQ_dbSecurityAddOrUpdate, TR_dbSecurityAddOrUpdate},
    {REQ_dbSecurityDeleted, TR_dbSecurityDeleted},
    {REQ_dbFullEventAdd, TR_dbFullEventAdd},
    {REQ_TimeZoneRulesGet, TR_GetTimeZoneRules},
    {REQ_dbRequestSelectAgendaOfItem, TR_dbRequestSelectAgendaOfItem},
    {REQ_dbSecuritySetForGroup, TR_dbSecuritySetForGroup},
    {REQ_dbEvInstCopy, TR_dbEvInstCopy},
    {REQ_dbSynchKeyForXItemIdGet, TR_dbSynchKeyForXItemIdGet},
    {REQ_dbSynchKeyForXItemIdAdd, TR_dbSynchKeyForXItemIdAdd},
    {REQ_dbSynchKeyForXItemIdMod, TR_dbSynchKeyForXItemIdMod},
    {REQ_dbSynchKeyForXItemIdDel, TR_dbSynchKeyForXItemIdDel},
    {REQ_dbXItemIdForSynchKeyGet, TR_dbXItemIdForSynchKeyGet},
    {REQ_dbSynchronizeItemGet, TR_dbSynchronizeItemGet},
    {REQ_dbSynchronizeItemAdd, TR_dbSynchronizeItemAdd},
    {REQ_dbSynchronizeItemMod, TR_dbSynchronizeItemMod},
    {REQ_dbSynchronizeItemDel, TR_dbSynchronizeItemDel},
    {REQ_dbItemSelectLocals, TR_dbItemSelectLocals},
    {REQ_dbTimeZoneForItemGet, TR_dbTimeZoneForItemGet},
    {REQ_dbForeignerDeleteByIdLoc, TR_dbForeignerDeleteByIdLoc},
    {REQ_dbForeignerDeleteByIdRem, TR_dbForeignerDeleteByIdRem},
    {REQ_dbMailMessagePost, TR_dbMailMessagePost},
    {REQ_dbMailMessageByRequestIdGet, TR_dbMailMessageByRequestIdGet},
    {REQ_dbStreamByRequestIdGet, TR_dbStreamByRequestIdGet},
    {REQ_dbTskCommentGet, TR_dbTskCommentGet},
    {REQ_dbTskCommentReplace, TR_dbTskCommentReplace},
    {REQ_dbTskAttachGet, TR_dbTskAttachGet},
    {REQ_dbTskAttachReplace, TR_dbTskAttachReplace},
    {REQ_dbTskDelegate, TR_dbTskDelegate},
    {REQ_dbTskAttach, TR_dbTskAttach},
    {REQ_dbTskDetach, TR_dbTskDetach},
    {REQ_dbTskAssign, TR_dbTskAssign},
    {REQ_dbTskLinkToEvent, TR_dbTskLinkToEvent},
    {REQ_dbTskOwnerStatusChange, TR_dbTskOwnerStatusChange},
    {REQ_dbTskCopy, TR_dbTskCopy},
    {REQ_dbTskTypeGet, TR_dbTskTypeGet},
    {REQ_dbNoteCreate, TR_dbNoteCreate},
    {REQ_dbNoteUpdate, TR_dbNoteUpdate},
    {REQ_dbNoteDeleteById, TR_dbNoteDeleteById},
    {REQ_dbNoteGetById, TR_dbNoteGetById},
    {REQ_dbNoteSelect, TR_dbNoteSelect},
    {REQ_dbNoteEnum, TR_dbNoteEnum},
    {REQ_dbProjectCreate, TR_dbProjectCreate},
    {REQ_dbProjectUpdate, TR_dbProjectUpdate},
    {REQ_dbProjectDeleteById, TR_dbProjectDeleteById},
    {REQ_dbProjectGetById, TR_dbProjectGetById},
    {REQ_dbProjectSelect, TR_dbProjectSelect},
    {REQ_dbProjectEnum, TR_dbProjectEnum},
    {REQ_dbAttendSelectByReminders, TR_dbAttendSelectByReminders},
    {REQ_dbItemSelectForGrantee, TR_dbItemSelectForGrantee},
    {REQ_KalEngSysEnabled, TR_KalEngSysEnabled},
    {REQ_RNC_AttendSelectByXItemId, TR_RNC_AttendSelectByXItemId},
    {REQ_RNC_AttendEnum, TR_RNC_AttendEnum},
    {REQ_dbAttendSelectOnBehalf, TR_dbAttendSelectOnBehalf},
    {REQ_RNC_ServerEcho, TR_RNC_ServerEcho},
    {REQ_RNC_NodeItemsGet, TR_RNC_NodeItemsGet},
    {REQ_RNC_EventCreated, TR_RNC_EventCreated},
    {REQ_StreamUpload, TR_StreamUpload},
    {REQ_StreamDownload, TR_StreamDownload},
    {REQ_RNC_EventModified, TR_RNC_EventModified},
    {REQ_RNC_AttendAdd, TR_RNC_AttendAdd},
    {REQ_RNC_InstanceAdded, TR_RNC_InstanceAdded},
    {REQ_RNC_InstanceModified, TR_RNC_InstanceModified},
    {REQ_RNC_EventAttend, TR_RNC_EventAttend},
    {REQ_RNC_EventDeleted, TR_RNC_EventDeleted},
    {REQ_dbFullEventAddLite, TR_dbFullEventAddLite},
    {REQ_StreamDelete, TR_StreamDelete},
    {REQ_dbEventModifiedLite, TR_dbEventModifiedLite},
    {REQ_dbInstanceModifiedLite, TR_dbInstanceModifiedLite},
    {REQ_dbRemoteEventDeleteById, TR_dbRemoteEventDeleteById},
    {REQ_RNC_ItemModified, TR_RNC_ItemModified},
    {REQ_RNC_ItemDeleted, TR_RNC_ItemDeleted},
    {REQ_RNC_ServerKill, TR_RNC_ServerKill},
    {REQ_RNC_SecurityModified, TR_RNC_SecurityModified},
    {REQ_RNC_SecurityDeleted, TR_RNC_SecurityDeleted},
    {REQ_RNC_ForeignerDeleted, TR_RNC_ForeignerDeleted},
    {REQ_SNC_StatsGet, TR_SNC_StatsGet},
    {REQ_SNC_Configure, TR_SNC_Configure},
    {REQ_SNC_ConnectionLifeSet, TR_SNC_ConnectionLifeSet},
    {REQ_RNC_EventGetById, TR_RNC_EventGetById},
    {REQ_dbEventGetByIdOnBehalf, TR_dbEventGetByIdOnBehalf},
    {REQ_RNC_EvInstStreamGet, TR_RNC_EvInstStreamGet},
    {REQ_RNC_EvInstStreamGet_460, TR_RNC_EvInstStreamGet},
    {REQ_RNC_EvInstStreamSizeGet, TR_RNC_EvInstStreamSizeGet},
    {REQ_RNC_EvInstStreamSizeGet_462, TR_RNC_EvInstStreamSizeGet},
    {REQ_dbRequestSelect_463, TR_dbRequestSelect},
    {REQ_EventGetByXAttendeeId, TR_EventGetByXAttendeeId},
    {REQ_RNC_EventCreateFromInstance, TR_RNC_EventCreateFromInstance},
    {REQ_dbResourceSelect, TR_dbResourceSelect},
    {REQ_dbGroupSelectByName, TR_dbGroupSelectByName},
    {REQ_dbItemSelectByX400_468, TR_dbItemSelectByX400},
    {REQ_dbAttendSelect_469, TR_dbAttendSelect},
    {REQ_dbTskSelect_470, TR_dbTskSelect},
    {REQ_dbResourceSelect_471, TR_dbResourceSelect},
    {REQ_ClientIdentifyToServer, TR_ClientIdentifyToServer},
    {REQ_dbTskLinkToProject, TR_dbTskLinkToProject},
    {REQ_dbItemSelectForGrantor, TR_dbItemSelectForGrantor},
    {REQ_SNC_StatsGet_475, TR_SNC_StatsGet},
    {REQ_dbRequestSelect_476, TR_dbRequestSelect},
    {REQ_dbInstanceSelectForOwner, TR_dbInstanceSelectForOwner},
    {REQ_dbInstanceEnum, TR_dbInstanceEnum},
    {REQ_dbTskSelectActive, TR_dbTskSelectActive},
    {REQ_dbItemSelectByXItemIdList, TR_dbItemSelectByXItemIdList},
    {REQ_dbTimeZoneForItemGet_481, TR_dbTimeZoneForItemGet},
    {REQ_RNC_TimeZoneForItemGet, TR_RNC_TimeZoneForItemGet},
    {REQ_SessionIdGet, TR_SessionIdGet},
    {REQ_TimeZoneTableGet, TR_TimeZoneTableGet},
    {REQ_dbItemResidueDeleteByID, TR_dbItemResidueDeleteById},
    {REQ_dbEventResidueDeleteByID, TR_dbEventResidueDeleteById},
};

// A handler exactly for each code the contract says is served, bound once.
// (Whether a binding's handler is null cannot be asked here: with the
// sanitizers a function's address is no constant; the request table test
// checks that every served code has one.)
constexpr bool EveryServedCodeBoundOnce() {
  // Counts the contract's side. Rows without KAL_REQ_SERVED are legal and simply stay without a
  // handler.
  std::size_t served = 0;
  for (const KalRequestRow& row : kKalRequests)
    if ((row.flags & KAL_REQ_SERVED) != 0) ++served;
  // Equal counts are half of the proof. The loop below shows that the bound codes are all served
  // and all different; that many different served codes out of the same number of served codes
  // leaves none unbound.
  if (served != std::size(kHandlers)) return false;
  for (std::size_t i = 0; i < std::size(kHandlers); ++i) {
    // By index, not by the row's address: under the sanitizers an address
    // compared with null is no constant either.
    const std::uint32_t code = kHandlers[i].code;
    // Has to come before the subtraction in the next test: the codes are unsigned, so one below
    // the first would wrap to a huge index and reach outside kKalRequests.
    if (code < kKalFirstRequestCode || code > kKalLastRequestCode) return false;
    // Finding a row by subtraction relies on the contract holding one row per code, ascending and
    // without gaps. Unserved codes therefore need their row too; dropping one would shift all rows
    // after it.
    if ((kKalRequests[code - kKalFirstRequestCode].flags & KAL_REQ_SERVED) == 0) return false;
    // Compares with the earlier rows only, which is enough to meet each pair once. The quadratic
    // cost is paid by the compiler, not at run time.
    for (std::size_t j = 0; j < i; ++j)
      if (kHandlers[j].code == kHandlers[i].code) return false;
  }
  // Reached only when the counts agree and no row was out of range, unserved or a repeat.
  return true;
}
// Rows() indexes with the bound codes unchecked and lets a later row overwrite an earlier one, so
// it depends on this assertion having held.
static_assert(EveryServedCodeBoundOnce(), "a handler for every served code of the contract, and only for those");

// A string comparison that can run in a constant expression, which Rows() needs. Both pointers
// must be non-null; the caller tests them first.
constexpr bool SameText(const char* a, const char* b) {
  while (*a != 0 && *a == *b) ++a, ++b;
  // The loop stops at the first difference or at the end of a, so comparing the two characters
  // reached settles it. "Echo" against "EchoX" stops at the terminator against 'X' and is false;
  // two equal texts stop at both terminators and are true.
  return *a == *b;
}

// The contract's rows with their handlers: one per code, in order.
constexpr std::array<Request, std::size(kKalRequests)> Rows() {
  // Value-initialised and sized by the contract, so the result has a row for each contract row,
  // served or not.
  std::array<Request, std::size(kKalRequests)> rows{};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // Row i of the contract becomes row i of the result, which keeps the offset from the first
    // code valid as an index into both tables.
    const KalRequestRow& r = kKalRequests[i];
    // A log name only where it is not the one made of the request's name.
    const bool ownLogName = r.logName != nullptr &&
                            !(r.logName[0] == 'T' && r.logName[1] == 'R' && r.logName[2] == '_' &&
                              r.name != nullptr && SameText(r.logName + 3, r.name));
    // The handler stays null here and is filled in by the loop below. A null log name tells
    // RequestFailureText to build the text itself: name "Echo" with log name "TR_Echo" is stored
    // as null, while a log name that differs from "TR_" plus the name is kept. A row without the
    // any-session flag falls to kSignedOn, so forgetting the flag makes a request stricter, not
    // more open.
    rows[i] = Request{r.code, r.name, nullptr, ownLogName ? r.logName : nullptr,
                      (r.flags & KAL_REQ_ANY_SESSION) != 0 ? Admits::kAnySession : Admits::kSignedOn};
  }
  // Codes that no binding mentions keep their null handler, and TrExecute treats those like codes
  // outside the table.
  for (const Binding& b : kHandlers) rows[b.code - kKalFirstRequestCode].handler = b.handler;
  // From here on a row's names, admission and handler travel together, so the code below needs
  // neither the contract nor kHandlers again.
  return rows;
}
// Computed at compile time and constant: there is no initialisation order to mind, session threads
// can read it without a lock, and the pointers RequestFind returns stay valid for the life of the
// program.
constexpr std::array<Request, std::size(kKalRequests)> kRequests = Rows();

// The refusal of the request being served by this session's thread.
thread_local MV_Status tRefusal = 0;

// Sets the refusal for one request and clears it whatever way the handler
// ends.
class RefusalScope {
 public:
  // Overwrites without saving what was there, so scopes must not be nested in one thread: the
  // inner one would leave 0 for the rest of the outer request.
  explicit RefusalScope(MV_Status refusal) { tRefusal = refusal; }
  // Runs on an exception as well as on return, so one request's refusal can't leak into the next
  // one served by the thread.
  ~RefusalScope() { tRefusal = 0; }
  // A copy would clear the thread's refusal when it was destroyed, while the original still stood
  // for the running request.
  RefusalScope(const RefusalScope&) = delete;
  RefusalScope& operator=(const RefusalScope&) = delete;
};

// What a request answers in place of its operation on this session: nothing
// for one it is admitted to; without a sign-on, CAL_NOT_SIGNED_ON, or
// CAL_BASE_NOT_OPEN where no base is open to sign on to.
MV_Status Refusal(const Request& request, const SessionContext& ctx) {
  // Admission is tested first, so a request open to any session passes even with no base open. For
  // the others a signed-on item is enough, and the base is not looked at.
  if (request.admits == Admits::kAnySession || !IsNobody(ctx.signedOnItem)) return 0;
  // Only reached with nobody signed on. The two statuses tell the client which step it lacks: open
  // a base first, or sign on to the one already open.
  return ctx.baseOpen ? CAL_NOT_SIGNED_ON : CAL_BASE_NOT_OPEN;
}

// The statuses a request may end with and that the dispatcher passes up
// without a log line.
bool Unlogged(MV_Status st) {
  // Apart from success these are an aborted request and the three signals that end a session on
  // purpose. A new status of that kind has to be added here, or each normal use of it is logged as
  // an error.
  return st == 0 || st == TR_ABORTED || st == ENG_END_SESSION_SIGNON || st == ENG_END_SESSION_BASEOPEN ||
         st == ENG_END_SESSION_KILL;
}

}  // namespace

// The way for a handler to learn its verdict. TrExecute calls the handler even when the request is
// refused, so it is the handler's side that must ask. The value is the calling thread's own: a
// helper thread would read 0, as does any call made outside a request.
MV_Status RequestRefusal() { return tRefusal; }

// Both bounds are tested before the subtraction. With codes starting at 256, code 300 gives row
// 44, while 255 and 487 give null. A non-null result doesn't mean the request is served: its
// handler may still be null.
const Request* RequestFind(std::uint32_t code) {
  return code >= kKalFirstRequestCode && code <= kKalLastRequestCode ? &kRequests[code - kKalFirstRequestCode]
                                                                     : nullptr;
}

// Gives "TrExecute: TR_Echo" for a request named "Echo" without a log name of its own. Such a row
// must have a name, since a null one can't be appended to a string; TrExecute only passes rows
// that have a handler.
std::string RequestFailureText(const Request& request) {
  return std::string("TrExecute: ") +
         (request.logName != nullptr ? request.logName : std::string("TR_") + request.name);
}

// Can be null for a code inside the range too, if its contract row has no name, so callers must
// test the result.
const char* TrCodeName(std::uint32_t code) {
  const Request* r = RequestFind(code);
  return r != nullptr ? r->name : nullptr;
}

// A size of 0 leaves no room even for the terminator, so nothing is written.
void StatsTrCodeNameGet(std::uint32_t code, char* buffer, std::uint32_t size) {
  if (buffer == nullptr || size == 0) return;
  // An unnamed row and a code outside the table both end in the "unknown" text.
  const char* name = TrCodeName(code);
  // snprintf cuts the text to fit and still terminates it. Code 500 reads "unknown, TrCode = 500"
  // in a large buffer and "unknown" in one of 8 bytes.
  if (name != nullptr) std::snprintf(buffer, size, "%s", name);
  else std::snprintf(buffer, size, "unknown, TrCode = %lu", static_cast<unsigned long>(code));
}

// The returned status decides the session's fate, so it is passed up unchanged on each path;
// logging here never replaces or hides it.
MV_Status TrExecute(TrHandle trh) {
  SessionContext& ctx = Ctx(trh);
  // Done before the request is even looked up, so the handler works with a refreshed cache. A
  // session without a cache has nothing to refresh and goes straight on.
  if (ctx.securityCache != nullptr) {
    if (MV_Status st = SecurityCacheRefresh(ctx); st != 0) {
      WriteErrLog(ENG_SESSION_LOG, st, "TrExecute: SecurityCacheRefresh");
      // Leaves without running a handler or calling AbortTr: the request is not served on a cache
      // that could not be brought up to date.
      return st;
    }
  }
  const std::uint32_t code = trh->trcode;
  const Request* request = RequestFind(code);
  // The two cases are a code outside the table and a code inside it that the contract doesn't
  // serve. The null row test must stay first, as the second test reads through the pointer.
  if (request == nullptr || request->handler == nullptr) {
    WriteErrLogFormat(ENG_SESSION_LOG, "TrExecute: unknown transaction code <0x%x>, calling AbortTr", code);
    // Whatever AbortTr reports becomes the outcome of the request. TR_ABORTED is an expected
    // answer here and adds no second log line; any other failure does.
    const MV_Status st = AbortTr(trh);
    if (!Unlogged(st)) WriteErrLog(ENG_SESSION_LOG, st, "TrExecute: AbortTr");
    return st;
  }
  // Must remain a named local. An unnamed temporary would be destroyed at the end of this
  // statement and clear the refusal before the handler ran. The verdict is also fixed here, before
  // the handler: a sign-on made by this request counts from the next one on.
  const RefusalScope refusal(Refusal(*request, ctx));
  const MV_Status st = request->handler(trh);
  // Names the request in the log, which the bare status could not do. The end-of-session signals
  // pass silently.
  if (!Unlogged(st)) WriteErrLog(ENG_SESSION_LOG, st, RequestFailureText(*request).c_str());
  return st;
}
