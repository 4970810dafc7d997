// Access rules, with a resolver of our own.
#include <gtest/gtest.h>

#include "mta/access.h"
#include "mta_test_util.h"

namespace {

// mail.example.com is 10.1.2.3 both ways; 10.9.9.9 claims to be
// trusted.example.com, which does not lead back to it.
SStringList ByName(const SString& name) {
  if (LowerCase(name) == "mail.example.com") return List({"10.1.2.3"});
  if (name == "trusted.example.com") return List({"192.0.2.7"});
  return SStringList();
}

SStringList ByAddr(SString address) {
  if (address == "10.1.2.3") return List({"mail.example.com"});
  if (address == "10.9.9.9") return List({"trusted.example.com"});
  return SStringList();
}

const MtaAccessLookups kLookups{ByName, ByAddr};

}  // namespace

TEST(AccessRules, Table) {
  struct Case {
    const char* host;
    std::vector<std::string> rules;
    int allowed;
  };
  const Case cases[] = {
      {"10.1.2.3", {}, 1},
      {"10.1.2.3", {"", ""}, 1},
      {"10.1.2.3", {"none", "0.0.0.0"}, 0},
      {"[10.1.2.3]", {"10.0.0.0"}, 1},
      {"[10.1.2.3]", {"10.1.2.3/32"}, 1},
      {"[10.1.2.3]", {"10.1.2.2/31"}, 1},
      {"[10.1.2.3]", {"10.1.2.4/31"}, 0},
      {"[10.1.2.3]", {"11.0.0.0"}, 0},
      {"[10.1.2.3]", {"[10.1.2.0]"}, 1},
      {"10.1.2.3", {"10.1.2.3/-4"}, 1},
      {"Mail.Example.COM", {"example.com."}, 1},
      {"Mail.Example.COM", {"ample.com"}, 0},
      {"192.168.1.200", {"192.168.1.0"}, 1},
      {"192.168.2.1", {"192.168.1.0"}, 0},
      {"unresolvable.invalid", {"0.0.0.0"}, 1},
      {"unresolvable.invalid", {"anything/0"}, 1},
      {"10.1.2.3", {"a.b/8"}, 0},
      // A mask that is no number is malformed: that rule allows nobody.
      {"10.1.2.3", {"10.0.0.0/x"}, 0},
      {"10.1.2.3", {"10.0.0.0/8x", "11.0.0.0"}, 0},
      // Name and address rules across kinds, through the resolver.
      {"mail.example.com", {"10.1.0.0"}, 1},
      {"10.1.2.3", {"example.com"}, 1},
      // A PTR name that does not resolve back to the address is not trusted.
      {"10.9.9.9", {"example.com"}, 0},
      {"10.9.9.9", {"10.9.9.9", "example.com"}, 1},
      // Special bytes of a rule are text, not a pattern.
      {"mailxexample.com", {"l.example.com"}, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AccessOK(SString(c.host), List(c.rules), kLookups), c.allowed)
        << c.host << " " << (c.rules.empty() ? "" : c.rules[0]);
  }
  EXPECT_EQ(AccessOK(SString("127.0.0.1"), List({"127.0.0.0/8"})), 1);
}
