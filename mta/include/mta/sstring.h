// Counted byte strings and lists of them, the value types of the whole mail
// transfer library. Both share their storage on copy and copy it only when
// one holder changes it; both know "undefined" apart from "empty".
//
// Ownership: every SString and SStringList owns its share of the storage;
// GetBuf and operator char** hand the caller heap memory that the caller
// frees (free(), the char** block through its first pointer, then the array).
// Limits: a buffer above 20,000,000 bytes ends the process with 108, a list
// above 5,000,000 items with 109 - both for the caller's own data. Code that
// turns outside input into strings and lists uses the Try forms below,
// which refuse instead. One thread at a time per string and its copies.
#pragma once

#include <cstdint>
#include <iosfwd>

class SRegex;
class SStringList;
class SSubString;

struct SStringRep {
  char* buffer;
  std::int32_t length;
  std::int32_t links;
  std::int32_t allocated;
};

class SString {
 public:
  static const int AllocIncrem = 8;
  // The largest buffer a string may have; above it the process ends (108).
  static const int MaxBuffer = 20000000;

  SString();
  SString(const SString& other);
  SString(const char* text);  // NOLINT(google-explicit-constructor): the library's value semantics
  SString(const char* text, int n);
  SString(char c, int n);
  SString(int value);   // NOLINT(google-explicit-constructor)
  SString(long value);  // NOLINT(google-explicit-constructor)
  SString(float value);
  SString(double value);
  ~SString();

  SString& operator=(const SString& other);
  SString& operator=(const char* text);
  SString& operator=(int value);
  SString& operator=(long value);
  SString& operator=(float value);
  SString& operator=(double value);
  SString& operator=(char c);

  operator const char*() const;
  explicit operator double() const;
  explicit operator float() const;

  int Defined() const;
  void Undef();
  char* GetBuf() const;
  int Write(std::ostream& out) const;
  char operator[](int i) const;
  int Count(const SString& pattern) const;
  int Count(const char* pattern) const;
  int Count(char c) const;
  int Index(const SString& x, int start = 0) const;
  int Index(const char* x, int start = 0) const;
  int Index(char c, int start = 0) const;
  int RIndex(const SString& x, int pos = 0) const;
  int RIndex(const char* x, int pos = 0) const;
  int RIndex(char c, int pos = 0) const;
  SString Segment(int start, int n) const;
  SSubString Segment(int start, int n);
  int ReadLine(std::istream& in);
  char Chop();
  SString& LowerCase();
  SString& UpperCase();
  SString& operator+=(const SString& x);
  SString& operator+=(const char* x);
  SString& operator+=(char c);
  SString operator+(const SString& x) const;
  SString operator+(const char* x) const;
  SString operator+(char c) const;
  void Debug(int level) const;
  void Debug(int level, std::ostream& out) const;

  int operator==(const SString& x) const;
  int operator==(const char* x) const;
  int operator==(char c) const;
  int operator!=(const SString& x) const { return !(*this == x); }
  int operator!=(const char* x) const { return !(*this == x); }
  int operator!=(char c) const { return !(*this == c); }
  int operator<(const SString& x) const;
  int operator<(const char* x) const;
  int operator<(char c) const;
  int operator>(const SString& x) const;
  int operator>(const char* x) const;
  int operator>(char c) const;
  int operator<=(const SString& x) const { return !(*this > x); }
  int operator<=(const char* x) const { return !(*this > x); }
  int operator<=(char c) const { return !(*this > c); }
  int operator>=(const SString& x) const { return !(*this < x); }
  int operator>=(const char* x) const { return !(*this < x); }
  int operator>=(char c) const { return !(*this < c); }

  // Lists (string lists) and patterns (regular expressions).
  SStringList SplitExact(const SString& sep, int limit = 0) const;
  SStringList Split(const SRegex& re, int limit = 0) const;
  SStringList Split(const SString& sep, int limit = 0) const;
  SStringList Split(const char* sep, int limit = 0) const;
  SStringList Split(char c, int limit = 0) const;
  SStringList M(const SRegex& re) const;
  SStringList M(const SString& pattern, const char* options = nullptr) const;
  SStringList M(const char* pattern, const char* options = nullptr) const;
  SStringList S(const SRegex& re, const SString& replacement, const char* options = nullptr);
  SStringList S(const SString& pattern, const SString& replacement, const char* options = nullptr);
  SStringList S(const char* pattern, const SString& replacement, const char* options = nullptr);

  // Appends n bytes (n zero bytes when text is null) unless the string would
  // outgrow MaxBuffer: then nothing changes and the result is 0. For outside
  // input, which must never end the process.
  int TryAppend(const char* text, int n);
  int Length() const { return rep_->length; }

 private:
  friend class SSubString;
  // Room for n bytes (see the class comment for the limit); 0 when refused.
  int Room(int n, bool exitOnLimit);
  void Assign(const char* text, int n);
  bool Inside(const char* text) const;  // text points into our own buffer
  void Release();
  SStringRep* rep_;
};

int Min(int a, int b);
int Max(int a, int b);
int Length(const SString& s);
int Scalar(const SString& s);
SString LowerCase(const SString& s);
SString UpperCase(const SString& s);
SString operator+(const char* text, const SString& s);
SString operator+(char c, const SString& s);
std::ostream& operator<<(std::ostream& out, const SString& s);
std::istream& operator>>(std::istream& in, SString& s);
void SetNewHandler();
void NewHandler();

// A writable window into an SString; it owns nothing.
class SSubString {
 public:
  SSubString(const SSubString& other) = default;
  operator SString() const;  // NOLINT(google-explicit-constructor)
  SSubString& operator=(const SString& value);
  SSubString& operator=(const SSubString& other);

 private:
  friend class SString;
  SSubString(SString& target, int start, int length);
  SString& target_;
  std::int32_t start_;
  std::int32_t length_;
};

class SStringItem {
 public:
  SStringItem();
  explicit SStringItem(const SString& s);
  ~SStringItem();
  SStringItem(const SStringItem&) = delete;
  SStringItem& operator=(const SStringItem&) = delete;
  void Debug(int level) const;

  SString str;
  SStringItem* next;
  SStringItem* prev;
};

struct SStringListRep {
  SStringItem* root;
  std::int32_t items;
  std::int32_t links;
  std::int32_t flags;
  // The item last reached by position (cursorAt < 0: none), so a walk by
  // Get(i) takes one step per item instead of one walk from the root. Any
  // change of the ring forgets it.
  std::int32_t cursorAt;
  SStringItem* cursor;
};

class SStringList {
 public:
  // The most items a list may hold; above it the process ends (109).
  static const int MaxItems = 5000000;

  SStringList();
  SStringList(const SStringList& other);
  SStringList(const SString& s);  // NOLINT(google-explicit-constructor)
  SStringList(const char* text);  // NOLINT(google-explicit-constructor)
  SStringList(const char** texts);
  ~SStringList();
  SStringList& operator=(const SStringList& other);
  SStringList& operator=(const SString& s);
  SStringList& operator=(const char* text);
  SStringList& operator=(const char** texts);

  operator int() const;  // NOLINT(google-explicit-constructor)
  explicit operator char**() const;
  int Defined() const;
  void Undef();
  void Reset();
  SString& operator[](int i);
  SString Get(int i) const;
  int Index(const SString& x) const;
  int Index(const char* x) const;
  int Contains(const SString& x) const { return Index(x) >= 0; }
  int Contains(const char* x) const { return Index(x) >= 0; }
  int Push(const SStringList& x);
  int Push(const SString& x);
  int Push(const char* x);
  SStringList& operator+=(const SStringList& x);
  SStringList& operator+=(const SString& x);
  SStringList& operator+=(const char* x);
  SString Pop();
  SString Shift();
  int Unshift(const SStringList& x);
  int Unshift(const SString& x);
  int Unshift(const char* x);
  void Insert(const SStringList& x, int pos);
  void Insert(const SString& x, int pos);
  void Insert(const char* x, int pos);
  int Delete(int i);
  int Delete(const SString& x);
  int Delete(const char* x);
  SStringList Slice(int a, int b) const;
  SStringList Splice(int a);
  SStringList Splice(int a, int n);
  SStringList Splice(int a, int n, const SStringList& x);
  SString Join(const SString& sep) const;
  SString Join() const;
  SStringList& Reverse();
  SStringList& Sort();
  SStringList& Unique();
  char Chop();
  void Debug(int level) const;
  SStringList Grep(const SRegex& re, int which = 1) const;
  SStringList Grep(const SString& test, SStringList* rest = nullptr);

  // Appends s unless the list already holds MaxItems: then 0 and nothing
  // changes. For outside input, which must never end the process.
  int TryPush(const SString& s);
  int Items() const { return rep_->items; }
  // Calls visit with each item in order, and its position, until visit
  // returns false; that position, or -1 when every item was visited.
  int Walk(bool (*visit)(const SString& item, int pos, void* context), void* context) const;

 private:
  void Detach();
  void Append(const SString& s);  // after Detach; ends the process at the limit
  SStringItem* At(int i) const;
  void Unlink(SStringItem* item);
  void Release();
  SStringListRep* rep_;
};

int Scalar(const SStringList& l);
// Item i of l, or a defined empty string when there is no such item or it
// is undefined.
SString ItemOrEmpty(const SStringList& l, int i = 0);
int Length(const SStringList& l);
SStringList LowerCase(const SStringList& l);
SStringList UpperCase(const SStringList& l);
std::ostream& operator<<(std::ostream& out, const SStringList& l);
std::istream& operator>>(std::istream& in, SStringList& l);
