// The walks' shared reads: every record of a type, and one key checked
// against its records.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "caldb/context.h"
#include "idkeys.h"
#include "recorddb/records.h"

namespace consistency {

// One engine call's failure, reported once by the walk.
struct Failed {
  DB_STATUS engine = 0;
  const char* call = nullptr;
};

// Every record of one type, by database address.
template <typename Rec>
Failed ReadAll(SessionContext& ctx, std::int32_t type, std::map<DB_ADDRESS, Rec>* all) {
  DB_STATUS st = d_recfrst(type, ctx.task, ctx.nodeDb);
  for (; st == 0; st = d_recnext(ctx.task, ctx.nodeDb)) {
    Rec rec{};
    DB_ADDRESS addr = 0;
    if ((st = d_crget(&addr, ctx.task, ctx.nodeDb)) != 0) return {st, "d_crget"};
    if ((st = d_recread(&rec, ctx.task, ctx.nodeDb)) != 0) return {st, "d_recread"};
    all->emplace(addr, rec);
  }
  if (st != DB_NOT_FOUND) return {st, "d_recnext"};
  return {};
}

// Walks one key: every entry must point at a record of `records` whose own
// value of the key (`keyOf`) is the entry, and every record must have exactly
// one entry.
template <typename Rec, typename KeyOf>
Failed CheckKey(SessionContext& ctx, std::int32_t key, const char* name, const std::map<DB_ADDRESS, Rec>& records,
                KeyOf keyOf, std::vector<std::string>* faults) {
  std::map<DB_ADDRESS, int> seen;
  DB_STATUS st = d_keyfrst(key, ctx.task, ctx.nodeDb);
  for (; st == 0; st = d_keynext(key, ctx.task, ctx.nodeDb)) {
    DB_ADDRESS addr = 0;
    if ((st = d_crget(&addr, ctx.task, ctx.nodeDb)) != 0) return {st, "d_crget"};
    unsigned char value[128] = {};
    if ((st = d_keyread(value, ctx.task)) != 0) return {st, "d_keyread"};
    const auto found = records.find(addr);
    if (found == records.end()) {
      faults->push_back(std::string(name) + ": an entry without its record (address " + std::to_string(addr) +
                        ")");
      continue;
    }
    ++seen[addr];
    const auto expected = keyOf(found->second);
    if (std::memcmp(value, expected.data(), expected.size()) != 0)
      faults->push_back(std::string(name) + ": the entry of the record at " + std::to_string(addr) +
                        " does not match the record");
  }
  if (st != DB_NOT_FOUND) return {st, "d_keynext"};
  for (const auto& [addr, rec] : records) {
    const int n = seen.contains(addr) ? seen[addr] : 0;
    if (n != 1)
      faults->push_back(std::string(name) + ": the record at " + std::to_string(addr) + " has " +
                        std::to_string(n) + " entries");
  }
  return {};
}

}  // namespace consistency
