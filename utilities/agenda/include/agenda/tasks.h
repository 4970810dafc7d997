// Tasks of an item: creating, reading, changing, deleting, selecting and
// paging through them; their comment and attached file; trees, delegation,
// assignment, links to events and projects, copies and reminders.
//
// Every call takes the base access and returns a status: a failure of its
// own steps (logged with log id 2 and the call's text) or else the
// engine's status (not logged). A place given as null is not written; a
// result is handed out only where the call says so. Ownership: a list a
// call creates (its place held null) belongs to the caller. Blocking: each
// call waits for the engine's whole answer; file transfers block on the
// file system as well.
#pragma once

#include <array>
#include <cstdint>

#include "base/mv_list.h"
#include "base/status.h"
#include "client/baseaccess.h"
#include "client/events.h"
#include "client/ids.h"
#include "client/requests.h"
#include "protocol/kal_structs.h"

using XTaskId = KalXId;
using XProjectId = KalXId;

// Mode bit of the comment and attachment requests: the size alone (reads),
// the stream removed (replacements).
inline constexpr std::uint32_t KAL_TASK_STREAM_ONLY_SIZE = 1;

// A new task record: zeros, rolled up, weight 1, due now (in minutes) with
// the signed-on item's second reminder preference. No id is set. ignored is
// not used. A failed step leaves a record that is not to be used.
[[nodiscard]] MV_Status TaskSetNull(BaseAccess* ba, std::uint32_t ignored, KalTsk* task);

// *newId (may be null) receives the new task's id.
[[nodiscard]] MV_Status TaskCreate(BaseAccess* ba, std::uint32_t mode, const KalTsk* task, XTaskId* newId);
[[nodiscard]] MV_Status TaskUpdate(BaseAccess* ba, std::uint32_t mode, const KalTsk* task);
[[nodiscard]] MV_Status TaskDeleteById(BaseAccess* ba, std::uint32_t mode, const XTaskId* id);
[[nodiscard]] MV_Status TaskGetById(BaseAccess* ba, std::uint32_t mode, const XTaskId* id, KalTsk* task);

// The selections. An id left null is sent as a null id: no condition. The
// task id of TaskSelect (task id B of TaskSelectExt) selects the sub-tasks of
// that parent; task id A of TaskSelectExt the tree under that root.
[[nodiscard]] MV_Status TaskSelect(BaseAccess* ba, std::uint32_t mode, std::uint32_t value1, std::uint32_t value2,
                                   const XItemId* owner, const XTaskId* task, const XAttendeeId* attendee,
                                   const XProjectId* project, const KalXId* further, std::uint32_t* setId,
                                   std::uint32_t* count);
[[nodiscard]] MV_Status TaskSelectForOwner(BaseAccess* ba, std::uint32_t mode, std::uint32_t value1,
                                           std::uint32_t value2, const XItemId* owner, std::uint32_t* setId,
                                           std::uint32_t* count);
// times: five ranges (low, high) over, in turn, the 32-bit value before the
// start, the start, the due time, the due reminder's time and the start
// reminder's time; bytes: two ranges over the byte before that value and the
// completion; value: the most tasks wanted (0: no limit). *flag is 1 when
// more tasks match than were selected.
[[nodiscard]] MV_Status TaskSelectExt(BaseAccess* ba, std::uint32_t mode, std::uint32_t value1,
                                      std::uint32_t value2, const XItemId* owner, const XTaskId* taskA,
                                      const XTaskId* taskB, const XAttendeeId* attendee, const XProjectId* project,
                                      const KalXId* further, const std::array<std::uint32_t, 10>& times,
                                      const std::array<std::uint8_t, 4>& bytes, std::uint32_t value,
                                      std::uint32_t* setId, std::uint32_t* count, std::uint8_t* flag);
// The tasks of owner active between time1 and time2, after task (a page's
// last, null: from the first); *last receives the last task selected.
[[nodiscard]] MV_Status TaskSelectActive(BaseAccess* ba, std::uint32_t mode, std::uint32_t value1,
                                         std::uint32_t value2, const XItemId* owner, std::uint32_t time1,
                                         std::uint32_t time2, const XTaskId* task, std::uint32_t value,
                                         std::uint32_t* setId, std::uint32_t* count, std::uint8_t* flag,
                                         XTaskId* last);
// One page of a set: *tasks (null: a new task list; else the caller's, added
// to) receives the records keyed by task id; *end (required) is 1 after the
// last page and after a failure.
[[nodiscard]] MV_Status TaskEnum(BaseAccess* ba, std::uint32_t step, std::uint32_t mode, std::uint32_t setId,
                                 std::uint32_t pageSize, MV_ListHandle* tasks, std::uint8_t* end);

// The comment: a buffer smaller than the comment gets nothing
// (KAL_BUFFER_TOO_SMALL) and the connection stays ready.
[[nodiscard]] MV_Status TaskCommentGet(BaseAccess* ba, std::uint32_t mode, const XTaskId* id, char* buffer,
                                       std::uint32_t bufferSize, std::uint32_t* length);
[[nodiscard]] MV_Status TaskCommentSizeGet(BaseAccess* ba, std::uint32_t mode, const XTaskId* id,
                                           std::uint32_t* size);
[[nodiscard]] MV_Status TaskCommentReplace(BaseAccess* ba, std::uint32_t mode, const XTaskId* id,
                                           const char* comment, std::uint32_t* streamId);
[[nodiscard]] MV_Status TaskCommentRemove(BaseAccess* ba, std::uint32_t mode, const XTaskId* id);

// The attached file. path: the file to write (TaskAttachGet; null: the call
// does nothing) or to send (TaskAttachReplace), a host path as a person
// gives it. TaskAttachGet creates it 0600, replacing a file of that name
// only when openFlags is KAL_ATTACH_REPLACE (client/events.h); *error
// receives the system's error number of a failed file step.
[[nodiscard]] MV_Status TaskAttachGet(BaseAccess* ba, std::uint32_t mode, const XTaskId* id, KalAttachment* desc,
                                      std::uint32_t* size, const char* path, std::uint32_t openFlags,
                                      std::uint32_t* error, KalProgressFn progress);
[[nodiscard]] MV_Status TaskAttachSizeGet(BaseAccess* ba, std::uint32_t mode, const XTaskId* id,
                                          std::uint32_t* size);
[[nodiscard]] MV_Status TaskAttachReplace(BaseAccess* ba, std::uint32_t mode, const XTaskId* id,
                                          const KalAttachment* desc, const char* path, std::uint32_t* streamId,
                                          KalProgressFn progress);
[[nodiscard]] MV_Status TaskAttachRemove(BaseAccess* ba, std::uint32_t mode, const XTaskId* id);

// Trees and hands: TaskAttach makes second a sub-task of task.
[[nodiscard]] MV_Status TaskDelegate(BaseAccess* ba, std::uint32_t mode, const XTaskId* id, const XItemId* item);
[[nodiscard]] MV_Status TaskAttach(BaseAccess* ba, std::uint32_t mode, const XTaskId* id, const XTaskId* second);
[[nodiscard]] MV_Status TaskDetach(BaseAccess* ba, std::uint32_t mode, const XTaskId* id);
[[nodiscard]] MV_Status TaskAssign(BaseAccess* ba, std::uint32_t mode, const XTaskId* id, const XItemId* item);
[[nodiscard]] MV_Status TaskLinkToEvent(BaseAccess* ba, std::uint32_t mode, XTaskId id, XAttendeeId attendee);
[[nodiscard]] MV_Status TaskLinkToProject(BaseAccess* ba, std::uint32_t mode, XTaskId id, XProjectId project);
[[nodiscard]] MV_Status TaskOwnerStatusChange(BaseAccess* ba, std::uint32_t mode, const XTaskId* id,
                                              std::uint32_t status);
// *newId receives the copy's id only without failure.
[[nodiscard]] MV_Status TaskCopy(BaseAccess* ba, std::uint32_t mode, const XTaskId* id, XTaskId* newId);
[[nodiscard]] MV_Status TaskTypeGet(BaseAccess* ba, std::uint32_t mode, XTaskId id, std::uint16_t* type);

// The due reminder: TaskReminderSet replaces the parts given (null: kept).
[[nodiscard]] MV_Status TaskReminderSet(BaseAccess* ba, const XTaskId* id, const std::uint8_t* flag,
                                        const std::uint32_t* lead);
[[nodiscard]] MV_Status TaskReminderGet(BaseAccess* ba, const XTaskId* id, std::uint8_t* flag,
                                        std::uint32_t* lead);
