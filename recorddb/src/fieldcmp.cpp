// Ordering of field values.
#include "fieldcmp.h"

int compare_short(std::int16_t a, std::int16_t b) { return a < b ? -1 : (a > b ? 1 : 0); }
int compare_dba(DB_ADDRESS a, DB_ADDRESS b) {
  const int fa = static_cast<int>(a >> 24), fb = static_cast<int>(b >> 24);
  if (fa != fb) return fa - fb;
  const DB_ADDRESS sa = a & 0xFFFFFF, sb = b & 0xFFFFFF;
  return sa < sb ? -1 : (sa > sb ? 1 : 0);
}
int field_compare(const FIELD_ENTRY*, const std::byte*, const std::byte*) { return 0; }
