// The stored records of a node database and of the result-set database, as
// C++ structures, and the identifier types every part of the calendar layer
// shares.
//
// A record is stored in its data file exactly as its structure here (little
// endian, natural alignment), so the structures are checked member by member
// against the offsets and lengths the schema compiler generated: a schema
// change that moves a field fails the build here, not on a user's disk.
// Padding is spelled out as members so that a zero-initialised record writes
// no stray bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "schema/kalvor.h"

namespace kalvor {

// Identifiers. An XItemId of (0, 0) is "nobody" (as a grantee: everybody).
struct XItemId {
  // The item comes first and the node second. Aggregate initialisers such as {item, node} depend
  // on that order, and the AttendeeRec checks below pin both halves. Two 16-bit members give four
  // bytes at two-byte alignment, with no padding.
  std::uint16_t itemId;
  std::uint16_t nodeId;
};

// Four bytes of number, two of node and two of pad make 8. Without the pad member the size would
// still round up to 8 for the 32-bit alignment, but the last two bytes would be unnamed padding,
// which setting the members need not clear.
struct XEventId {
  std::uint32_t eventId;
  std::uint16_t nodeId;
  std::uint16_t pad;
};

// The event id is nested, so its number lies at offset 0, its node at 4, the instance number at 8
// and the padding at 10, 12 bytes in all. The generated fields for these parts are flat, so the
// checks below compare the nested offsets one by one.
struct XInstanceId {
  XEventId xEventId;
  std::uint16_t instanceId;
  std::uint16_t pad;
};

// An instance of 12 bytes followed by an item of 4 gives 16 with no gap. Records that hold this
// identifier are checked as one span of 16 bytes.
struct XAttendeeId {
  XInstanceId xInstanceId;
  XItemId xItemId;  // the attending item
};

// Tasks, notes, projects, groups and classes: a 32-bit id and the node.
struct XTskId {
  // The five identifier types from here on share one layout of 8 bytes but stay distinct types, so
  // a variable of one cannot be passed by mistake where another is expected. Only XTskId has a
  // size check of its own; the others are checked through the records that hold them.
  std::uint32_t id;
  std::uint16_t nodeId;
  std::uint16_t pad;
};
struct XNoteId {
  std::uint32_t id;
  std::uint16_t nodeId;
  std::uint16_t pad;
};
struct XProjectId {
  std::uint32_t id;
  std::uint16_t nodeId;
  std::uint16_t pad;
};
// MemberRec keeps the same parts of a group id as separate members instead of this type, so a
// change here does not carry over to it.
struct XGroupId {
  std::uint32_t id;
  std::uint16_t nodeId;
  std::uint16_t pad;
};
struct XClassId {
  std::uint32_t id;
  std::uint16_t nodeId;
  std::uint16_t pad;
};

// The three members are 4 bytes each, 12 together, and SecurityRec starts with them. Grants by one
// grantor to different grantees, or of different types, therefore have different keys.
struct SecurityKey {
  XItemId grantor;
  XItemId grantee;  // (0, 0): everybody
  std::uint32_t securityType;
};

// The byte array needs no alignment, so it follows the type directly and the size is 20.
// TimeStampRec holds the same two parts with another member between them, so the identifier has to
// be put together from two copies, not read out of the record in one piece.
struct TimeStampId {
  std::uint32_t type;
  std::uint8_t id[16];  // the stamped object's identifier, packed by type
};

// Parts shared by several records.
struct Attachment {
  // The numbers in this structure's member names are byte offsets from its own start, not from the
  // start of the record that embeds it: text_20 lies at 20 here, which is 76 in an EventRec, where
  // the attachment begins at 56.
  std::uint32_t u32_0;
  std::uint32_t u32_4;
  std::uint32_t streamId;
  // One byte at offset 12. The compiler leaves three bytes of padding after it, since code needs a
  // multiple of four and so lies at 16.
  std::uint8_t kind;
  std::uint32_t code;
  char text_20[129];
  // Starts at 20 + 129 = 149 and ends at 278, so the structure is rounded up to 280 bytes.
  // Changing either text length moves every later member in both EventRec and TskRec.
  char text_149[129];
};

// The single flag byte is followed by three bytes of compiler padding, so lead lies at offset 4
// and the size is 8. Clear a record holding reminders bytewise if those three bytes are to be zero
// on disk.
struct Reminder {
  std::uint8_t flags;
  std::uint32_t lead;  // minutes
};

// Made of character arrays only, 41 + 17 + 6 + 4 = 68 bytes, so it has no alignment needs and can
// start at an odd offset, as it does at 3 in RemoteNodeRec.
struct X400Name {
  char surname[41];
  char givenName[17];
  char initials[6];
  char generation[4];
};

// The arrays add up to 235 bytes, an odd length. In ItemRec it runs from 200 to 435 and one
// padding byte follows before g_436; in RemoteNodeRec it runs from 71 to 306 and two follow before
// RN_ACCESSMETHOD.
struct X400Address {
  char ou1[33];
  char ou2[33];
  char ou3[33];
  char ou4[33];
  char org[65];
  char country[4];
  char admd[17];
  char prmd[17];
};

// Four bytes and four 16-bit values make 12, without padding. ItemRec holds seven in a row, 84
// bytes, so a change of size here counts seven times there.
struct WeekdayEntry {
  std::uint32_t u32_0;
  std::uint16_t u16_4[4];
};

// Unlike in Attachment, the numbers in these names are offsets within ItemRec, where this block
// starts at 478. Subtract 478 to get the offset here: text_607 lies at 129. The lengths add up to
// 286, which ends the block at 764, just where ItemRec's created begins.
struct ItemTexts {
  char text_478[129];
  char text_607[11];
  char text_618[21];
  char text_639[21];
  char text_660[6];
  char text_666[33];
  char resourceName[33];
  char resourceNumber[11];
  char text_743[21];
};

// Records of a node database.
struct EventRec {
  // Members named after a type and a number carry their byte offset in the record: g_40 lies at 40
  // and u32_48 at 48. The name has to change with the offset if a field is ever moved.
  XEventId xEventId;
  XItemId owner;
  XItemId creator;
  std::uint32_t commentStream;
  std::uint32_t remoteAttendeeCount;
  std::uint32_t created;  // seconds since 1 January 1991
  XItemId modifier;
  std::uint32_t modified;
  std::uint32_t access;
  XItemId g_40;
  // Two bytes at offset 44; two bytes of padding follow, because u32_48 must start on a multiple
  // of four.
  std::uint16_t eventClass;
  std::uint32_t u32_48;
  std::uint16_t u16_52;
  std::uint8_t u8_54;
  std::uint8_t u8_55;
  Attachment attachment;
  // The title ends at 336 + 65 = 401 and the record is rounded up to 404, so three trailing
  // padding bytes are stored as well.
  char title[65];
};

// The record is 568 bytes long. Relations to other tasks are kept as identifiers, not database
// addresses, so following one takes a lookup.
struct TskRec {
  XTskId xTskId;
  XItemId owner;
  XItemId creator;
  XItemId delegator;
  XItemId delegatee;
  XTskId delegatorTask;
  XTskId parentTask;
  std::uint32_t rollup;
  std::uint32_t taskClass;
  std::uint32_t ownerStatus;
  std::uint32_t delegated;
  // The node lies here at offset 56 while delegateeTaskId lies at 508. The two are not adjacent
  // and cannot be read or written as one XTskId.
  std::uint16_t delegateeTaskNode;
  std::uint8_t subTaskCount;
  std::uint32_t u32_60;
  XProjectId project;
  XTskId g_72;
  Attachment attachment;
  std::uint32_t commentStream;
  // Ends at 364 + 129 = 493, so three padding bytes come before u32_496.
  char title[129];
  std::uint32_t u32_496;
  std::uint32_t created;
  std::uint32_t modified;
  std::uint32_t delegateeTaskId;
  std::uint8_t u8_512;
  std::uint32_t u32_516;
  std::uint32_t start;
  Reminder startReminder;
  std::uint32_t due;
  Reminder dueReminder;
  std::uint8_t changeState;
  // changeState, completion and weight take the bytes 544 to 546, and one padding byte precedes
  // u32_548.
  std::uint8_t completion;
  std::uint8_t weight;
  std::uint32_t u32_548;
  // A whole attendee identifier of 16 bytes at the end of the record, from 552 to 568. The schema
  // describes it as separate fields, the first being linkEventId.
  XAttendeeId attendeeLink;
};

// At 780 bytes this is the longest record here apart from the two largest stream blocks. The same
// structure serves users and resources, told apart by itemType.
struct ItemRec {
  XItemId xItemId;
  XClassId classId;
  std::uint16_t itemType;  // 1 resource, 2 user
  std::uint32_t u32_16;
  std::uint16_t u16_20[2];
  std::uint32_t u32_24;
  std::uint8_t bytes_28[4];
  // Seven entries of 12 bytes from 32 to 116. The schema names a field per entry by its offset, so
  // entry i is g_(32 + 12 * i) and the last, i = 6, is g_104.
  WeekdayEntry g_32[7];
  std::uint32_t u32_116;
  std::uint16_t dayStart;
  std::uint16_t dayEnd;
  std::uint8_t u8_124;
  std::uint8_t u8_125;
  std::uint8_t u8_126;
  std::uint8_t u8_127;
  std::uint32_t itemFlags;
  X400Name x400Name;
  X400Address x400Address;
  // Three reminders of 8 bytes at 436, 444 and 452, each with the padding after its flag byte.
  Reminder g_436[3];
  std::uint8_t PassWordNeeded;
  std::uint8_t SysopCanWritePsw;
  // Sixteen bytes with the terminator, so a password written by nodeinit.cpp has at most 15
  // characters. PassWordNeeded is set along with it there.
  std::uint8_t PassWord[16];
  ItemTexts g_478;
  std::uint32_t created;
  std::uint8_t u8_768;
  std::uint8_t u8_769;
  XGroupId personalDirectory;
};

// The identifier is not at the front as in the other calendar records: it starts at offset 4,
// behind a counter.
struct InstanceRec {
  std::uint32_t remoteAttendeeCount;
  XInstanceId xInstanceId;
  std::uint16_t u16_16;
  std::uint8_t instanceFlags;
  std::uint8_t u8_19;
  // Counted from zero, so minute 1440 is the start of 2 January 1991. The created and modified
  // times of an event count seconds from the same date, so the two cannot be compared without a
  // factor of 60.
  std::uint32_t start;     // minutes since 1 January 1991
  std::uint32_t duration;  // minutes
  std::uint32_t attendeeCount;
  std::uint32_t u32_32;
  char text_36[33];
  char text_69[65];
};

// The identifier at the front names the instance and the attending item together, so an instance
// has a record of its own for each attendee.
struct AttendeeRec {
  XAttendeeId xAttendeeId;
  std::uint32_t u32_16;
  std::uint32_t u32_20;
  XItemId g_24;
  XItemId g_28;
  std::uint32_t start;
  std::uint32_t duration;
  Reminder reminder;
  std::uint32_t u32_48;
  std::uint32_t attendeeBits;
  std::uint8_t attendeeFlags[8];
  // Counted from one: 2 January 1991 is day 2, while a minute count from the same date starts at
  // 0. The record ends at 66 and is rounded up to 68.
  std::uint16_t day;  // day 1 = 1 January 1991
};

// Describes a stream whose data lies outside the record, in a chain of BlockRec records: FIRSTPTR
// leads to the first, each next to the one after, and a next of 0 ends the chain.
struct StreamRec {
  std::uint32_t STREAMKEY;  // the stream id
  XItemId STREAMOWNERKEY;   // the owner
  XItemId changer;
  std::uint32_t kind;
  std::uint32_t LENGTH;    // bytes
  // Needed because a block record has a fixed length and does not say how much of its data is
  // used. With 48-byte blocks, a stream of 100 bytes would fill two blocks and leave 4 bytes in
  // the third.
  std::uint32_t LASTLEN;   // data bytes in the last block
  std::uint32_t NUMBLOCK;  // blocks
  std::uint32_t created;
  std::uint32_t changed;
  std::uint32_t FIRSTPTR;  // database address of the first block, 0 for none
  std::uint32_t LASTPTR;
};

struct GroupRec {
  std::uint32_t u32_0;
  // The trailing underscore avoids the C++ keyword. The generated field name has none, so the
  // check below has to be given the two spellings separately.
  std::uint32_t private_;  // "private": 0 public, 1 private, 2 restricted
  XGroupId xGroupId;
  XItemId owner;
  XItemId g_20;
  char name[33];
  char description[128];
};

// One record joins one member to one group, so an item that belongs to three groups has three of
// these.
struct MemberRec {
  std::uint32_t u32_0;
  std::uint32_t u32_4;
  XItemId member;
  std::uint32_t groupId;
  std::uint16_t groupNode;
  // Completes the 8 bytes that begin at groupId, giving 20 bytes in all. It is a generated field
  // too and has its own check.
  std::uint16_t pad_18;
};

// The key ends at 24 + 33 = 57, and the size is rounded up to 60.
struct ClassRec {
  XClassId classId;
  std::uint32_t kind;
  std::uint32_t u32_12;
  std::uint32_t u32_16;
  XItemId xItemId;  // the item the class stands for
  char key[33];
};

// The name ends at 24 + 65 = 89, and the size is rounded up to 92.
struct ProjectRec {
  XProjectId xProjectId;
  std::uint32_t privateOwner;
  std::uint32_t u32_12;
  std::uint32_t publicFlag;
  XItemId owner;
  char name[65];
};

// The day number and the 16-bit value after it fill one four-byte slot at offset 8, so u32_12
// follows without padding.
struct NoteRec {
  XNoteId xNoteId;
  std::uint16_t day;
  std::uint16_t u16_10;
  std::uint32_t u32_12;
  std::uint32_t publicFlag;
  XItemId owner;
  // The identifier of a task, 8 bytes at 24. The schema has separate fields for its number and
  // node.
  XTskId link;
  char text[129];
};

// Member names are the keys of the exported "remotenode.ini".
struct RemoteNodeRec {
  // Renaming an RN_ member changes more than this structure, since the name is also written out as
  // a key.
  std::uint16_t RN_NODEID;
  std::uint8_t RN_CONNECTIONS;
  // Starts at the odd offset 3, right after two bytes of node id and one of connections; this
  // works because the name and address consist of characters only.
  X400Name x400Name;
  X400Address x400Address;
  std::uint32_t RN_ACCESSMETHOD;
  char RN_ALIAS[33];
  char RN_PASSWORD[16];
  char RN_SERVICE[33];
  char RN_HOSTNAME[65];
};

// One member below has the same name as its type. Within the structure the plain name then means
// the member, so the types are written with their full qualification; dropping it would make the
// declarations ill-formed.
struct RequestRec {
  std::uint32_t RequestId;
  std::uint16_t NodeId;  // destination
  std::uint32_t TrCode;
  std::uint32_t Status;
  std::uint32_t CreatedTime;
  std::uint32_t ReturnCode;
  ::kalvor::XItemId XItemId;  // on whose behalf
  ::kalvor::XItemId DataXItemId;
  std::uint32_t Data1;
  std::uint32_t Data2;
  std::uint32_t Data3;
  std::uint32_t Data4;
};

// The type lies at 4 and objectId at 12, with u32_8 between them, so the bytes of a TimeStampId do
// not appear in one run.
struct TimeStampRec {
  std::uint32_t time;
  std::uint32_t type;  // with objectId: the TimeStampId
  std::uint32_t u32_8;
  std::uint8_t objectId[16];
};

// Five members of four bytes each, 20 in all, with no padding.
struct SessionRec {
  std::uint32_t SESSIONKEY;  // the session id
  XItemId USERKEY;           // the signed-on item
  std::uint32_t IP;
  std::uint32_t opened;
  std::uint32_t lastRequest;
};

// The widest member has two bytes, so the size stays 34 and is not rounded up to 36. A 32-bit
// member added here would change the alignment as well as the length.
struct HostNodeRec {
  std::uint16_t nodeId;
  char version[30];
  std::uint8_t reserved[2];
};

struct SecurityRec {
  SecurityKey securityKey;
  std::uint32_t rights[4];
};

// The data follows the four-byte address directly, so a record is N + 4 bytes: 52 for 48, 30004
// for 30000. The sizes used below are multiples of four; another size would bring trailing padding
// with it.
template <std::size_t N>
struct BlockRec {
  std::uint32_t next;  // database address of the next block, 0 in the last
  std::uint8_t data[N];
};
using Block48Rec = BlockRec<48>;
using Block240Rec = BlockRec<240>;
using Block1200Rec = BlockRec<1200>;
using Block6000Rec = BlockRec<6000>;
using Block30000Rec = BlockRec<30000>;

// Entries of the id bins: the first of a bin is the next id to issue.
struct NextItemRec {
  // Two bytes, because an item number has 16 bits in XItemId. The other counters use NextIdRec
  // with four, so code that fills counters generically must choose the right structure.
  std::uint16_t value;
};
// The names below are aliases of this one type, not types of their own, so the compiler does not
// tell an event counter from a group counter.
struct NextIdRec {
  std::uint32_t value;
};
using NextEventRec = NextIdRec;
using NextGroupRec = NextIdRec;
using NextClassRec = NextIdRec;
using NextProjectRec = NextIdRec;
using NextNoteRec = NextIdRec;
using NextTskRec = NextIdRec;
using NextRequestRec = NextIdRec;
using NextStreamRec = NextIdRec;

}  // namespace kalvor

namespace kaltmp {

// A result set is one of these plus a SetMemberRec per member, tied together by setId. The record
// is 76 bytes long.
struct SetRec {
  std::uint32_t setId;
  std::uint16_t setClass;
  std::uint16_t u16_6;
  std::uint32_t recordType;
  std::uint32_t keyField;
  std::uint32_t state;
  std::uint8_t memberKey[24];
  std::uint8_t savedFlag;
  // Fills 45 to 48, so that savedPosition starts on a multiple of four without hidden padding.
  std::uint8_t pad_45[3];
  std::uint8_t savedPosition[28];
};

// The database address leads back to a record of the node database, so a member is only meaningful
// together with the node database it was taken from.
struct SetMemberRec {
  std::uint32_t setId;
  // Big-endian storage makes a byte comparison agree with numeric order. 1 is 00 00 00 01 and 256
  // is 00 00 01 00, so 1 sorts first; in little-endian order 256 would be 00 01 00 00 and sort
  // before 01 00 00 00.
  std::uint8_t memberKey[24];  // big-endian, compared bytewise
  std::uint32_t nodeAddress;   // in the node database
};

// Counter for the result-set database; nodeinit.cpp starts it at 1024.
struct NextSetRec {
  std::uint32_t value;
};

}  // namespace kaltmp

// The checks: every member at the generated offset with the generated length.
// NOLINTBEGIN(bugprone-sizeof-expression)
#define KAL_SCHEMA_SIZE(NS, S, R) static_assert(sizeof(NS::S) == NS::R##_SIZE, #S " is not the size of " #R)
// The record and field names are pasted into the generated constants: EVENTREC and owner become
// EVENTREC_owner_OFFSET and EVENTREC_owner_LENGTH. The structure's member is passed separately
// because its name may differ from the field's.
#define KAL_SCHEMA_AT(NS, S, m, R, F)                                                                     \
  static_assert(offsetof(NS::S, m) == NS::R##_##F##_OFFSET, #S "::" #m " is not where " #R "." #F " is"); \
  static_assert(sizeof(NS::S::m) == NS::R##_##F##_LENGTH, #S "::" #m " is not as long as " #R "." #F)
// A member that spans several fields: where the first starts, as long as all.
#define KAL_SCHEMA_SPAN(NS, S, m, R, F, LENGTH)                                                           \
  static_assert(offsetof(NS::S, m) == NS::R##_##F##_OFFSET, #S "::" #m " is not where " #R "." #F " is"); \
  static_assert(sizeof(NS::S::m) == (LENGTH), #S "::" #m " is not as long as its fields")

// Shared parts, against their first use.
static_assert(sizeof(kalvor::XItemId) == 4 && sizeof(kalvor::XEventId) == 8 && sizeof(kalvor::XInstanceId) == 12 &&
              sizeof(kalvor::XAttendeeId) == 16 && sizeof(kalvor::XTskId) == 8 &&
              sizeof(kalvor::SecurityKey) == 12 && sizeof(kalvor::TimeStampId) == 20);
// The size check alone would not notice the two members changing places, so the position is fixed
// too.
static_assert(offsetof(kalvor::XAttendeeId, xItemId) == 12);
// The schema has no record for a shared part, so offsets are compared after taking away where the
// part starts in its record. Here that is 64 - 56 = 8.
static_assert(offsetof(kalvor::Attachment, streamId) ==
              kalvor::EVENTREC_streamId_OFFSET - kalvor::EVENTREC_attachment_OFFSET);
static_assert(offsetof(kalvor::Attachment, kind) ==
              kalvor::EVENTREC_kind_OFFSET - kalvor::EVENTREC_attachment_OFFSET);
static_assert(offsetof(kalvor::Attachment, code) ==
              kalvor::EVENTREC_code_OFFSET - kalvor::EVENTREC_attachment_OFFSET);
static_assert(offsetof(kalvor::Attachment, text_20) ==
              kalvor::EVENTREC_text_76_OFFSET - kalvor::EVENTREC_attachment_OFFSET);
static_assert(offsetof(kalvor::Attachment, text_149) ==
              kalvor::EVENTREC_text_205_OFFSET - kalvor::EVENTREC_attachment_OFFSET);
// Gives 44 - 40 = 4, which confirms the three padding bytes after the flags.
static_assert(offsetof(kalvor::Reminder, lead) ==
              kalvor::ATTENDEEREC_reminderLead_OFFSET - kalvor::ATTENDEEREC_reminder_OFFSET);
static_assert(offsetof(kalvor::X400Name, givenName) ==
              kalvor::ITEMREC_givenName_OFFSET - kalvor::ITEMREC_x400Name_OFFSET);
static_assert(offsetof(kalvor::X400Name, initials) ==
              kalvor::ITEMREC_initials_OFFSET - kalvor::ITEMREC_x400Name_OFFSET);
static_assert(offsetof(kalvor::X400Name, generation) ==
              kalvor::ITEMREC_generation_OFFSET - kalvor::ITEMREC_x400Name_OFFSET);
// Only the offset of org is compared, 332 - 200 = 132. That is four times 33, so it also covers
// the total length of the four members before it.
static_assert(offsetof(kalvor::X400Address, org) ==
              kalvor::ITEMREC_org_OFFSET - kalvor::ITEMREC_x400Address_OFFSET);
static_assert(offsetof(kalvor::X400Address, country) ==
              kalvor::ITEMREC_country_OFFSET - kalvor::ITEMREC_x400Address_OFFSET);
static_assert(offsetof(kalvor::X400Address, admd) ==
              kalvor::ITEMREC_admd_OFFSET - kalvor::ITEMREC_x400Address_OFFSET);
static_assert(offsetof(kalvor::X400Address, prmd) ==
              kalvor::ITEMREC_prmd_OFFSET - kalvor::ITEMREC_x400Address_OFFSET);
// Gives 699 - 478 = 221, the sum of the six text lengths in front of it.
static_assert(offsetof(kalvor::ItemTexts, resourceName) ==
              kalvor::ITEMREC_resourceName_OFFSET - kalvor::ITEMREC_g_478_OFFSET);
static_assert(offsetof(kalvor::ItemTexts, resourceNumber) ==
              kalvor::ITEMREC_resourceNumber_OFFSET - kalvor::ITEMREC_g_478_OFFSET);
static_assert(offsetof(kalvor::ItemTexts, text_743) ==
              kalvor::ITEMREC_text_743_OFFSET - kalvor::ITEMREC_g_478_OFFSET);

// The size check catches a field added at the end, which the member checks alone would miss. A new
// member needs its own line below.
KAL_SCHEMA_SIZE(kalvor, EventRec, EVENTREC);
KAL_SCHEMA_AT(kalvor, EventRec, xEventId, EVENTREC, xEventId);
KAL_SCHEMA_AT(kalvor, EventRec, owner, EVENTREC, owner);
KAL_SCHEMA_AT(kalvor, EventRec, creator, EVENTREC, creator);
KAL_SCHEMA_AT(kalvor, EventRec, commentStream, EVENTREC, commentStream);
KAL_SCHEMA_AT(kalvor, EventRec, remoteAttendeeCount, EVENTREC, remoteAttendeeCount);
KAL_SCHEMA_AT(kalvor, EventRec, created, EVENTREC, created);
KAL_SCHEMA_AT(kalvor, EventRec, modifier, EVENTREC, modifier);
KAL_SCHEMA_AT(kalvor, EventRec, modified, EVENTREC, modified);
KAL_SCHEMA_AT(kalvor, EventRec, access, EVENTREC, access);
KAL_SCHEMA_AT(kalvor, EventRec, g_40, EVENTREC, g_40);
KAL_SCHEMA_AT(kalvor, EventRec, eventClass, EVENTREC, eventClass);
KAL_SCHEMA_AT(kalvor, EventRec, u32_48, EVENTREC, u32_48);
KAL_SCHEMA_AT(kalvor, EventRec, u16_52, EVENTREC, u16_52);
KAL_SCHEMA_AT(kalvor, EventRec, u8_54, EVENTREC, u8_54);
KAL_SCHEMA_AT(kalvor, EventRec, u8_55, EVENTREC, u8_55);
KAL_SCHEMA_AT(kalvor, EventRec, attachment, EVENTREC, attachment);
KAL_SCHEMA_AT(kalvor, EventRec, title, EVENTREC, title);

KAL_SCHEMA_SIZE(kalvor, TskRec, TSKREC);
KAL_SCHEMA_AT(kalvor, TskRec, xTskId, TSKREC, xTskId);
KAL_SCHEMA_AT(kalvor, TskRec, owner, TSKREC, owner);
KAL_SCHEMA_AT(kalvor, TskRec, creator, TSKREC, creator);
KAL_SCHEMA_AT(kalvor, TskRec, delegator, TSKREC, delegator);
KAL_SCHEMA_AT(kalvor, TskRec, delegatee, TSKREC, delegatee);
KAL_SCHEMA_AT(kalvor, TskRec, delegatorTask, TSKREC, delegatorTask);
KAL_SCHEMA_AT(kalvor, TskRec, parentTask, TSKREC, parentTask);
KAL_SCHEMA_AT(kalvor, TskRec, rollup, TSKREC, rollup);
KAL_SCHEMA_AT(kalvor, TskRec, taskClass, TSKREC, taskClass);
KAL_SCHEMA_AT(kalvor, TskRec, ownerStatus, TSKREC, ownerStatus);
KAL_SCHEMA_AT(kalvor, TskRec, delegated, TSKREC, delegated);
KAL_SCHEMA_AT(kalvor, TskRec, delegateeTaskNode, TSKREC, delegateeTaskNode);
KAL_SCHEMA_AT(kalvor, TskRec, subTaskCount, TSKREC, subTaskCount);
KAL_SCHEMA_AT(kalvor, TskRec, u32_60, TSKREC, u32_60);
KAL_SCHEMA_AT(kalvor, TskRec, project, TSKREC, project);
KAL_SCHEMA_AT(kalvor, TskRec, g_72, TSKREC, g_72);
// Checks only where the attachment starts and how long it is. Its inner layout is compared once,
// against EventRec, above.
KAL_SCHEMA_AT(kalvor, TskRec, attachment, TSKREC, attachment);
KAL_SCHEMA_AT(kalvor, TskRec, commentStream, TSKREC, commentStream);
KAL_SCHEMA_AT(kalvor, TskRec, title, TSKREC, title);
KAL_SCHEMA_AT(kalvor, TskRec, u32_496, TSKREC, u32_496);
KAL_SCHEMA_AT(kalvor, TskRec, created, TSKREC, created);
KAL_SCHEMA_AT(kalvor, TskRec, modified, TSKREC, modified);
KAL_SCHEMA_AT(kalvor, TskRec, delegateeTaskId, TSKREC, delegateeTaskId);
KAL_SCHEMA_AT(kalvor, TskRec, u8_512, TSKREC, u8_512);
KAL_SCHEMA_AT(kalvor, TskRec, u32_516, TSKREC, u32_516);
KAL_SCHEMA_AT(kalvor, TskRec, start, TSKREC, start);
KAL_SCHEMA_AT(kalvor, TskRec, startReminder, TSKREC, startReminder);
KAL_SCHEMA_AT(kalvor, TskRec, due, TSKREC, due);
KAL_SCHEMA_AT(kalvor, TskRec, dueReminder, TSKREC, dueReminder);
KAL_SCHEMA_AT(kalvor, TskRec, changeState, TSKREC, changeState);
KAL_SCHEMA_AT(kalvor, TskRec, completion, TSKREC, completion);
KAL_SCHEMA_AT(kalvor, TskRec, weight, TSKREC, weight);
KAL_SCHEMA_AT(kalvor, TskRec, u32_548, TSKREC, u32_548);
// The schema splits the link into several fields, so the length of the first would not match the
// whole identifier. The span check takes the start from the first field and the total of 16 bytes
// from here.
KAL_SCHEMA_SPAN(kalvor, TskRec, attendeeLink, TSKREC, linkEventId, 16);
// The start of the link plus the offset inside the identifier gives the field's offset in the
// record: 552 + 12 = 564 for the item, and below 552 + 8 = 560 for the instance number.
static_assert(offsetof(kalvor::TskRec, attendeeLink) + offsetof(kalvor::XAttendeeId, xItemId) ==
              kalvor::TSKREC_linkItem_OFFSET);
static_assert(offsetof(kalvor::TskRec, attendeeLink) + offsetof(kalvor::XAttendeeId, xInstanceId.instanceId) ==
              kalvor::TSKREC_linkInstanceId_OFFSET);

KAL_SCHEMA_SIZE(kalvor, ItemRec, ITEMREC);
KAL_SCHEMA_AT(kalvor, ItemRec, xItemId, ITEMREC, xItemId);
KAL_SCHEMA_AT(kalvor, ItemRec, classId, ITEMREC, classId);
KAL_SCHEMA_AT(kalvor, ItemRec, itemType, ITEMREC, itemType);
KAL_SCHEMA_AT(kalvor, ItemRec, u32_16, ITEMREC, u32_16);
KAL_SCHEMA_AT(kalvor, ItemRec, u16_20, ITEMREC, u16_20);
KAL_SCHEMA_AT(kalvor, ItemRec, u32_24, ITEMREC, u32_24);
KAL_SCHEMA_AT(kalvor, ItemRec, bytes_28, ITEMREC, bytes_28);
// The generated length is that of one entry, hence the factor 7 for the array.
KAL_SCHEMA_SPAN(kalvor, ItemRec, g_32, ITEMREC, g_32, 7 * kalvor::ITEMREC_g_32_LENGTH);
// The first offset and the total length are already fixed; comparing the last entry, 32 + 6 * 12 =
// 104, shows that the stride matches the separate fields as well.
static_assert(offsetof(kalvor::ItemRec, g_32[6]) == kalvor::ITEMREC_g_104_OFFSET);
KAL_SCHEMA_AT(kalvor, ItemRec, u32_116, ITEMREC, u32_116);
KAL_SCHEMA_AT(kalvor, ItemRec, dayStart, ITEMREC, dayStart);
KAL_SCHEMA_AT(kalvor, ItemRec, dayEnd, ITEMREC, dayEnd);
KAL_SCHEMA_AT(kalvor, ItemRec, u8_124, ITEMREC, u8_124);
// With u8_124 at 124 and this one at 127, the two single bytes between them can only lie at 125
// and 126.
KAL_SCHEMA_AT(kalvor, ItemRec, u8_127, ITEMREC, u8_127);
KAL_SCHEMA_AT(kalvor, ItemRec, itemFlags, ITEMREC, itemFlags);
KAL_SCHEMA_AT(kalvor, ItemRec, x400Name, ITEMREC, x400Name);
KAL_SCHEMA_AT(kalvor, ItemRec, x400Address, ITEMREC, x400Address);
KAL_SCHEMA_SPAN(kalvor, ItemRec, g_436, ITEMREC, g_436, 3 * kalvor::ITEMREC_g_436_LENGTH);
static_assert(offsetof(kalvor::ItemRec, g_436[2]) == kalvor::ITEMREC_g_452_OFFSET);
KAL_SCHEMA_AT(kalvor, ItemRec, PassWordNeeded, ITEMREC, PassWordNeeded);
KAL_SCHEMA_AT(kalvor, ItemRec, SysopCanWritePsw, ITEMREC, SysopCanWritePsw);
KAL_SCHEMA_AT(kalvor, ItemRec, PassWord, ITEMREC, PassWord);
KAL_SCHEMA_AT(kalvor, ItemRec, g_478, ITEMREC, g_478);
KAL_SCHEMA_AT(kalvor, ItemRec, created, ITEMREC, created);
KAL_SCHEMA_AT(kalvor, ItemRec, u8_768, ITEMREC, u8_768);
KAL_SCHEMA_AT(kalvor, ItemRec, u8_769, ITEMREC, u8_769);
KAL_SCHEMA_AT(kalvor, ItemRec, personalDirectory, ITEMREC, personalDirectory);

KAL_SCHEMA_SIZE(kalvor, InstanceRec, INSTANCEREC);
KAL_SCHEMA_AT(kalvor, InstanceRec, remoteAttendeeCount, INSTANCEREC, remoteAttendeeCount);
// The identifier covers the generated fields eventId, nodeId and instanceId, at 4, 8 and 12. The
// two lines below tie the nested members to the last two.
KAL_SCHEMA_SPAN(kalvor, InstanceRec, xInstanceId, INSTANCEREC, eventId, 12);
static_assert(offsetof(kalvor::InstanceRec, xInstanceId.instanceId) == kalvor::INSTANCEREC_instanceId_OFFSET);
static_assert(offsetof(kalvor::InstanceRec, xInstanceId.xEventId.nodeId) == kalvor::INSTANCEREC_nodeId_OFFSET);
KAL_SCHEMA_AT(kalvor, InstanceRec, u16_16, INSTANCEREC, u16_16);
KAL_SCHEMA_AT(kalvor, InstanceRec, instanceFlags, INSTANCEREC, instanceFlags);
KAL_SCHEMA_AT(kalvor, InstanceRec, u8_19, INSTANCEREC, u8_19);
KAL_SCHEMA_AT(kalvor, InstanceRec, start, INSTANCEREC, start);
KAL_SCHEMA_AT(kalvor, InstanceRec, duration, INSTANCEREC, duration);
KAL_SCHEMA_AT(kalvor, InstanceRec, attendeeCount, INSTANCEREC, attendeeCount);
KAL_SCHEMA_AT(kalvor, InstanceRec, u32_32, INSTANCEREC, u32_32);
KAL_SCHEMA_AT(kalvor, InstanceRec, text_36, INSTANCEREC, text_36);
KAL_SCHEMA_AT(kalvor, InstanceRec, text_69, INSTANCEREC, text_69);

KAL_SCHEMA_SIZE(kalvor, AttendeeRec, ATTENDEEREC);
KAL_SCHEMA_SPAN(kalvor, AttendeeRec, xAttendeeId, ATTENDEEREC, eventId, 16);
static_assert(offsetof(kalvor::AttendeeRec, xAttendeeId.xInstanceId.instanceId) ==
              kalvor::ATTENDEEREC_instanceId_OFFSET);
// Item and node have the same width, so exchanging them would pass a check of size alone; both
// halves are compared.
static_assert(offsetof(kalvor::AttendeeRec, xAttendeeId.xItemId.itemId) == kalvor::ATTENDEEREC_item_OFFSET);
static_assert(offsetof(kalvor::AttendeeRec, xAttendeeId.xItemId.nodeId) == kalvor::ATTENDEEREC_itemNode_OFFSET);
KAL_SCHEMA_AT(kalvor, AttendeeRec, u32_16, ATTENDEEREC, u32_16);
KAL_SCHEMA_AT(kalvor, AttendeeRec, u32_20, ATTENDEEREC, u32_20);
KAL_SCHEMA_AT(kalvor, AttendeeRec, g_24, ATTENDEEREC, g_24);
KAL_SCHEMA_AT(kalvor, AttendeeRec, g_28, ATTENDEEREC, g_28);
KAL_SCHEMA_AT(kalvor, AttendeeRec, start, ATTENDEEREC, start);
KAL_SCHEMA_AT(kalvor, AttendeeRec, duration, ATTENDEEREC, duration);
KAL_SCHEMA_AT(kalvor, AttendeeRec, reminder, ATTENDEEREC, reminder);
KAL_SCHEMA_AT(kalvor, AttendeeRec, u32_48, ATTENDEEREC, u32_48);
KAL_SCHEMA_AT(kalvor, AttendeeRec, attendeeBits, ATTENDEEREC, attendeeBits);
// Eight generated fields of one byte are held as one array. The first and the last are compared,
// which fixes those between.
KAL_SCHEMA_SPAN(kalvor, AttendeeRec, attendeeFlags, ATTENDEEREC, attendeeFlags0, 8);
static_assert(offsetof(kalvor::AttendeeRec, attendeeFlags[7]) == kalvor::ATTENDEEREC_attendeeFlags7_OFFSET);
KAL_SCHEMA_AT(kalvor, AttendeeRec, day, ATTENDEEREC, day);

KAL_SCHEMA_SIZE(kalvor, StreamRec, STREAMREC);
KAL_SCHEMA_AT(kalvor, StreamRec, STREAMKEY, STREAMREC, STREAMKEY);
KAL_SCHEMA_AT(kalvor, StreamRec, STREAMOWNERKEY, STREAMREC, STREAMOWNERKEY);
KAL_SCHEMA_AT(kalvor, StreamRec, changer, STREAMREC, changer);
KAL_SCHEMA_AT(kalvor, StreamRec, kind, STREAMREC, kind);
KAL_SCHEMA_AT(kalvor, StreamRec, LENGTH, STREAMREC, LENGTH);
KAL_SCHEMA_AT(kalvor, StreamRec, LASTLEN, STREAMREC, LASTLEN);
KAL_SCHEMA_AT(kalvor, StreamRec, NUMBLOCK, STREAMREC, NUMBLOCK);
KAL_SCHEMA_AT(kalvor, StreamRec, created, STREAMREC, created);
KAL_SCHEMA_AT(kalvor, StreamRec, changed, STREAMREC, changed);
KAL_SCHEMA_AT(kalvor, StreamRec, FIRSTPTR, STREAMREC, FIRSTPTR);
KAL_SCHEMA_AT(kalvor, StreamRec, LASTPTR, STREAMREC, LASTPTR);

KAL_SCHEMA_SIZE(kalvor, GroupRec, GROUPREC);
KAL_SCHEMA_AT(kalvor, GroupRec, u32_0, GROUPREC, u32_0);
// The only member whose name differs from its field just to avoid a keyword. The keyword is
// harmless as a macro argument, since it is only pasted into a longer name.
KAL_SCHEMA_AT(kalvor, GroupRec, private_, GROUPREC, private);
KAL_SCHEMA_AT(kalvor, GroupRec, xGroupId, GROUPREC, xGroupId);
KAL_SCHEMA_AT(kalvor, GroupRec, owner, GROUPREC, owner);
KAL_SCHEMA_AT(kalvor, GroupRec, g_20, GROUPREC, g_20);
KAL_SCHEMA_AT(kalvor, GroupRec, name, GROUPREC, name);
KAL_SCHEMA_AT(kalvor, GroupRec, description, GROUPREC, description);

KAL_SCHEMA_SIZE(kalvor, MemberRec, MEMBERREC);
KAL_SCHEMA_AT(kalvor, MemberRec, u32_0, MEMBERREC, u32_0);
KAL_SCHEMA_AT(kalvor, MemberRec, u32_4, MEMBERREC, u32_4);
KAL_SCHEMA_SPAN(kalvor, MemberRec, member, MEMBERREC, memberItem, 4);
static_assert(offsetof(kalvor::MemberRec, member.nodeId) == kalvor::MEMBERREC_memberNode_OFFSET);
KAL_SCHEMA_AT(kalvor, MemberRec, groupId, MEMBERREC, groupId);
KAL_SCHEMA_AT(kalvor, MemberRec, groupNode, MEMBERREC, groupNode);
KAL_SCHEMA_AT(kalvor, MemberRec, pad_18, MEMBERREC, pad_18);

KAL_SCHEMA_SIZE(kalvor, ClassRec, CLASSREC);
KAL_SCHEMA_AT(kalvor, ClassRec, classId, CLASSREC, classId);
KAL_SCHEMA_AT(kalvor, ClassRec, kind, CLASSREC, kind);
KAL_SCHEMA_AT(kalvor, ClassRec, u32_12, CLASSREC, u32_12);
KAL_SCHEMA_AT(kalvor, ClassRec, u32_16, CLASSREC, u32_16);
KAL_SCHEMA_AT(kalvor, ClassRec, xItemId, CLASSREC, xItemId);
KAL_SCHEMA_AT(kalvor, ClassRec, key, CLASSREC, key);

KAL_SCHEMA_SIZE(kalvor, ProjectRec, PROJECTREC);
KAL_SCHEMA_AT(kalvor, ProjectRec, xProjectId, PROJECTREC, xProjectId);
KAL_SCHEMA_AT(kalvor, ProjectRec, privateOwner, PROJECTREC, privateOwner);
KAL_SCHEMA_AT(kalvor, ProjectRec, u32_12, PROJECTREC, u32_12);
KAL_SCHEMA_AT(kalvor, ProjectRec, publicFlag, PROJECTREC, publicFlag);
KAL_SCHEMA_AT(kalvor, ProjectRec, owner, PROJECTREC, owner);
KAL_SCHEMA_AT(kalvor, ProjectRec, name, PROJECTREC, name);

KAL_SCHEMA_SIZE(kalvor, NoteRec, NOTEREC);
KAL_SCHEMA_AT(kalvor, NoteRec, xNoteId, NOTEREC, xNoteId);
KAL_SCHEMA_AT(kalvor, NoteRec, day, NOTEREC, day);
KAL_SCHEMA_AT(kalvor, NoteRec, u16_10, NOTEREC, u16_10);
KAL_SCHEMA_AT(kalvor, NoteRec, u32_12, NOTEREC, u32_12);
KAL_SCHEMA_AT(kalvor, NoteRec, publicFlag, NOTEREC, publicFlag);
KAL_SCHEMA_AT(kalvor, NoteRec, owner, NOTEREC, owner);
// Number, node and padding make 8 bytes, while the generated field linkId covers the number alone.
KAL_SCHEMA_SPAN(kalvor, NoteRec, link, NOTEREC, linkId, 8);
static_assert(offsetof(kalvor::NoteRec, link.nodeId) == kalvor::NOTEREC_linkNode_OFFSET);
KAL_SCHEMA_AT(kalvor, NoteRec, text, NOTEREC, text);

KAL_SCHEMA_SIZE(kalvor, RemoteNodeRec, REMOTENODEREC);
KAL_SCHEMA_AT(kalvor, RemoteNodeRec, RN_NODEID, REMOTENODEREC, RN_NODEID);
KAL_SCHEMA_AT(kalvor, RemoteNodeRec, RN_CONNECTIONS, REMOTENODEREC, RN_CONNECTIONS);
KAL_SCHEMA_AT(kalvor, RemoteNodeRec, x400Name, REMOTENODEREC, x400Name);
KAL_SCHEMA_AT(kalvor, RemoteNodeRec, x400Address, REMOTENODEREC, x400Address);
KAL_SCHEMA_AT(kalvor, RemoteNodeRec, RN_ACCESSMETHOD, REMOTENODEREC, RN_ACCESSMETHOD);
KAL_SCHEMA_AT(kalvor, RemoteNodeRec, RN_ALIAS, REMOTENODEREC, RN_ALIAS);
KAL_SCHEMA_AT(kalvor, RemoteNodeRec, RN_PASSWORD, REMOTENODEREC, RN_PASSWORD);
KAL_SCHEMA_AT(kalvor, RemoteNodeRec, RN_SERVICE, REMOTENODEREC, RN_SERVICE);
KAL_SCHEMA_AT(kalvor, RemoteNodeRec, RN_HOSTNAME, REMOTENODEREC, RN_HOSTNAME);

KAL_SCHEMA_SIZE(kalvor, RequestRec, REQUESTREC);
KAL_SCHEMA_AT(kalvor, RequestRec, RequestId, REQUESTREC, RequestId);
KAL_SCHEMA_AT(kalvor, RequestRec, NodeId, REQUESTREC, NodeId);
KAL_SCHEMA_AT(kalvor, RequestRec, TrCode, REQUESTREC, TrCode);
KAL_SCHEMA_AT(kalvor, RequestRec, Status, REQUESTREC, Status);
KAL_SCHEMA_AT(kalvor, RequestRec, CreatedTime, REQUESTREC, CreatedTime);
KAL_SCHEMA_AT(kalvor, RequestRec, ReturnCode, REQUESTREC, ReturnCode);
KAL_SCHEMA_AT(kalvor, RequestRec, XItemId, REQUESTREC, XItemId);
KAL_SCHEMA_AT(kalvor, RequestRec, DataXItemId, REQUESTREC, DataXItemId);
KAL_SCHEMA_AT(kalvor, RequestRec, Data1, REQUESTREC, Data1);
KAL_SCHEMA_AT(kalvor, RequestRec, Data2, REQUESTREC, Data2);
KAL_SCHEMA_AT(kalvor, RequestRec, Data3, REQUESTREC, Data3);
KAL_SCHEMA_AT(kalvor, RequestRec, Data4, REQUESTREC, Data4);

KAL_SCHEMA_SIZE(kalvor, TimeStampRec, TIMESTAMPREC);
KAL_SCHEMA_AT(kalvor, TimeStampRec, time, TIMESTAMPREC, time);
KAL_SCHEMA_AT(kalvor, TimeStampRec, type, TIMESTAMPREC, type);
KAL_SCHEMA_AT(kalvor, TimeStampRec, u32_8, TIMESTAMPREC, u32_8);
KAL_SCHEMA_AT(kalvor, TimeStampRec, objectId, TIMESTAMPREC, objectId);

KAL_SCHEMA_SIZE(kalvor, SessionRec, SESSIONREC);
KAL_SCHEMA_AT(kalvor, SessionRec, SESSIONKEY, SESSIONREC, SESSIONKEY);
KAL_SCHEMA_AT(kalvor, SessionRec, USERKEY, SESSIONREC, USERKEY);
KAL_SCHEMA_AT(kalvor, SessionRec, IP, SESSIONREC, IP);
KAL_SCHEMA_AT(kalvor, SessionRec, opened, SESSIONREC, opened);
KAL_SCHEMA_AT(kalvor, SessionRec, lastRequest, SESSIONREC, lastRequest);

KAL_SCHEMA_SIZE(kalvor, HostNodeRec, HOSTNODEREC);
KAL_SCHEMA_AT(kalvor, HostNodeRec, nodeId, HOSTNODEREC, nodeId);
KAL_SCHEMA_AT(kalvor, HostNodeRec, version, HOSTNODEREC, version);
KAL_SCHEMA_AT(kalvor, HostNodeRec, reserved, HOSTNODEREC, reserved);

KAL_SCHEMA_SIZE(kalvor, SecurityRec, SECURITYREC);
// Twelve bytes from grantorItem on. The lines below confirm the grantee's node at 6 and the type
// at 8.
KAL_SCHEMA_SPAN(kalvor, SecurityRec, securityKey, SECURITYREC, grantorItem, 12);
static_assert(offsetof(kalvor::SecurityRec, securityKey.grantee.nodeId) == kalvor::SECURITYREC_granteeNode_OFFSET);
static_assert(offsetof(kalvor::SecurityRec, securityKey.securityType) == kalvor::SECURITYREC_SECURITYTYPE_OFFSET);
KAL_SCHEMA_SPAN(kalvor, SecurityRec, rights, SECURITYREC, rights0, 16);

KAL_SCHEMA_SIZE(kalvor, Block48Rec, BLOCK48REC);
KAL_SCHEMA_SIZE(kalvor, Block240Rec, BLOCK240REC);
KAL_SCHEMA_SIZE(kalvor, Block1200Rec, BLOCK1200REC);
KAL_SCHEMA_SIZE(kalvor, Block6000Rec, BLOCK6000REC);
KAL_SCHEMA_SIZE(kalvor, Block30000Rec, BLOCK30000REC);
// The offset of data does not depend on the template argument, so one instance is enough to check
// it; the sizes are checked for all five.
KAL_SCHEMA_AT(kalvor, Block30000Rec, data, BLOCK30000REC, data);
KAL_SCHEMA_SIZE(kalvor, NextItemRec, NEXTITEMREC);
// The event and stream counters are compared with the type behind all the 32-bit counter aliases.
KAL_SCHEMA_SIZE(kalvor, NextIdRec, NEXTEVENTREC);
KAL_SCHEMA_SIZE(kalvor, NextIdRec, NEXTSTREAMREC);

KAL_SCHEMA_SIZE(kaltmp, SetRec, SETREC);
KAL_SCHEMA_AT(kaltmp, SetRec, setId, SETREC, setId);
KAL_SCHEMA_AT(kaltmp, SetRec, setClass, SETREC, setClass);
KAL_SCHEMA_AT(kaltmp, SetRec, recordType, SETREC, recordType);
// Fixing setClass at 4 and recordType at 8, with the members' widths, leaves u16_6 just one place,
// so it has no line of its own.
KAL_SCHEMA_AT(kaltmp, SetRec, keyField, SETREC, keyField);
KAL_SCHEMA_AT(kaltmp, SetRec, state, SETREC, state);
KAL_SCHEMA_AT(kaltmp, SetRec, memberKey, SETREC, memberKey);
KAL_SCHEMA_AT(kaltmp, SetRec, savedFlag, SETREC, savedFlag);
KAL_SCHEMA_AT(kaltmp, SetRec, savedPosition, SETREC, savedPosition);
KAL_SCHEMA_SIZE(kaltmp, SetMemberRec, SETMEMBERREC);
KAL_SCHEMA_AT(kaltmp, SetMemberRec, setId, SETMEMBERREC, setId);
KAL_SCHEMA_AT(kaltmp, SetMemberRec, memberKey, SETMEMBERREC, memberKey);
KAL_SCHEMA_AT(kaltmp, SetMemberRec, nodeAddress, SETMEMBERREC, nodeAddress);
KAL_SCHEMA_SIZE(kaltmp, NextSetRec, NEXTSETREC);

#undef KAL_SCHEMA_SIZE
#undef KAL_SCHEMA_AT
#undef KAL_SCHEMA_SPAN
// NOLINTEND(bugprone-sizeof-expression)
