// Access rules: whether a client host (a name, a dotted quad, or one in
// brackets) may use an account, by the account's rule list of domain names,
// addresses with trailing zero parts for networks, "address/bits" masks and
// "none". Names and addresses are translated with the resolver when host
// and rule are of different kinds; a name found for an address counts only
// when it resolves back to that address. Blocks as long as the resolver.
#pragma once

#include "mta/sstring.h"

int AccessOK(const SString& host, const SStringList& rules);

// The resolver functions AccessOK uses (GetHostByName and GetHostByAddr);
// tests give their own.
struct MtaAccessLookups {
  SStringList (*byName)(const SString& name);
  SStringList (*byAddr)(SString address);
};
int AccessOK(const SString& host, const SStringList& rules, const MtaAccessLookups& lookups);
