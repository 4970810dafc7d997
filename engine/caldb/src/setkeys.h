// Member keys turned into the identity key's value, for finding a member's
// record again in the node database.
#pragma once

#include <cstddef>
#include <cstdint>

// Writes the identity key's value (in the engine's form) for a member key and
// returns its length; 0 for an unknown class.
std::size_t SetKeyValueFromMemberKey(std::uint16_t setClass, const std::uint8_t* memberKey, std::uint8_t* value);
// How many leading bytes of that value name the member: all of it, except for
// an agenda time stamp, which is its member by type and item alone.
std::size_t SetKeyCompareLength(std::uint16_t setClass, const std::uint8_t* memberKey);
bool SetMemberIsAgenda(std::uint16_t setClass, const std::uint8_t* memberKey);
