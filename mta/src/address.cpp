// Mail addresses and their renderings.
#include "mta/address.h"
#include "mta/parser.h"

S821Address::S821Address() : error_(0) {}

S821Address::S821Address(const SString& text) : error_(0) { S821Address::Set(text); }
S821Address::~S821Address() = default;

// The parser's result replaces the whole object, so route, domain and error state from an earlier
// address don't linger.
void S821Address::Set(const SString& text) {
  S821Parser p(text);
  *this = p.ExtractAddress();
}

SString S821Address::Get() const { return Address(); }

// Undefined marks an address that can't be rendered: a parse error, a route or domain without a
// local part, or a route without a domain. A wholly empty address is the null path "<>".
SString S821Address::Address() const {
  if (error_ != 0) return SString();
  if (localPart_.Length() == 0) {
    if (route_.Items() > 0 || domain_.Length() > 0) return SString();
    return SString("<>");
  }
  if (domain_.Length() == 0 && route_.Items() > 0) return SString();
  SString s("<");
  if (route_.Items() > 0) {
    s += "@";
    // Route {a, b} with joe at c gives "<@a,@b:joe@c>".
    s += route_.Join(SString(",@"));
    s += ":";
  }
  s += localPart_;
  if (domain_.Length() > 0) {
    s += "@";
    s += domain_;
  }
  s += ">";
  return s;
}

S822Address::S822Address() : endOfList_(0), addrSpec_(1) {}
S822Address::S822Address(const S821Address& other)
    : S821Address(other), endOfList_(0), comment_(""), phrase_(""), addrSpec_(1) {}
S822Address::~S822Address() = default;

S822Address& S822Address::operator=(const S821Address& other) {
  S821Address::operator=(other);
  phrase_ = "";
  comment_ = "";
  endOfList_ = 0;
  return *this;
}

int S822Address::IsAddrSpec() const { return addrSpec_ == 1 && IsValid() == 1 ? 1 : 0; }

SString S822Address::Address() const {
  // An end-of-list marker yields a defined empty string, which callers can tell from the undefined
  // string of an invalid address.
  if (endOfList_ == 1) return SString("");
  SString s = S821Address::Address();
  if (s.Length() == 0) return SString();
  if (s == "<>") return s;
  if (phrase_.Length() > 0) return phrase_ + " " + s;
  // Brackets are dropped only without a phrase or route, as either needs them.
  if (Route().Items() == 0) s = s.Segment(1, s.Length() - 2);
  if (comment_.Length() > 0) return s + " " + comment_;
  return s;
}
