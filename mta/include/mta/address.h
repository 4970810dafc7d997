// Names and mail addresses: the three name classes that key the account
// database, S821Address (an SMTP path: route, local part, domain) and
// S822Address (a header mailbox: also its phrase and comment). Parsing is
// done by the parsers of mta/parser.h; these classes hold the result and
// render it. Plain values; copies share text.
#pragma once

#include "mta/sstring.h"

// Gives account keys and mail addresses one Get/Set text interface, while keeping each kind a type
// of its own so that overloads can tell them apart. The address classes hold separate parts and
// flags that a caller may change one by one through references; Address() then renders them as
// text.
class SNameBase {
 public:
  virtual SString Get() const = 0;
  virtual void Set(const SString& text) = 0;

 protected:
  // Protected and non-virtual, so nothing can be deleted through an SNameBase pointer.
  ~SNameBase() = default;
};

#define MTA_NAME_CLASS(Name)                                 \
  class Name : public SNameBase {                            \
   public:                                                   \
    Name() = default;                                        \
    Name(const SString& text) : name_(text) {}               \
    SString Get() const override { return name_; }           \
    void Set(const SString& text) override { name_ = text; } \
    virtual ~Name() = default;                               \
                                                             \
   private:                                                  \
    SString name_;                                           \
  }

// The argument's type picks the index: GetAccountUID(SPopName(x)) looks up a POP name, while a
// bare SString x picks the delivery target overload.
MTA_NAME_CLASS(SAccountName);
MTA_NAME_CLASS(SGroupName);
MTA_NAME_CLASS(SPopName);
#undef MTA_NAME_CLASS

class S821Address : public SNameBase {
 public:
  S821Address();
  S821Address(const SString& text);  // NOLINT(google-explicit-constructor)
  S821Address(const S821Address& other) = default;
  S821Address& operator=(const S821Address& other) = default;
  SString Get() const override;
  void Set(const SString& text) override;
  virtual ~S821Address();
  virtual SString Address() const;
  virtual SString LocalPart() const { return localPart_; }
  // A non-const object yields this reference, a const one a copy. Writing through it does not
  // touch error_.
  virtual SString& LocalPart() { return localPart_; }
  virtual SString Domain() const { return domain_; }
  virtual SString& Domain() { return domain_; }
  virtual SStringList Route() const { return route_; }
  virtual SStringList& Route() { return route_; }
  int Error() const { return error_; }
  // The flag is separate from the parts, and copying an address carries it along.
  void SetError() { error_ = 1; }

 private:
  int error_;
  SStringList route_;
  SString localPart_;
  SString domain_;
};

class S822Address : public S821Address {
 public:
  S822Address();
  S822Address(const S822Address& other) = default;
  S822Address& operator=(const S822Address& other) = default;
  S822Address(const S821Address& other);  // NOLINT(google-explicit-constructor)
  S822Address& operator=(const S821Address& other);
  ~S822Address() override;
  // Virtual, so a caller that wants the bare SMTP path of a mailbox must write
  // a.S821Address::Address().
  SString Address() const override;
  virtual SString& Comment() { return comment_; }
  virtual SString Comment() const { return comment_; }
  virtual SString& Phrase() { return phrase_; }
  virtual SString Phrase() const { return phrase_; }
  virtual int IsAddrSpec() const;
  virtual void SetNotAddrSpec() { addrSpec_ = 0; }
  // Looks at the error flag alone, so test EndOfList() first: an end marker without an error also
  // counts as valid.
  virtual int IsValid() const { return Error() == 0 ? 1 : 0; }
  int EndOfList() const { return endOfList_; }
  void SetEndOfList() { endOfList_ = 1; }

 private:
  int endOfList_;
  SString comment_;
  SString phrase_;
  int addrSpec_;
};
