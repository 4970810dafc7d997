/*
 * Decides whether records handed to the calendar layer are well formed enough to store. The work
 * falls into two families: the ValuesCheck functions look at one record alone, and the
 * RewriteCheck functions compare a new record with the stored one. Neither family calls the other,
 * so a rewrite is fully covered only when the caller runs both where both exist. Small helpers
 * carry the shared rules for text termination, time ranges and attachments. A mode outside a
 * function's own set yields false, and every result is a plain bool that does not say which rule
 * failed.
 */
#include "recvalid.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <utility>

#include "caldb/idtypes.h"
#include "protocol/trcodes.h"

using namespace kalvor;

namespace {

// N is deduced from the array type, so the limit follows the field's declared size. A plain
// pointer does not compile here; use BoundedStringCheck with an explicit size for that.
template <std::size_t N>
bool Bounded(const char (&field)[N]) {
  return BoundedStringCheck(field, N);
}

// Walks fields that lie back to back, moving on by each size in turn, so the sizes must repeat the
// record layout exactly. A null block fails at the first size, before the pointer is advanced.
bool AllBounded(const char* block, std::initializer_list<std::size_t> sizes) {
  for (const std::size_t n : sizes) {
    if (!BoundedStringCheck(block, n)) {
      return false;
    }
    block += n;
  }
  return true;
}

bool CreateOrRewrite(std::uint32_t mode) { return mode == kCheckCreate || mode == kCheckRewrite; }

// Allowed kind 2 attachment codes as closed ranges, in ascending order.
constexpr std::pair<std::int32_t, std::int32_t> kAttachmentCodes[] = {
    {-5020, -5020}, {-5010, -5010}, {-5005, -5005}, {-5000, -5000}, {0, 0},       {1100, 1100},
    {1145, 1146},   {1166, 1169},   {1226, 1227},   {1265, 1265},   {1269, 1271}, {1273, 1274},
    {1277, 1277},   {1422, 1422},   {1435, 1435},   {1446, 1447},   {1450, 1450}, {1455, 1455},
    {1476, 1478},   {1491, 1491},   {1500, 1502},   {1526, 1528},   {1551, 1576}, {1578, 1590},
    {1592, 1594},   {1596, 1613},   {1615, 1622},   {1625, 1626},   {1630, 1630},
};

// The sum is taken in 64 bits because a 32-bit sum would wrap and look small. Start 0xFFFFFFF0
// with duration 0x0F ends at 0xFFFFFFFF and passes; duration 0x10 is refused. A zero start or
// duration is refused too.
bool EndsInRange(std::uint32_t start, std::uint32_t duration) {
  return start != 0 && duration != 0 && std::uint64_t{start} + duration <= 0xFFFFFFFFu;
}

}  // namespace

// The search never goes past n bytes, so an unterminated field is safe to pass. The NUL needs a
// place of its own: a 17-byte field holds at most 16 characters.
bool BoundedStringCheck(const char* field, std::size_t n) {
  return field != nullptr && std::memchr(field, 0, n) != nullptr;
}

bool X400PersonalNameCheck(const char* block) { return AllBounded(block, {41, 17, 6, 4}); }

bool X400OrganizationCheck(const char* block) { return AllBounded(block, {33, 33, 33, 33, 65, 4, 17, 17}); }

// Both ends of a range count: 1145 and 1146 pass, while 1147 falls in the gap before 1166 and
// fails.
bool AttachmentCodeAllowed(std::int32_t code) {
  return std::any_of(std::begin(kAttachmentCodes), std::end(kAttachmentCodes),
                     [code](const auto& range) { return code >= range.first && code <= range.second; });
}

bool AttachmentCheck(const Attachment& a) {
  if (!Bounded(a.text_20) || !Bounded(a.text_149)) {
    return false;
  }
  // Must be settled before the header words are tested, since an empty attachment has first word 0
  // and would fail there. Only the first byte of each text is looked at, so bytes behind the NUL
  // do not matter.
  const bool empty = a.u32_0 == 0 && a.u32_4 == 0 && a.streamId == 0 && a.kind == 0 && a.code == 0 &&
                     a.text_20[0] == 0 && a.text_149[0] == 0;
  if (empty) {
    return true;
  }
  if (a.u32_0 != 1 || a.u32_4 != 0) {
    return false;
  }
  // The table holds negative codes, so the comparison has to be signed; read as unsigned, -5020
  // would be 4294962276 and match no range.
  const auto code = static_cast<std::int32_t>(a.code);
  return (a.kind == 1 && code == 1) || (a.kind == 2 && AttachmentCodeAllowed(code));
}

// Class 0 works the other way round from the rest: its bit hides it. With w1 = 0 classes 0 and 1
// are visible; with w1 = 5 class 0 is hidden and classes 1 and 3 are visible.
bool TskClassVisible(std::uint32_t taskClass, std::uint32_t w1) {
  switch (taskClass) {
    case 0: return (w1 & 1u) == 0;
    case 1: return true;
    case 2: return (w1 & 2u) != 0;
    case 3: return (w1 & 4u) != 0;
    case 4: return (w1 & 16u) != 0;
    default: return false;
  }
}

bool EventValuesCheck(const EventRec& rec, std::uint32_t mode) {
  if (!CreateOrRewrite(mode)) {
    return false;
  }
  if (rec.access > 4 || rec.eventClass > 4 || rec.u16_52 > 4 || !AttachmentCheck(rec.attachment) ||
      !Bounded(rec.title)) {
    return false;
  }
  // These four fields are limited at creation only. On a rewrite EventRewriteCheck holds them to
  // their stored values instead.
  if (mode == kCheckCreate) {
    return IsNobody(rec.g_40) && rec.u32_48 == 0 && (rec.u8_54 == 1 || rec.u8_54 == 2) && rec.u8_55 <= 24;
  }
  return true;
}

bool InstanceValuesCheck(const InstanceRec& rec, std::uint32_t mode) {
  if (!CreateOrRewrite(mode) && mode != kCheckTimeChange) {
    return false;
  }
  return EndsInRange(rec.start, rec.duration) && Bounded(rec.text_36) && Bounded(rec.text_69);
}

bool AttendeeValuesCheck(const AttendeeRec& rec, std::uint32_t mode) {
  if (mode != kCheckAttendeeWrite && mode != kCheckAttendeeReply) {
    return false;
  }
  // The limit 0x3FFF admits the low 14 bits and refuses anything above them.
  if (!EndsInRange(rec.start, rec.duration) || rec.u32_20 > 2 || rec.attendeeBits > 0x3FFF) {
    return false;
  }
  return std::all_of(std::begin(rec.attendeeFlags), std::end(rec.attendeeFlags),
                     [](std::uint8_t flag) { return flag <= 1; });
}

bool GroupValuesCheck(const GroupRec& rec, std::uint32_t mode) {
  return CreateOrRewrite(mode) && rec.u32_0 == 0 && rec.private_ <= 2 && Bounded(rec.name);
}

bool GroupMemberValuesCheck(const MemberRec& rec, std::uint32_t mode) {
  return CreateOrRewrite(mode) && rec.u32_0 == 0 && rec.u32_4 == 0;
}

bool NodeValuesCheck(const RemoteNodeRec& rec, std::uint32_t mode) {
  if (!CreateOrRewrite(mode) || rec.RN_ACCESSMETHOD > 2) {
    return false;
  }
  // Both X.400 structs are read as raw character blocks, so their fields must stay in the checked
  // order and sizes with no padding between them.
  if (!X400PersonalNameCheck(reinterpret_cast<const char*>(&rec.x400Name)) ||
      !X400OrganizationCheck(reinterpret_cast<const char*>(&rec.x400Address)) || !Bounded(rec.RN_ALIAS) ||
      !Bounded(rec.RN_PASSWORD) || !Bounded(rec.RN_HOSTNAME)) {
    return false;
  }
  // The bounds test has to come first, because strcmp would run past a service field without a
  // NUL. The other access methods leave the service unchecked but require a zero connection count.
  if (rec.RN_ACCESSMETHOD == 2) {
    return Bounded(rec.RN_SERVICE) && std::strcmp(rec.RN_SERVICE, "zctzxz") == 0;
  }
  return rec.RN_CONNECTIONS == 0;
}

bool RequestValuesCheck(const RequestRec& rec, std::uint32_t mode) {
  if (!CreateOrRewrite(mode) || rec.Status < 1 || rec.Status > 5) {
    return false;
  }
  // These two codes are refused only at creation; a rewrite may carry them, and
  // RequestRewriteCheck then ties them to the stored record.
  return mode != kCheckCreate ||
         (rec.TrCode != TRCODE_ZWSFOREIGNERDELETED && rec.TrCode != TRCODE_ZWSMAILMESSAGEPOST);
}

bool TimeStampValuesCheck(const TimeStampRec& rec, std::uint32_t mode) {
  if (mode == kCheckCreate) {
    return rec.type >= 1 && rec.type <= 6;
  }
  return mode == kCheckRewrite;
}

bool TskValuesCheck(const TskRec& rec, std::uint32_t mode) {
  if (!CreateOrRewrite(mode)) {
    return false;
  }
  // Only the low byte of rollup is tested: 0x100 passes, 0x102 does not.
  if ((rec.rollup & 0xFFu) > 1 || rec.taskClass > 4 || rec.g_72.id != 0 || rec.g_72.nodeId != 0 ||
      rec.startReminder.flags >= 64 || rec.dueReminder.flags >= 64 || rec.completion > 100 ||
      !Bounded(rec.title)) {
    return false;
  }
  // A reminder lead needs the date it belongs to, so a nonzero lead with a zero due or start date
  // is refused.
  if ((rec.due == 0 && rec.dueReminder.lead != 0) || (rec.start == 0 && rec.startReminder.lead != 0)) {
    return false;
  }
  if (mode == kCheckRewrite) {
    return rec.ownerStatus <= 4 && rec.delegated <= 4 && rec.changeState <= 6;
  }
  return true;
}

bool NoteValuesCheck(const NoteRec& rec, std::uint32_t mode) {
  return CreateOrRewrite(mode) && rec.day != 0 && rec.u16_10 == 0 && rec.u32_12 == 0 && rec.publicFlag <= 1 &&
         rec.link.id == 0 && rec.link.nodeId == 0 && Bounded(rec.text);
}

bool ProjectValuesCheck(const ProjectRec& rec, std::uint32_t mode) {
  return CreateOrRewrite(mode) && rec.u32_12 == 0 && rec.publicFlag <= 1 && Bounded(rec.name);
}

bool SecurityValuesCheck(XItemId acting, std::uint16_t localNode, const SecurityRec& rec, std::uint32_t mode) {
  if (!CreateOrRewrite(mode)) {
    return false;
  }
  const std::uint32_t w1 = rec.rights[0];
  const bool restZero = rec.rights[2] == 0 && rec.rights[3] == 0;
  // Both item and node must match, so the same item number on another node falls through to the
  // ordinary rules. This branch always returns, which makes it the one place where type 7 is
  // accepted; the switch below refuses it.
  if (acting.itemId == kSysopItem && acting.nodeId == localNode) {
    const std::uint16_t grantorNode = rec.securityKey.grantor.nodeId;
    return (grantorNode == localNode || IsForeignNode(grantorNode)) && rec.securityKey.securityType == 7 &&
           w1 < 32 && rec.rights[1] == 0 && restZero;
  }
  switch (rec.securityKey.securityType) {
    case 1: {
      // The view levels in bits 0-1, 2-3 and 4-5 never hold the value 2.
      for (unsigned shift = 0; shift <= 4; shift += 2) {
        // For example w1 = 0x24 splits into levels 0, 1 and 2 from the low bits up, and the 2 in
        // bits 4-5 refuses the record.
        if (((w1 >> shift) & 3u) == 2u) {
          return false;
        }
      }
      return w1 <= 8191 && rec.rights[1] <= 511 && restZero;
    }
    case 2: return w1 <= 0x0FFFFFFF && rec.rights[1] == 0 && restZero;
    case 3: return w1 < 32 && rec.rights[1] == 0 && restZero;
    case 4:
    case 5: return w1 == 0 && rec.rights[1] == 0 && restZero;
    case 6: return w1 <= 1 && rec.rights[1] == 0 && restZero;
    default: return false;
  }
}

bool EventRewriteCheck(const EventRec& rec, const EventRec& stored, std::uint32_t mode) {
  if (mode != kCheckRewrite) {
    return false;
  }
  // Stored classes 1 and 2 are frozen: 1 to 2 is refused. From any other stored class the value
  // may change, so 0 to 3 passes.
  const bool holidayKept = (stored.eventClass != 1 && stored.eventClass != 2) ||
                           rec.eventClass == stored.eventClass;
  return SameItem(rec.owner, stored.owner) && SameItem(rec.creator, stored.creator) &&
         rec.created == stored.created && SameItem(rec.modifier, stored.modifier) &&
         SameItem(rec.g_40, stored.g_40) && rec.u32_48 == stored.u32_48 && rec.u8_54 == stored.u8_54 &&
         rec.u8_55 == stored.u8_55 && rec.remoteAttendeeCount == stored.remoteAttendeeCount && holidayKept;
}

bool InstanceRewriteCheck(const InstanceRec& rec, const InstanceRec& stored, std::uint32_t mode) {
  return mode == kCheckRewrite && rec.remoteAttendeeCount == stored.remoteAttendeeCount &&
         rec.attendeeCount == stored.attendeeCount;
}

bool AttendeeRewriteCheck(const AttendeeRec& rec, const AttendeeRec& stored, std::uint32_t mode) {
  // The offsets count from 56, the position of the first flag, so 58 means attendeeFlags[2]. Keep
  // them within 56 to 63 if the array has eight entries.
  const auto flagsKept = [&](std::initializer_list<int> offsets) {
    return std::all_of(offsets.begin(), offsets.end(),
                       [&](int off) { return rec.attendeeFlags[off - 56] == stored.attendeeFlags[off - 56]; });
  };
  const bool itemsKept = SameItem(rec.g_24, stored.g_24) && SameItem(rec.g_28, stored.g_28);
  // The two modes pin complementary flags: a write keeps indexes 2, 3, 5 and 7, a reply keeps 0,
  // 1, 4 and 6. A write also keeps the reminder, while a reply keeps u32_20 and u32_48 instead.
  switch (mode) {
    case kCheckAttendeeWrite:
      return itemsKept && rec.u32_16 == stored.u32_16 && rec.reminder.flags == stored.reminder.flags &&
             rec.reminder.lead == stored.reminder.lead && flagsKept({58, 59, 61, 63});
    case kCheckAttendeeReply:
      return itemsKept && rec.u32_16 == stored.u32_16 && rec.u32_20 == stored.u32_20 &&
             rec.u32_48 == stored.u32_48 && flagsKept({56, 57, 60, 62});
    // No field is compared in these modes. AttendeeValuesCheck does not accept them, so they are
    // meaningful only here.
    case kCheckAttendeeUnchecked8:
    case kCheckAttendeeUnchecked9: return true;
    default: return false;
  }
}

bool RequestRewriteCheck(const RequestRec& rec, const RequestRec& stored, std::uint32_t mode) {
  if (mode != kCheckRewrite) {
    return false;
  }
  if (rec.RequestId != stored.RequestId || rec.NodeId != stored.NodeId || !SameItem(rec.XItemId, stored.XItemId) ||
      rec.CreatedTime != stored.CreatedTime) {
    return false;
  }
  // A record stored under this code keeps both the code and Data1; the other special code below
  // pins Data3 in the same way.
  if (stored.TrCode == TRCODE_ZWSMAILMESSAGEPOST) {
    return rec.TrCode == TRCODE_ZWSMAILMESSAGEPOST && rec.Data1 == stored.Data1;
  }
  if (stored.TrCode == TRCODE_ZWSFOREIGNERDELETED) {
    return rec.TrCode == TRCODE_ZWSFOREIGNERDELETED && rec.Data3 == stored.Data3;
  }
  return true;
}

bool TimeStampRewriteCheck(const TimeStampRec&, const TimeStampRec&, std::uint32_t mode) {
  return mode == kCheckRewrite;
}

// The owner is the one field held fixed; day, text and the public flag may all change.
bool NoteRewriteCheck(const NoteRec& rec, const NoteRec& stored, std::uint32_t mode) {
  return mode == kCheckRewrite && SameItem(rec.owner, stored.owner);
}

bool ProjectRewriteCheck(const ProjectRec& rec, const ProjectRec& stored, std::uint32_t mode) {
  return mode == kCheckRewrite && SameItem(rec.owner, stored.owner);
}

bool SecurityRewriteCheck(const SecurityRec&, const SecurityRec&, std::uint32_t mode) {
  return mode == kCheckRewrite;
}
