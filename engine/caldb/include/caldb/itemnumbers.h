// The statuses of the item operations and the size of a synchronisation key,
// which the item operations share with the store of synchronisation keys.
#pragma once

#include <cstddef>

#include "base/status.h"
#include "caldb/status.h"

// Module 306: seen by clients (beside the shared ones of caldb/status.h).
enum : MV_Status {
  CAL_ITEM_BAD_TYPE = 78343,     // an item type other than 1 (resource) or 2 (user)
  CAL_USER_NOT_FOUND = 78344,    // no item has this user name
  CAL_USER_AMBIGUOUS = 78348,    // more than one item has it
  CAL_USER_NAME_BAD = 78349,     // not "surname, given name", or a part too long
  CAL_ITEM_ENUM_MODE = 78358,    // an item cursor's mode other than 0
  CAL_ITEM_INVALID = 78359,      // a text not terminated, or a bad X.400 name or address
  CAL_SYNCHKEY_UNKNOWN = 78453,  // no item has this synchronisation key
  CAL_SYNCHKEY_EMPTY = 78454,
  CAL_SYNCHKEY_NONE = 78455,     // the item has no synchronisation key
  CAL_SYNCHKEY_TAKEN = 78456,    // another item has this key
  CAL_SYNCHKEY_PRESENT = 78457,  // the item already has a key
  CAL_FOREIGN_IDS_EXHAUSTED = 78458,
  CAL_ITEM_TYPE_FIXED = 78462,  // the item itself may not change its type
};

// Module 309: record-database failures of the operations.
enum : MV_Status {
  CAL_ITEMBYNAME_DB_FAILED = 79107,
  CAL_ITEMUPDATE_DB_FAILED = 79111,
  CAL_ITEMADDORUPDATE_DB_FAILED = 79189,
};

// Module 314: the layer's internal functions.
enum : MV_Status {
  CAL_X400NAME_INVALID = 80391,
  CAL_FOREIGN_STORE_BROKEN = 80402,
  CAL_PARTIALMATCH_DB_FAILED = 80452,
  CAL_ITEMSGETRESET_DB_FAILED = 80454,
  CAL_ITEMSGETNEXT_DB_FAILED = 80455,
  CAL_ITEMGET_DB_FAILED = 80462,
  CAL_FOREIGNID_DB_FAILED = 80528,
  CAL_SYNCHBYKEY_DB_FAILED = 80532,
  CAL_SYNCHBYITEM_DB_FAILED = 80533,
  CAL_SYNCHCREATE_DB_FAILED = 80534,
  CAL_SYNCHUPDATE_DB_FAILED = 80535,
  CAL_SYNCHDELETE_DB_FAILED = 80536,
};

// A synchronisation key: at most 32 characters; an empty key is no key.
inline constexpr std::size_t kSynchKeySize = 33;
