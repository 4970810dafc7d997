// Lists of strings: a shared ring of items, copied when one holder changes it.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <utility>
#include <vector>

#include "mta/sstring.h"

void MtaWriteContents(std::ostream& out, const SString& s);

namespace {

constexpr int kExitListLimit = 109;
constexpr int kDefinedFlag = 1;

// The items form a ring: root is the first, root->prev the last, and root is null when there are
// none. Walks therefore count items instead of looking for a null. cursorAt -1 means that no
// position is remembered.
SStringListRep* NewListRep(bool defined) {
  auto* r = new SStringListRep;
  r->root = nullptr;
  r->items = 0;
  r->links = 1;
  r->flags = defined ? kDefinedFlag : 0;
  r->cursorAt = -1;
  r->cursor = nullptr;
  return r;
}

void DestroyItems(SStringListRep* r) {
  SStringItem* it = r->root;
  for (int i = 0; i < r->items; ++i) {
    SStringItem* next = it->next;
    // Linked to itself, the item's destructor writes to its own fields and not to a neighbour that
    // has already been deleted.
    it->next = it;
    it->prev = it;
    delete it;
    it = next;
  }
  r->root = nullptr;
  r->items = 0;
  r->cursorAt = -1;
  r->cursor = nullptr;
}

}  // namespace

// A new item is a ring of one, so its destructor can unlink it without testing for null.
SStringItem::SStringItem() : next(this), prev(this) {}
SStringItem::SStringItem(const SString& s) : str(s), next(this), prev(this) {}
SStringItem::~SStringItem() {
  prev->next = next;
  next->prev = prev;
}

void SStringItem::Debug(int level) const {
  std::cerr << "Prev: " << static_cast<const void*>(prev) << " This: " << static_cast<const void*>(this)
            << " Next: " << static_cast<const void*>(next);
  if (level == 1) {
    std::cerr << " '";
    MtaWriteContents(std::cerr, str);
    std::cerr << "'";
  } else if (level > 1) {
    std::cerr << "\n";
    str.Debug(level);
  }
}

void SStringList::Release() {
  if (rep_ != nullptr && --rep_->links == 0) {
    DestroyItems(rep_);
    delete rep_;
  }
  rep_ = nullptr;
}

void SStringList::Detach() {
  // Every change of the ring comes through here first.
  rep_->cursorAt = -1;
  // Shared holders lose the cursor too, which costs them a longer walk and nothing else.
  rep_->cursor = nullptr;
  // Past this point the ring is copied, so item pointers taken earlier belong to the old rep.
  // Methods must call At or read root after Detach. The strings in the copy still share their
  // bytes with the originals.
  if (rep_->links <= 1) return;
  SStringListRep* old = rep_;
  --old->links;
  rep_ = NewListRep(true);
  SStringItem* it = old->root;
  for (int i = 0; i < old->items; ++i, it = it->next) Append(it->str);
}

// Adds at the end of the ring and exits at MaxItems. It does not detach, so the caller must
// already hold the rep alone.
void SStringList::Append(const SString& s) {
  if (rep_->items >= MaxItems) std::_Exit(kExitListLimit);
  auto* item = new SStringItem(s);
  if (rep_->root == nullptr) {
    rep_->root = item;
  } else {
    SStringItem* last = rep_->root->prev;
    item->prev = last;
    item->next = rep_->root;
    last->next = item;
    rep_->root->prev = item;
  }
  ++rep_->items;
  rep_->flags |= kDefinedFlag;
}

// Reports a full list with 0, where Push would end the process.
int SStringList::TryPush(const SString& s) {
  if (rep_->items >= MaxItems) return 0;
  Detach();
  Append(s);
  return 1;
}

SStringItem* SStringList::At(int i) const {
  if (i < 0 || i >= rep_->items) return nullptr;
  // Walk from whichever is nearest: the root forwards, the root backwards,
  // or the cursor in either direction.
  SStringItem* it = rep_->root;
  int at = 0;
  int forward = i;
  // Going backwards, position items is the root again. For item 8 of 10, at starts at 10 and takes
  // 2 steps back instead of 8 forward.
  if (rep_->items - i < forward) {
    at = rep_->items;
    forward = i - rep_->items;
  }
  // With the cursor at 7, item 8 is one step away. Reading with Get in sequence thus costs about
  // one step per item.
  if (rep_->cursorAt >= 0 && std::abs(i - rep_->cursorAt) < std::abs(forward)) {
    it = rep_->cursor;
    at = rep_->cursorAt;
  }
  for (; at < i; ++at) it = it->next;
  for (; at > i; --at) it = it->prev;
  return it;
}

// Moves root on before the delete, while item->next can still be read; the destructor then closes
// the ring. The caller must have detached.
void SStringList::Unlink(SStringItem* item) {
  if (rep_->root == item) rep_->root = rep_->items > 1 ? item->next : nullptr;
  --rep_->items;
  delete item;
}

// Starts undefined, unlike a list after Reset, which is defined and empty.
SStringList::SStringList() : rep_(NewListRep(false)) {}
SStringList::SStringList(const SStringList& other) : rep_(other.rep_) { ++rep_->links; }
SStringList::SStringList(const SString& s) : rep_(NewListRep(true)) { Append(s); }
SStringList::SStringList(const char* text) : rep_(NewListRep(true)) { Append(SString(text)); }
// Reads up to a null entry. A null array gives an undefined list, while an array holding just the
// null entry gives a defined empty one.
SStringList::SStringList(const char** texts) : rep_(NewListRep(texts != nullptr)) {
  if (texts == nullptr) return;
  for (const char** p = texts; *p != nullptr; ++p) Append(SString(*p));
}
SStringList::~SStringList() { Release(); }

SStringList& SStringList::operator=(const SStringList& other) {
  if (other.rep_ == rep_) return *this;
  ++other.rep_->links;
  Release();
  rep_ = other.rep_;
  return *this;
}
SStringList& SStringList::operator=(const SString& s) { return *this = SStringList(s); }
SStringList& SStringList::operator=(const char* text) { return *this = SStringList(text); }
SStringList& SStringList::operator=(const char** texts) { return *this = SStringList(texts); }

SStringList::operator int() const { return rep_->items; }

// Builds a null-terminated array whose entries point into one text block. "ab" and "c" need 5
// bytes, with the entries at offsets 0 and 3. The caller owns both and must free entry 0, then the
// array. An undefined list or a failed allocation gives null.
SStringList::operator char**() const {
  if (!Defined()) return nullptr;
  std::size_t total = 0;
  SStringItem* it = rep_->root;
  for (int i = 0; i < rep_->items; ++i, it = it->next) total += static_cast<std::size_t>(it->str.Length()) + 1;
  auto** arr = static_cast<char**>(std::malloc(sizeof(char*) * (static_cast<std::size_t>(rep_->items) + 1)));
  if (arr == nullptr) return nullptr;
  char* block = nullptr;
  if (total > 0) {
    block = static_cast<char*>(std::malloc(total));
    if (block == nullptr) {
      std::free(arr);
      return nullptr;
    }
  }
  char* p = block;
  it = rep_->root;
  for (int i = 0; i < rep_->items; ++i, it = it->next) {
    arr[i] = p;
    const auto n = static_cast<std::size_t>(it->str.Length());
    if (n > 0) std::memcpy(p, static_cast<const char*>(it->str), n);
    p[n] = 0;
    p += n + 1;
  }
  arr[rep_->items] = nullptr;
  return arr;
}

int SStringList::Defined() const { return (rep_->flags & kDefinedFlag) != 0 ? 1 : 0; }

void SStringList::Undef() {
  Reset();
  // Reset has already left a shared rep to its other holders, so this clears the flag for this
  // list alone.
  rep_->flags &= ~kDefinedFlag;
}

// Empties the list and leaves it defined, even if it was undefined before.
void SStringList::Reset() {
  if (rep_->links > 1) {
    --rep_->links;
    rep_ = NewListRep(true);
    return;
  }
  DestroyItems(rep_);
  rep_->flags |= kDefinedFlag;
}

// Gives write access to an item. A position past the end extends the list with undefined strings:
// with 2 items, position 4 makes 5. The reference must not be kept across a copy of the list,
// since both lists would see what is written through it.
SString& SStringList::operator[](int i) {
  Detach();
  if (i < 0) i += rep_->items;
  if (i < 0) {
    // Positions before the first item get a stand-by string, cleared on each use, so what is
    // written there does not reach the list.
    static thread_local SString spare;
    spare.Undef();
    return spare;
  }
  while (i >= rep_->items) Append(SString());
  return At(i)->str;
}

// Returns the item, or an undefined string outside the list; negative positions count from the
// end. Though const, it stores the cursor in the shared rep.
SString SStringList::Get(int i) const {
  if (i < 0) i += rep_->items;
  SStringItem* it = At(i);
  // Only reading remembers the place: a change that reaches an item by
  // position may unlink it right after.
  if (it != nullptr) {
    rep_->cursorAt = i;
    rep_->cursor = it;
  }
  return it != nullptr ? it->str : SString();
}

// The first equal item wins. The -1 for no match can go straight to Delete, which refuses it and
// returns 0.
int SStringList::Index(const SString& x) const {
  SStringItem* it = rep_->root;
  for (int i = 0; i < rep_->items; ++i, it = it->next) {
    if (it->str == x) return i;
  }
  return -1;
}
int SStringList::Index(const char* x) const {
  SStringItem* it = rep_->root;
  for (int i = 0; i < rep_->items; ++i, it = it->next) {
    if (it->str == x) return i;
  }
  return -1;
}

int SStringList::Push(const SStringList& x) {
  // With the extra link, Detach copies the ring when x is this list. Otherwise the loop below
  // would chase items it had just added.
  const SStringList hold(x);  // x may be this list
  Detach();
  if (hold.Defined()) rep_->flags |= kDefinedFlag;
  SStringItem* it = hold.rep_->root;
  for (int i = 0; i < hold.rep_->items; ++i, it = it->next) Append(it->str);
  return rep_->items;
}
int SStringList::Push(const SString& x) {
  Detach();
  Append(x);
  return rep_->items;
}
int SStringList::Push(const char* x) { return Push(SString(x)); }
SStringList& SStringList::operator+=(const SStringList& x) {
  Push(x);
  return *this;
}
SStringList& SStringList::operator+=(const SString& x) {
  Push(x);
  return *this;
}
SStringList& SStringList::operator+=(const char* x) {
  Push(x);
  return *this;
}

// An empty list gives an undefined string and is not detached.
SString SStringList::Pop() {
  if (rep_->items == 0) return SString();
  Detach();
  SStringItem* last = rep_->root->prev;
  SString s = last->str;
  Unlink(last);
  return s;
}

SString SStringList::Shift() {
  if (rep_->items == 0) return SString();
  Detach();
  SStringItem* first = rep_->root;
  SString s = first->str;
  Unlink(first);
  return s;
}

int SStringList::Unshift(const SStringList& x) {
  Insert(x, 0);
  return rep_->items;
}
int SStringList::Unshift(const SString& x) { return Unshift(SStringList(x)); }
int SStringList::Unshift(const char* x) { return Unshift(SStringList(x)); }

// Puts the items of x before position pos, in their order. A position outside a list that has
// items changes nothing.
void SStringList::Insert(const SStringList& x, int pos) {
  const SStringList hold(x);
  Detach();
  if (rep_->items == 0) {
    // An empty list is padded up to pos with undefined strings, so here pos may lie past the end.
    for (int i = 0; i < pos; ++i) Append(SString());
    SStringItem* it = hold.rep_->root;
    for (int i = 0; i < hold.rep_->items; ++i, it = it->next) Append(it->str);
    if (hold.Defined()) rep_->flags |= kDefinedFlag;
    return;
  }
  if (pos < 0 || pos > rep_->items || hold.rep_->items == 0) return;
  if (pos == rep_->items) {
    SStringItem* it = hold.rep_->root;
    for (int i = 0; i < hold.rep_->items; ++i, it = it->next) Append(it->str);
    return;
  }
  // Checked before any link changes, and by subtraction so that the sum cannot overflow.
  if (rep_->items > MaxItems - hold.rep_->items) std::_Exit(kExitListLimit);
  SStringItem* before = At(pos);
  SStringItem* it = hold.rep_->root;
  SStringItem* first_new = nullptr;
  for (int i = 0; i < hold.rep_->items; ++i, it = it->next) {
    auto* item = new SStringItem(it->str);
    item->prev = before->prev;
    item->next = before;
    before->prev->next = item;
    before->prev = item;
    ++rep_->items;
    if (first_new == nullptr) first_new = item;
  }
  // In a ring, before the root is also after the last item. Moving root is what makes the new
  // items the first ones.
  if (pos == 0) rep_->root = first_new;
}
void SStringList::Insert(const SString& x, int pos) { Insert(SStringList(x), pos); }
void SStringList::Insert(const char* x, int pos) { Insert(SStringList(x), pos); }

int SStringList::Delete(int i) {
  // Tested before Detach, so a refused delete does not copy a shared ring.
  if (i < 0 || i >= rep_->items) return 0;
  Detach();
  Unlink(At(i));
  return 1;
}
int SStringList::Delete(const SString& x) { return Delete(Index(x)); }
int SStringList::Delete(const char* x) { return Delete(Index(x)); }

// Copies items a to b, both included: 1 to 2 gives two items. A bad range gives an undefined list.
SStringList SStringList::Slice(int a, int b) const {
  SStringList r;
  if (a < 0 || a > b || b >= rep_->items) return r;
  r.Reset();
  SStringItem* it = At(a);
  for (int i = a; i <= b; ++i, it = it->next) r.Append(it->str);
  return r;
}

// Removes n items from position a and returns them without copying strings. Splice(1, 2) on A B C
// D leaves A D and returns B C. A range that does not fit removes nothing and returns an undefined
// list.
SStringList SStringList::Splice(int a, int n) {
  Detach();
  SStringList r;
  if (a < 0 || n <= 0 || a + n > rep_->items) return r;
  // Taking everything swaps the reps, because the relinking below needs at least one item to
  // remain.
  if (n == rep_->items) {
    std::swap(r.rep_, rep_);
    r.rep_->flags |= kDefinedFlag;
    rep_->flags |= kDefinedFlag;
    return r;
  }
  r.Reset();
  SStringItem* first = At(a);
  SStringItem* last = first;
  for (int i = 1; i < n; ++i) last = last->next;
  // Unlink the run [first, last] as a whole and hand it to r.
  SStringItem* before = first->prev;
  SStringItem* after = last->next;
  before->next = after;
  after->prev = before;
  if (a == 0) rep_->root = after;
  rep_->items -= n;
  // Closes the removed run into a ring of its own, as r expects.
  first->prev = last;
  last->next = first;
  r.rep_->root = first;
  r.rep_->items = n;
  return r;
}

SStringList SStringList::Splice(int a) {
  if (rep_->items > 0 && a < rep_->items) return Splice(a, rep_->items - a);
  return SStringList();
}

// With n at 0 nothing is removed, but x is still inserted at a.
SStringList SStringList::Splice(int a, int n, const SStringList& x) {
  SStringList r = Splice(a, n);
  Insert(x, a);
  return r;
}

// Adds up the lengths, then fills one buffer in a second walk, so earlier items are not copied
// again. "a" and "bc" with ", " take 2 + 3 = 5 bytes.
SString SStringList::Join(const SString& sep) const {
  // An empty list gives an empty string, an undefined one an undefined string.
  if (rep_->items == 0) return Defined() ? SString("") : SString();
  std::int64_t total = static_cast<std::int64_t>(sep.Length()) * (rep_->items - 1);
  SStringItem* it = rep_->root;
  for (int i = 0; i < rep_->items; ++i, it = it->next) total += it->str.Length();
  SString out("");
  if (total > SString::MaxBuffer) std::_Exit(108);
  out.TryAppend(nullptr, static_cast<int>(total));
  char* p = const_cast<char*>(static_cast<const char*>(out));  // sole owner: out was just made
  it = rep_->root;
  for (int i = 0; i < rep_->items; ++i, it = it->next) {
    if (i > 0 && sep.Length() > 0) {
      std::memcpy(p, static_cast<const char*>(sep), static_cast<std::size_t>(sep.Length()));
      p += sep.Length();
    }
    if (it->str.Length() > 0) {
      std::memcpy(p, static_cast<const char*>(it->str), static_cast<std::size_t>(it->str.Length()));
      p += it->str.Length();
    }
  }
  return out;
}
SString SStringList::Join() const { return Join(SString("")); }

SStringList& SStringList::Reverse() {
  Detach();
  SStringItem* a = rep_->root;
  SStringItem* b = a != nullptr ? a->prev : nullptr;
  // Strings trade places and the links stay as they are. With 5 items, 2 swaps suffice and the
  // middle one stays put.
  for (int i = 0; i < rep_->items / 2; ++i) {
    std::swap(a->str, b->str);
    a = a->next;
    b = b->prev;
  }
  return *this;
}

// Sorts handles in a vector and writes them back into the same items, so the ring itself does not
// change.
SStringList& SStringList::Sort() {
  Detach();
  std::vector<SString> v;
  v.reserve(static_cast<std::size_t>(rep_->items));
  SStringItem* it = rep_->root;
  for (int i = 0; i < rep_->items; ++i, it = it->next) v.push_back(it->str);
  // Any correct sort by the same order gives the same list: equal strings
  // cannot be told apart.
  std::stable_sort(v.begin(), v.end(), [](const SString& x, const SString& y) { return x < y; });
  it = rep_->root;
  for (int i = 0; i < rep_->items; ++i, it = it->next) it->str = v[static_cast<std::size_t>(i)];
  return *this;
}

// Removes repeats that stand next to each other: a a b a becomes a b a, so sort first to drop all
// repeats.
SStringList& SStringList::Unique() {
  Detach();
  if (rep_->items < 2) return *this;
  SStringItem* it = rep_->root->next;
  // The original count drives the loop, as Unlink lowers items. After a removal, prev of the next
  // item is the last one kept, and the root always stays.
  int count = rep_->items;
  for (int i = 1; i < count; ++i) {
    SStringItem* next = it->next;
    if (it->str == it->prev->str) Unlink(it);
    it = next;
  }
  return *this;
}

// Cuts the last byte off each item and returns the one cut from the last item, or 0 if that was
// empty.
char SStringList::Chop() {
  Detach();
  char c = 0;
  SStringItem* it = rep_->root;
  for (int i = 0; i < rep_->items; ++i, it = it->next) c = it->str.Chop();
  return c;
}

void SStringList::Debug(int level) const {
  if (!Defined()) {
    std::cerr << "Undefined\n";
    return;
  }
  std::cerr << "Number of Links: " << rep_->links << "\n";
  std::cerr << "Number of Items: " << rep_->items << "\n";
  std::cerr << "Root node:       " << static_cast<const void*>(rep_->root) << "\n";
  std::cerr << "Flags:           " << rep_->flags << "\n";
  if (level == 0) return;
  SStringItem* it = rep_->root;
  for (int i = 0; i < rep_->items; ++i, it = it->next) {
    it->Debug(level);
    std::cerr << "\n";
  }
}

// Returns the position at which visit returned false, or -1 after a full walk. visit must not
// change this list, since the ring is being followed.
int SStringList::Walk(bool (*visit)(const SString& item, int pos, void* context), void* context) const {
  SStringItem* it = rep_->root;
  for (int i = 0; i < rep_->items; ++i, it = it->next) {
    if (!visit(it->str, i, context)) return i;
  }
  return -1;
}

SString ItemOrEmpty(const SStringList& l, int i) {
  // The range test matters because Get would count a negative position from the end.
  const SString v = i >= 0 && i < l.Items() ? l.Get(i) : SString("");
  return v.Defined() ? v : SString("");
}

int Scalar(const SStringList& l) { return l.Items(); }
// Sums the bytes of the items, which is how the socket measures its queues; Scalar gives the
// number of items.
int Length(const SStringList& l) {
  int n = 0;
  l.Walk(
      [](const SString& s, int, void* c) {
        *static_cast<int*>(c) += s.Length();
        return true;
      },
      &n);
  return n;
}
SStringList LowerCase(const SStringList& l) {
  SStringList r;
  // Keeps a defined empty list defined in the result, where no Push would do it.
  if (l.Defined()) r.Reset();
  l.Walk(
      [](const SString& s, int, void* c) {
        static_cast<SStringList*>(c)->Push(LowerCase(s));
        return true;
      },
      &r);
  return r;
}
SStringList UpperCase(const SStringList& l) {
  SStringList r;
  if (l.Defined()) r.Reset();
  l.Walk(
      [](const SString& s, int, void* c) {
        static_cast<SStringList*>(c)->Push(UpperCase(s));
        return true;
      },
      &r);
  return r;
}
std::ostream& operator<<(std::ostream& out, const SStringList& l) {
  l.Walk(
      [](const SString& s, int, void* c) {
        s.Write(*static_cast<std::ostream*>(c));
        return true;
      },
      &out);
  return out;
}
std::istream& operator>>(std::istream& in, SStringList& l) {
  l.Reset();
  for (;;) {
    SString line;
    line.ReadLine(in);
    // A blank line still holds its '\n' and does not stop the loop. Length 0 means that the input
    // is used up or has failed, and a last line without '\n' is kept.
    if (line.Length() == 0) break;
    if (!l.TryPush(line)) {
      in.setstate(std::ios::failbit);  // more lines than a list may hold
      break;
    }
  }
  return in;
}

// Splits at exact matches of sep, with limit as the most pieces to return. "a,b,c" with limit 2
// gives "a" and "b,c". An undefined string gives an undefined list, and so does a result with too
// many pieces.
SStringList SString::SplitExact(const SString& sep, int limit) const {
  SStringList out;
  if (!Defined()) return out;
  if (limit == 1) return SStringList(*this);
  const int len = Length();
  if (sep.Length() == 0) {
    if (Defined()) out.Reset();
    if (len == 0) return out;
    if (limit < 0) {
      out.TryPush(*this);
      return out;
    }
    // An empty separator splits into single bytes, with the remainder in the last piece: "abcd"
    // with limit 3 gives "a", "b" and "cd".
    const int n = limit != 0 ? Min(limit, len) : len;
    for (int i = 0; i < n - 1; ++i) {
      if (!out.TryPush(Segment(i, 1))) return SStringList();
    }
    out.TryPush(Segment(n - 1, len));
    return out;
  }
  out.Reset();
  int start = 0;
  // One place is kept for the remainder; a limit of 0 or below means no limit.
  while (limit <= 0 || out.Items() < limit - 1) {
    const int m = Index(sep, start);
    if (m < 0) break;
    if (!out.TryPush(Segment(start, m - start))) return SStringList();
    start = m + sep.Length();
  }
  // start equals len after a trailing separator, so "a," gives "a" and an empty piece.
  if (start <= len && !out.TryPush(Segment(start, len - start))) return SStringList();
  return out;
}
