// Set classes and member keys: which records the members of a result set of
// each class are, and the 24-byte key a member is stored under (its identity
// fields packed big-endian without padding, so that comparing keys bytewise
// orders members numerically, node id first).
//
// And member keys turned into the identity key's value, for finding a member's
// record again in the node database.
#pragma once

#include <cstddef>
#include <cstdint>

// Set classes and the identity each one's members carry.
enum : std::uint16_t {
  SETCLASS_ITEM = 1,       // XItemId
  SETCLASS_ATTENDEE = 2,   // XAttendeeId
  SETCLASS_GROUP = 3,      // XGroupId
  SETCLASS_EVENT = 5,      // XEventId
  SETCLASS_NODE = 6,       // u16 node id
  SETCLASS_REQUEST = 7,    // u32 request id
  SETCLASS_TIMESTAMP = 8,  // TimeStampId (packed object id)
  SETCLASS_SECURITY = 9,   // SecurityKey
  SETCLASS_TSK = 10,       // XTskId
  SETCLASS_NOTE = 11,      // XNoteId
  SETCLASS_PROJECT = 12,   // XProjectId
  SETCLASS_INSTANCE = 13,  // XInstanceId
};

inline constexpr std::size_t kMemberKeySize = 24;

struct SetClassInfo {
  std::uint16_t setClass;
  std::int32_t recordType;     // record type of the members in the node database
  std::int32_t keyField;       // the record type's identity key
  std::uint32_t recordSize;    // bytes of one record
  std::uint32_t identitySize;  // bytes of the in-memory identity
};

// The class's description, or null for an unknown class.
const SetClassInfo* SetClassFind(std::uint16_t setClass);

// Packs an in-memory identity of the class (identitySize bytes) into a member
// key; the reverse gives the identity back. False for an unknown class.
bool SetMemberKeyFromIdentity(std::uint16_t setClass, const void* identity, std::uint8_t* memberKey);
bool SetIdentityFromMemberKey(std::uint16_t setClass, const std::uint8_t* memberKey, void* identity);

// Writes the identity key's value (in the engine's form) for a member key and
// returns its length; 0 for an unknown class.
std::size_t SetKeyValueFromMemberKey(std::uint16_t setClass, const std::uint8_t* memberKey, std::uint8_t* value);
// How many leading bytes of that value name the member: all of it, except for
// an agenda time stamp, which is its member by type and item alone.
std::size_t SetKeyCompareLength(std::uint16_t setClass, const std::uint8_t* memberKey);
bool SetMemberIsAgenda(std::uint16_t setClass, const std::uint8_t* memberKey);
