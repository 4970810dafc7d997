// The agenda export file's writers: one user's or one resource's item
// block, a count line and one record per event instance, in the plain-text
// form "%c %s\n" (a tag, a blank, the value) that the readers take back.
//
// A writer runs once per file on a session signed on as the exported item.
// It owns every list, result set and buffer it makes and releases them
// before it returns, also after a failure; the stream stays the caller's
// (what was written before a failure stays in it). Every call blocks on the
// engine, and the writers on the stream as well. A user's file holds its
// tasks after its events; a resource's file has no task section.
#pragma once

#include <cstdint>
#include <cstdio>

#include "agenda/tasks.h"
#include "base/mv_list.h"
#include "base/status.h"
#include "client/baseaccess.h"
#include "client/ids.h"
#include "protocol/kal_structs.h"

// The versions in the V line of each file kind.
inline constexpr const char* KAL_EXPORT_USER_VERSION = "A.02.51";
inline constexpr const char* KAL_EXPORT_RES_VERSION = "A.02.53";
inline constexpr const char* KAL_EXPORT_FILE_TYPE = "Kalvor Export File";

// The kinds of comment PrintComment and CommentTextGet read.
enum : std::uint32_t { KAL_COMMENT_INSTANCE = 0, KAL_COMMENT_TASK = 1 };

// holidays: non-zero takes holiday events in ("EH"), zero leaves them out.
[[nodiscard]] MV_Status KalUserExport(FILE* fp, std::uint32_t unused, BaseAccess* ba, const XItemId* user,
                                      std::uint32_t start, std::uint32_t end, int holidays);
// encrypt: its callers pass 0, which gives the E line "FALSE".
[[nodiscard]] MV_Status KalResExport(FILE* fp, int encrypt, BaseAccess* ba, const XItemId* resource,
                                     std::uint32_t start, std::uint32_t end, int holidays);

// One line "%c %s\n"; XF_WRITE_FAILED when the stream reports a failure.
// The size is not used.
[[nodiscard]] MV_Status PrintCmdLine(FILE* fp, char tag, const char* text, std::uint32_t size);

[[nodiscard]] MV_Status PrintItemData(BaseAccess* ba, FILE* fp, const XItemId* item);
[[nodiscard]] MV_Status PrintResourceData(BaseAccess* ba, FILE* fp, const XItemId* item);

// The X value of a user; full adds the address fields to the name fields.
[[nodiscard]] MV_Status FormatItem(BaseAccess* ba, char* buffer, std::uint32_t size, const KalItem* item,
                                   int full);
// Appends the expansion of format only when it still fits size as a whole.
[[nodiscard]] MV_Status xItemFormatCat(BaseAccess* ba, char* buffer, std::uint32_t size, const char* format,
                                       const KalItem* item);
// The X value of a resource: empty when it would be "S=" alone.
[[nodiscard]] MV_Status FormatResourceX400(BaseAccess* ba, char* buffer, std::uint32_t size, const KalItem* item);
// The P value: the item's twelve display and reminder settings.
void FormatPreferencesLine(char* buffer, std::uint32_t size, const KalItem* item);

// The U a lines of an address text (at least one).
void PrintItemMailAddress(BaseAccess* ba, FILE* fp, const char* text);

// The instances (an EventInstanceListCreate list) the item attends or owns
// in [start, end]; the caller destroys *instances.
[[nodiscard]] MV_Status GetxItemEvents(BaseAccess* ba, const XItemId* item, std::uint32_t start, std::uint32_t end,
                                       int holidays, MV_ListHandle* instances);
[[nodiscard]] MV_Status AddOwnedNonAttendEvents(BaseAccess* ba, const XItemId* item, std::uint32_t start,
                                                std::uint32_t end, MV_ListHandle instances);
// attendees: a list of KalEventAttend as EvInstGetById gives it.
[[nodiscard]] MV_Status ItemInAttendance(BaseAccess* ba, MV_ListHandle attendees, const XItemId* item,
                                         bool* attends, const char* title);
// The tasks the item owns (a TaskListCreate list) but those finished (100
// percent) whose start and due time both lie outside [start, end]; the
// caller destroys *tasks.
[[nodiscard]] MV_Status GetxItemTasks(BaseAccess* ba, const XItemId* item, std::uint32_t start, std::uint32_t end,
                                      MV_ListHandle* tasks);

// One event record, from S to O.
[[nodiscard]] MV_Status PrintInstanceData(BaseAccess* ba, FILE* fp, const XInstanceId* instance,
                                          const XItemId* item);
// One task record, from S to O.
[[nodiscard]] MV_Status PrintTaskData(BaseAccess* ba, FILE* fp, const XTaskId* task, const XItemId* item);
[[nodiscard]] MV_Status PrintItemAttendState(FILE* fp, bool attends, const KalEventAttend* attendance);
[[nodiscard]] MV_Status PrintAttendees(BaseAccess* ba, FILE* fp, MV_ListHandle attendees, const XItemId* item,
                                       const char* title);
// The five-character status box (box holds at least 6 bytes).
[[nodiscard]] MV_Status GetAttendeeStatus(BaseAccess* ba, const XItemId* attendee, std::uint8_t flag4,
                                          std::uint8_t flag6, std::uint8_t flag3, std::uint32_t state, char* box);

// The comment of an instance (kind KAL_COMMENT_INSTANCE) or of a task (kind
// KAL_COMMENT_TASK) as C lines; always 0. A kind that does not go with the
// id writes nothing.
MV_Status PrintComment(BaseAccess* ba, FILE* fp, std::uint32_t kind, const XInstanceId* id);
MV_Status PrintComment(BaseAccess* ba, FILE* fp, std::uint32_t kind, const XTaskId* id);
// The comment text in a new buffer the caller frees with delete[], or null
// (also for a kind that does not go with the id).
char* CommentTextGet(BaseAccess* ba, std::uint32_t kind, const XInstanceId* id);
char* CommentTextGet(BaseAccess* ba, std::uint32_t kind, const XTaskId* id);

// Writes text cut at each CR LF pair and wrapped below 255 characters, one
// line each, with tag and prefix; a run without blanks is cut at 254.
void PrintSplitLines(FILE* fp, char tag, const char* prefix, const char* text);
