// The time zones the server knows and the regions that use each, read from
// the suite's time-zone file for an installer to show, and the current
// zone-and-region pair it chose. The pair is one process-wide set of
// variables shared by every context; nothing here takes a lock. The lists
// belong to the context, freed by TZRegionContextFree.
#pragma once

#include <cstdint>

#include "base/mv_list.h"
#include "base/status.h"

enum : MV_Status {
  TZ_NO_CONTEXT = 92932,
  TZ_CONTEXT_IN_USE = 98561,
};

inline constexpr std::uint32_t kTzNameSize = 32;
inline constexpr std::uint32_t kRegionNameSize = 151;
// Bit of a region id that marks the zone's main region.
inline constexpr std::uint32_t kMainRegion = 0x10000;

struct TZRegionContext {
  MV_ListHandle zones;    // id: the zone's index; data: its name
  MV_ListHandle regions;  // id: index (+ kMainRegion); data: the region's name
};

extern "C" {
MV_Status TZRegionContextCreate(TZRegionContext* context);
MV_Status TZRegionContextFree(TZRegionContext* context);
MV_Status GetFirstTZString(TZRegionContext* context, char* out);
MV_Status GetNextTZString(TZRegionContext* context, char* out);
MV_Status GetFirstRegionString(TZRegionContext* context, char* out);
MV_Status GetNextRegionString(TZRegionContext* context, char* out);
MV_Status SetTZString(TZRegionContext* context, const char* name);
MV_Status SetRegionString(TZRegionContext* context, const char* name);
MV_Status GetTZString(TZRegionContext* context, char* out);
MV_Status GetRegionString(TZRegionContext* context, char* out);
MV_Status FindListData(MV_ListHandle list, std::uint32_t* id, const char* text);
MV_Status FindListID(MV_ListHandle list, std::uint32_t id, char* out);
// The zone of the machine's time-zone setting for the four zones of North
// America; `out` is left as it is for any other zone.
void GetDefaultTimeZone(char* out, int size);
}
