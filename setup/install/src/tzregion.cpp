// The time-zone and region lists of the installer library.
#include "zvxinstall/tzregion.h"

#include <cctype>
#include <cstring>
#include <string>
#include <string_view>

#include "base/ntsys.h"
#include "base/profile.h"
#include "nodeadm/maintenance.h"
#include "pl/env.h"
#include "pl/fs.h"

namespace {

// Builds two lists from the time-zone file, zones by index and regions by the index of their zone,
// and keeps the chosen pair in g_current. The index ties them together: a region id holds it in
// the low 16 bits, with kMainRegion added for a main region. TZRegionContextCreate loads the lists
// and picks the machine's zone. After that SetTZString and SetRegionString each look up the other
// half of the pair, and the two getters read it back. As g_current is shared, a choice made
// through one context shows in the others.
constexpr const char* kZoneFile = "/users/kalvor/misc/timezone.ini";

// The current pair, shared by every context of the process.
struct Current {
  std::uint32_t region_id = 0;
  std::uint32_t zone_index = 0;
  char region[kRegionNameSize] = {};
  char zone[kTzNameSize] = {};
} g_current;

// Copies text into a field of n bytes, cut to fit.
void put(char* field, std::size_t n, std::string_view text) {
  // One byte is kept for the null: in a field of 32, 31 characters fit and a 32nd is cut off.
  const std::size_t k = text.size() < n ? text.size() : n - 1;
  if (k != 0) std::memcpy(field, text.data(), k);
  field[k] = '\0';
}

// Splits one value at its commas. The first name gets the main-region bit: index 5 with "United
// States, Canada" adds 0x10005 "United States" and 5 "Canada". Each call starts anew, so a zone
// with several region keys has several entries with the same main id.
MV_Status add_regions(MV_ListHandle regions, std::uint32_t index, std::string_view value) {
  bool first = true;
  while (true) {
    const std::size_t comma = value.find(',');
    std::string_view name = value.substr(0, comma);
    // Blanks before a name are dropped; those after it stay part of it.
    name.remove_prefix(std::min(name.find_first_not_of(" \t"), name.size()));
    char data[kRegionNameSize];
    put(data, sizeof data, name);
    const std::uint32_t id = first ? index + kMainRegion : index;
    if (MV_Status st = MV_ListAddTo(regions, &id, data); st != 0) return st;
    first = false;
    if (comma == std::string_view::npos) return 0;
    value.remove_prefix(comma + 1);
  }
}

// Needs both handles null, so that lists already in the context are not lost. On an error the
// lists made so far stay in the context for TZRegionContextFree.
MV_Status load_lists(TZRegionContext* c) {
  if (c->zones != nullptr || c->regions != nullptr) return TZ_CONTEXT_IN_USE;
  MV_Status st = MV_ListCreate(&c->zones, 4, kTzNameSize, MV_LIST_SORTED, nullptr, nullptr);
  if (st == 0) st = MV_ListCreate(&c->regions, 4, kRegionNameSize, MV_LIST_SORTED, nullptr, nullptr);
  MV_ListHandle sections = nullptr;
  if (st == 0) st = MV_GetProfileSections(kZoneFile, &sections);
  if (st != 0) return st;
  char section[256] = {};
  MV_Status walk = MV_ListGetFirst(sections, section, nullptr);
  for (; walk == 0 && st == 0; walk = MV_ListGetNext(sections, section, nullptr)) {
    MV_ListHandle pairs = nullptr;
    if (MV_GetProfileSection(kZoneFile, section, &pairs) != 0) continue;  // passed over
    char key[33], value[800];
    bool added = false;
    std::uint32_t index = 0;
    // Looks for the index in a pass of its own, because the region keys may come before it in the
    // section. The first index key ends the search.
    for (MV_Status p = MV_ListGetFirst(pairs, key, value); p == 0 && !added;
         p = MV_ListGetNext(pairs, key, value)) {
      if (!AdmSameName(key, "index")) continue;
      index = static_cast<std::uint32_t>(std::strtoul(value, nullptr, 10));
      char name[kTzNameSize];
      put(name, sizeof name, section);
      st = MV_ListAddTo(c->zones, &index, name);
      added = st == 0;
      if (st != 0) break;
    }
    // A section without an index adds nothing. One with index 0 is listed as a zone, but its
    // regions are left out, which keeps 0 free to mean "no match" in SetTZString and
    // SetRegionString.
    if (added && index != 0) {
      for (MV_Status p = MV_ListGetFirst(pairs, key, value); p == 0 && st == 0;
           p = MV_ListGetNext(pairs, key, value)) {
        if (AdmSameName(key, "country") || AdmSameName(key, "other1") || AdmSameName(key, "other2") ||
            AdmSameName(key, "other3"))
          st = add_regions(c->regions, index, value);
      }
    }
    (void)MV_ListDestroy(&pairs);
  }
  (void)MV_ListDestroy(&sections);
  // The walk ends with MV_LIST_END when all sections were read; another code is a real failure and
  // is passed on.
  if (st == 0 && walk != MV_LIST_END) st = walk;
  return st;
}

}  // namespace

extern "C" {

// Finds the first entry whose text is exactly the same, case included. *id is written only on a
// match; otherwise the status that ended the walk comes back, MV_LIST_END when nothing matched.
MV_Status FindListData(MV_ListHandle list, std::uint32_t* id, const char* text) {
  std::uint32_t size = 0;
  if (MV_Status st = MV_ListGetDataSize(list, &size); st != 0) return st;
  std::string data(size, '\0');
  std::uint32_t at = 0;
  MV_Status st = MV_ListGetFirst(list, &at, data.data());
  for (; st == 0; st = MV_ListGetNext(list, &at, data.data())) {
    if (std::strcmp(data.c_str(), text) == 0) {
      *id = at;
      return 0;
    }
  }
  return st;
}

// Every step of the walk writes into out, so after a failed search it holds some other entry's
// text. Callers have to check the status before using it.
MV_Status FindListID(MV_ListHandle list, std::uint32_t id, char* out) {
  std::uint32_t at = 0;
  MV_Status st = MV_ListGetFirst(list, &at, out);
  for (; st == 0; st = MV_ListGetNext(list, &at, out))
    if (at == id) return 0;
  return st;
}

void GetDefaultTimeZone(char* out, int size) {
  if (size <= 0) return;
  // The machine's zone: TZ when set, else the zone the system is set to.
  std::string zone;
  // An empty TZ counts as unset; the fallback takes the first line of /etc/timezone.
  if (!pl::get_env("TZ", zone) || zone.empty()) {
    std::string link;
    if (pl::read_text_file("/etc/timezone", link)) zone = link.substr(0, link.find('\n'));
  }
  if (zone.empty() || zone == "UTC" || zone == "Etc/UTC") {
    out[0] = '\0';  // a zone without daylight-saving dates
    return;
  }
  static constexpr const char* kZones[][2] = {
      {"America/New_York", "EST5EDT"},    {"EST5EDT", "EST5EDT"},
      {"America/Chicago", "CST6CDT"},     {"CST6CDT", "CST6CDT"},
      {"America/Denver", "MST7MDT"},      {"MST7MDT", "MST7MDT"},
      {"America/Los_Angeles", "PST8PDT"}, {"PST8PDT", "PST8PDT"},
  };
  for (const auto& z : kZones) {
    if (!AdmSameName(zone, z[0])) continue;
    // The name needs room for its null: "PST8PDT" has 7 characters and fits only from size 8 on.
    // Otherwise the result is empty, not cut.
    if (std::strlen(z[1]) < static_cast<std::size_t>(size)) std::strcpy(out, z[1]);
    else out[0] = '\0';
    return;
  }
}

// Returns the status of choosing the default zone, so it fails also when the lists were loaded but
// that zone has no main region. The lists are then still in the context.
MV_Status TZRegionContextCreate(TZRegionContext* c) {
  if (c == nullptr) return TZ_NO_CONTEXT;
  c->zones = nullptr;
  c->regions = nullptr;
  (void)nt_sys_chToInstallDrive();
  if (MV_Status st = load_lists(c); st != 0) return st;
  char zone[kTzNameSize] = {};
  GetDefaultTimeZone(zone, sizeof zone);
  // Reached for UTC, for no setting, and for a zone outside the table, where GetDefaultTimeZone
  // leaves the zeroed buffer as it was.
  if (zone[0] == '\0') std::strcpy(zone, "EST5EDT");
  return SetTZString(c, zone);
}

// Destroys both lists even if the first fails, and returns the first error. Null handles are
// skipped, so a partly loaded context can be freed as well.
MV_Status TZRegionContextFree(TZRegionContext* c) {
  MV_Status first = 0;
  for (MV_ListHandle* l : {&c->zones, &c->regions}) {
    if (*l == nullptr) continue;
    if (MV_Status st = MV_ListDestroy(l); st != 0 && first == 0) first = st;
  }
  return first;
}

MV_Status GetFirstTZString(TZRegionContext* c, char* out) {
  std::uint32_t id = 0;
  return MV_ListGetFirst(c->zones, &id, out);
}
MV_Status GetNextTZString(TZRegionContext* c, char* out) {
  std::uint32_t id = 0;
  return MV_ListGetNext(c->zones, &id, out);
}
MV_Status GetFirstRegionString(TZRegionContext* c, char* out) {
  std::uint32_t id = 0;
  return MV_ListGetFirst(c->regions, &id, out);
}
MV_Status GetNextRegionString(TZRegionContext* c, char* out) {
  std::uint32_t id = 0;
  return MV_ListGetNext(c->regions, &id, out);
}

// Stores the pair even when the lookup fails. An unknown name searches for region id 0x10000,
// normally ends with MV_LIST_END, and leaves that name current with an empty region.
MV_Status SetTZString(TZRegionContext* c, const char* name) {
  std::uint32_t index = 0;
  if (FindListData(c->zones, &index, name) != 0) index = 0;
  char region[kRegionNameSize] = {};
  const MV_Status st = FindListID(c->regions, index + kMainRegion, region);
  g_current.region_id = index + kMainRegion;
  g_current.zone_index = index;
  // A zone without a main region leaves the region empty.
  put(g_current.region, sizeof g_current.region, st == 0 ? region : "");
  put(g_current.zone, sizeof g_current.zone, name);
  return st;
}

// Cuts the main-region bit off to get the zone: both 0x10005 and 5 lead to zone index 5. An
// unknown region becomes id 0, which may still find a zone whose index is 0.
MV_Status SetRegionString(TZRegionContext* c, const char* name) {
  std::uint32_t id = 0;
  if (FindListData(c->regions, &id, name) != 0) id = 0;
  char zone[kTzNameSize] = {};
  const MV_Status st = FindListID(c->zones, id & 0xFFFF, zone);
  g_current.region_id = id;
  g_current.zone_index = id & 0xFFFF;
  put(g_current.region, sizeof g_current.region, name);
  put(g_current.zone, sizeof g_current.zone, st == 0 ? zone : "");
  return st;
}

// Reads the process-wide pair and ignores the context. The copy is unbounded, so out must hold
// kTzNameSize bytes; GetRegionString needs kRegionNameSize in the same way.
MV_Status GetTZString(TZRegionContext*, char* out) {
  std::strcpy(out, g_current.zone);
  return 0;
}
MV_Status GetRegionString(TZRegionContext*, char* out) {
  std::strcpy(out, g_current.region);
  return 0;
}

}  // extern "C"
