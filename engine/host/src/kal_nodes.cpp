// Local node ids from the numeric sections of an initialisation file, the
// Kerberos test over them, and the time-zone file check.
#include <cstdio>
#include <cstring>

#include "base/log.h"
#include "base/profile.h"
#include "base/tz_checksum.h"
#include "host/kal_startup.h"

namespace {

// Compares two-byte ids by value, giving -1, 0 or 1. The bytes are copied out first, so neither
// pointer has to be aligned for a 16-bit read.
int CompareU16(const void* a, const void* b, std::uint32_t) {
  std::uint16_t x, y;
  std::memcpy(&x, a, 2);
  std::memcpy(&y, b, 2);
  return x < y ? -1 : x > y ? 1 : 0;
}

MV_Status Logged(MV_Status st, const char* text) {
  WriteErrLog(MASTER_LOG, st, text);
  return st;
}

}  // namespace

// Accepts only decimal digits with a value from 1 to 65535; a sign, a blank or any other character
// fails the whole text. Leading zeros pass, so "007" gives 7. On failure the id is left at 0.
bool NodeIdParse(const char* text, std::uint16_t* id) {
  *id = 0;
  if (text == nullptr || *text == 0) return false;
  std::uint32_t value = 0;
  for (const char* p = text; *p != 0; ++p) {
    if (*p < '0' || *p > '9') return false;
    value = value * 10 + static_cast<std::uint32_t>(*p - '0');
    // Tested after each digit, so the value is at most 65535 * 10 + 9 = 655359 here and cannot
    // wrap 32 bits, however long the text is.
    if (value > 65535) return false;
  }
  if (value == 0) return false;
  *id = static_cast<std::uint16_t>(value);
  return true;
}

// On success the caller owns the returned list and must destroy it; on failure the list pointer
// stays null.
MV_Status GetLocalNodes(const char* iniFile, MV_ListHandle* list) {
  *list = nullptr;
  MV_ListHandle sections = nullptr;
  MV_Status st = MV_GetProfileNumericSections(iniFile, &sections);
  if (st == PROFILE_SECTION_EXISTS) {
    WriteErrLogFormat(MASTER_LOG, "GetLocalNodes: duplicate node sections in \"%s\"", iniFile);
    return st;
  }
  if (st != 0) return Logged(st, "GetLocalNodes: MV_GetProfileNumericSections");
  MV_ListHandle ids = nullptr;
  const char* step = nullptr;
  if ((st = MV_ListCreate(&ids, 2, 0, MV_LIST_SORTED | MV_LIST_NODATA | MV_LIST_UNIQUE, CompareU16, nullptr)) !=
      0) {
    step = "GetLocalNodes: MV_ListCreate";
  } else {
    char name[32];
    for (MV_Status g = MV_ListGetFirst(sections, name, nullptr); g == 0;
         g = MV_ListGetNext(sections, name, nullptr)) {
      std::uint16_t id;
      // A name that is no valid id, such as "0" or "70000", is passed over without failing the
      // call.
      if (!NodeIdParse(name, &id)) continue;
      if ((st = MV_ListAddTo(ids, &id, nullptr)) != 0) {
        step = "GetLocalNodes: MV_ListAddTo";
        break;
      }
    }
  }
  // Runs after success and failure alike. An error from the destroy becomes the result only when
  // nothing failed earlier, so the first cause is the one reported.
  if (MV_Status d = MV_ListDestroy(&sections); d != 0 && st == 0) {
    st = d;
    step = "GetLocalNodes: MV_ListDestroy(seclist)";
  }
  if (st != 0) {
    WriteErrLog(MASTER_LOG, st, step);
    if (ids != nullptr && MV_ListDestroy(&ids) != 0)
      WriteErrLog(MASTER_LOG, st, "GetLocalNodes: MV_ListDestroy(nodelist)");
    return st;
  }
  *list = ids;
  return 0;
}

// The result is 0 even when the nodes can't be listed: problems go to the log and the flag stays
// 0. One matching node is enough to set it.
MV_Status IsKerberosEnabled(const char* iniFile, std::uint8_t* enabled) {
  *enabled = 0;
  MV_ListHandle ids = nullptr;
  if (MV_Status st = GetLocalNodes(iniFile, &ids); st != 0) {
    WriteErrLog(MASTER_LOG, st, "IsKerberosEnabled: GetLocalNodes");
    return 0;
  }
  std::uint16_t id;
  MV_Status g = MV_ListGetFirst(ids, &id, nullptr);
  for (; g == 0; g = MV_ListGetNext(ids, &id, nullptr)) {
    // An id has at most five digits, so it fits with its terminator.
    char section[8];
    std::snprintf(section, sizeof section, "%u", static_cast<unsigned>(id));
    int authent = 0;
    MV_Status st = MV_GetProfileBool(iniFile, section, "authent", &authent, 0);
    if (st != 0 && IsProfileError(st)) WriteErrLog(MASTER_LOG, st, "IsKerberosEnabled: MV_GetProfileBool");
    if (!authent) continue;
    char type[33];
    st = MV_GetProfileStr(iniFile, section, "authentype", type, sizeof type, "kerberos");
    if (st != 0 && IsProfileError(st)) WriteErrLog(MASTER_LOG, st, "IsKerberosEnabled: MV_GetProfileStr");
    if (std::strcmp(type, "kerberos") == 0) {
      *enabled = 1;
      break;
    }
  }
  // After the break g is still 0, and a full pass ends with MV_LIST_END; any other value means the
  // walk itself failed.
  if (g != 0 && g != MV_LIST_END) WriteErrLog(MASTER_LOG, g, "IsKerberosEnabled: MV_ListGetNext");
  if (MV_Status d = MV_ListDestroy(&ids); d != 0) WriteErrLog(MASTER_LOG, d, "IsKerberosEnabled: MV_ListDestroy");
  return 0;
}

MV_Status TimeZoneFileCheck(const char* iniFile, char* rulesFile, std::uint32_t size) {
  MV_Status st = TimeZoneRulesFileName(iniFile, rulesFile, size);
  // A missing key is tolerated and the check goes on with the name now in rulesFile.
  if (st != 0 && st != PROFILE_NO_KEY) return st;
  std::uint16_t expected = 0;
  if ((st = MV_GetProfileU16(iniFile, "TIMEZONE", "checksum", &expected, 0)) != 0) return st;
  std::uint16_t crc = 0;
  if (TimeZoneRulesChecksum(rulesFile, &crc) != 0) return KAL_TZ_FILE_UNREADABLE;
  return crc == expected ? MV_Status{0} : MV_Status{KAL_TZ_CHECKSUM_DIFFERS};
}
