// Keyed lists: the suite's one general container.
//
// A list is a singly linked list of elements, each holding a copy of a
// fixed-size id and of fixed-size data; values are copied in and out, never
// handed out. A list has flags, two comparators and one cursor. The creator
// (or the caller that receives a list) destroys it with MV_ListDestroy. Lists
// take no locks: one thread at a time per list.
#pragma once

#include <cstdint>

#include "base/status.h"

struct MV_List;
using MV_ListHandle = MV_List*;

// Comparator of two values of n bytes: negative, 0 or positive. Comparators of
// string ids or data must stop at the terminator: stored strings are only as
// long as they need to be, not n bytes.
using MV_ListCompareFn = int (*)(const void* a, const void* b, std::uint32_t n);

// Flags.
enum : std::uint32_t {
  MV_LIST_SORTED = 1,
  MV_LIST_NODATA = 2,
  MV_LIST_UNIQUE = 4,
  MV_LIST_MOVE_TO_FRONT = 16,
  MV_LIST_STRING_ID = 32,
  MV_LIST_STRING_DATA = 64,
  MV_LIST_IGNORE_DUPLICATES = 128,
};

// Status codes (module 0x150).
enum : MV_Status {
  MV_LIST_DUPLICATE = 86017,
  MV_LIST_ADDHEAD_NOMEM = 86018,
  MV_LIST_ADDHEAD_NULL = 86019,
  MV_LIST_INSBEFORE_NULL = 86022,
  MV_LIST_INSAFTER_NULL = 86025,
  MV_LIST_APPEND_NULL = 86027,
  MV_LIST_PRESENT = 86028,
  MV_LIST_INSAFTER_SORTED = 86029,
  MV_LIST_INSBEFORE_SORTED = 86032,
  MV_LIST_ADDLAST_SORTED = 86035,
  MV_LIST_SORTINS_FAILED = 86036,
  MV_LIST_CHANGEDATA_SORTED = 86039,
  MV_LIST_NOMEM = 86041,
  MV_LIST_UPDATECUR_NULL = 86043,
  MV_LIST_UPDATECUR_BAD = 86044,
  MV_LIST_END = 86048,
  MV_LIST_GET_NULL = 86049,
  MV_LIST_SIZE_NULL = 86050,
  MV_LIST_GETNEXT_NULL = 86051,
  MV_LIST_GETFIRST_NULL = 86053,
  MV_LIST_GETPREV_NULL = 86060,
  MV_LIST_GETLAST_NULL = 86061,
  MV_LIST_DESTROY_NULL = 86080,
  MV_LIST_CREATE_NOMEM = 86081,
  MV_LIST_CREATE_IDSIZE = 86082,
  MV_LIST_BAD_TEXT = 86083,
  MV_LIST_BAD_FLAG = 86084,
  MV_LIST_SETFLAG_NULL = 86085,
  MV_LIST_SETCOMPARE_NULL = 86086,
  MV_LIST_WORK_NOMEM = 86107,
  MV_LIST_MERGE_NULL = 86112,
  MV_LIST_MERGE_MISMATCH = 86113,
  MV_LIST_COPY_NULL = 86122,
  MV_LIST_MERGE_SRC_NULL = 86123,
  MV_LIST_DELETEALL_NULL = 86138,
  MV_LIST_DELETEFROM_NULL = 86139,
  MV_LIST_DELETECUR_NULL = 86140,
  MV_LIST_DELETECUR_TWICE = 86141,
  MV_LIST_NOT_FOUND = 86160,
  MV_LIST_QUICKSORT_NULL = 86176,
  MV_LIST_QUICKSORT_REFUSED = 86189,
};

// Value types of MV_ListCreateFromString.
enum : std::uint32_t { MV_LIST_TYPE_TEXT = 1, MV_LIST_TYPE_NUMBER = 2 };

[[nodiscard]] MV_Status MV_ListCreate(MV_ListHandle* handle, std::uint32_t idSize, std::uint32_t dataSize,
                                      std::uint32_t flags, MV_ListCompareFn idCompare,
                                      MV_ListCompareFn dataCompare);
// `text` is cut in place (separators become terminators).
[[nodiscard]] MV_Status MV_ListCreateFromString(MV_ListHandle* handle, std::uint32_t idType, std::uint32_t idSize,
                                                std::uint32_t dataType, std::uint32_t dataSize,
                                                std::uint32_t flags, char* text, char separator1, char separator2);
[[nodiscard]] MV_Status MV_ListDestroy(MV_ListHandle* handle);
[[nodiscard]] MV_Status MV_ListDeleteAll(MV_ListHandle list);
[[nodiscard]] MV_Status MV_ListCopy(MV_ListHandle* newHandle, MV_ListHandle list);
[[nodiscard]] MV_Status MV_ListCopyById(MV_ListHandle* newHandle, MV_ListHandle list, const void* id);
[[nodiscard]] MV_Status MV_ListMerge(MV_ListHandle list, MV_ListHandle other);

[[nodiscard]] MV_Status MV_ListAddTo(MV_ListHandle list, const void* id, const void* data);
[[nodiscard]] MV_Status MV_ListAddLast(MV_ListHandle list, const void* id, const void* data);
[[nodiscard]] MV_Status MV_ListInsertBefore(MV_ListHandle list, const void* id, const void* data,
                                            const void* newId, const void* newData);
[[nodiscard]] MV_Status MV_ListInsertAfter(MV_ListHandle list, const void* id, const void* data, const void* newId,
                                           const void* newData);

[[nodiscard]] MV_Status MV_ListGetFirst(MV_ListHandle list, void* idOut, void* dataOut);
[[nodiscard]] MV_Status MV_ListGetNext(MV_ListHandle list, void* idOut, void* dataOut);
[[nodiscard]] MV_Status MV_ListGetPrev(MV_ListHandle list, void* idOut, void* dataOut);
[[nodiscard]] MV_Status MV_ListGetLast(MV_ListHandle list, void* idOut, void* dataOut);
[[nodiscard]] MV_Status MV_ListGet(MV_ListHandle list, const void* id, void* dataOut);
[[nodiscard]] MV_Status MV_ListGetElemNum(MV_ListHandle list, std::uint32_t* count);
[[nodiscard]] MV_Status MV_ListGetDataSize(MV_ListHandle list, std::uint32_t* size);
[[nodiscard]] MV_Status MV_ListGetIdSize(MV_ListHandle list, std::uint32_t* size);
[[nodiscard]] MV_Status MV_ListGetVersion(char* letter, std::uint32_t* major, std::uint32_t* minor, char* comment,
                                          char* text);

[[nodiscard]] MV_Status MV_ListChangeData(MV_ListHandle list, const void* id, const void* data,
                                          const void* newData);
[[nodiscard]] MV_Status MV_ListUpdateCurrent(MV_ListHandle list, const void* id, const void* data);
[[nodiscard]] MV_Status MV_ListSetFlag(MV_ListHandle list, std::uint32_t flag, std::uint32_t value);
[[nodiscard]] MV_Status MV_ListSetCompare(MV_ListHandle list, MV_ListCompareFn idCompare,
                                          MV_ListCompareFn dataCompare);

[[nodiscard]] MV_Status MV_ListDeleteFrom(MV_ListHandle list, const void* id, const void* data);
[[nodiscard]] MV_Status MV_ListDeleteCurrent(MV_ListHandle list);

[[nodiscard]] MV_Status MV_ListQuickSort(MV_ListHandle list, MV_ListCompareFn idCompare,
                                         MV_ListCompareFn dataCompare);

// Comparators.
int MV_ListCompareBytes(const void* a, const void* b, std::uint32_t n);
int MV_ListCompareStr(const void* a, const void* b, std::uint32_t n);
int MV_ListCompareS16(const void* a, const void* b, std::uint32_t n);
int MV_ListCompareS32(const void* a, const void* b, std::uint32_t n);

// Memory and string helpers used throughout the suite.
void MV_MemCopy(void* dst, const void* src, std::uint32_t n);
void MV_MemFill(void* dst, int value, std::uint32_t n);
// Copies into a buffer of n bytes (n >= 1), zero-fills the rest, always terminates.
char* MV_StrCopy(char* dst, const char* src, std::uint32_t n);
// Appends within a buffer of n bytes, always terminates.
char* MV_StrAppend(char* dst, const char* src, std::uint32_t n);
