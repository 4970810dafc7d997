#include "caldb/groups.h"

#include "caldb/status.h"

using namespace kalvor;

void GroupXItemIdsSwap(GroupRec* group) {
  const XItemId owner = group->owner;
  group->owner = group->g_20;
  group->g_20 = owner;
}

MV_Status db_GroupCreate(SessionContext&, std::uint32_t, const GroupRec&, XGroupId* newId) {
  *newId = XGroupId{};
  return CAL_DB_FAILED;
}
MV_Status db_GroupWrite(SessionContext&, std::uint32_t, const GroupRec&) { return CAL_DB_FAILED; }
MV_Status db_GroupAddTo(SessionContext&, std::uint32_t, XGroupId, std::span<const MemberRec>) {
  return CAL_DB_FAILED;
}
MV_Status db_GroupDeleteById(SessionContext&, std::uint32_t, XGroupId) { return CAL_DB_FAILED; }
MV_Status db_GroupGetById(SessionContext&, std::uint32_t, XGroupId, GroupRec* rec) {
  *rec = GroupRec{};
  return CAL_DB_FAILED;
}
MV_Status db_GroupEnum(SessionContext&, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
                       std::vector<GroupRec>&, std::uint32_t* count, bool* ended) {
  *count = 0;
  *ended = false;
  return CAL_DB_FAILED;
}
MV_Status db_GroupSelect(SessionContext&, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
                         std::uint32_t* setId, std::uint32_t* count, bool* more) {
  *setId = 0;
  *count = 0;
  *more = false;
  return CAL_DB_FAILED;
}
MV_Status db_GroupSelectByName(SessionContext&, std::uint32_t, const GroupSearch&, std::uint32_t, std::uint32_t,
                               std::uint32_t, std::uint32_t* setId, std::uint32_t* count, bool* more) {
  *setId = 0;
  *count = 0;
  *more = false;
  return CAL_DB_FAILED;
}
MV_Status CanAccessGroup(SessionContext&, XItemId, XGroupId, GroupRec* rec) {
  *rec = GroupRec{};
  return CAL_DB_FAILED;
}
MV_Status XItemIdGroupMember(SessionContext&, XItemId, XGroupId) { return CAL_DB_FAILED; }
MV_Status XItemIdGroupMemberIs(SessionContext&, XItemId, XGroupId, bool* member) {
  *member = false;
  return CAL_DB_FAILED;
}
MV_Status MembersRemove(SessionContext&) { return CAL_DB_FAILED; }
MV_Status MemberListCheckAdd(SessionContext&, std::span<const MemberRec>, XGroupId) { return CAL_DB_FAILED; }
GroupNameWalk GroupSearchKeyCheck(const GroupSearch&) { return {}; }
GroupWalks GroupSelectWalksChoose(bool, std::uint32_t, std::uint32_t, bool) { return {}; }
MV_Status PostSelectGroup(SessionContext&, XGroupId, std::uint32_t, std::uint32_t*, bool*) { return CAL_DB_FAILED; }
MV_Status PersonalDirRefsDel(SessionContext&, std::uint32_t, const GroupRec&, const GroupRec*) {
  return CAL_DB_FAILED;
}
MV_Status GroupOwnerDeleteAll(SessionContext&, XItemId) { return CAL_DB_FAILED; }
MV_Status GroupOwnerChangeAll(SessionContext&, XItemId, XItemId, std::uint32_t* changed) {
  *changed = 0;
  return CAL_DB_FAILED;
}
MV_Status GroupMemberDeleteAll(SessionContext&, XItemId) { return CAL_DB_FAILED; }
MV_Status GroupMemberChangeAll(SessionContext&, XItemId, XItemId) { return CAL_DB_FAILED; }
