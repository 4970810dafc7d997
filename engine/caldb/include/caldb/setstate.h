// What a session keeps of its result sets: which store holds them (its copy
// of the result-set database, or its index file) and a copy of the current
// set's descriptor. The session owns the index-file store and destroys it
// with IndexSetDestroy when it closes; the result-set database is the
// session's to open and close.
#pragma once

#include <cstdint>
#include <vector>

#include "schema/records.h"

struct IndexSetStore;

struct ResultSetState {
  std::int32_t setDb = -1;          // the session's result-set database, -1 none
  IndexSetStore* ndx = nullptr;     // the index-file store, when the session uses it
  bool setByAddr = false;           // members are found again by address, not by identity
  bool inBracket = false;           // between db_SetOpBegin and db_SetOpEnd
  std::vector<std::uint32_t> made;  // sets created in the bracket
  kaltmp::SetRec current{};         // the current set's descriptor; setId 0: none
};
