// Host forms of the engine's application structures (type ids 256 to 317).
//
// Each struct is laid out exactly as its format in KalStructTableGet measures
// it (natural alignment), and its size is pinned here so that a change to a
// field shows up at compile time. The names follow the calendar records where
// the field's meaning is known; other fields are named by position. These are
// plain records: no ownership, no calls.
#pragma once

#include <cstddef>
#include <cstdint>

// Identifiers.
struct KalXItemId {  // "{SS}"
  std::uint16_t itemId;
  std::uint16_t nodeId;
};
struct KalXId {  // "{LS}": event, task, note, project, group and class ids
  std::uint32_t id;
  std::uint16_t nodeId;
};
struct KalXInstanceId {  // "{{LS}S}"
  KalXId event;
  std::uint16_t instanceId;
};
struct KalXAttendeeId {  // "{{{LS}S}{SS}}"
  KalXInstanceId instance;
  KalXItemId item;
};
struct KalSecurityKey {  // "{[2]{SS}L}"
  KalXItemId grantor;
  KalXItemId grantee;
  std::uint32_t securityType;
};

// Shared groups.
struct KalReminder {  // "{BL}"
  std::uint8_t flag;
  std::uint32_t lead;
};
struct KalAttachment {    // "{[3]LBL[258]B}"
  std::uint32_t word[3];  // the third is the stream id
  std::uint8_t kind;
  std::uint32_t code;
  char text1[129];
  char text2[129];
};
struct KalX400Name {  // "{[68]B}"
  char surname[41];
  char givenName[17];
  char initials[6];
  char generation[4];
};
struct KalX400Address {  // "{[235]B}"
  char orgUnit[4][33];
  char organisation[65];
  char country[4];
  char admd[17];
  char prmd[17];
};

// Single values ("B", "S", "L"): structures 257, 259 to 264, 267, 273, 278,
// 280, 286, 288, 289 and 309.
struct KalU8 {
  std::uint8_t value;
};
struct KalU16 {
  std::uint16_t value;
};
struct KalU32 {
  std::uint32_t value;
};

// 256 I_ITEM.
struct KalItem {
  KalXItemId xItemId;
  KalXId classId;
  std::uint16_t itemType;
  std::uint32_t l16;
  KalXItemId pair20;
  struct {
    std::uint32_t word;
    std::uint8_t bytes[4];
    struct {
      std::uint32_t word;
      std::uint16_t half[4];
    } entry[7];
  } week;
  struct {
    std::uint32_t word;
    std::uint16_t dayStart;
    std::uint16_t dayEnd;
    std::uint8_t bytes[4];
  } day;
  std::uint32_t itemFlags;
  KalX400Name x400Name;
  KalX400Address x400Address;
  KalReminder reminder[3];
  std::uint8_t passWordNeeded;
  std::uint8_t sysopCanWritePsw;
  char passWord[16];
  char texts[286];
  KalXItemId created;  // a 32-bit time stored as two 16-bit halves
  std::uint8_t b768;
  std::uint8_t b769;
  KalXId personalDirectory;
};

// 265: an item-like record of which only the X.400 name is sent.
struct KalItemName {
  KalXItemId pair0;
  std::uint16_t s4;
  std::uint32_t l8;
  KalXItemId pair12;
  struct {
    std::uint32_t l;
    std::uint16_t s[2];
    std::uint8_t b;
  } group16;
  struct {
    std::uint32_t l;
    std::uint16_t s[2];
    std::uint8_t b[3];
    std::uint32_t words[10];
  } group28;
  std::uint32_t l80;
  KalX400Name x400Name;
  KalX400Address x400Address;
  KalReminder reminder;
  std::uint8_t b396;
  std::uint8_t b397;
  char text398[302];
  KalXItemId pair700;
  std::uint8_t b704;
  char text705[33];
  std::uint32_t words740[5];
  KalXItemId pairs760[6];
  std::uint8_t b784;
};

// 269 I_EVENT.
struct KalEvent {
  KalXId xEventId;
  KalXItemId owner;
  KalXItemId creator;
  std::uint32_t commentStream;
  std::uint32_t remoteAttendeeCount;
  std::uint32_t created;
  KalXItemId modifier;
  std::uint32_t modified;
  std::uint32_t access;
  KalXItemId pair40;
  std::uint16_t eventClass;
  std::uint32_t l48;
  std::uint16_t s52;
  std::uint8_t b54;
  std::uint8_t b55;
  KalAttachment attachment;
  char title[65];
};

// 272.
struct KalStruct272 {
  std::uint32_t l0;
  std::uint32_t l4;
  KalXItemId item;
};

// 274 I_INSTANCE.
struct KalInstance {
  std::uint32_t remoteAttendeeCount;
  KalXInstanceId xInstanceId;
  std::uint16_t s16;
  std::uint8_t instanceFlags;
  std::uint8_t b19;
  std::uint32_t start;
  std::uint32_t duration;
  std::uint32_t attendeeCount;
  std::uint32_t l32;
  char text36[33];
  char text69[65];
};

// 276 I_EVENTATTEND; 275 is the same record followed by its day number.
struct KalEventAttend {
  KalXAttendeeId xAttendeeId;
  std::uint32_t l16;
  std::uint32_t l20;
  KalXItemId pair24[2];
  std::uint32_t start;
  std::uint32_t duration;
  KalReminder reminder;
  std::uint32_t l48;
  std::uint32_t attendeeBits;
  std::uint8_t attendeeFlags[8];
};
struct KalAttendee {
  KalEventAttend attend;
  std::uint16_t day;
};

// 290 I_GROUP.
struct KalGroup {
  std::uint32_t l0;
  std::uint32_t privateFlag;
  KalXId xGroupId;
  KalXItemId pair16;
  KalXItemId pair20;
  char name[33];
  char description[128];
};

// 291: membership of one item in one group.
struct KalMember {
  std::uint32_t l0;
  std::uint32_t l4;
  KalXItemId member;
  KalXId group;
};

// 308 I_SESSIONINFO.
struct KalSessionInfo {
  std::uint32_t sessionId;
  std::uint32_t clientAddress;
  std::uint32_t opened;
  std::uint32_t lastRequest;
  char hostName[65];
  KalItem item;
};

// 300 I_REQUEST.
struct KalRequest {
  std::uint32_t requestId;
  std::uint16_t nodeId;
  std::uint32_t trCode;
  std::uint32_t status;
  std::uint32_t createdTime;
  std::uint32_t returnCode;
  KalXItemId xItemId;
  KalXItemId dataXItemId;
  std::uint32_t data[4];
};

// 298 I_TIMESTAMP.
struct KalTimeStamp {
  std::uint32_t time;
  std::uint32_t type;
  std::uint32_t l8;
  std::uint8_t id[16];
};

// 299 I_REMOTENODE.
struct KalRemoteNode {
  std::uint16_t nodeId;
  std::uint8_t flag;
  KalX400Name x400Name;
  KalX400Address x400Address;
  std::uint32_t accessMethod;
  char name[33];
  char passWord[16];
  char service[33];
  char host[65];
};

// 310: an item's agenda over a time window.
struct KalAgendaKey {
  KalXItemId item;
  std::uint32_t startTime;
  std::uint32_t endTime;
};

// 295 I_SECURITY.
struct KalSecurity {
  KalSecurityKey key;
  std::uint32_t rights[4];
};

// 311.
struct KalStruct311 {
  std::uint8_t first[16];
  std::uint8_t second[16];
};

// 312 I_SYNCHKEY.
struct KalSynchKey {
  char key[33];
};

// 306 I_TSK.
struct KalTsk {
  KalXId xTskId;
  KalXItemId owner;
  KalXItemId creator;
  KalXItemId delegator;
  KalXItemId delegatee;
  KalXId delegatorTask;
  KalXId parentTask;
  std::uint32_t rollup;
  std::uint32_t taskClass;
  std::uint32_t ownerStatus;
  std::uint32_t delegated;
  std::uint16_t delegateeTaskNode;
  std::uint8_t subTaskCount;
  std::uint32_t l60;
  KalXId project;
  KalXId link72;
  KalAttachment attachment;
  std::uint32_t commentStream;
  char title[129];
  std::uint32_t l496;
  std::uint32_t created;
  std::uint32_t modified;
  std::uint32_t delegateeTaskId;
  std::uint8_t b512;
  std::uint32_t l516;
  std::uint32_t start;
  KalReminder startReminder;
  std::uint32_t due;
  KalReminder dueReminder;
  std::uint8_t changeState;
  std::uint8_t completion;
  std::uint8_t weight;
  std::uint32_t l548;
  KalXAttendeeId attendeeLink;
};

// 304 I_NOTE.
struct KalNote {
  KalXId xNoteId;
  std::uint16_t day;
  std::uint16_t s10;
  std::uint32_t l12;
  std::uint32_t publicFlag;
  KalXItemId owner;
  KalXId link24;
  char text[129];
};

// 302 I_PROJECT.
struct KalProject {
  KalXId xProjectId;
  std::uint32_t privateOwner;
  std::uint32_t l12;
  std::uint32_t publicFlag;
  KalXItemId owner;
  char name[65];
};

// 313 and 317: node connection statistics.
struct KalStruct313 {
  std::uint32_t counters[13];
  char host[65];
  char service[65];
};
struct KalStruct317 {
  std::uint32_t counters[13];
  char host[65];
  char service[65];
  std::uint32_t l184;
};

// 314, 315: statistics pairs; 316: three values of the event creation request.
struct KalPair32 {
  std::uint32_t first;
  std::uint32_t second;
};
struct KalTriple32 {
  std::uint32_t value[3];
};

// Sizes of the host forms.
static_assert(sizeof(KalXItemId) == 4 && sizeof(KalXId) == 8 && sizeof(KalXInstanceId) == 12);
static_assert(sizeof(KalXAttendeeId) == 16 && sizeof(KalSecurityKey) == 12);
static_assert(sizeof(KalU8) == 1 && sizeof(KalU16) == 2 && sizeof(KalU32) == 4);
static_assert(sizeof(KalAttachment) == 280);
static_assert(sizeof(KalX400Name) == 68 && sizeof(KalX400Address) == 235);
static_assert(sizeof(KalItem) == 780);
static_assert(sizeof(KalItemName) == 788);
static_assert(sizeof(KalEvent) == 404);
static_assert(sizeof(KalStruct272) == 12);
static_assert(sizeof(KalInstance) == 136);
static_assert(sizeof(KalAttendee) == 68 && sizeof(KalEventAttend) == 64);
static_assert(sizeof(KalGroup) == 188);
static_assert(sizeof(KalMember) == 20);
static_assert(sizeof(KalSessionInfo) == 864);
static_assert(sizeof(KalRequest) == 48);
static_assert(sizeof(KalTimeStamp) == 28);
static_assert(sizeof(KalRemoteNode) == 460);
static_assert(sizeof(KalAgendaKey) == 12);
static_assert(sizeof(KalSecurity) == 28);
static_assert(sizeof(KalStruct311) == 32);
static_assert(sizeof(KalSynchKey) == 33);
static_assert(sizeof(KalTsk) == 568);
static_assert(sizeof(KalNote) == 164);
static_assert(sizeof(KalProject) == 92);
static_assert(sizeof(KalStruct313) == 184 && sizeof(KalStruct317) == 188);
static_assert(sizeof(KalPair32) == 8 && sizeof(KalTriple32) == 12);
static_assert(offsetof(KalItem, week) == 24 && offsetof(KalItem, x400Name) == 132);
static_assert(offsetof(KalItem, reminder) == 436 && offsetof(KalItem, passWord) == 462);
static_assert(offsetof(KalItem, created) == 764 && offsetof(KalItem, personalDirectory) == 772);
static_assert(offsetof(KalItemName, x400Name) == 84);
static_assert(offsetof(KalEvent, attachment) == 56 && offsetof(KalEvent, title) == 336);
static_assert(offsetof(KalRemoteNode, accessMethod) == 308 && offsetof(KalRemoteNode, host) == 394);
static_assert(offsetof(KalTsk, attachment) == 80 && offsetof(KalTsk, title) == 364);
static_assert(offsetof(KalTsk, dueReminder) == 536 && offsetof(KalTsk, attendeeLink) == 552);
static_assert(offsetof(KalSessionInfo, item) == 84);
