// The settings a new user or resource receives ("user.ini", "resource.ini"):
// read and checked into a settings record, from the local file or, given a
// base access, from the engine's copy; and applied to one item through the
// engine. The caller zero-fills the record and frees it with ItemSettingFree
// in every case (it holds two lists). Reads through the engine, and the
// look-ups of designates and groups (which need it), block on it.
#pragma once

#include <cstdint>

#include "base/mv_list.h"
#include "client/baseaccess.h"
#include "client/ids.h"
#include "nodeadm/status.h"
#include "protocol/kal_structs.h"

enum : MV_Status {
  SETTING_BAD_TIME = 82449,
  SETTING_NOT_NUMBER = 82450,
  SETTING_OUT_OF_RANGE = 82451,
  SETTING_NOT_BOOLEAN = 82452,
  SETTING_NOT_YES_NO_TIME = 82453,
  SETTING_NO_SECTION = 82454,
  SETTING_BAD_X400_KEY = 82455,
  SETTING_SYNTAX = 82456,
  SETTING_NO_KEY = 82457,
  SETTING_NO_FILE = 82458,
  SETTING_NO_ITEM = 82459,
  SETTING_MANY_ITEMS = 82460,
  SETTING_NO_GROUP = 82461,
  SETTING_MANY_GROUPS = 82462,
  SETTING_NOT_ADMIN_GROUP = 82463,
  SETTING_NO_BASE_ACCESS = 82464,
};

// Groups of keys (select and exclude masks).
enum : std::uint32_t {
  kSetDisplay = 1,
  kSetRefresh = 2,
  kSetReminders = 4,
  kSetMail = 8,
  kSetViewRights = 16,
  kSetBooking = 32,
  kSetGroupManagement = 64,
  kSetOrgName = 128,
  kSetPersonalGroup = 256,
  kSetGroups = 512,
  kSetDesignates = 1024,
  kSetAll = 2047,
};

// Presence flags, one per key in the order of the record's values.
enum SettingKey : int {
  kStartDay,
  kEndDay,
  kTimeInc,
  kShowSunday,
  kShowMonday,
  kShowTuesday,
  kShowWednesday,
  kShowThursday,
  kShowFriday,
  kShowSaturday,
  kShowLabels,
  kTimeFormat,
  kRefreshFrequency,
  kDefaultReminder,
  kTimeBeforeReminder,
  kMailNotification,
  kViewNormalEvent,
  kViewPersonalEvent,
  kViewConfidentialEvent,
  kViewSecretEvent,
  kViewNormalTask,
  kViewPersonalTask,
  kViewConfidentialTask,
  kViewSecretTask,
  kCanAssign,
  kCanBookMe,
  kCreatePublicGroups,
  kManageAdmGroups,
  kManageResources,
  kManageHolidays,
  kOU1,
  kOU2,
  kOU3,
  kOU4,
  kO,
  kC,
  kA,
  kP,
  kTimeZone,
  kPersonalGroup,
  kSettingKeys
};

struct ItemSettings {
  std::uint8_t present[kSettingKeys];
  std::uint8_t has_designates;
  std::uint8_t has_groups;
  std::uint32_t show_labels;
  std::uint16_t start_day, end_day;
  std::uint8_t time_inc, time_format, days[7];  // Sunday first
  std::uint16_t refresh_on, refresh_minutes;
  std::uint32_t reminder_kind, reminder_minutes;
  std::uint32_t mail;
  std::uint8_t view_event[4];  // normal, personal, confidential, secret
  std::uint8_t can_book_me;
  std::uint8_t view_task[4];
  std::uint8_t can_assign;
  std::uint8_t manage[4];    // public groups, admin groups, resources, holidays
  KalX400Address org;        // OU1-OU4, O, C, A, P as in the item record
  std::uint8_t time_zone;    // the item record's time-zone index
  XGroupId personal_group;   // also one of `groups`
  MV_ListHandle groups;      // group ids to join, unique
  MV_ListHandle designates;  // item ids, unique
};

// Mode bits of ItemSettingGetFromIniFile.
enum : std::uint32_t { kSetLenient = 1, kSetPrintAll = 2, kSetPrintErrors = 4 };

[[nodiscard]] MV_Status ItemSettingGetFromIniFile(BaseAccess* ba, std::uint32_t mode, const char* file,
                                                  const char* sections, std::uint32_t select,
                                                  std::uint32_t exclude, ItemSettings* settings);
int ItemSettingUseDefault(MV_Status status, int lenient);
void ItemSettingPrint(const char* key, const char* value, std::uint32_t mode, MV_Status status);
[[nodiscard]] MV_Status ItemSettingApply(BaseAccess* ba, std::uint32_t ignored, std::uint32_t select,
                                         std::uint32_t exclude, const XItemId* item, const ItemSettings* settings);
MV_Status ItemSettingFree(ItemSettings* settings);
// OU1-OU4, O, C, A and P of the record over the item's.
void ItemSettingCopyOrgName(const ItemSettings& settings, KalItem* item);
