// The agenda export file's readers: the header block into an item record,
// and the body of a user's or a resource's file into new events (and, for a
// user, tasks) in the agenda of the item the session is signed on as. Nothing is matched against what the agenda
// holds: reading a file twice creates everything twice.
//
// The stream stays the caller's; the readers own every list, buffer and
// time-zone table they make and release them on every path. A format error
// ends the reading at once with the stream's line count naming the failing
// line; what was created before stays. The body readers block on the
// engine for every record, and all readers on the stream.
#pragma once

#include <cstdint>
#include <cstdio>

#include "base/mv_tz.h"
#include "base/status.h"
#include "client/baseaccess.h"
#include "client/ids.h"
#include "nodeadm/settings.h"
#include "protocol/kal_structs.h"

// An export file being read: line is the number of the last line read (a
// line longer than the buffer counts once per piece).
struct ImportStream {
  FILE* fp;
  std::uint64_t line;
};

// The longest line read at once; a longer one comes in pieces, each taken
// as a line of its own. The buffer also holds the CR LF appended to comment
// and address lines, and the terminator.
inline constexpr std::uint32_t KAL_IMPORT_LINE_MAX = 16385;
inline constexpr std::uint32_t KAL_IMPORT_LINE_SIZE = KAL_IMPORT_LINE_MAX + 3;
// A record's comment: the buffer and the most characters it takes.
inline constexpr std::uint32_t KAL_IMPORT_COMMENT_SIZE = 16384;
inline constexpr std::uint32_t KAL_IMPORT_COMMENT_MAX = 16382;

// What the body's record lines describe (K lines switch it).
enum : std::uint32_t { KAL_IMPORT_EVENTS = 0, KAL_IMPORT_TASKS = 1 };

// The default settings of a user in an item record read from a file that
// has no P line.
inline constexpr const char* KAL_IMPORT_USER_INI = "/users/kalvor/misc/user.ini";

// One line into buffer (size at least 2), its line feed removed; a line
// beginning with "C", or with "U" and "a" as third character, gets "\r\n"
// appended when there is room. True at the end of the stream (nothing read).
bool ImportLineRead(ImportStream* in, char* buffer, std::uint32_t size);

// Reads the header, from "{" up to and including "}", into whichever parts
// are given: the item record (defaults first, then I, P, R, U and X), the
// version text (cut to versionSize - 1), the counts and the encryption state.
[[nodiscard]] MV_Status KalUserImportGetInfo(ImportStream* in, KalItem* item, char* version,
                                             std::uint32_t versionSize, std::uint32_t* instances,
                                             std::uint32_t* tasks, bool* encrypted);
// Reads the body of a user file (the stream just after the header) into new
// events of the user, for the instances that overlap [start, end], and new
// tasks, but for those finished whose start and due time both lie outside.
// Each task is a task of its own: the file does not say which were sub-tasks,
// delegated or in a project. A
// record's comment (and the header's address) is its lines joined by line
// breaks, without one after the last: the text the writer split. A record
// that cannot be created is reported on standard output and skipped;
// *failedRecords, when given, receives how many were.
[[nodiscard]] MV_Status KalUserImport(ImportStream* in, BaseAccess* ba, const XItemId* user, std::uint32_t start,
                                      std::uint32_t end, std::uint32_t* failedRecords = nullptr);
// The same for a resource file; a record that cannot be created ends it.
[[nodiscard]] MV_Status KalResImport(ImportStream* in, BaseAccess* ba, const XItemId* resource,
                                     std::uint32_t start, std::uint32_t end);

// The value readers: each takes the text after the tag and its blank.
// Numbers are decimal, read after blanks up to the first other character
// (no digit at all reads as 0); one that does not fit its field gives
// XF_BAD_NUMBER.
[[nodiscard]] MV_Status VerifyFileType(const char* text);
[[nodiscard]] MV_Status VerifyVersion(const char* text, const char* expected);
// "T"/"t" true, "F"/"f" false, anything else leaves *encrypted.
void GetEncryptionState(const char* text, bool* encrypted);
// A missing second number counts as 0.
[[nodiscard]] MV_Status GetInstanceAndTaskCount(const char* text, std::uint32_t* instances, std::uint32_t* tasks);
[[nodiscard]] MV_Status GetInstanceCount(const char* text, std::uint32_t* instances);
// "S=.../G=.../OU1=..."; each value cut to its field.
[[nodiscard]] MV_Status SetItemX400(const char* text, KalItem* item);
void SetPassword(const char* text, KalItem* item);
// With a text: the twelve numbers of a P line (a text not beginning with a
// digit changes nothing). Without: the defaults of KAL_IMPORT_USER_INI.
[[nodiscard]] MV_Status SetPreferences(const char* text, KalItem* item);
void GetItemData(const char* text, KalItem* item);
void GetResourceData(const char* text, KalItem* item);
// "T"/"t" tasks, "E"/"e" events, anything else leaves *mode.
void SetImportMode(const char* text, std::uint32_t* mode);
// A date text (beginning with D, M, T, Y or Z) read with rules, else a number.
[[nodiscard]] MV_Status SetApiTime(const char* text, MV_TZRulesHandle rules, std::uint32_t* time);
[[nodiscard]] MV_Status SetApiDuration(const char* text, std::uint32_t* duration);
// Copies text into field (size bytes with the terminator), cut to fit.
void SetApiTitle(const char* text, char* field, std::uint32_t size);
void SetLocation(const char* text, char* field, std::uint32_t size);
// Asks the engine's version; the class is 0 from an engine older than A.02.53.
[[nodiscard]] MV_Status SetEventClassId(BaseAccess* ba, const char* text, KalEvent* event);
// The class from a text, given whether the engine is A.02.53 or later.
[[nodiscard]] MV_Status SetEventClassIdFor(bool newerEngine, const char* text, KalEvent* event);
void SetEventPriorityAndSecurity(const char* text, KalEvent* event);
// Into the task's weight byte, which holds its priority.
[[nodiscard]] MV_Status SetTaskPriority(const char* text, KalTsk* task);
[[nodiscard]] MV_Status GetTaskCompletionLevel(const char* text, std::uint8_t* level);
// "TRUE s d" / "FALSE s d": *attends is set true first, then by the letter.
[[nodiscard]] MV_Status GetAttendanceState(const char* text, bool* attends, std::uint32_t* start,
                                           std::uint32_t* duration);

// Each display and reminder field of the item from the settings where the
// file gave the key, else from the built-in default.
void UpdateItemSettings(KalItem* item, const ItemSettings* settings);

// One new event with one instance [start, start + duration) attended by the
// item; location may be empty, comment null. Attendance times of 0 keep the
// instance's. When a step after the creation fails, the new event is
// deleted again, so that a failed record leaves nothing behind.
[[nodiscard]] MV_Status AddImportedEventInstance(BaseAccess* ba, const XItemId* item, std::uint32_t start,
                                                 std::uint32_t duration, const char* location,
                                                 const KalEvent* event, bool attends, std::uint32_t attendStart,
                                                 std::uint32_t attendDuration, const char* comment);
// One new task of the signed-on item from the record, with the comment when
// one is given. When the comment cannot be given, the new task is deleted
// again, so that a failed record leaves nothing behind.
[[nodiscard]] MV_Status AddImportTask(BaseAccess* ba, std::uint32_t unused, const KalTsk* task,
                                      const char* comment);
