// Reads a mail header's address list with the mail transfer library alone
// and prints each mailbox: its SMTP path, then its parts.
//   usage: parse-address 'Ann Amsel <ann@example.com>, bo@example.org (Bo)'
#include <iostream>

#include "mta/address.h"
#include "mta/parser.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: parse-address ADDRESS-LIST\n";
    return 2;
  }
  S822Parser parser{SString(argv[1])};
  for (;;) {
    const S822Address a = parser.NextAddress();
    if (a.EndOfList()) return 0;
    if (!a.IsValid()) {
      std::cerr << "parse-address: not a valid address list at \"" << parser.GetOrigAddr() << "\"\n";
      return 1;
    }
    std::cout << a.S821Address::Address() << "\n  local part  " << a.LocalPart() << "\n  domain      "
              << a.Domain() << "\n";
    if (a.Phrase().Length() > 0) std::cout << "  phrase      " << a.Phrase() << "\n";
    if (a.Comment().Length() > 0) std::cout << "  comment     " << a.Comment() << "\n";
  }
}
