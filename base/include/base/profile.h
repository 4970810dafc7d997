// Initialisation-file profiles: typed reads with a default on any failure,
// section reads, list-valued reads and in-place updates.
//
// Every call opens the file by its suite path, does its work and closes it;
// nothing is cached and no lock is taken. Reads store the caller's default on
// every failure and return the status; callers treat 86530 and 86531 as "use
// the default" (IsProfileError) and log anything else. Returned lists belong
// to the caller. Nothing here logs.
#pragma once

#include <cstdint>

#include "base/mv_list.h"
#include "base/status.h"

// Status codes (module 0x152).
enum : MV_Status {
  PROFILE_OPEN_FAILED = 86529,
  PROFILE_NO_SECTION = 86530,
  PROFILE_NO_KEY = 86531,
  PROFILE_NEGATIVE = 86532,
  PROFILE_NOT_NUMBER = 86533,
  PROFILE_RANGE = 86534,
  PROFILE_NOT_BOOLEAN = 86535,
  PROFILE_END_OF_SECTION = 86536,
  PROFILE_QUOTE = 86537,
  PROFILE_WRITE_FAILED = 86538,
  PROFILE_SYNTAX = 86539,
  PROFILE_BAD_ELEMENT = 86540,
  PROFILE_NO_FILENAME = 86541,
  PROFILE_NO_SECTIONNAME = 86542,
  PROFILE_SECTION_EXISTS = 86543,
  PROFILE_DUPLICATE_KEY = 86544,
  PROFILE_SEEK_FAILED = 86545,
};

[[nodiscard]] MV_Status MV_GetProfileStr(const char* file, const char* section, const char* key, char* buffer,
                                         std::uint32_t size, const char* defaultValue);
[[nodiscard]] MV_Status MV_GetProfileU16(const char* file, const char* section, const char* key,
                                         std::uint16_t* value, std::uint16_t defaultValue);
[[nodiscard]] MV_Status MV_GetProfileU32(const char* file, const char* section, const char* key,
                                         std::uint32_t* value, std::uint32_t defaultValue);
[[nodiscard]] MV_Status MV_GetProfileUInt(const char* file, const char* section, const char* key,
                                          unsigned int* value, unsigned int defaultValue);
[[nodiscard]] MV_Status MV_GetProfileS16(const char* file, const char* section, const char* key,
                                         std::int16_t* value, std::int16_t defaultValue);
[[nodiscard]] MV_Status MV_GetProfileS32(const char* file, const char* section, const char* key,
                                         std::int32_t* value, std::int32_t defaultValue);
[[nodiscard]] MV_Status MV_GetProfileInt(const char* file, const char* section, const char* key, int* value,
                                         int defaultValue);
[[nodiscard]] MV_Status MV_GetProfileBool(const char* file, const char* section, const char* key, int* value,
                                          int defaultValue);

[[nodiscard]] MV_Status MV_GetProfileStrList(const char* file, const char* section, const char* key,
                                             MV_ListHandle* list, std::uint32_t flags);
[[nodiscard]] MV_Status MV_GetProfileU32List(const char* file, const char* section, const char* key,
                                             MV_ListHandle* list, std::uint32_t flags);
[[nodiscard]] MV_Status MV_GetProfileU16List(const char* file, const char* section, const char* key,
                                             MV_ListHandle* list, std::uint32_t flags);
[[nodiscard]] MV_Status MV_GetProfileS16List(const char* file, const char* section, const char* key,
                                             MV_ListHandle* list, std::uint32_t flags);
[[nodiscard]] MV_Status MV_GetProfileS32List(const char* file, const char* section, const char* key,
                                             MV_ListHandle* list, std::uint32_t flags);
[[nodiscard]] MV_Status MV_GetProfileBoolList(const char* file, const char* section, const char* key,
                                              MV_ListHandle* list, std::uint32_t flags);

[[nodiscard]] MV_Status MV_GetProfileSections(const char* file, MV_ListHandle* list);
[[nodiscard]] MV_Status MV_GetProfileNumericSections(const char* file, MV_ListHandle* list);
[[nodiscard]] MV_Status MV_GetProfileSection(const char* file, const char* section, MV_ListHandle* list);
[[nodiscard]] MV_Status MV_ProfileSectionExists(const char* file, const char* section, int* exists);

[[nodiscard]] MV_Status MV_UpdateProfileStr(const char* file, const char* section, const char* key,
                                            const char* value);
[[nodiscard]] MV_Status MV_WriteProfileStr(const char* file, const char* section, const char* key,
                                           const char* value);
[[nodiscard]] MV_Status MV_AddProfileSection(const char* file, const char* section);
void ProfileVersionGet(char* text);

// False for section not found and key not found (the default applies), true
// for every other value, 0 included: callers test a non-zero status first.
bool IsProfileError(MV_Status status);
