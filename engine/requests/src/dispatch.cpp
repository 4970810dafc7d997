// The request code table and the dispatcher.
#include <cstdio>
#include <iterator>
#include <new>
#include <string>

#include "base/log.h"
#include "caldb/idtypes.h"
#include "caldb/sessions.h"
#include "caldb/status.h"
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
#include "tr_streams.h"
#include "tr_tasks.h"

namespace {

constexpr std::uint32_t kFirstCode = 256;
constexpr std::uint32_t kLastCode = 486;

// Served before a sign-on.
constexpr Admits kAny = Admits::kAnySession;

// Every request code, in order; codes that share a handler have a row each.
constexpr Request kRequests[] = {
    {256, "dbSchedBaseOpen", TR_dbSchedBaseOpen, nullptr, kAny},
    {257, "dbSchedBaseClose", TR_dbSchedBaseClose, nullptr, kAny},
    {258, "dbSchedBaseOpenForItem", TR_dbSchedBaseOpenForItem, nullptr, kAny},
    {259, "dbItemIdByUserNameGet", TR_dbItemIdByUserNameGet, nullptr, kAny},
    {260, "dbItemAllocate", TR_dbItemAllocate},
    {261, "dbItemGetById", TR_dbItemGetById},
    {262, "dbItemDeleteById", TR_dbItemDeleteById},
    {263, "dbItemUpdateById", TR_dbItemUpdateById},
    {264, "dbItemsEnumerate", TR_dbItemsEnumerate},
    {265, "dbEventCreate", TR_dbEventCreate},
    {266, "dbEventGetById", TR_dbEventGetById},
    {267, "dbEventDeleteById", TR_dbEventDeleteById},
    {268, "dbEventWrite", TR_dbEventWrite},
    {269, "dbAttendSelect", TR_dbAttendSelect},
    {270, "dbAttendEnum", TR_dbEventEnum, "TR_dbEventEnum(db_AttendEnum)"},
    {271, "dbAttendSelectForEvInsts", TR_dbAttendSelectForEvInsts},
    {272, "dbSetDeleteById", TR_dbSetDeleteById},
    {273, "dbEventIsPersonal", TR_dbEventIsPersonal},
    {274, "dbEvInstIsPersonal", TR_dbEvInstIsPersonal},
    {275, "dbEvInstGetById", TR_dbEvInstGetById},
    {276, "dbEvInstAttGetById", TR_dbEvInstAttGetById},
    {277, "dbEvInstWrite", TR_dbEvInstWrite},
    {278, "dbEvInstAttWrite", TR_dbEvInstAttWrite},
    {279, "dbEvInstAttAdd", TR_dbEvInstAttAdd},
    {280, "dbEvInstCommentGet", TR_dbEvInstCommentGet},
    {281, "dbEvInstCommentReplace", TR_dbEvInstCommentReplace},
    {282, "dbEvInstCommentRemove", TR_dbEvInstCommentRemove},
    {283, "dbEvInstAttachGet", TR_dbEvInstAttachGet},
    {284, "dbEvInstAttachReplace", TR_dbEvInstAttachReplace},
    {285, "dbEvInstAttachRemove", TR_dbEvInstAttachRemove},
    {286, "dbItemPassWordChange", TR_dbItemPassWordChange},
    {287, "dbItemPassWordValid", TR_dbItemPassWordValid},
    {288, "dbItemPassWordRequired", TR_dbItemPassWordRequired},
    {289, "dbItemPassWordSetNotRequired", TR_dbItemPassWordSetNotRequired},
    {290, "dbItemPassWordChgSysopCanSet", TR_dbItemPassWordChgSysopCanSet},
    {291, "dbItemPassWordChgSysopCanGet", TR_dbItemPassWordChgSysopCanGet},
    {292, "dbEvInstSimpleTimeChg", TR_dbEvInstSimpleTimeChg},
    {293, "dbItemSelect", TR_dbItemSelect},
    {294, "dbItemEnum", TR_dbItemEnum},
    {295, "dbGroupCreate", TR_dbGroupCreate},
    {296, "dbGroupAddTo", TR_dbGroupAddTo},
    {297, "dbGroupGetById", TR_dbGroupGetById},
    {298, "dbGroupDeleteById", TR_dbGroupDeleteById},
    {299, "dbGroupWrite", TR_dbGroupWrite},
    {300, "dbItemSelectByGroupId", TR_dbItemSelectByGroupId},
    {301, "dbGroupSelect", TR_dbGroupSelect},
    {302, "dbGroupEnum", TR_dbGroupEnum},
    {303, nullptr, nullptr},
    {304, nullptr, nullptr},
    {305, nullptr, nullptr},
    {306, nullptr, nullptr},
    {307, nullptr, nullptr},
    {308, "dbEvInstCommentSizeGet", TR_dbEvInstCommentSizeGet},
    {309, "dbEvInstAttachSizeGet", TR_dbEvInstAttachSizeGet},
    {310, "dbAttendSelectForOwner", TR_dbAttendSelectForOwner},
    {311, "dbEventInfoForItemGet", TR_dbEventInfoForItemGet},
    {312, "dbEventSelectForOwner", TR_dbEventSelectForOwner},
    {313, "dbEventEnum", TR_dbEventEnum, "TR_dbEventEnum(db_EventEnum)"},
    {314, "dbSecurityCreate", TR_dbSecurityCreate},
    {315, "dbSecurityGetByKey", TR_dbSecurityGetByKey},
    {316, "dbSecurityUpdate", TR_dbSecurityUpdate},
    {317, "dbSecurityDeleteByKey", TR_dbSecurityDeleteByKey},
    {318, "dbSecuritySelectForGrantor", TR_dbSecuritySelectForGrantor},
    {319, "dbSecurityEnum", TR_dbSecurityEnum},
    {320, "dbEventAddOrUpd", nullptr},
    {321, "dbItemAddOrUpd", nullptr},
    {322, "dbAttendAddOrUpd", nullptr},
    {323, "dbInstanceAddOrUpd", nullptr},
    {324, "GetHostName", TR_GetHostName, nullptr, kAny},
    {325, "Echo", TR_Echo, nullptr, kAny},
    {326, "VersionGet", TR_VersionGet, nullptr, kAny},
    {327, "GetMessage", TR_GetMessage, nullptr, kAny},
    {328, nullptr, nullptr},
    {329, "GetProfileBasic", TR_GetProfileBasic, nullptr, kAny},
    {330, "GetProfileStr", TR_GetProfileStr, nullptr, kAny},
    {331, "GetProfileSection", TR_GetProfileSection, nullptr, kAny},
    {332, "GetProfileSections", TR_GetProfileSections, nullptr, kAny},
    {333, "dbSessionsInfoGet", TR_dbSessionsInfoGet},
    {334, "dbNodeAdd", TR_dbNodeAdd},
    {335, "dbNodeUpdate", TR_dbNodeUpdate},
    {336, "dbNodeDeleteById", TR_dbNodeDeleteById},
    {337, "dbNodeGetById", TR_dbNodeGetById},
    {338, "dbNodeSelect", TR_dbNodeSelect},
    {339, "dbNodeEnum", TR_dbNodeEnum},
    {340, "dbRequestCreate", TR_dbRequestCreate},
    {341, "dbRequestWrite", TR_dbRequestWrite},
    {342, "dbRequestGetById", TR_dbRequestGetById},
    {343, "dbRequestDeleteById", TR_dbRequestDeleteById},
    {344, "dbRequestSelect", TR_dbRequestSelect},
    {345, "dbRequestEnum", TR_dbRequestEnum},
    {346, "dbItemSelectByNodeId", TR_dbItemSelectByNodeId},
    {347, "dbTimeStampAdd", TR_dbTimeStampAdd},
    {348, "dbTimeStampUpdate", TR_dbTimeStampUpdate},
    {349, "dbTimeStampGet", TR_dbTimeStampGet},
    {350, "dbTimeStampDelete", TR_dbTimeStampDelete},
    {351, "dbTimeStampSelect", TR_dbTimeStampSelect},
    {352, "dbTimeStampEnum", TR_dbTimeStampEnum},
    {353, "TimeGetCurrent", TR_TimeGetCurrent, nullptr, kAny},
    {354, "dbItemAddOrUpdate", TR_dbItemAddOrUpdate},
    {355, "dbRemoteNodeItemsReq", TR_dbRemoteNodeItemsReq},
    {356, "dbRemoteNodeItemDelReq", TR_dbRemoteNodeItemDelReq},
    {357, "dbTskCreate", TR_dbTskCreate},
    {358, "dbTskUpdate", TR_dbTskUpdate},
    {359, "dbTskDeleteById", TR_dbTskDeleteById},
    {360, "dbTskGetById", TR_dbTskGetById},
    {361, "dbTskSelect", TR_dbTskSelect},
    {362, "dbTskEnum", TR_dbTskEnum},
    {363, "dbEventNumInstGet", TR_dbEventNumInstGet},
    {364, "Available 1", nullptr},
    {365, "dbEventModified", TR_dbEventModified},
    {366, "dbInstanceModified", TR_dbInstanceModified},
    {367, "dbAttendeeUpdate", TR_dbAttendeeUpdate},
    {368, "dbZWPassWordGet", TR_dbZWPassWordGet, nullptr, kAny},
    {369, "dbNextUnServicedRequestIdGet", TR_dbNextUnServicedRequestIdGet},
    {370, "dbWorkOnBehalfOf", TR_dbWorkOnBehalfOf},
    {371, "dbItemAgendaGet", TR_dbItemAgendaGet},
    {372, "Available 3", nullptr},
    {373, "dbAgendaDelete", TR_dbAgendaDelete},
    {374, "dbFulRemEventSelectForItem", TR_dbFulRemEventSelectForItem},
    {375, "dbItemSelectByX400", TR_dbItemSelectByX400},
    {376, "dbSecurityAddOrUpdate", TR_dbSecurityAddOrUpdate},
    {377, "dbSecurityDeleted", TR_dbSecurityDeleted},
    {378, "dbFullEventAdd", TR_dbFullEventAdd},
    {379, "TimeZoneRulesGet", TR_GetTimeZoneRules, nullptr, kAny},
    {380, "dbRequestSelectAgendaOfItem", TR_dbRequestSelectAgendaOfItem},
    {381, "dbSecuritySetForGroup", TR_dbSecuritySetForGroup},
    {382, "dbEvInstCopy", TR_dbEvInstCopy},
    {383, "dbXItemIDGetForForeigner", nullptr},
    {384, "dbForeignerGetForXItemID", nullptr},
    {385, "dbSynchKeyForXItemIdGet", TR_dbSynchKeyForXItemIdGet},
    {386, "dbSynchKeyForXItemIdAdd", TR_dbSynchKeyForXItemIdAdd},
    {387, "dbSynchKeyForXItemIdMod", TR_dbSynchKeyForXItemIdMod},
    {388, "dbSynchKeyForXItemIdDel", TR_dbSynchKeyForXItemIdDel},
    {389, "dbXItemIdForSynchKeyGet", TR_dbXItemIdForSynchKeyGet},
    {390, "dbSynchronizeItemGet", TR_dbSynchronizeItemGet, nullptr, kAny},
    {391, "dbSynchronizeItemAdd", TR_dbSynchronizeItemAdd, nullptr, kAny},
    {392, "dbSynchronizeItemMod", TR_dbSynchronizeItemMod, nullptr, kAny},
    {393, "dbSynchronizeItemDel", TR_dbSynchronizeItemDel, nullptr, kAny},
    {394, "dbItemSelectLocals", TR_dbItemSelectLocals},
    {395, "dbTimeZoneForItemGet", TR_dbTimeZoneForItemGet},
    {396, "dbForeignerDeleteByIdLoc", TR_dbForeignerDeleteByIdLoc},
    {397, "dbForeignerDeleteByIdRem", TR_dbForeignerDeleteByIdRem},
    {398, "dbMailMessagePost", TR_dbMailMessagePost},
    {399, "dbMailMessageByRequestIdGet", TR_dbMailMessageByRequestIdGet},
    {400, "dbStreamByRequestIdGet", TR_dbStreamByRequestIdGet},
    {401, "dbTskCommentGet", TR_dbTskCommentGet},
    {402, "dbTskCommentReplace", TR_dbTskCommentReplace},
    {403, "dbTskAttachGet", TR_dbTskAttachGet},
    {404, "dbTskAttachReplace", TR_dbTskAttachReplace},
    {405, "dbTskDelegate", TR_dbTskDelegate},
    {406, "dbTskAttach", TR_dbTskAttach},
    {407, "dbTskDetach", TR_dbTskDetach},
    {408, "dbTskAssign", TR_dbTskAssign},
    {409, "dbTskLinkToEvent", TR_dbTskLinkToEvent},
    {410, "dbTskOwnerStatusChange", TR_dbTskOwnerStatusChange},
    {411, "dbTskCopy", TR_dbTskCopy},
    {412, "dbTskTypeGet", TR_dbTskTypeGet},
    {413, "dbNoteCreate", TR_dbNoteCreate},
    {414, "dbNoteUpdate", TR_dbNoteUpdate},
    {415, "dbNoteDeleteById", TR_dbNoteDeleteById},
    {416, "dbNoteGetById", TR_dbNoteGetById},
    {417, "dbNoteSelect", TR_dbNoteSelect},
    {418, "dbNoteEnum", TR_dbNoteEnum},
    {419, "dbProjectCreate", TR_dbProjectCreate},
    {420, "dbProjectUpdate", TR_dbProjectUpdate},
    {421, "dbProjectDeleteById", TR_dbProjectDeleteById},
    {422, "dbProjectGetById", TR_dbProjectGetById},
    {423, "dbProjectSelect", TR_dbProjectSelect},
    {424, "dbProjectEnum", TR_dbProjectEnum},
    {425, "dbAttendSelectByReminders", TR_dbAttendSelectByReminders},
    {426, "dbItemSelectForGrantee", TR_dbItemSelectForGrantee},
    {427, "Authenticate", nullptr},
    {428, "KalEngSysEnabled", TR_KalEngSysEnabled, nullptr, kAny},
    {429, "RNC_AttendSelectByXItemId", nullptr},
    {430, "RNC_AttendEnum", nullptr},
    {431, "dbAttendSelectOnBehalf", TR_dbAttendSelectOnBehalf},
    {432, "RNC_ServerEcho", nullptr},
    {433, "RNC_NodeItemsGet", nullptr},
    {434, "RNC_EventCreated", nullptr},
    {435, "StreamUpload", TR_StreamUpload},
    {436, "StreamDownload", TR_StreamDownload},
    {437, "RNC_EventModified", nullptr},
    {438, "RNC_AttendAdd", nullptr},
    {439, "RNC_InstanceAdded", nullptr},
    {440, "RNC_InstanceModified", nullptr},
    {441, "RNC_EventAttend", nullptr},
    {442, "RNC_EventDeleted", nullptr},
    {443, "RNC_ItemModified", nullptr},
    {444, "RNC_ItemDeleted", nullptr},
    {445, "dbFullEventAddLite", TR_dbFullEventAddLite},
    {446, "StreamDelete", TR_StreamDelete},
    {447, "dbEventModifiedLite", TR_dbEventModifiedLite},
    {448, "dbInstanceModifiedLite", TR_dbInstanceModifiedLite},
    {449, "dbRemoteEventDeleteById", TR_dbRemoteEventDeleteById},
    {450, "RNC_ServerKill", nullptr},
    {451, "RNC_SecurityModified", nullptr},
    {452, "RNC_SecurityDeleted", nullptr},
    {453, "RNC_ForeignerDeleted", nullptr},
    {454, "SNC_StatsGet", nullptr},
    {455, "SNC_Configure", nullptr},
    {456, "SNC_ConnectionLifeSet", nullptr},
    {457, "RNC_EventGetById", nullptr},
    {458, "dbEventGetByIdOnBehalf", TR_dbEventGetByIdOnBehalf},
    {459, "RNC_EvInstStreamGet", nullptr},
    {460, "RNC_EvInstStreamGet", nullptr},
    {461, "RNC_EvInstStreamSizeGet", nullptr},
    {462, "RNC_EvInstStreamSizeGet", nullptr},
    {463, "dbRequestSelect", TR_dbRequestSelect},
    {464, "EventGetByXAttendeeId", TR_EventGetByXAttendeeId},
    {465, "RNC_EventCreateFromInstance", nullptr},
    {466, "dbResourceSelect", TR_dbResourceSelect},
    {467, "dbGroupSelectByName", TR_dbGroupSelectByName},
    {468, "dbItemSelectByX400", TR_dbItemSelectByX400},
    {469, "dbAttendSelect", TR_dbAttendSelect},
    {470, "dbTskSelect", TR_dbTskSelect},
    {471, "dbResourceSelect", TR_dbResourceSelect},
    {472, "ClientIdentifyToServer", TR_ClientIdentifyToServer, nullptr, kAny},
    {473, "dbTskLinkToProject", TR_dbTskLinkToProject},
    {474, "dbItemSelectForGrantor", TR_dbItemSelectForGrantor},
    {475, "SNC_StatsGet", nullptr},
    {476, "dbRequestSelect", TR_dbRequestSelect},
    {477, "dbInstanceSelectForOwner", TR_dbInstanceSelectForOwner},
    {478, "dbInstanceEnum", TR_dbInstanceEnum},
    {479, "dbTskSelectActive", TR_dbTskSelectActive},
    {480, "dbItemSelectByXItemIdList", TR_dbItemSelectByXItemIdList},
    {481, "dbTimeZoneForItemGet", TR_dbTimeZoneForItemGet},
    {482, "RNC_TimeZoneForItemGet", nullptr},
    {483, "SessionIdGet", TR_SessionIdGet, nullptr, kAny},
    {484, "TimeZoneTableGet", TR_TimeZoneTableGet, nullptr, kAny},
    {485, "dbItemResidueDeleteByID", TR_dbItemResidueDeleteById, "TR_dbItemResidueDeleteById"},
    {486, "dbEventResidueDeleteByID", TR_dbEventResidueDeleteById, "TR_dbEventResidueDeleteById"},
};

constexpr bool SameText(const char* a, const char* b) {
  while (*a != 0 && *a == *b) ++a, ++b;
  return *a == *b;
}

// One row per code, in order: a duplicate, a gap or a stray row does not build.
constexpr bool EveryCodeOnce() {
  if (std::size(kRequests) != kLastCode - kFirstCode + 1) return false;
  for (std::uint32_t i = 0; i < std::size(kRequests); ++i)
    if (kRequests[i].code != kFirstCode + i) return false;
  return true;
}
static_assert(EveryCodeOnce(), "the request table holds one row per code 256 to 486, in order");

// A log name is only given where it differs from the one made of the
// request's name. (Whether a row has a handler cannot be asked here: with the
// sanitizers a function's address is no constant; the request table test
// checks that every served code is named.)
constexpr bool RowsConsistent() {
  for (const Request& r : kRequests) {
    if (r.logName != nullptr && (r.name == nullptr || (r.logName[0] == 'T' && r.logName[1] == 'R' &&
                                                       r.logName[2] == '_' && SameText(r.logName + 3, r.name))))
      return false;
  }
  return true;
}
static_assert(RowsConsistent(), "log names only where they differ");

// The refusal of the request being served by this session's thread.
thread_local MV_Status tRefusal = 0;

// Sets the refusal for one request and clears it whatever way the handler
// ends.
class RefusalScope {
 public:
  explicit RefusalScope(MV_Status refusal) { tRefusal = refusal; }
  ~RefusalScope() { tRefusal = 0; }
  RefusalScope(const RefusalScope&) = delete;
  RefusalScope& operator=(const RefusalScope&) = delete;
};

// What a request answers in place of its operation on this session: nothing
// for one it is admitted to; without a sign-on, CAL_NOT_SIGNED_ON, or
// CAL_BASE_NOT_OPEN where no base is open to sign on to.
MV_Status Refusal(const Request& request, const SessionContext& ctx) {
  if (request.admits == Admits::kAnySession || !IsNobody(ctx.signedOnItem)) return 0;
  return ctx.baseOpen ? CAL_NOT_SIGNED_ON : CAL_BASE_NOT_OPEN;
}

// The statuses a request may end with and that the dispatcher passes up
// without a log line.
bool Unlogged(MV_Status st) {
  return st == 0 || st == TR_ABORTED || st == ENG_END_SESSION_SIGNON || st == ENG_END_SESSION_BASEOPEN;
}

}  // namespace

MV_Status RequestRefusal() { return tRefusal; }

const Request* RequestFind(std::uint32_t code) {
  return code >= kFirstCode && code <= kLastCode ? &kRequests[code - kFirstCode] : nullptr;
}

std::string RequestFailureText(const Request& request) {
  return std::string("TrExecute: ") +
         (request.logName != nullptr ? request.logName : std::string("TR_") + request.name);
}

const char* TrCodeName(std::uint32_t code) {
  const Request* r = RequestFind(code);
  return r != nullptr ? r->name : nullptr;
}

void StatsTrCodeNameGet(std::uint32_t code, char* buffer, std::uint32_t size) {
  if (buffer == nullptr || size == 0) return;
  const char* name = TrCodeName(code);
  if (name != nullptr) std::snprintf(buffer, size, "%s", name);
  else std::snprintf(buffer, size, "unknown, TrCode = %lu", static_cast<unsigned long>(code));
}

MV_Status TrExecute(TrHandle trh) {
  SessionContext& ctx = Ctx(trh);
  if (ctx.securityCache != nullptr) {
    if (MV_Status st = SecurityCacheRefresh(ctx); st != 0) {
      WriteErrLog(ENG_SESSION_LOG, st, "TrExecute: SecurityCacheRefresh");
      return st;
    }
  }
  const std::uint32_t code = trh->trcode;
  const Request* request = RequestFind(code);
  if (request == nullptr || request->handler == nullptr) {
    WriteErrLogFormat(ENG_SESSION_LOG, "TrExecute: unknown transaction code <0x%x>, calling AbortTr", code);
    const MV_Status st = AbortTr(trh);
    if (!Unlogged(st)) WriteErrLog(ENG_SESSION_LOG, st, "TrExecute: AbortTr");
    return st;
  }
  const RefusalScope refusal(Refusal(*request, ctx));
  const MV_Status st = request->handler(trh);
  if (!Unlogged(st)) WriteErrLog(ENG_SESSION_LOG, st, RequestFailureText(*request).c_str());
  return st;
}
