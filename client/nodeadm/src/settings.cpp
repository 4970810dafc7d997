// Reading, checking and applying the default settings of new items.
#include "nodeadm/settings.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "base/profile.h"
#include "client/groups.h"
#include "client/items.h"
#include "client/requests.h"
#include "client/security.h"
#include "client/signon.h"
#include "client/status.h"
#include "nodeadm/maintenance.h"
#include "nodeadm/services.h"

namespace {

// Size of the buffers that profile values are read into, the terminating zero included.
constexpr std::uint32_t kValueSize = 151;
// Only this many characters of a value survive read_key, although the buffer holds more; whatever
// follows is dropped without an error.
constexpr std::size_t kValueUsed = 100;

// How a key's text is checked and stored: parse has one case for each kind. Kinds part where the
// allowed words, the default or the stored form differ, so kBool takes TRUE or FALSE while kYesNo
// takes YES or NO.
enum class Kind {
  kTime,
  kTimeInc,
  kBool,
  kLabels,
  kTimeFormat,
  kRefresh,
  kReminder,
  kLead,
  kYesNoTime,
  kYesNo,
  kText,
  kGroup  // looked up through the engine (admin_group)
};

// One row of the key table. The group is compared with the caller's select and exclude mask, so
// keys of one group are read or skipped together.
struct Key {
  const char* name;
  std::uint32_t group;
  Kind kind;
  std::size_t text_size;  // kText: how many characters are kept
};

// In the order the keys are read; indexed by SettingKey.
constexpr Key kKeys[kSettingKeys] = {
    {"StartDay", kSetDisplay, Kind::kTime, 0},
    {"EndDay", kSetDisplay, Kind::kTime, 0},
    {"TimeInc", kSetDisplay, Kind::kTimeInc, 0},
    {"ShowSunday", kSetDisplay, Kind::kBool, 0},
    {"ShowMonday", kSetDisplay, Kind::kBool, 0},
    {"ShowTuesday", kSetDisplay, Kind::kBool, 0},
    {"ShowWednesday", kSetDisplay, Kind::kBool, 0},
    {"ShowThursday", kSetDisplay, Kind::kBool, 0},
    {"ShowFriday", kSetDisplay, Kind::kBool, 0},
    {"ShowSaturday", kSetDisplay, Kind::kBool, 0},
    {"ShowLabels", kSetDisplay, Kind::kLabels, 0},
    {"TimeFormat", kSetDisplay, Kind::kTimeFormat, 0},
    {"RefreshFrequency", kSetRefresh, Kind::kRefresh, 0},
    {"DefaultReminder", kSetReminders, Kind::kReminder, 0},
    {"TimeBeforeReminder", kSetReminders, Kind::kLead, 0},
    {"MailNotification", kSetMail, Kind::kBool, 0},
    {"ViewNormalEvent", kSetViewRights, Kind::kYesNoTime, 0},
    {"ViewPersonalEvent", kSetViewRights, Kind::kYesNoTime, 0},
    {"ViewConfidentialEvent", kSetViewRights, Kind::kYesNoTime, 0},
    {"ViewSecretEvent", kSetViewRights, Kind::kYesNoTime, 0},
    {"ViewNormalTask", kSetViewRights, Kind::kYesNo, 0},
    {"ViewPersonalTask", kSetViewRights, Kind::kYesNo, 0},
    {"ViewConfidentialTask", kSetViewRights, Kind::kYesNo, 0},
    {"ViewSecretTask", kSetViewRights, Kind::kYesNo, 0},
    {"CanAssign", kSetViewRights, Kind::kYesNo, 0},
    {"CanBookMe", kSetBooking, Kind::kBool, 0},
    {"CreatePublicGroups", kSetGroupManagement, Kind::kBool, 0},
    {"ManageAdmGroups", kSetGroupManagement, Kind::kBool, 0},
    {"ManageResources", kSetGroupManagement, Kind::kBool, 0},
    {"ManageHolidays", kSetGroupManagement, Kind::kBool, 0},
    {"OU1", kSetOrgName, Kind::kText, 32},
    {"OU2", kSetOrgName, Kind::kText, 32},
    {"OU3", kSetOrgName, Kind::kText, 32},
    {"OU4", kSetOrgName, Kind::kText, 32},
    {"O", kSetOrgName, Kind::kText, 64},
    {"C", kSetOrgName, Kind::kText, 3},
    {"A", kSetOrgName, Kind::kText, 16},
    {"P", kSetOrgName, Kind::kText, 16},
    {"TimeZone", kSetAll, Kind::kText, 0},
    {"PersonalGroup", kSetPersonalGroup, Kind::kGroup, 0},
};

// The order of reading: display to mail, the name parts, the zone, then the rights.
constexpr SettingKey kReadOrder[] = {kStartDay,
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
                                     kOU1,
                                     kOU2,
                                     kOU3,
                                     kOU4,
                                     kO,
                                     kC,
                                     kA,
                                     kP,
                                     kTimeZone,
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
                                     kManageHolidays};

// Returns a copy that owns its characters, so the result outlives the view. Text of nothing but
// blanks gives an empty string.
std::string trim(std::string_view v) {
  const char* ws = " \t\r\n";
  const std::size_t b = v.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  return std::string(v.substr(b, v.find_last_not_of(ws) - b + 1));
}

// Reads an unsigned decimal number, digits only: a sign or an inner blank is refused. Empty or
// blank text succeeds and gives 0, which time_of_day relies on for "8h". On failure *out keeps its
// value.
MV_Status number(std::string_view text, std::uint32_t* out) {
  const std::string t = trim(text);
  std::uint64_t v = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return SETTING_NOT_NUMBER;
    // Once the value has passed 32 bits it stops growing, so a long run of digits cannot wrap the
    // 64-bit sum. The loop still looks at the remaining characters, so "99999999999x" is reported
    // as not a number rather than as out of range.
    if (v <= 0xFFFFFFFFu) v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (v > 0xFFFFFFFFu) return SETTING_OUT_OF_RANGE;
  *out = static_cast<std::uint32_t>(v);
  return 0;
}

// The two accepted words come from the caller, TRUE and FALSE or YES and NO. When neither matches,
// *out is left as it was.
MV_Status boolean(std::string_view text, const char* yes, const char* no, std::uint32_t* out) {
  const std::string t = trim(text);
  if (AdmSameName(t, yes)) *out = 1;
  else if (AdmSameName(t, no)) *out = 0;
  else return SETTING_NOT_BOOLEAN;
  return 0;
}

// Turns "8h30" into minutes since midnight: 8 * 60 + 30 = 510. Both halves go through number,
// which trims them, so "8 h 30" reads the same and "8h" means 480.
MV_Status time_of_day(std::string_view text, std::uint32_t* out) {
  const std::string t = trim(text);
  const std::size_t h = t.find_first_of("hH");
  if (h == std::string::npos) return SETTING_BAD_TIME;
  std::uint32_t hours = 0, minutes = 0;
  if (MV_Status st = number(t.substr(0, h), &hours); st != 0) return st;
  if (MV_Status st = number(t.substr(h + 1), &minutes); st != 0) return st;
  // 24 is let through so that a day can end at midnight: "24h00" gives 1440.
  if (hours > 24 || minutes > 59) return SETTING_OUT_OF_RANGE;
  *out = hours * 60 + minutes;
  return 0;
}

// Stores one parsed value (or, with `value` null, the key's default).
MV_Status parse(SettingKey k, const char* value, ItemSettings* s) {
  // Zero is the default of the kinds that set no other one below: refresh, reminder, lead time and
  // the YES/NO kinds. Each case writes its field only after the text has passed its check, so a
  // refused value leaves the settings untouched.
  std::uint32_t v = 0;
  MV_Status st = 0;
  // A string_view must not be built from a null pointer, so a missing value becomes an empty view.
  // The cases therefore test `value`, not `text`, to tell a default from an empty entry.
  const std::string_view text = value != nullptr ? std::string_view(value) : std::string_view();
  switch (kKeys[k].kind) {
    case Kind::kTime:
      // The defaults are 480 and 1140 minutes, a day from 8h00 to 19h00.
      if (value == nullptr) v = k == kStartDay ? 480 : 1140;
      else st = time_of_day(text, &v);
      // The conditional yields the field itself, so one assignment serves both keys.
      if (st == 0) (k == kStartDay ? s->start_day : s->end_day) = static_cast<std::uint16_t>(v);
      return st;
    case Kind::kTimeInc:
      // Set before the check, so 15 stands when there is no value. Only the six listed steps are
      // accepted; 25, for example, is out of range.
      v = 15;
      if (value != nullptr && (st = number(text, &v)) == 0 && v != 5 && v != 10 && v != 15 && v != 20 && v != 30 &&
          v != 60)
        st = SETTING_OUT_OF_RANGE;
      if (st == 0) s->time_inc = static_cast<std::uint8_t>(v);
      return st;
    case Kind::kBool:
      // Mail notification and the four group management keys default to FALSE, the shown days and
      // CanBookMe to TRUE. The test counts on the management keys being neighbours in SettingKey.
      v = k == kMailNotification || (k >= kCreatePublicGroups && k <= kManageHolidays) ? 0 : 1;
      if (value != nullptr) st = boolean(text, "TRUE", "FALSE", &v);
      if (st != 0) return st;
      // Array slots come from the distance to the first key of a run, so ShowTuesday lands in
      // days[2]. The last branch takes whatever key is left; a new kBool key needs its own branch
      // before it, or it would index manage wrongly.
      if (k >= kShowSunday && k <= kShowSaturday) s->days[k - kShowSunday] = static_cast<std::uint8_t>(v);
      else if (k == kMailNotification) s->mail = v;
      else if (k == kCanBookMe) s->can_book_me = static_cast<std::uint8_t>(v);
      else s->manage[k - kCreatePublicGroups] = static_cast<std::uint8_t>(v);
      return 0;
    case Kind::kLabels:
      v = 1;
      if (value != nullptr) st = boolean(text, "TRUE", "FALSE", &v);
      // Stored as the value that goes into the display block's label flags, hence 4 and not 1 for
      // TRUE.
      if (st == 0) s->show_labels = v != 0 ? 4 : 0;
      return st;
    case Kind::kTimeFormat:
      v = 2;
      if (value != nullptr && (st = number(text, &v)) == 0 && (v < 1 || v > 2)) st = SETTING_OUT_OF_RANGE;
      if (st == 0) s->time_format = static_cast<std::uint8_t>(v);
      return st;
    case Kind::kRefresh:
      // 0 switches refreshing off and 1 to 4 are refused, so the shortest period is 5. The upper
      // bound is what the 16-bit refresh_minutes can hold.
      if (value != nullptr && (st = number(text, &v)) == 0 && (v > 65535 || (v >= 1 && v <= 4)))
        st = SETTING_OUT_OF_RANGE;
      if (st == 0) {
        // The switch is derived from the period: 0 gives off with 0 minutes, 15 gives on with 15.
        s->refresh_on = v != 0 ? 1 : 0;
        s->refresh_minutes = static_cast<std::uint16_t>(v);
      }
      return st;
    case Kind::kReminder:
      if (value != nullptr && (st = number(text, &v)) == 0 && v > 2) st = SETTING_OUT_OF_RANGE;
      // The file's choices 0, 1 and 2 are stored as 0, 1 and 3.
      if (st == 0) s->reminder_kind = v == 2 ? 3 : v;
      return st;
    // The unit follows from the number itself, as the file gives none. 0, 2, 5, 10, 60, 120 and
    // 240 are minutes; 12, 24, 48 and 96 are hours; 7, 14 and 31 are days. So 24 becomes 1440
    // minutes and 7 becomes 10080. A number can belong to one unit only, which limits what may be
    // added.
    case Kind::kLead: {
      if (value != nullptr && (st = number(text, &v)) != 0) return st;
      std::uint32_t minutes = 0;
      switch (v) {
        case 0:
        case 2:
        case 5:
        case 10:
        case 60:
        case 120:
        case 240: minutes = v; break;
        case 12:
        case 24:
        case 48:
        case 96: minutes = v * 60; break;
        case 7:
        case 14:
        case 31: minutes = v * 1440; break;
        default: return SETTING_OUT_OF_RANGE;
      }
      s->reminder_minutes = minutes;
      return 0;
    }
    case Kind::kYesNoTime: {
      const std::string t = trim(text);
      // The results are two-bit values that ItemSettingApply puts into the rights word as they
      // are: NO is 0, TIME is 1, YES is 3. A missing value counts as NO.
      if (value == nullptr || AdmSameName(t, "NO")) v = 0;
      else if (AdmSameName(t, "YES")) v = 3;
      else if (AdmSameName(t, "TIME")) v = 1;
      else return SETTING_NOT_YES_NO_TIME;
      s->view_event[k - kViewNormalEvent] = static_cast<std::uint8_t>(v);
      return 0;
    }
    case Kind::kYesNo:
      if (value != nullptr) st = boolean(text, "YES", "NO", &v);
      if (st != 0) return st;
      // CanAssign shares the kind with the task keys but has a field of its own; the task keys are
      // stored by their distance from ViewNormalTask.
      if (k == kCanAssign) s->can_assign = static_cast<std::uint8_t>(v);
      else s->view_task[k - kViewNormalTask] = static_cast<std::uint8_t>(v);
      return 0;
    case Kind::kText: {
      // The order must match the keys from OU1 to P, since the distance from kOU1 picks the field.
      // TimeZone is a kText key too, but it follows P and has no entry here, so it must not be
      // passed to parse.
      char* fields[] = {s->org.orgUnit[0],   s->org.orgUnit[1], s->org.orgUnit[2], s->org.orgUnit[3],
                        s->org.organisation, s->org.country,    s->org.admd,       s->org.prmd};
      char* field = fields[k - kOU1];
      // Longer text is cut, not refused: a C entry of "ABCD" keeps "ABC". Each field needs one
      // byte more than its text_size for the zero written below. The text is stored as read,
      // without trimming.
      const std::size_t n = std::min(text.size(), kKeys[k].text_size);
      if (n != 0) std::memcpy(field, text.data(), n);  // the default is empty
      field[n] = '\0';
      return 0;
    }
    case Kind::kGroup: return 0;  // no default: none is joined
  }
  return 0;
}

// One key along the section path; later sections override earlier ones.
MV_Status read_key(BaseAccess* ba, const char* file, const std::string& path, const char* key, std::string* out) {
  // Walks the path from left to right. With "GEN/SALES" a key found in both sections ends up with
  // the SALES value, and one found only in GEN keeps that. A key absent from one section is no
  // error as long as another has it.
  bool found = false;
  std::size_t from = 0;
  // The comparison includes the end of the path, so an empty path still asks once, for a section
  // with an empty name.
  while (from <= path.size()) {
    std::size_t to = path.find('/', from);
    if (to == std::string::npos) to = path.size();
    const std::string section = path.substr(from, to - from);
    char value[kValueSize] = {};
    // With a session the key is read through it; without one, by the local profile call. Both
    // report the same statuses, which are sorted below.
    const MV_Status st = ba != nullptr
                             ? Server_GetProfileStr(ba, 0, file, section.c_str(), key, value, sizeof value, "")
                             : MV_GetProfileStr(file, section.c_str(), key, value, sizeof value, "");
    if (st == 0) {
      found = true;
      *out = std::string(value).substr(0, kValueUsed);
    } else if (st == PROFILE_NO_SECTION) {
      // A missing section ends the search at once, even if an earlier section already gave a
      // value: each section of the path has to exist, while a key need not be in each.
      return SETTING_NO_SECTION;
    } else if (st == PROFILE_OPEN_FAILED) {
      return SETTING_NO_FILE;
    } else if (st != PROFILE_NO_KEY) {
      return st;
    }
    from = to + 1;
  }
  return found ? MV_Status{0} : MV_Status{SETTING_NO_KEY};
}

// "S=Smith/G=Anne": every key one of the X.400 name's.
bool x400_keys_ok(const std::string& v) {
  // Only the part before each '=' is compared with this list; the values are left to the selection
  // in designate. Empty parts, as in "S=Smith//G=Anne", are skipped, and a part without '=' fails
  // the whole name.
  static constexpr const char* kAllowed[] = {"S", "G", "I", "X", "O", "C", "A", "P", "OU1", "OU2", "OU3", "OU4"};
  std::size_t from = 0;
  while (from < v.size()) {
    std::size_t to = v.find('/', from);
    if (to == std::string::npos) to = v.size();
    const std::string part = v.substr(from, to - from);
    from = to + 1;
    if (part.empty()) continue;
    const std::size_t eq = part.find('=');
    if (eq == std::string::npos) return false;
    bool ok = false;
    for (const char* a : kAllowed) ok = ok || AdmSameName(trim(part.substr(0, eq)), a);
    if (!ok) return false;
  }
  return true;
}

// Resolves a name to an item id by selecting the matching items into a set on the engine. Exactly
// one match is accepted; none and several have their own statuses. The id is written only on the
// path with one match.
MV_Status designate(BaseAccess* ba, const std::string& value, XItemId* id) {
  if (!x400_keys_ok(value)) return SETTING_BAD_X400_KEY;
  std::uint32_t set = 0, count = 0;
  std::uint8_t more = 0;
  MV_Status st = ItemSelectByX400(ba, 0, value.c_str(), 54, 500, &set, &count, &more);
  if (st != 0) return st;
  if (count == 0) st = SETTING_NO_ITEM;
  else if (count > 1) st = SETTING_MANY_ITEMS;
  // The set has one entry here, so the first of the enumerated list is the answer. The list is
  // destroyed even if the enumeration failed after making it. The set is deleted whatever the
  // count was, and the result of that deletion does not replace the lookup's own status.
  if (st == 0) {
    MV_ListHandle list = nullptr;
    std::uint8_t end = 0;
    st = ItemEnum(ba, KAL_ENUM_FIRST, 0, set, 5, &list, &end);
    KalItem item{};
    if (st == 0) st = MV_ListGetFirst(list, id, &item);
    if (list != nullptr) (void)MV_ListDestroy(&list);
  }
  (void)SetDeleteById(ba, 0, set);
  return st;
}

// The group selections' include masks: the local SYSOP's public groups (the
// administrative ones, seen by SYSOP's session), and public groups of anyone.
constexpr std::uint32_t kSelectAdminGroups = 8;
constexpr std::uint32_t kSelectPublicGroups = 2;
constexpr std::uint32_t kSelectCount = 1;  // the selection's mode that only counts
constexpr std::uint32_t kGroupPage = 5;

// The id of the one administrative group called `name`.
MV_Status admin_group(BaseAccess* ba, const std::string& name, XGroupId* id) {
  // No group can bear an empty name or one longer than a group's name field.
  if (name.empty() || name.size() >= sizeof KalGroup{}.name) return SETTING_NO_GROUP;
  std::uint32_t set = 0, count = 0;
  std::uint8_t more = 0;
  // Looks among the administrative groups first. One match is resolved to its id, several are an
  // error, and none leads to the second selection below, which only decides which error to report.
  MV_Status st = GroupSelectByName(ba, 0, 0, name.c_str(), kSelectAdminGroups, 0, 0, &set, &count, &more);
  if (st != 0) return st;
  if (count > 1) {
    st = SETTING_MANY_GROUPS;
  } else if (count == 1) {
    MV_ListHandle list = nullptr;
    std::uint8_t end = 0;
    st = GroupEnum(ba, KAL_ENUM_FIRST, 0, set, kGroupPage, &list, &end);
    KalGroup group{};
    if (st == 0) st = MV_ListGetFirst(list, id, &group);
    if (list != nullptr) (void)MV_ListDestroy(&list);
  }
  (void)SetDeleteById(ba, 0, set);
  // From here on the name matched no administrative group. A wider count then separates a name
  // unknown altogether from one borne by a group of another sort.
  if (st != 0 || count != 0) return st;
  st = GroupSelectByName(ba, kSelectCount, 0, name.c_str(), kSelectPublicGroups, 0, 0, &set, &count, &more);
  if (st != 0) return st;
  return count == 0 ? SETTING_NO_GROUP : SETTING_NOT_ADMIN_GROUP;
}

// The comparison function of the groups list, which lets it recognise duplicates. The ids are
// copied out with memcpy because the list hands over untyped pointers that may not be aligned for
// XGroupId.
int group_order(const void* a, const void* b, std::uint32_t) {
  XGroupId x, y;
  std::memcpy(&x, a, sizeof x);
  std::memcpy(&y, b, sizeof y);
  return XGroupIdCompare(x, y);
}

// Adds an id to a list of unique ids; one that is there already is no error.
MV_Status add_unique(MV_ListHandle list, const void* id) {
  const MV_Status st = MV_ListAddTo(list, id, nullptr);
  return st == MV_LIST_DUPLICATE ? MV_Status{0} : st;
}

}  // namespace

// Decides whether a failed key falls back to its default or ends the read. Strictly, only a
// missing key or file is forgiven. Leniently, two ranges of codes are, so the answer depends on
// the numeric order of the SETTING_ codes: a code added between the ends of a range is forgiven as
// well.
int ItemSettingUseDefault(MV_Status status, int lenient) {
  if (lenient != 0)
    return (status >= SETTING_BAD_TIME && status <= SETTING_NOT_YES_NO_TIME) ||
           (status >= SETTING_BAD_X400_KEY && status <= SETTING_NOT_ADMIN_GROUP);
  return status == SETTING_NO_KEY || status == SETTING_NO_FILE;
}

// Prints a line for a key when the mode asks for it. kSetPrintErrors wins over kSetPrintAll: with
// it set, good values stay silent. Missing keys, sections and files are not printed in either
// mode.
void ItemSettingPrint(const char* key, const char* value, std::uint32_t mode, MV_Status status) {
  if ((mode & (kSetPrintAll | kSetPrintErrors)) == 0) return;
  if (status == 0) {
    if ((mode & kSetPrintErrors) == 0) std::printf("%s = %s\n", key, value);
    return;
  }
  if (status == SETTING_NO_SECTION || status == SETTING_NO_KEY || status == SETTING_NO_FILE ||
      status == PROFILE_OPEN_FAILED || status == PROFILE_NO_SECTION || status == PROFILE_NO_KEY)
    return;
  // Each marker brings its own newline, which is why the final printf has none. A status without a
  // case keeps this general text.
  const char* marker = "<<< UNEXPECTED ERROR >>>\n";
  switch (status) {
    case SETTING_BAD_TIME: marker = "<<< INVALID TIME ERROR >>>\n"; break;
    case SETTING_NOT_NUMBER:
    case SETTING_OUT_OF_RANGE: marker = "<<< INVALID NUMBER ERROR >>>\n"; break;
    case SETTING_NOT_BOOLEAN: marker = "<<< EXPECTING TRUE OR FALSE >>>\n"; break;
    case SETTING_NOT_YES_NO_TIME: marker = "<<< EXPECTING YES, NO OR TIME >>>\n"; break;
    case SETTING_BAD_X400_KEY:
    case SETTING_SYNTAX: marker = "<<< SYNTAX ERROR >>>\n"; break;
    case SETTING_NO_ITEM: marker = "<<< NO ITEMS MATCH ERROR >>>\n"; break;
    case SETTING_MANY_ITEMS: marker = "<<< MANY ITEMS MATCH ERROR >>>\n"; break;
    case SETTING_NO_GROUP: marker = "<<< NO ADMIN GROUPS MATCH ERROR >>>\n"; break;
    case SETTING_MANY_GROUPS: marker = "<<< MANY GROUPS MATCH ERROR >>>\n"; break;
    case SETTING_NOT_ADMIN_GROUP: marker = "<<< NOT AN ADMIN GROUP ERROR >>>\n"; break;
    default: break;
  }
  std::printf("%s = %s   %s", key, value, marker);
}

MV_Status ItemSettingGetFromIniFile(BaseAccess* ba, std::uint32_t mode, const char* file, const char* sections,
                                    std::uint32_t select, std::uint32_t exclude, ItemSettings* s) {
  *s = ItemSettings{};
  // A select of 0 means everything; exclude is taken off afterwards and so wins over select.
  // ItemSettingApply builds its mask in the same way.
  const std::uint32_t mask = (select == 0 ? kSetAll : select) & ~exclude;
  // Groups and designates are looked up in the engine, which needs a session. The check comes
  // before the lists are made, so nothing has to be freed on this return.
  if (ba == nullptr && (mask & (kSetPersonalGroup | kSetGroups | kSetDesignates)) != 0)
    return SETTING_NO_BASE_ACCESS;
  const int lenient = (mode & kSetLenient) != 0;
  const std::string path = sections != nullptr ? sections : "GEN";
  // *s was cleared above without freeing anything, so it must not hold lists on entry. From here
  // on it owns two, also when a later step fails, and the caller releases them with
  // ItemSettingFree.
  MV_Status st =
      MV_ListCreate(&s->groups, sizeof(XGroupId), 0, MV_LIST_UNIQUE | MV_LIST_NODATA, group_order, nullptr);
  if (st == 0)
    st = MV_ListCreate(&s->designates, sizeof(XItemId), 0, MV_LIST_UNIQUE | MV_LIST_NODATA, nullptr, nullptr);
  MV_Status last = 0;  // a missing file or section, returned at the end
  for (SettingKey k : kReadOrder) {
    if (st != 0) break;
    // The time zone is read whatever the mask says, and ItemSettingApply likewise applies it
    // whatever its mask.
    if (k != kTimeZone && (kKeys[k].group & mask) == 0) continue;
    std::string value;
    MV_Status r = read_key(ba, file, path, kKeys[k].name, &value);
    if (r == 0) {
      if (k == kTimeZone) {
        s->time_zone = 0;
        // An empty TimeZone entry is valid and means zone 0. Any other value is the name of a
        // section in the time zone rules file, whose "index" gives the number to store.
        if (!value.empty()) {
          char rules[kValueSize];
          r = MV_GetProfileStr(kKalvorIni, "TIMEZONE", "rules", rules, sizeof rules,
                               "/users/kalvor/misc/timezone.ini");
          if (r != 0 && IsProfileError(r)) {
            WriteErrLog(ADM_LOG, r, "ItemSettingGetFromIniFile: GetProfileStr");
            st = r;
            break;
          }
          std::uint32_t index = 0;
          // An index the item record's byte cannot hold names no zone the
          // engine loads: the node's zone, rather than another one.
          if (MV_GetProfileU32(rules, value.c_str(), "index", &index, 0) != 0 || index > 0xFF) index = 0;
          s->time_zone = static_cast<std::uint8_t>(index);
          // The zone has been settled by now, if need be as 0, so the key counts as read.
          r = 0;
        }
      } else {
        r = parse(k, value.c_str(), s);
      }
    }
    ItemSettingPrint(kKeys[k].name, value.c_str(), mode, r);
    if (r == 0) {
      // Only a value taken from the file is marked present. Defaults fill the fields but leave the
      // mark at 0, and ItemSettingApply writes marked settings only, so a default does not
      // overwrite what the item already has.
      s->present[k] = 1;
    } else if (ItemSettingUseDefault(r, lenient)) {
      // A missing file does not stop the loop: the caller gets a full set of defaults together
      // with SETTING_NO_FILE.
      if (r == SETTING_NO_FILE) last = r;
      // parse has no field for the time zone; its default is the 0 left by the reset at the start.
      if (k != kTimeZone) (void)parse(k, nullptr, s);
    } else {
      st = r;
    }
  }
  // Keys whose values the engine looks up; a value it does not find falls
  // back like any other in lenient mode, and otherwise ends the read.
  auto named = [&](const std::string& key, auto lookup) -> MV_Status {
    // One step for the keys resolved by lookup: read, resolve, print, then judge the status. A
    // missing key returns 0, so gaps in the numbering, say Group0 and Group3 alone, are allowed.
    std::string value;
    MV_Status r = read_key(ba, file, path, key.c_str(), &value);
    if (r == 0) r = lookup(value);
    ItemSettingPrint(key.c_str(), value.c_str(), mode, r);
    return r == 0 || ItemSettingUseDefault(r, lenient) ? MV_Status{0} : r;
  };
  // Designate0 to Designate9 are tried in turn. The same item named twice is kept once, since
  // add_unique turns the list's duplicate status into success.
  for (int i = 0; i < 10 && st == 0 && (mask & kSetDesignates) != 0; ++i) {
    st = named("Designate" + std::to_string(i), [&](const std::string& value) {
      XItemId id{};
      MV_Status r = designate(ba, value, &id);
      if (r == 0 && (r = add_unique(s->designates, &id)) == 0) s->has_designates = 1;
      return r;
    });
  }
  // Used for the personal group as well as for Group0 to Group9. The personal group therefore also
  // enters the groups list, and the item joins it when ItemSettingApply handles kSetGroups.
  auto join = [&](const std::string& value, XGroupId* id) {
    MV_Status r = admin_group(ba, value, id);
    if (r == 0 && (r = add_unique(s->groups, id)) == 0) s->has_groups = 1;
    return r;
  };
  if (st == 0 && (mask & kSetPersonalGroup) != 0) {
    st = named(kKeys[kPersonalGroup].name, [&](const std::string& value) {
      const MV_Status r = join(value, &s->personal_group);
      if (r == 0) s->present[kPersonalGroup] = 1;
      return r;
    });
  }
  for (int i = 0; i < 10 && st == 0 && (mask & kSetGroups) != 0; ++i) {
    st = named("Group" + std::to_string(i), [&](const std::string& value) {
      XGroupId id{};
      return join(value, &id);
    });
  }
  // A missing file is reported only if nothing worse happened.
  if (st == 0) st = last;
  return st;
}

// Destroys both lists and clears the structure, so a second call finds no handles and the
// structure can be filled again.
MV_Status ItemSettingFree(ItemSettings* s) {
  if (s->designates != nullptr) (void)MV_ListDestroy(&s->designates);
  if (s->groups != nullptr) (void)MV_ListDestroy(&s->groups);
  *s = ItemSettings{};
  return 0;
}

// Copies all the name parts, present or not, with the sizes taken from the settings; the item's
// fields must be at least as large.
void ItemSettingCopyOrgName(const ItemSettings& s, KalItem* item) {
  std::memcpy(item->x400Address.orgUnit, s.org.orgUnit, sizeof s.org.orgUnit);
  std::memcpy(item->x400Address.organisation, s.org.organisation, sizeof s.org.organisation);
  std::memcpy(item->x400Address.country, s.org.country, sizeof s.org.country);
  std::memcpy(item->x400Address.admd, s.org.admd, sizeof s.org.admd);
  std::memcpy(item->x400Address.prmd, s.org.prmd, sizeof s.org.prmd);
}

namespace {

// Tests an inclusive run of SettingKey values, so callers depend on related keys staying next to
// each other in that order.
bool any(const ItemSettings& s, SettingKey first, SettingKey last) {
  for (int k = first; k <= last; ++k)
    if (s.present[k] != 0) return true;
  return false;
}

// The security record of `type` from grantor to grantee, made with `rights`
// when it is missing, changed by `change` and stored.
template <typename Change>
MV_Status change_security(BaseAccess* ba, const XItemId& grantor, const XItemId& grantee, std::uint32_t type,
                          std::uint32_t rights, Change change) {
  KalSecurity rec{};
  MV_Status st = SecurityGet(ba, 0, &grantor, &grantee, type, &rec);
  // A missing record is created with the starting rights first, and then goes the same way as a
  // found one: changed and updated. `change` thus works on the starting word or on the stored one,
  // and bits it does not touch are kept.
  if (st == CAL_SECURITY_NOT_FOUND) {
    rec = KalSecurity{};
    rec.key = {grantor, grantee, type};
    rec.rights[0] = rights;
    if ((st = SecurityCreate(ba, 0, &rec)) != 0) return st;
  } else if (st != 0) {
    return st;
  }
  change(rec.rights[0]);
  return SecurityUpdate(ba, 0, &rec);
}

// The item as one more member of the group; a member already is one.
MV_Status join_group(BaseAccess* ba, const XGroupId& group, const XItemId& item) {
  // The engine adds members from a list, so a list of one is built, with the item id as key and
  // the member record as data.
  MV_ListHandle members = nullptr;
  MV_Status st = GroupMemberListCreate(&members);
  KalMember member{};
  member.member = item;
  member.group = group;
  if (st == 0) st = MV_ListAddTo(members, &item, &member);
  if (st == 0) st = GroupAddTo(ba, KAL_GROUP_ADD_FIRST, &group, members);
  if (members != nullptr) (void)MV_ListDestroy(&members);
  return st == CAL_GROUP_ALREADY_MEMBER ? MV_Status{0} : st;
}

// Replaces one field of a word and keeps the others. With word 0x01, shift 4, bits 3 and value 3
// the result is 0x31; storing 1 there next gives 0x11.
void put_bits(std::uint32_t& word, std::uint32_t shift, std::uint32_t bits, std::uint32_t value) {
  word = (word & ~(bits << shift)) | ((value & bits) << shift);
}

}  // namespace

MV_Status ItemSettingApply(BaseAccess* ba, std::uint32_t, std::uint32_t select, std::uint32_t exclude,
                           const XItemId* item, const ItemSettings* s) {
  // The steps run in a fixed order: the item record, the rights, booking, group management,
  // designates, groups. The first failure returns at once, and what was stored before it stays
  // stored.
  const std::uint32_t mask = (select == 0 ? kSetAll : select) & ~exclude;
  const XItemId everybody{0, 0};
  MV_Status st = 0;
  const bool display = (mask & kSetDisplay) != 0 && any(*s, kStartDay, kTimeFormat);
  const bool refresh = (mask & kSetRefresh) != 0 && s->present[kRefreshFrequency] != 0;
  const bool reminders = (mask & kSetReminders) != 0 && any(*s, kDefaultReminder, kTimeBeforeReminder);
  const bool mail = (mask & kSetMail) != 0 && s->present[kMailNotification] != 0;
  // A single part of the name in the file is enough to replace the whole name; the parts not given
  // are then copied as their empty defaults.
  const bool org = (mask & kSetOrgName) != 0 && any(*s, kOU1, kP);
  const bool personal = (mask & kSetPersonalGroup) != 0 && s->present[kPersonalGroup] != 0;
  const bool zone = s->present[kTimeZone] != 0;  // whatever the mask
  KalItem rec{};
  if (display || refresh || reminders || mail || org || personal || zone) {
    // The record is read first and changed in place, so fields without a present setting go back
    // as they were. It is stored once for all the parts below.
    if ((st = ItemGetById(ba, item, &rec)) != 0) return st;
    if (display) {
      if (s->present[kStartDay]) rec.day.dayStart = s->start_day;
      if (s->present[kEndDay]) rec.day.dayEnd = s->end_day;
      KalDisplayBlock block{};
      // The display block is a second view of the bytes that begin at rec.day. The start and end
      // of the day must be set before this copy, because copying the block back would otherwise
      // put the old bytes over them.
      std::memcpy(&block, &rec.day, sizeof block);
      if (s->present[kTimeInc]) block.timeInc = s->time_inc;
      for (int d = 0; d < 7; ++d) {
        if (s->present[kShowSunday + d] == 0) continue;
        // Sunday is bit 6 and Saturday bit 0. Hiding Sunday in a mask of 127 clears 64 and leaves
        // 63.
        const std::uint8_t bit = static_cast<std::uint8_t>(1u << (6 - d));
        block.shownDays =
            static_cast<std::uint8_t>(s->days[d] != 0 ? block.shownDays | bit : block.shownDays & ~bit);
      }
      if (s->present[kShowLabels]) block.labelFlags = s->show_labels;
      if (s->present[kTimeFormat]) block.timeFormat = s->time_format;
      std::memcpy(&rec.day, &block, sizeof block);
    }
    if (refresh) {
      // The pair holds the refresh setting here, not an id: the on switch in itemId, the minutes
      // in nodeId.
      rec.pair20.itemId = s->refresh_on;
      rec.pair20.nodeId = s->refresh_minutes;
    }
    if (reminders) {
      if (s->present[kDefaultReminder]) rec.reminder[0].flag = static_cast<std::uint8_t>(s->reminder_kind);
      if (s->present[kTimeBeforeReminder]) rec.reminder[0].lead = s->reminder_minutes;
    }
    if (mail) rec.itemFlags = s->mail;
    if (org) ItemSettingCopyOrgName(*s, &rec);
    if (personal) rec.personalDirectory = s->personal_group;
    if (zone) rec.b769 = s->time_zone;  // the second byte at offset 768: the item's zone index
    if ((st = ItemUpdateById(ba, &rec)) != 0) return st;
  }
  if ((mask & kSetViewRights) != 0 && any(*s, kViewNormalEvent, kViewSecretEvent)) {
    // Normal, personal, confidential, secret: bits 0, 4, 2 and 6 of the first word.
    static constexpr std::uint32_t kShift[] = {0, 4, 2, 6};
    st = change_security(ba, *item, everybody, 1, 193, [&](std::uint32_t& w) {
      for (int i = 0; i < 4; ++i)
        if (s->present[kViewNormalEvent + i]) put_bits(w, kShift[i], 3, s->view_event[i]);
    });
    if (st != 0) return st;
  }
  if ((mask & kSetViewRights) != 0 && any(*s, kViewNormalTask, kCanAssign)) {
    // A key answered YES adds its bit; rights are only ever added here.
    static constexpr std::uint32_t kBit[] = {0x1, 0x2, 0x4, 0x10, 0x8};
    st = change_security(ba, *item, everybody, 3, 0, [&](std::uint32_t& w) {
      // Index 4 is CanAssign, which has to follow the four task keys directly. ViewNormalTask and
      // CanAssign both YES add 0x1 and 0x8 to the word, 9 if it was 0.
      for (int i = 0; i < 5; ++i) {
        const std::uint8_t v = i < 4 ? s->view_task[i] : s->can_assign;
        if (s->present[kViewNormalTask + i] && v != 0) w |= kBit[i];
      }
    });
    if (st != 0) return st;
  }
  const bool booking = (mask & kSetBooking) != 0 && s->present[kCanBookMe] != 0;
  // Bit 0 of this word refuses booking: FALSE sets it, and a record newly made for TRUE starts at
  // 0. It is a function of the grantee because it serves everybody here and the designates further
  // down.
  auto book = [&](const XItemId& grantee) {
    return change_security(ba, *item, grantee, 6, s->can_book_me != 0 ? 0 : 1, [&](std::uint32_t& w) {
      if (s->can_book_me == 0) w |= 1;
    });
  };
  if (booking && (st = book(everybody)) != 0) return st;
  if ((mask & kSetGroupManagement) != 0 && any(*s, kCreatePublicGroups, kManageHolidays)) {
    // This record runs the other way from the rest: the SYSOP item of the item's own node is the
    // grantor and the item the grantee.
    XItemId sysop{};
    XItemIdSet(&sysop, item->nodeId, KAL_SYSOP_ITEM);
    // Bit positions, not masks, as put_bits shifts by them. Unlike the task rights, FALSE clears a
    // bit here. A missing record starts at 1, so ManageHolidays TRUE alone gives 1 + 16 = 17.
    static constexpr std::uint32_t kBit[] = {0, 1, 2, 4};
    st = change_security(ba, sysop, *item, 7, 1, [&](std::uint32_t& w) {
      for (int i = 0; i < 4; ++i)
        if (s->present[kCreatePublicGroups + i]) put_bits(w, kBit[i], 1, s->manage[i]);
    });
    if (st != 0) return st;
  }
  if ((mask & kSetDesignates) != 0 && s->designates != nullptr) {
    std::uint16_t kind = 0;
    XItemId d{};
    MV_Status w = MV_ListGetFirst(s->designates, &d, nullptr);
    // The item's kind matters only when there are designates and a booking setting to pass on;
    // otherwise the call is spared and kind stays 0.
    if (w == 0 && booking && (st = ItemKindGet(ba, item, &kind)) != 0) return st;
    for (; w == 0; w = MV_ListGetNext(s->designates, &d, nullptr)) {
      // Each designate receives bit 1 in its record of type 2; other bits already there are kept.
      // For a resource the booking setting is stored for the designate too, beside the record for
      // everybody.
      if ((st = change_security(ba, *item, d, 2, 2, [](std::uint32_t& r) { r |= 2; })) != 0) return st;
      if (kind == KAL_ITEM_RESOURCE && (st = book(d)) != 0) return st;
    }
  }
  // The list was made free of duplicates while reading, and join_group accepts an item that is a
  // member already, so applying the same settings again does not fail here.
  if ((mask & kSetGroups) != 0 && s->groups != nullptr) {
    XGroupId g{};
    for (MV_Status w = MV_ListGetFirst(s->groups, &g, nullptr); w == 0;
         w = MV_ListGetNext(s->groups, &g, nullptr)) {
      if ((st = join_group(ba, g, *item)) != 0) return st;
    }
  }
  return 0;
}
