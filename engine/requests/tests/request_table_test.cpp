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

// The codes served so far, by area.
const std::set<std::uint32_t> kServed = {
    // system requests
    324,
    325,
    326,
    327,
    329,
    330,
    331,
    332,
    353,
    379,
    428,
    472,
    483,
    484,
    // base open, sign-on and the session
    256,
    257,
    258,
    272,
    286,
    287,
    288,
    289,
    290,
    291,
    333,
    368,
    370,
    395,
    481,
    // event creation, change and deletion
    265,
    267,
    268,
    277,
    278,
    279,
    281,
    282,
    284,
    285,
    292,
    365,
    366,
    367,
    382,
    486,
    // stream transfer
    435,
    436,
    446,
    // event reads and selections
    266,
    269,
    270,
    271,
    273,
    274,
    275,
    276,
    280,
    283,
    308,
    309,
    310,
    311,
    312,
    313,
    363,
    374,
    425,
    431,
    458,
    464,
    469,
    477,
    478,
    // items and groups
    259,
    260,
    261,
    263,
    264,
    294,
    295,
    296,
    297,
    298,
    299,
    301,
    302,
    354,
    467,
    // item selections
    293,
    300,
    346,
    375,
    394,
    426,
    466,
    468,
    471,
    474,
    480,
    396,
    397,
    // deletion, residue and synchronisation
    262,
    385,
    386,
    387,
    388,
    389,
    390,
    391,
    392,
    393,
    485,
    // security records
    314,
    315,
    316,
    317,
    318,
    319,
    376,
    377,
    381,
    // tasks
    357,
    358,
    359,
    360,
    361,
    362,
    401,
    402,
    403,
    404,
    405,
    406,
    407,
    408,
    409,
    410,
    411,
    412,
    470,
    473,
    479,
    // notes and projects
    413,
    414,
    415,
    416,
    417,
    418,
    419,
    420,
    421,
    422,
    423,
    424,
    // events from other nodes
    445,
    447,
    448,
    449,
    // the request queue
    355,
    356,
    369,
};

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

    EXPECT_EQ(row->handler != nullptr, kServed.count(code) != 0);
    if (row->handler == nullptr) continue;
    const auto other = kHandlerNames.find(code);
    EXPECT_EQ(RequestFailureText(*row),
              "TrExecute: " + (other != kHandlerNames.end() ? other->second : "TR_" + name));
  }
  for (const auto& [first, second] : kSharedHandlers) {
    EXPECT_EQ(RequestFind(first)->handler, RequestFind(second)->handler) << first << " and " << second;
    EXPECT_STREQ(TrCodeName(first), TrCodeName(second)) << first << " and " << second;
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
