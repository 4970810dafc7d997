// Item format expansion: small format strings turn an item, an event, an
// instance or an attendance into text ("S=%sn" gives "S=" and the surname,
// "[%*rc] %AT" an attendee's reply state and name). A format holds plain
// characters, backslash escapes and "%" codes with an optional width; some
// codes fetch more from the engine and expand a nested format of their
// own, given in braces.
//
// The expansion never writes past the caller's buffer: what does not fit
// gives KAL_FORMAT_NO_ROOM, and after every call the buffer holds a
// terminated text (the empty text, or for the appending forms the text that
// was there, after a failure). Texts from the engine are written with
// their line breaks turned into blanks, so that an expansion cannot start
// a new line inside a mail header or a command line; only the format's own
// "\n" escape makes one.
//
// Blocking: codes that fetch data make request calls one after another on
// the caller's base access; the others work on the record alone.
#pragma once

#include <cstdint>

#include "base/status.h"
#include "client/baseaccess.h"
#include "protocol/kal_structs.h"

[[nodiscard]] MV_Status ItemFormat(BaseAccess* ba, char* buffer, std::uint32_t size, const char* format,
                                   const KalItem* item);
[[nodiscard]] MV_Status ItemFormatCat(BaseAccess* ba, char* buffer, std::uint32_t size, const char* format,
                                      const KalItem* item);
[[nodiscard]] MV_Status EventFormat(BaseAccess* ba, char* buffer, std::uint32_t size, const char* format,
                                    const KalEvent* event);
[[nodiscard]] MV_Status EventFormatCat(BaseAccess* ba, char* buffer, std::uint32_t size, const char* format,
                                       const KalEvent* event);
[[nodiscard]] MV_Status EvInstFormat(BaseAccess* ba, char* buffer, std::uint32_t size, const char* format,
                                     const KalInstance* instance);
[[nodiscard]] MV_Status EvInstFormatCat(BaseAccess* ba, char* buffer, std::uint32_t size, const char* format,
                                        const KalInstance* instance);
[[nodiscard]] MV_Status AttendFormat(BaseAccess* ba, char* buffer, std::uint32_t size, const char* format,
                                     const KalEventAttend* attendance);
[[nodiscard]] MV_Status AttendFormatCat(BaseAccess* ba, char* buffer, std::uint32_t size, const char* format,
                                        const KalEventAttend* attendance);

// Rewrites a format written with long field keys ("%PHONE", "%OU1", "%S")
// into the two-letter codes. The handle is not used.
[[nodiscard]] MV_Status ItemFormatKeysSize(void* handle, const char* format, std::uint32_t* size);
[[nodiscard]] MV_Status ItemFormatKeysConvert(void* handle, const char* format, char* buffer, std::uint32_t size);
