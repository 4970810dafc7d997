// Keyed containers and the field-file lines.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <unordered_map>

#include "mta/nlists.h"

namespace {

constexpr int kGrowBy = 5;
// Below this many keys a walk is as quick as a table.
constexpr int kIndexFrom = 16;
const char kLineEnd[] = "\r\n";

// A field name and its colon with nothing after them: an empty field of
// that name, not a further value of the field before it.
bool IsEmptyField(const SString& line) {
  // "Subject:" passes. A lone ":" has no name, and "a:b:" or "see this:" fail on the inner colon
  // or space, so they stay ordinary values.
  const int n = line.Length();
  if (n < 2 || line[n - 1] != ':') return false;
  for (int i = 0; i < n - 1; ++i) {
    const auto c = static_cast<unsigned char>(line[i]);
    if (c <= ' ' || c >= 0x7f || c == ':') return false;
  }
  return true;
}

// Must agree with IndexForm on which keys are equal, or a lookup would change its answer once a
// list is long enough for the index.
bool KeysEqual(const SString& a, const SString& b, bool exact) {
  if (exact) return a == b;
  if (a.Length() != b.Length()) return false;
  for (int i = 0; i < a.Length(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// The form of a key under which the index files it.
std::string IndexForm(const SString& key, bool exact) {
  std::string k(static_cast<const char*>(key), static_cast<std::size_t>(key.Length()));
  if (!exact)
    for (char& c : k) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return k;
}

// Grows a new[]-array of count used slots by kGrowBy when no slot is spare.
template <typename T>
void Grow(T*& values, int count, std::int32_t& spare, const T& blank) {
  // The array always holds count + spare slots; callers take one off spare for each slot they use.
  if (spare >= 1) return;
  // Growing by a share of the size keeps many keys from copying all slots
  // again for every few new ones.
  const int more = std::max(kGrowBy, count / 2);
  // Moving the slots ends every reference into the old array. With 4 used slots 5 are added, with
  // 40 it is 20.
  T* fresh = new T[static_cast<std::size_t>(count + more)];
  for (int i = 0; i < count + more; ++i) fresh[i] = i < count ? values[i] : blank;
  delete[] values;
  values = fresh;
  spare = more;
}

}  // namespace

// Maps the folded form of a key to its position in keys_, which is also the position of its value
// in the derived class.
struct SNLists::Index {
  std::unordered_map<std::string, int> positions;
};

SNLists::SNLists(unsigned exactKeys) : exactKeys_(exactKeys), spare_(0), index_(nullptr) {}
SNLists::~SNLists() { ForgetIndex(); }

// Const because _Search, itself const, manages the index as a cache. It must be called whenever
// positions change; the next long search builds a new one.
void SNLists::ForgetIndex() const {
  delete index_;
  index_ = nullptr;
}

// An added key goes to the end and moves no other, so an existing index is extended rather than
// dropped.
void SNLists::IndexAdded(const SString& key, int pos) {
  if (index_ != nullptr) index_->positions.emplace(IndexForm(key, exactKeys_ != 0), pos);
}

// Returns the key's position or -1. Even this const search may build the index, so threads that
// share a list need a lock for reading too.
int SNLists::_Search(const SString& key) const {
  if (keys_.Items() >= kIndexFrom) {
    if (index_ == nullptr) {
      index_ = new Index;
      struct Fill {
        Index* index;
        bool exact;
      } fill{index_, exactKeys_ != 0};
      keys_.Walk(
          [](const SString& k, int pos, void* c) {
            auto& f = *static_cast<Fill*>(c);
            f.index->positions.emplace(IndexForm(k, f.exact), pos);  // the first of equal keys stays
            return true;
          },
          &fill);
    }
    const auto found = index_->positions.find(IndexForm(key, exactKeys_ != 0));
    return found != index_->positions.end() ? found->second : -1;
  }
  struct Find {
    const SString& key;
    bool exact;
  } find{key, exactKeys_ != 0};
  // The callback returns false on a match to stop the walk, and the position where it stopped is
  // the result.
  return keys_.Walk(
      [](const SString& k, int, void* c) {
        const Find& f = *static_cast<Find*>(c);
        return !KeysEqual(k, f.key, f.exact);
      },
      &find);
}

// Returns the position the key had, so that the derived class can close the same gap in its
// values. Every later key moves down by one, which makes the whole index stale.
int SNLists::Delete(const SString& key) {
  const int pos = _Search(key);
  if (pos >= 0) {
    keys_.Delete(pos);
    ForgetIndex();
  }
  return pos;
}

// Sets spare_ to 0 on the understanding that the derived Reset frees its array right after;
// otherwise the count of slots would no longer fit.
void SNLists::Reset() {
  ForgetIndex();
  spare_ = 0;
  keys_.Undef();
}

SNamedStringList::SNamedStringList(unsigned exactKeys, unsigned lineEndFlag)
    : SNLists(exactKeys), lineEndFlag_(lineEndFlag), values_(nullptr) {}

// values_ has to be null before the assignment, whose Reset deletes it.
SNamedStringList::SNamedStringList(const SNamedStringList& other)
    : SNLists(other.exactKeys_), lineEndFlag_(other.lineEndFlag_), values_(nullptr) {
  *this = other;
}

SNamedStringList& SNamedStringList::operator=(const SNamedStringList& other) {
  if (&other == this) return *this;
  SNamedStringList::Reset();
  // Changed only after Reset, so no index built under the old rule of comparison survives.
  exactKeys_ = other.exactKeys_;
  lineEndFlag_ = other.lineEndFlag_;
  // Keys() leaves out undefined entries, so the copy does not carry over keys that were merely
  // touched.
  SStringList keys = const_cast<SNamedStringList&>(other).Keys();
  while (keys.Items() > 0) {
    const SString key = keys.Shift();
    (*this)[key] = other.Get(key);
  }
  return *this;
}

SNamedStringList::~SNamedStringList() { delete[] values_; }

// Skips keys whose list is undefined, since operator[] creates such an entry even when it is only
// read. A place in the result is therefore not always the slot's position.
SStringList SNamedStringList::Keys() {
  struct Collect {
    SStringList out;
    const SStringList* values;
  } collect{SStringList(), values_};
  keys_.Walk(
      [](const SString& k, int pos, void* c) {
        auto& col = *static_cast<Collect*>(c);
        if (col.values[pos].Defined()) col.out.Push(k);
        return true;
      },
      &collect);
  return collect.out;
}

int SNamedStringList::Delete(const SString& key) {
  const int pos = SNLists::Delete(key);
  if (pos < 0) return -1;
  const int count = keys_.Items();
  // The key is already gone, so count is the new number. Deleting position 1 of 4 gives count 3:
  // slots 2 and 3 move to 1 and 2, and slot 3 is blanked and becomes spare.
  for (int i = pos; i < count; ++i) values_[i] = values_[i + 1];
  values_[count] = SStringList();
  ++spare_;
  return 1;
}

void SNamedStringList::Reset() {
  SNLists::Reset();
  delete[] values_;
  values_ = nullptr;
}

// Returns an undefined list for a missing key and, unlike operator[], does not add it.
SStringList SNamedStringList::Get(const SString& key) const {
  const int pos = _Search(key);
  return pos >= 0 ? values_[pos] : SStringList();
}

// Adds a missing key with an undefined list. The reference holds only until another key is added
// or removed, as either may move the slots.
SStringList& SNamedStringList::operator[](const SString& key) {
  const int pos = _Search(key);
  if (pos >= 0) return values_[pos];
  const int count = keys_.Items();
  // Runs before the key is pushed, while count still matches the used slots; the new key and its
  // value then both land at position count.
  Grow(values_, count, spare_, SStringList());
  --spare_;
  keys_.Push(key);
  IndexAdded(key, count);
  values_[count] = SStringList();
  return values_[count];
}

// The same scheme with one number per key, where -1 stands for no value. A stored -1 thus looks
// the same as a missing key to Get() and is left out by Keys().
SNamedValue::SNamedValue(unsigned exactKeys) : SNLists(exactKeys), values_(nullptr) {}
SNamedValue::SNamedValue(const SNamedValue& other) : SNLists(other.exactKeys_), values_(nullptr) { *this = other; }

SNamedValue& SNamedValue::operator=(const SNamedValue& other) {
  if (&other == this) return *this;
  SNamedValue::Reset();
  exactKeys_ = other.exactKeys_;
  SStringList keys = const_cast<SNamedValue&>(other).Keys();
  while (keys.Items() > 0) {
    const SString key = keys.Shift();
    (*this)[key] = other.Get(key);
  }
  return *this;
}

SNamedValue::~SNamedValue() { delete[] values_; }

SStringList SNamedValue::Keys() {
  struct Collect {
    SStringList out;
    const std::int32_t* values;
  } collect{SStringList(), values_};
  keys_.Walk(
      [](const SString& k, int pos, void* c) {
        auto& col = *static_cast<Collect*>(c);
        if (col.values[pos] != -1) col.out.Push(k);
        return true;
      },
      &collect);
  return collect.out;
}

int SNamedValue::Delete(const SString& key) {
  const int pos = SNLists::Delete(key);
  if (pos < 0) return -1;
  const int count = keys_.Items();
  for (int i = pos; i < count; ++i) values_[i] = values_[i + 1];
  values_[count] = -1;
  ++spare_;
  return 1;
}

void SNamedValue::Reset() {
  SNLists::Reset();
  delete[] values_;
  values_ = nullptr;
}

int SNamedValue::Get(const SString& key) const {
  const int pos = _Search(key);
  return pos >= 0 ? values_[pos] : -1;
}

int& SNamedValue::operator[](const SString& key) {
  const int pos = _Search(key);
  if (pos >= 0) return values_[pos];
  const int count = keys_.Items();
  Grow(values_, count, spare_, -1);
  --spare_;
  keys_.Push(key);
  IndexAdded(key, count);
  values_[count] = -1;
  return values_[count];
}

SIndexString::SIndexString() : count_(0), spare_(0), entries_(nullptr) {}
SIndexString::~SIndexString() { delete[] entries_; }

// A plain walk, since these entries have no index.
int SIndexString::_Search(int key) const {
  for (int i = 0; i < count_; ++i) {
    if (entries_[i].key == key) return i;
  }
  return -1;
}

SString& SIndexString::operator[](int key) {
  const int pos = _Search(key);
  if (pos >= 0) return entries_[pos].value;
  Grow(entries_, count_, spare_, Entry{0, SString()});
  --spare_;
  entries_[count_] = Entry{key, SString()};
  // The count goes up only after the slot is chosen, so the new entry's own value is returned.
  return entries_[count_++].value;
}

SString SIndexString::Get(int key) const {
  const int pos = _Search(key);
  return pos >= 0 ? entries_[pos].value : SString();
}

// Counts the entries with a non-empty value and, if out is given, hands over their keys in a new[]
// array that the caller must delete[]. The array exists even when the result is 0.
int SIndexString::Keys(int** out) const {
  int n = 0;
  int* keys = out != nullptr ? new int[static_cast<std::size_t>(count_ > 0 ? count_ : 1)] : nullptr;
  for (int i = 0; i < count_; ++i) {
    if (entries_[i].value.Length() == 0) continue;
    if (keys != nullptr) keys[n] = entries_[i].key;
    ++n;
  }
  if (out != nullptr) *out = keys;
  return n;
}

void SIndexString::Delete(int key) {
  const int pos = _Search(key);
  if (pos < 0) return;
  for (int i = pos; i + 1 < count_; ++i) entries_[i] = entries_[i + 1];
  --count_;
  // Clears the leftover copy of the last entry in the slot that is now spare.
  entries_[count_].value = SString();
  ++spare_;
}

SString& operator<<(SString& text, const SNamedStringList& list) {
  SNamedStringList& l = const_cast<SNamedStringList&>(list);  // Keys() reads only
  SStringList keys = l.Keys();
  while (keys.Items() > 0) {
    const SString key = keys.Shift();
    text += key;
    text += ' ';
    // The key is repeated for each value: "To:" with "a" and "b" gives the lines "To: a" and "To:
    // b".
    text += list.Get(key).Join(SString(kLineEnd) + key + " ");
    text += kLineEnd;
  }
  return text;
}

// Replaces the list with the fields read from text, the reverse of operator<<. Lines with the same
// key add up as its values in their order.
const SString& operator>>(const SString& text, SNamedStringList& list) {
  list.Reset();
  SStringList lines = text.SplitExact(SString(kLineEnd));
  if (!lines.Defined() && text.Defined()) return text;  // more lines than a list holds
  // A text that ends with a line end leaves one empty piece after it, which is no line.
  if (lines.Items() > 0 && lines.Get(-1).Length() == 0) lines.Pop();
  SString key;
  // Shift, not Get(i): a field file may hold many lines.
  while (lines.Items() > 0) {
    const SString line = lines.Shift();
    // The key runs to the first space and keeps its colon: "To: a b" has sp 3 and gives "To:" and
    // "a b".
    const int sp = line.Index(' ');
    SString value;
    if (sp > 0) {
      key = line.Segment(0, sp);
      value = line.Segment(sp + 1, line.Length());
    } else if (sp == 0) {
      value = line.Segment(1, line.Length());
    } else if (IsEmptyField(line)) {
      key = line;
      value = "";
    } else {
      // A line without a space that is no empty field is a further value of the key before it.
      value = line;
    }
    // Lines that start with a space or tab continue the value. The line end and the leading
    // character are kept, so operator<< writes the folded text back as it was.
    while (lines.Items() > 0) {
      const SString next = lines.Get(0);
      if (next[0] != ' ' && next[0] != '\t') break;
      value += kLineEnd;
      value += next;
      lines.Shift();
    }
    list[key].Push(value);
  }
  return text;
}
