// The request code table, code by code from 256 to 486: the name the
// statistics report prints, a handler exactly where the code is served, the
// dispatcher's failure text; codes that share a handler share it.
#include <cstdint>
#include <map>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "requests/engine.h"
#include "session_internal.h"

namespace {

struct Named {
  std::uint32_t code;
  const char* name;
};

// The named codes, by area.
const Named kNamed[] = {
    // system requests
    {324, "GetHostName"},
    {325, "Echo"},
    {326, "VersionGet"},
    {327, "GetMessage"},
    {329, "GetProfileBasic"},
    {330, "GetProfileStr"},
    {331, "GetProfileSection"},
    {332, "GetProfileSections"},
    {353, "TimeGetCurrent"},
    {379, "TimeZoneRulesGet"},
    {428, "KalEngSysEnabled"},
    {472, "ClientIdentifyToServer"},
    {483, "SessionIdGet"},
    {484, "TimeZoneTableGet"},
    // base open, sign-on and the session
    {256, "dbSchedBaseOpen"},
    {257, "dbSchedBaseClose"},
    {258, "dbSchedBaseOpenForItem"},
    {272, "dbSetDeleteById"},
    {286, "dbItemPassWordChange"},
    {287, "dbItemPassWordValid"},
    {288, "dbItemPassWordRequired"},
    {289, "dbItemPassWordSetNotRequired"},
    {290, "dbItemPassWordChgSysopCanSet"},
    {291, "dbItemPassWordChgSysopCanGet"},
    {333, "dbSessionsInfoGet"},
    {368, "dbZWPassWordGet"},
    {370, "dbWorkOnBehalfOf"},
    {395, "dbTimeZoneForItemGet"},
    {481, "dbTimeZoneForItemGet"},
    // remote-node and server control requests
    {429, "RNC_AttendSelectByXItemId"},
    {430, "RNC_AttendEnum"},
    {432, "RNC_ServerEcho"},
    {433, "RNC_NodeItemsGet"},
    {434, "RNC_EventCreated"},
    {437, "RNC_EventModified"},
    {438, "RNC_AttendAdd"},
    {439, "RNC_InstanceAdded"},
    {440, "RNC_InstanceModified"},
    {441, "RNC_EventAttend"},
    {442, "RNC_EventDeleted"},
    {443, "RNC_ItemModified"},
    {444, "RNC_ItemDeleted"},
    {450, "RNC_ServerKill"},
    {451, "RNC_SecurityModified"},
    {452, "RNC_SecurityDeleted"},
    {453, "RNC_ForeignerDeleted"},
    {454, "SNC_StatsGet"},
    {455, "SNC_Configure"},
    {456, "SNC_ConnectionLifeSet"},
    {457, "RNC_EventGetById"},
    {459, "RNC_EvInstStreamGet"},
    {460, "RNC_EvInstStreamGet"},
    {461, "RNC_EvInstStreamSizeGet"},
    {462, "RNC_EvInstStreamSizeGet"},
    {465, "RNC_EventCreateFromInstance"},
    {475, "SNC_StatsGet"},
    {482, "RNC_TimeZoneForItemGet"},
    // event creation, change and deletion
    {265, "dbEventCreate"},
    {267, "dbEventDeleteById"},
    {268, "dbEventWrite"},
    {277, "dbEvInstWrite"},
    {278, "dbEvInstAttWrite"},
    {279, "dbEvInstAttAdd"},
    {281, "dbEvInstCommentReplace"},
    {282, "dbEvInstCommentRemove"},
    {284, "dbEvInstAttachReplace"},
    {285, "dbEvInstAttachRemove"},
    {292, "dbEvInstSimpleTimeChg"},
    {365, "dbEventModified"},
    {366, "dbInstanceModified"},
    {367, "dbAttendeeUpdate"},
    {382, "dbEvInstCopy"},
    {486, "dbEventResidueDeleteByID"},
    // stream transfer
    {435, "StreamUpload"},
    {436, "StreamDownload"},
    {446, "StreamDelete"},
    // event reads and selections
    {266, "dbEventGetById"},
    {269, "dbAttendSelect"},
    {270, "dbAttendEnum"},
    {271, "dbAttendSelectForEvInsts"},
    {273, "dbEventIsPersonal"},
    {274, "dbEvInstIsPersonal"},
    {275, "dbEvInstGetById"},
    {276, "dbEvInstAttGetById"},
    {280, "dbEvInstCommentGet"},
    {283, "dbEvInstAttachGet"},
    {308, "dbEvInstCommentSizeGet"},
    {309, "dbEvInstAttachSizeGet"},
    {310, "dbAttendSelectForOwner"},
    {311, "dbEventInfoForItemGet"},
    {312, "dbEventSelectForOwner"},
    {313, "dbEventEnum"},
    {363, "dbEventNumInstGet"},
    {374, "dbFulRemEventSelectForItem"},
    {425, "dbAttendSelectByReminders"},
    {431, "dbAttendSelectOnBehalf"},
    {458, "dbEventGetByIdOnBehalf"},
    {464, "EventGetByXAttendeeId"},
    {469, "dbAttendSelect"},
    {477, "dbInstanceSelectForOwner"},
    {478, "dbInstanceEnum"},
    // events from other nodes
    {378, "dbFullEventAdd"},
    {445, "dbFullEventAddLite"},
    {447, "dbEventModifiedLite"},
    {448, "dbInstanceModifiedLite"},
    {449, "dbRemoteEventDeleteById"},
    // items and groups
    {259, "dbItemIdByUserNameGet"},
    {260, "dbItemAllocate"},
    {261, "dbItemGetById"},
    {262, "dbItemDeleteById"},
    {263, "dbItemUpdateById"},
    {264, "dbItemsEnumerate"},
    {293, "dbItemSelect"},
    {294, "dbItemEnum"},
    {295, "dbGroupCreate"},
    {296, "dbGroupAddTo"},
    {297, "dbGroupGetById"},
    {298, "dbGroupDeleteById"},
    {299, "dbGroupWrite"},
    {300, "dbItemSelectByGroupId"},
    {301, "dbGroupSelect"},
    {302, "dbGroupEnum"},
    {346, "dbItemSelectByNodeId"},
    {354, "dbItemAddOrUpdate"},
    {375, "dbItemSelectByX400"},
    {394, "dbItemSelectLocals"},
    {396, "dbForeignerDeleteByIdLoc"},
    {397, "dbForeignerDeleteByIdRem"},
    {426, "dbItemSelectForGrantee"},
    {466, "dbResourceSelect"},
    {467, "dbGroupSelectByName"},
    {468, "dbItemSelectByX400"},
    {471, "dbResourceSelect"},
    {474, "dbItemSelectForGrantor"},
    {480, "dbItemSelectByXItemIdList"},
    {485, "dbItemResidueDeleteByID"},
    // synchronisation
    {385, "dbSynchKeyForXItemIdGet"},
    {386, "dbSynchKeyForXItemIdAdd"},
    {387, "dbSynchKeyForXItemIdMod"},
    {388, "dbSynchKeyForXItemIdDel"},
    {389, "dbXItemIdForSynchKeyGet"},
    {390, "dbSynchronizeItemGet"},
    {391, "dbSynchronizeItemAdd"},
    {392, "dbSynchronizeItemMod"},
    {393, "dbSynchronizeItemDel"},
    // security, tasks, notes and projects
    {314, "dbSecurityCreate"},
    {315, "dbSecurityGetByKey"},
    {316, "dbSecurityUpdate"},
    {317, "dbSecurityDeleteByKey"},
    {318, "dbSecuritySelectForGrantor"},
    {319, "dbSecurityEnum"},
    {357, "dbTskCreate"},
    {358, "dbTskUpdate"},
    {359, "dbTskDeleteById"},
    {360, "dbTskGetById"},
    {361, "dbTskSelect"},
    {362, "dbTskEnum"},
    {376, "dbSecurityAddOrUpdate"},
    {377, "dbSecurityDeleted"},
    {381, "dbSecuritySetForGroup"},
    {401, "dbTskCommentGet"},
    {402, "dbTskCommentReplace"},
    {403, "dbTskAttachGet"},
    {404, "dbTskAttachReplace"},
    {405, "dbTskDelegate"},
    {406, "dbTskAttach"},
    {407, "dbTskDetach"},
    {408, "dbTskAssign"},
    {409, "dbTskLinkToEvent"},
    {410, "dbTskOwnerStatusChange"},
    {411, "dbTskCopy"},
    {412, "dbTskTypeGet"},
    {413, "dbNoteCreate"},
    {414, "dbNoteUpdate"},
    {415, "dbNoteDeleteById"},
    {416, "dbNoteGetById"},
    {417, "dbNoteSelect"},
    {418, "dbNoteEnum"},
    {419, "dbProjectCreate"},
    {420, "dbProjectUpdate"},
    {421, "dbProjectDeleteById"},
    {422, "dbProjectGetById"},
    {423, "dbProjectSelect"},
    {424, "dbProjectEnum"},
    {470, "dbTskSelect"},
    {473, "dbTskLinkToProject"},
    {479, "dbTskSelectActive"},
    // nodes, requests and time stamps
    {334, "dbNodeAdd"},
    {335, "dbNodeUpdate"},
    {336, "dbNodeDeleteById"},
    {337, "dbNodeGetById"},
    {338, "dbNodeSelect"},
    {339, "dbNodeEnum"},
    {340, "dbRequestCreate"},
    {341, "dbRequestWrite"},
    {342, "dbRequestGetById"},
    {343, "dbRequestDeleteById"},
    {344, "dbRequestSelect"},
    {345, "dbRequestEnum"},
    {347, "dbTimeStampAdd"},
    {348, "dbTimeStampUpdate"},
    {349, "dbTimeStampGet"},
    {350, "dbTimeStampDelete"},
    {351, "dbTimeStampSelect"},
    {352, "dbTimeStampEnum"},
    {355, "dbRemoteNodeItemsReq"},
    {356, "dbRemoteNodeItemDelReq"},
    {369, "dbNextUnServicedRequestIdGet"},
    {371, "dbItemAgendaGet"},
    {373, "dbAgendaDelete"},
    {380, "dbRequestSelectAgendaOfItem"},
    {398, "dbMailMessagePost"},
    {399, "dbMailMessageByRequestIdGet"},
    {400, "dbStreamByRequestIdGet"},
    {463, "dbRequestSelect"},
    {476, "dbRequestSelect"},
    // named, never served
    {320, "dbEventAddOrUpd"},
    {321, "dbItemAddOrUpd"},
    {322, "dbAttendAddOrUpd"},
    {323, "dbInstanceAddOrUpd"},
    {364, "Available 1"},
    {372, "Available 3"},
    {383, "dbXItemIDGetForForeigner"},
    {384, "dbForeignerGetForXItemID"},
    {427, "Authenticate"},
};

// The codes of the range that have no name.
const std::set<std::uint32_t> kUnnamed = {303, 304, 305, 306, 307, 328};

// Every named code is served, apart from these.
// The codes named but never served.
const std::set<std::uint32_t> kNeverServed = {320, 321, 322, 323, 364, 372, 383, 384, 427};
// The remote-node requests, which come with the propagation to remote nodes.
const std::set<std::uint32_t> kRemoteNodeRequests = {429, 430, 432, 433, 434, 437, 438, 439, 440, 441,
                                                     442, 443, 444, 450, 451, 452, 453, 454, 455, 456,
                                                     457, 459, 460, 461, 462, 465, 475, 482};

// The handlers whose name is not TR_ and the request's name.
const std::map<std::uint32_t, std::string> kHandlerNames = {
    {270, "TR_dbEventEnum(db_AttendEnum)"},
    {313, "TR_dbEventEnum(db_EventEnum)"},
    {485, "TR_dbItemResidueDeleteById"},
    {486, "TR_dbEventResidueDeleteById"},
};

// Codes served by one handler: the second code of each pair has the first's.
const std::pair<std::uint32_t, std::uint32_t> kSharedHandlers[] = {
    {459, 460}, {461, 462}, {344, 463}, {344, 476}, {375, 468},
    {269, 469}, {361, 470}, {466, 471}, {454, 475}, {395, 481},
};

TEST(RequestTable, EveryCodeHasItsNameHandlerAndFailureText) {
  std::map<std::uint32_t, const char*> names;
  for (const Named& n : kNamed) EXPECT_TRUE(names.emplace(n.code, n.name).second) << "listed twice: " << n.code;
  for (std::uint32_t code = 256; code <= 486; ++code) {
    SCOPED_TRACE(code);
    const Request* row = RequestFind(code);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->code, code);
    const auto named = names.find(code);
    ASSERT_NE(named != names.end(), kUnnamed.count(code) != 0);
    const std::string name = named != names.end() ? named->second : "";
    EXPECT_EQ(row->name != nullptr ? std::string(row->name) : "", name);
    EXPECT_EQ(TrCodeName(code), row->name);
    char buffer[50];
    StatsTrCodeNameGet(code, buffer, sizeof buffer);
    EXPECT_EQ(std::string(buffer), name.empty() ? "unknown, TrCode = " + std::to_string(code) : name);

    const bool served = named != names.end() && kNeverServed.count(code) == 0 &&
                        kRemoteNodeRequests.count(code) == 0;
    EXPECT_EQ(row->handler != nullptr, served) << "served: " << served;
    if (row->handler == nullptr) continue;
    const auto other = kHandlerNames.find(code);
    EXPECT_EQ(RequestFailureText(*row),
              "TrExecute: " + (other != kHandlerNames.end() ? other->second : "TR_" + name));
  }
  for (const auto& [first, second] : kSharedHandlers) {
    EXPECT_STREQ(TrCodeName(first), TrCodeName(second)) << first << " and " << second;
    EXPECT_EQ(RequestFind(first)->handler, RequestFind(second)->handler) << first << " and " << second;
  }
}

TEST(RequestTable, CodesOutsideTheRangeHaveNoRowAndNoName) {
  for (std::uint32_t code : {0u, 255u, 487u, 1286u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(code);
    EXPECT_EQ(RequestFind(code), nullptr);
    EXPECT_EQ(TrCodeName(code), nullptr);
  }
  // The report's name column: the name or the code, cut to the buffer.
  struct Case {
    std::uint32_t code, size;
    const char* text;
  };
  for (const Case& c :
       {Case{487, 50, "unknown, TrCode = 487"}, Case{255, 50, "unknown, TrCode = 255"},
        Case{484, 50, "TimeZoneTableGet"}, Case{485, 10, "dbItemRes"}, Case{4294967295u, 12, "unknown, Tr"}}) {
    char buffer[50] = "untouched";
    StatsTrCodeNameGet(c.code, buffer, c.size);
    EXPECT_STREQ(buffer, c.text) << c.code;
  }
}

}  // namespace
