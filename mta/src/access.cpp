// Access rules.
#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "mta/access.h"
#include "mta/mx.h"
#include "mta/sregex.h"

namespace {

constexpr int kAddressBits = 32;

// Match records live inside the expression object, so each thread keeps its own compiled copy.
// Group 1 is the dotted address without its optional square brackets.
SPerlRegex& AddressExpression() {
  static thread_local SPerlRegex re(SString("^\\[?(\\d{1,3}(\\.\\d{1,3}){3})\\]?$"));
  return re;
}

// The host ends with "." followed by the rule (one trailing "." of the rule
// ignored), compared as text without regard to case.
bool NameTest(const SString& host, const SString& rule) {
  // The dot put before both sides makes the match fall on a label boundary: rule "example.org"
  // accepts "example.org" and "mail.example.org" but not "badexample.org".
  const SString h = LowerCase(SString(".") + host);
  SString r = LowerCase(SString(".") + rule);
  if (r[-1] == '.') r = r.Segment(0, r.Length() - 1);
  return h.Length() >= r.Length() && h.Segment(h.Length() - r.Length(), r.Length()) == r;
}

bool ToNumber(const SString& dotted, std::uint32_t* out) {
  const SStringList f = dotted.SplitExact(SString("."));
  if (f.Items() != 4) return false;
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v = v << 8 | (static_cast<std::uint32_t>(std::atoi(f.Get(i))) & 0xff);
  *out = v;
  return true;
}

bool AddressTest(const SString& address, const SString& rule, std::uint32_t mask) {
  std::uint32_t a = 0;
  std::uint32_t r = 0;
  return ToNumber(address, &a) && ToNumber(rule, &r) && (a & mask) == (r & mask);
}

// A whole decimal number, perhaps negative: a mask of any other form is
// malformed, and such a rule matches no host.
bool ParseBits(const SString& text, long* bits) {
  const char* s = text;
  if (text.Length() == 0 || text.Length() > 10) return false;
  char* end = nullptr;
  errno = 0;
  *bits = std::strtol(s, &end, 10);
  // strtol skips leading blanks and takes a plus sign, so the first character is checked as well
  // as the end.
  return errno == 0 && end == s + text.Length() && (s[0] == '-' || (s[0] >= '0' && s[0] <= '9'));
}

}  // namespace

// Walks the rules in order and returns 1 at the first match; 0 means that none matched. Lookups
// run only when host and rule are of different kinds, one a name and the other an address.
int AccessOK(const SString& host, const SStringList& rules, const MtaAccessLookups& lookups) {
  SString h = host;
  SStringList lower = LowerCase(rules);
  SStringList list;
  for (int i = 0; i < lower.Items(); ++i) {
    if (lower.Get(i).Length() > 0) list.Push(lower.Get(i));
  }
  // Empty rules were dropped above, so a list of nothing but empty items admits every host.
  if (list.Items() == 0) return 1;
  // Tested before the loop, so "none" in any letter case overrides all other rules wherever it
  // stands.
  if (list.Contains("none")) return 0;
  const SStringList hm = AddressExpression().Match(h, 0);
  const bool hostIsAddress = hm.Items() > 0;
  if (hostIsAddress) h = hm.Get(1);
  for (int i = 0; i < list.Items(); ++i) {
    SString rule = list.Get(i);
    std::uint32_t mask = 0xffffffffu;
    bool addressRule = true;
    const SStringList parts = rule.SplitExact(SString("/"));
    if (parts.Items() == 2) {
      long bits = 0;
      if (!ParseBits(parts.Get(1), &bits)) continue;
      rule = parts.Get(0);
      const SStringList rm = AddressExpression().Match(rule, 0);
      if (rm.Items() > 0) rule = rm.Get(1);
      if (bits == 0) return 1;
      if (bits > kAddressBits) bits = kAddressBits;
      // 24 bits give 0xffffff00. The bounds keep the shift within 1 to 31; a negative count leaves
      // the full mask, an exact match.
      if (bits > 0 && bits < kAddressBits) mask &= ~((1u << (kAddressBits - bits)) - 1);
    } else {
      const SStringList rm = AddressExpression().Match(rule, 0);
      addressRule = rm.Items() > 0;
      if (addressRule) {
        rule = rm.Get(1);
        SStringList fields = rule.SplitExact(SString("."));
        while (fields.Items() > 0 && std::atoi(fields.Get(-1)) == 0) fields.Pop();
        if (fields.Items() == 0) return 1;
        const int keep = fields.Items();
        if (keep < 4) mask &= ~((1u << (kAddressBits - 8 * keep)) - 1);
      }
    }
    if (!addressRule && !hostIsAddress) {
      if (NameTest(h, rule)) return 1;
    } else if (!addressRule) {
      // A name the address's owner chose counts only when it leads back.
      const SStringList names = lookups.byAddr(h);
      for (int n = 0; n < names.Items(); ++n) {
        // Testing the name first spares a forward lookup for names the rule would not accept
        // anyway.
        if (!NameTest(names.Get(n), rule)) continue;
        if (lookups.byName(names.Get(n)).Contains(h)) return 1;
      }
    } else if (!hostIsAddress) {
      // One matching address is enough for a host with several.
      const SStringList addrs = lookups.byName(h);
      for (int a = 0; a < addrs.Items(); ++a) {
        if (AddressTest(addrs.Get(a), rule, mask)) return 1;
      }
    } else if (AddressTest(h, rule, mask)) {
      return 1;
    }
  }
  return 0;
}

int AccessOK(const SString& host, const SStringList& rules) {
  static const MtaAccessLookups real{GetHostByName, GetHostByAddr};
  return AccessOK(host, rules, real);
}
