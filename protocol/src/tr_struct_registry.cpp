// The registry of structure descriptors: one keyed list per protocol handle,
// built from the thread's system formats and an application table.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/log.h"
#include "base/mv_list.h"
#include "protocol/tr_struct.h"

namespace {

// Turns structure formats into descriptors, each holding an aligned format and its sizes, and
// keeps them in a list keyed by structure id. EnableStruct fills a new list with the built-in
// formats and then with those an optional callback supplies, passing each through Checker, Aligner
// and Spaceof. GetStruct looks an id up in such a list, and DisableStruct frees the formats and
// the list. ProbeStruct describes a built-in id without any list. The aligned strings come from
// malloc, so the code takes care that each has one owner at a time.
constexpr std::uint32_t kSystemCount = TR_SYSTEM_ID_LAST - TR_SYSTEM_ID_FIRST + 1;

// Position is meaning here: entry k is the format of id TR_SYSTEM_ID_FIRST + k, so a change in
// order or number must go along with the id range and the per-thread copy below.
constexpr const char* kSystemTemplate[kSystemCount] = {
    "B",               // I_U8
    "S",               // I_U16
    "L",               // I_U32
    "L",               // I_ACK
    "{[3]L}",          // I_HEADER
    "{L}",             // I_HANDSHAKE
    "L",               // I_ERRCODE
    "{[2]S[4]L[2]B}",  // I_TRPARAMS
};

// Each thread builds its registries from its own copy of the system formats.
thread_local const char* tSystemFormats[kSystemCount] = {
    kSystemTemplate[0], kSystemTemplate[1], kSystemTemplate[2], kSystemTemplate[3],
    kSystemTemplate[4], kSystemTemplate[5], kSystemTemplate[6], kSystemTemplate[7],
};

[[nodiscard]] MV_Status Fail(MV_Status status, const char* text) {
  return MV_LogFailure(TR_STRUCT_LOGID, status, text);
}

// Compares instead of subtracting because an unsigned difference wraps: 1 - 4294967295 gives 2,
// which would sort the smaller id last. The copies avoid assuming that the key pointers are
// aligned.
int CompareStructId(const void* a, const void* b, std::uint32_t) {
  std::uint32_t x;
  std::uint32_t y;
  std::memcpy(&x, a, sizeof x);
  std::memcpy(&y, b, sizeof y);
  return x < y ? -1 : x > y ? 1 : 0;
}

// Checks, aligns and measures one format into desc (its format owned by the
// caller on success). texts: the three failure texts of the caller's steps.
[[nodiscard]] MV_Status Describe(std::uint32_t structid, const char* format, TrStructDesc* desc,
                                 const char* checkerText, const char* alignerText, const char* spaceofText) {
  *desc = TrStructDesc{};
  desc->structid = structid;
  // Has to run before Aligner, which would copy an unknown character into its result without
  // complaint. A null format is refused here too.
  if (MV_Status st = Checker(format); st != 0) return Fail(st, checkerText);
  if (MV_Status st = Aligner(format, &desc->format); st != 0) return Fail(st, alignerText);
  std::uint32_t alignment = 0;
  // Measures the aligned text, not the raw one, because Spaceof expects the group prefixes. On
  // failure the string is released at once, so the caller owns nothing.
  if (MV_Status st = Spaceof(desc->format, &alignment, &desc->packsiz, &desc->hostsiz); st != 0) {
    std::free(desc->format);
    desc->format = nullptr;
    return Fail(st, spaceofText);
  }
  return 0;
}

// Frees every aligned format of the list and the list itself; the first
// failure is logged with the caller's texts and returned.
[[nodiscard]] MV_Status FreeRegistry(MV_ListHandle* registry, const char* firstText, const char* nextText,
                                     const char* destroyText) {
  MV_Status result = 0;
  std::uint32_t id = 0;
  TrStructDesc desc;
  MV_Status st = MV_ListGetFirst(*registry, &id, &desc);
  // MV_LIST_END on the first fetch just means an empty list, which is what remains when the very
  // first system format fails.
  if (st != 0 && st != MV_LIST_END) result = Fail(st, firstText);
  while (st == 0) {
    std::free(desc.format);
    st = MV_ListGetNext(*registry, &id, &desc);
    if (st != 0 && st != MV_LIST_END) result = Fail(st, nextText);
  }
  // Runs even when the walk failed, and an earlier failure keeps its place as the returned status.
  if (MV_Status d = MV_ListDestroy(registry); d != 0) {
    (void)Fail(d, destroyText);  // logs; the status is kept below
    if (result == 0) result = d;
  }
  *registry = nullptr;
  return result;
}

// Takes over desc->format in either case: after success it belongs to the list entry until
// FreeRegistry, after failure it is freed here. The list's own duplicate status is translated into
// the registry's.
[[nodiscard]] MV_Status AddDesc(MV_ListHandle list, TrStructDesc* desc, const char* duplicateText,
                                const char* addText) {
  MV_Status st = MV_ListAddTo(list, &desc->structid, desc);
  if (st == 0) return 0;
  std::free(desc->format);
  desc->format = nullptr;
  if (st == MV_LIST_DUPLICATE) return Fail(TR_STRUCT_DUPLICATE_ID, duplicateText);
  return Fail(st, addText);
}

// Stops at the first failure and leaves the entries added so far in the list; EnableStruct then
// tears it down.
[[nodiscard]] MV_Status BuildRegistry(TrStructTableFn callback, MV_ListHandle list, std::uint32_t* largest) {
  TrStructDesc desc;
  for (std::uint32_t k = 0; k < kSystemCount; ++k) {
    MV_Status st = Describe(TR_SYSTEM_ID_FIRST + k, tSystemFormats[k], &desc, "EnableStruct: Checker(sys)",
                            "EnableStruct: Aligner(sys)", "EnableStruct: Spaceof(sys)");
    if (st != 0) return st;
    const std::uint32_t hostsiz = desc.hostsiz;
    st = AddDesc(list, &desc, "EnableStruct: duplicate structid(sys)", "EnableStruct: MV_ListAddTo(sys)");
    if (st != 0) return st;
    // Tracks host sizes, not packed ones, and only for entries that were added. The last system
    // format, "{[2]S[4]L[2]B}", takes 4 + 16 + 2 = 22 bytes, padded to 24, the largest of the
    // built-in ones.
    if (hostsiz > *largest) *largest = hostsiz;
  }
  if (callback == nullptr) return 0;

  const std::uint32_t* ids = nullptr;
  const char* const* formats = nullptr;
  std::uint32_t count = 0;
  // The three variables start as null and 0, so a callback that sets nothing yields an empty
  // table. Null arrays are refused only when the count is not 0.
  callback(&ids, &formats, &count);
  if (count != 0 && (ids == nullptr || formats == nullptr)) {
    return Fail(TR_STRUCT_BAD_ID, "EnableStruct: bad structid");
  }
  for (std::uint32_t k = 0; k < count; ++k) {
    // Id 255 is refused and 256 is the lowest an application can use.
    if (ids[k] <= 255) return Fail(TR_STRUCT_BAD_ID, "EnableStruct: bad structid");
    MV_Status st = Describe(ids[k], formats[k], &desc, "EnableStruct: Checker(app)", "EnableStruct: Aligner(app)",
                            "EnableStruct: Spaceof(app)");
    if (st != 0) return st;
    const std::uint32_t hostsiz = desc.hostsiz;
    st = AddDesc(list, &desc, "EnableStruct: duplicate structid(app)", "EnableStruct: MV_ListAddTo(app)");
    if (st != 0) return st;
    if (hostsiz > *largest) *largest = hostsiz;
  }
  return 0;
}

}  // namespace

// The handle must be null on entry, so that a live list is never overwritten and lost. It is set
// only after the whole build has succeeded; on failure it stays null and *largest, if given, stays
// 0.
[[nodiscard]] MV_Status EnableStruct(TrStructTableFn callback, MV_ListHandle* registry, std::uint32_t* largest) {
  std::uint32_t size = 0;
  if (largest != nullptr) *largest = 0;
  if (registry == nullptr) return Fail(TR_STRUCT_LIST_NULL, "EnableStruct: list is NULL");
  if (*registry != nullptr) return Fail(TR_STRUCT_LIST_NOT_NULL, "EnableStruct: list is not NULL");

  MV_ListHandle list = nullptr;
  if (MV_Status st = MV_ListCreate(&list, sizeof(std::uint32_t), sizeof(TrStructDesc),
                                   MV_LIST_UNIQUE | MV_LIST_MOVE_TO_FRONT, CompareStructId, nullptr);
      st != 0) {
    return Fail(st, "EnableStruct: MV_ListCreate");
  }
  if (MV_Status st = BuildRegistry(callback, list, &size); st != 0) {
    // The failure above is the one reported.
    (void)FreeRegistry(&list, "EnableStruct: MV_ListGetFirst", "EnableStruct: MV_ListGetNext",
                       "EnableStruct: MV_ListDestroy");
    return st;
  }
  *registry = list;
  if (largest != nullptr) *largest = size;
  return 0;
}

// The handle is null afterwards even if a step failed, so a second call reports a null list and
// EnableStruct accepts the handle again.
[[nodiscard]] MV_Status DisableStruct(MV_ListHandle* registry) {
  if (registry == nullptr || *registry == nullptr) {
    return Fail(TR_STRUCT_LIST_NULL, "DisableStruct: list is NULL");
  }
  return FreeRegistry(registry, "DisableStruct: MV_ListGetFirst", "DisableStruct: MV_ListGetNext",
                      "DisableStruct: MV_ListDestroy");
}

// The format in the descriptor still belongs to the registry: the caller must not free it, nor use
// it after DisableStruct.
[[nodiscard]] MV_Status GetStruct(MV_ListHandle registry, std::uint32_t structid, TrStructDesc* desc) {
  if (registry == nullptr) return Fail(TR_STRUCT_LIST_NULL, "GetStruct: list is NULL");
  if (desc == nullptr) return Fail(TR_STRUCT_DESC_NULL, "GetStruct: sdp is NULL");
  MV_Status st = MV_ListGet(registry, &structid, desc);
  // An unknown id gets its own log line showing the id and becomes TR_STRUCT_BAD_ID; other list
  // failures keep their status.
  if (st == MV_LIST_NOT_FOUND) {
    WriteErrLogFormat(TR_STRUCT_LOGID, "GetStruct: unknown structid 0x%lx", structid);
    return TR_STRUCT_BAD_ID;
  }
  if (st != 0) return Fail(st, "GetStruct: MV_ListGet");
  return 0;
}

// Unlike with GetStruct, the format is allocated anew on each call, so after success the caller
// must free it. A bad id clears the descriptor, leaving no old pointer in it.
[[nodiscard]] MV_Status ProbeStruct(std::uint32_t structid, TrStructDesc* desc) {
  if (desc == nullptr) return Fail(TR_STRUCT_DESC_NULL, "ProbeStruct: sdp is NULL");
  if (structid < TR_SYSTEM_ID_FIRST || structid > TR_SYSTEM_ID_LAST) {
    *desc = TrStructDesc{};
    return Fail(TR_STRUCT_BAD_ID, "ProbeStruct: bad structid");
  }
  // The range test above keeps this index between 0 and kSystemCount - 1.
  return Describe(structid, tSystemFormats[structid - TR_SYSTEM_ID_FIRST], desc, "ProbeStruct: Checker",
                  "ProbeStruct: Aligner", "ProbeStruct: Spaceof");
}
