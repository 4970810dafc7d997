// Placeholder bodies until the task operations land.
#include "caldb/tasks.h"

using namespace kalvor;

// Answers the task operations with CAL_FAILED and does nothing else. The parameters have no names,
// so no body reads an input or writes an output: ids, counts, flags and records keep whatever the
// caller put in them, and only the status may be relied on. No session state is touched and the
// calls need no order. A function here that gets a real body elsewhere has to leave, because a
// program may hold only one definition of it.
MV_Status db_TskCreate(SessionContext&, std::uint32_t, const TskRec&, XTskId*) { return CAL_FAILED; }
MV_Status db_TskUpdate(SessionContext&, std::uint32_t, const TskRec&) { return CAL_FAILED; }
MV_Status db_TskDeleteById(SessionContext&, std::uint32_t, XTskId) { return CAL_FAILED; }
MV_Status db_TskGetById(SessionContext&, std::uint32_t, XTskId, TskRec*) { return CAL_FAILED; }
MV_Status db_TskTypeGet(SessionContext&, std::uint32_t, XTskId, std::uint32_t*) { return CAL_FAILED; }
MV_Status db_TskCommentGet(SessionContext&, std::uint32_t, XTskId, std::uint32_t*, XItemId*) { return CAL_FAILED; }
MV_Status db_TskAttachGet(SessionContext&, std::uint32_t, XTskId, std::uint32_t*, XItemId*, Attachment*) { return CAL_FAILED; }
MV_Status db_TskCommentReplace(SessionContext&, std::uint32_t, XTskId, std::uint32_t) { return CAL_FAILED; }
MV_Status db_TskAttachReplace(SessionContext&, std::uint32_t, XTskId, std::uint32_t, const Attachment&) { return CAL_FAILED; }
MV_Status db_TskLinkToEvent(SessionContext&, std::uint32_t, XTskId, const XAttendeeId&) { return CAL_FAILED; }
MV_Status db_TskLinkToProject(SessionContext&, std::uint32_t, XTskId, XProjectId) { return CAL_FAILED; }
MV_Status db_TskAttach(SessionContext&, std::uint32_t, XTskId, XTskId) { return CAL_FAILED; }
MV_Status db_TskDetach(SessionContext&, std::uint32_t, XTskId) { return CAL_FAILED; }
// Unlike the body in tasks_select.cpp, this one does not set the set id, count and flag to 0
// first, so a caller that looks at them after a failure sees its own earlier values.
MV_Status db_TskSelect(SessionContext&, std::uint32_t, const TskSelection&, std::uint32_t*, std::uint32_t*, bool*) { return CAL_FAILED; }
MV_Status db_TskSelectActive(SessionContext&, std::uint32_t, std::uint32_t, std::uint32_t, XItemId, std::uint32_t, std::uint32_t, XTskId, std::uint32_t, std::uint32_t*, std::uint32_t*, bool*, XTskId*) { return CAL_FAILED; }
MV_Status db_TskEnum(SessionContext&, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, MV_ListHandle, std::uint32_t*, bool*) { return CAL_FAILED; }
MV_Status db_TskDelegate(SessionContext&, std::uint32_t, XTskId, XItemId) { return CAL_FAILED; }
MV_Status db_TskOwnerStatusChange(SessionContext&, std::uint32_t, XTskId, std::uint32_t) { return CAL_FAILED; }
MV_Status db_TskAssign(SessionContext&, std::uint32_t, XTskId, XItemId) { return CAL_FAILED; }
MV_Status db_TskStreamsCopy(SessionContext&, std::uint32_t, XTskId, TskStreamList*) { return CAL_FAILED; }
MV_Status db_TskCopy(SessionContext&, std::uint32_t, XTskId, const TskStreamList&, XTskId*) { return CAL_FAILED; }
MV_Status TskRightsGet(SessionContext&, XItemId, XItemId, SecurityRec*) { return CAL_FAILED; }
MV_Status TskRightsForTskGet(SessionContext&, const TskRec&, XItemId, XItemId, SecurityRec*) { return CAL_FAILED; }
// Modes other than 0 and 1 fail here too, while the body in tasks_tree.cpp answers them with 0.
MV_Status TskCanView(SessionContext&, std::uint32_t, XTskId, XItemId, TskRec*) { return CAL_FAILED; }
MV_Status TskCanAssign(SessionContext&, XItemId, XItemId) { return CAL_FAILED; }
MV_Status RecursivelyDeleteTskById(SessionContext&, XTskId, std::vector<std::uint32_t>*) { return CAL_FAILED; }
MV_Status TskRefsDeleteForXProjectId(SessionContext&, XProjectId, XItemId) { return CAL_FAILED; }
MV_Status TskOwnerVisitAll(SessionContext&, XItemId, XItemId) { return CAL_FAILED; }
