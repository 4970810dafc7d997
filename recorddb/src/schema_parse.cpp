// Parser of the schema language: one statement per line, blocks closed by the
// next statement of an outer level.
#include <cctype>
#include <charconv>
#include <set>

#include "schema_model.h"

namespace rdb {

namespace schema {
namespace {

// Reads the schema text line by line into the model that the layout works on. Each line is cut
// into tokens, and the first token picks the handler that checks the syntax and adds to the
// schema. Open blocks are tracked by pointers to the current record, compound key, set and groups;
// top-level statements reset them, and inner statements are refused without theirs. References to
// files, records and fields are stored as plain names for the layout to look up, so a set may name
// a record declared further down. The first fault stops the parse.
std::vector<std::string> tokens_of(std::string_view line) {
  // A '#' starts a comment anywhere, even in the middle of a word, so no name can contain one.
  if (auto hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
  std::vector<std::string> out;
  std::string cur;
  for (char c : line) {
    // Commas count as blanks, so "sort a, b" and "sort a b" read the same. A carriage return is a
    // blank too, which lets lines ending in CR LF through.
    if (std::isspace(static_cast<unsigned char>(c)) || c == ',') {
      if (!cur.empty()) out.push_back(std::move(cur));
      // A moved-from string has unspecified contents, so it must be cleared before the next token
      // is collected.
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  if (!cur.empty()) out.push_back(std::move(cur));
  return out;
}

// The whole token must be a decimal number: "12x", an empty string, "+5" and a value too large for
// int are refused. out is written on success only, so defaults survive a failure.
bool number(const std::string& s, int lo, int hi, int& out) {
  int v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc{} || p != s.data() + s.size() || v < lo || v > hi) return false;
  out = v;
  return true;
}

bool valid_name(const std::string& s) {
  if (s.empty() || s.size() > 32) return false;
  // The cast matters: passing a negative char to the ctype functions is undefined behaviour.
  if (!std::isalpha(static_cast<unsigned char>(s[0])) && s[0] != '_') return false;
  for (char c : s)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
  return true;
}

// Holds raw pointers into the schema it fills, so that schema must neither move nor be copied over
// while lines are still being fed in.
class Parser {
 public:
  Parser(std::string_view source, Schema& out, SchemaError& err) : source_(source), s_(out), err_(err) {}

  // Needs at least one token. The line number is stored first because fail() and the new model
  // entries take it from line_.
  bool line(int number, const std::vector<std::string>& t) {
    line_ = number;
    const std::string& kw = t[0];
    if (kw == "page") return page(t);
    if (kw == "file") return file(t);
    if (kw == "record") return record(t);
    if (kw == "field") return field(t);
    if (kw == "group") return field(t);
    if (kw == "end") return end(t);
    if (kw == "compound") return compound(t);
    if (kw == "component") return component(t);
    if (kw == "set") return set(t);
    if (kw == "member") return member(t);
    return fail("unknown statement \"" + kw + "\"");
  }

  // Called at the end of the text, and before any statement that may not stand inside a group. It
  // reports the line where the innermost open group began, not the current one.
  bool finish() {
    if (!groups_.empty()) {
      line_ = groups_.back()->line;
      return fail("group \"" + groups_.back()->name + "\" has no \"end\"");
    }
    return true;
  }

 private:
  bool fail(const std::string& msg) {
    err_.source = std::string(source_);
    err_.line = line_;
    err_.message = msg;
    return false;
  }

  // Leaves the record, group, compound and set blocks (a top-level statement follows).
  bool close_blocks() {
    if (!finish()) return false;
    record_ = nullptr;
    compound_ = nullptr;
    set_ = nullptr;
    return true;
  }

  bool page(const std::vector<std::string>& t) {
    if (!close_blocks()) return false;
    if (t.size() != 2 || !number(t[1], kPageZeroSize, 32767, s_.page))
      return fail("expected: page SIZE (12 to 32767 bytes)");
    if (s_.page_line != 0) return fail("the page size is already given");
    s_.page_line = line_;
    return true;
  }

  bool file(const std::vector<std::string>& t) {
    if (!close_blocks()) return false;
    if (t.size() < 3 || (t[1] != "data" && t[1] != "key"))
      return fail("expected: file data|key NAME [page N] [slots N] [slotsize N] [static]");
    File f;
    f.line = line_;
    f.type = t[1] == "data" ? 'd' : 'k';
    f.name = t[2];
    // The limit leaves room for a terminating zero in the dictionary's fixed name field, into
    // which the layout copies the name without another check.
    if (f.name.size() >= kFileNameSize) return fail("file name longer than 47 characters");
    for (const File& other : s_.files)
      if (other.name == f.name) return fail("file \"" + f.name + "\" is already declared");
    for (std::size_t i = 3; i < t.size(); ++i) {
      int* target = nullptr;
      if (t[i] == "static") {
        f.is_static = true;
        continue;
      }
      if (t[i] == "page") target = &f.page;
      else if (t[i] == "slots") target = &f.slots;
      else if (t[i] == "slotsize") target = &f.slot_size;
      else return fail("unknown file attribute \"" + t[i] + "\"");
      // The lower bound of 1 keeps 0 free to mean "not given" in the model.
      if (i + 1 >= t.size() || !number(t[i + 1], 1, 32767, *target))
        return fail("\"" + t[i] + "\" needs a number from 1 to 32767");
      ++i;
    }
    s_.files.push_back(std::move(f));
    return true;
  }

  bool record(const std::vector<std::string>& t) {
    if (!close_blocks()) return false;
    Record r;
    r.line = line_;
    std::size_t i = 1;
    // The name is taken as it comes and judged further down, so a line that lacks its parts gets
    // the syntax message rather than one about the name.
    if (i < t.size()) r.name = t[i++];
    if (i < t.size() && t[i] == "system") {
      r.system = true;
      ++i;
    }
    if (i + 1 < t.size() && t[i] == "in") {
      r.file = t[i + 1];
      i += 2;
    } else {
      return fail("expected: record NAME [system] in FILE [timestamped]");
    }
    if (i < t.size() && t[i] == "timestamped") {
      r.timestamped = true;
      ++i;
    }
    if (i != t.size()) return fail("unexpected \"" + t[i] + "\" after the record");
    if (!valid_name(r.name)) return fail("record name must be a letter or _ then letters, digits, _ (at most 32)");
    for (const Record& other : s_.records)
      if (other.name == r.name) return fail("record \"" + r.name + "\" is already declared");
    s_.records.push_back(std::move(r));
    // Stays valid when more records follow, because a deque does not move its elements on
    // push_back.
    record_ = &s_.records.back();
    return true;
  }

  bool type(const std::string& decl, Field& f) {
    const std::size_t br = decl.find('[');
    // Without a bracket, br is npos and substr returns the whole token, so plain "int" and
    // "int[3]" share this path.
    const std::string base = decl.substr(0, br);
    static constexpr struct {
      const char* name;
      char letter;
    } kTypes[] = {
        {"char", 'c'},  {"short", 's'},  {"int", 'i'},    {"long", 'l'},
        {"float", 'f'}, {"double", 'F'}, {"dbaddr", 'd'},
    };
    for (const auto& k : kTypes)
      if (base == k.name) f.type = k.letter;
    if (f.type == 0) return fail("unknown type \"" + base + "\" (char short int long float double dbaddr)");
    return dims(decl, br, f);
  }

  // br is the position of the first bracket, or npos for a scalar, which leaves the zeros in
  // place. "int[3][4]" gives {3, 4, 0}.
  bool dims(const std::string& decl, std::size_t br, Field& f) {
    int n = 0;
    while (br != std::string::npos && br < decl.size()) {
      const std::size_t close = decl.find(']', br);
      // Any text after a closing bracket lands here, since the next round expects another '[';
      // "int[3]x" is refused.
      if (decl[br] != '[' || close == std::string::npos) return fail("malformed dimensions in \"" + decl + "\"");
      // Must come before the number is stored, or a fourth dimension would be written past the
      // array.
      if (n == 3) return fail("more than three dimensions");
      if (!number(decl.substr(br + 1, close - br - 1), 1, 32767, f.dims[n]))
        return fail("a dimension must be a number from 1 to 32767");
      ++n;
      br = close + 1;
    }
    return true;
  }

  // [unsigned] [[optional] unique|duplicate key in FILE]
  bool key_clause(const std::vector<std::string>& t, std::size_t i, Field* f, Compound* c) {
    // Exactly one of f and c is set by the callers: a field or group, or a compound key. The flag
    // remembers an "optional" until the key clause that follows uses it up.
    bool optional = false;
    for (; i < t.size(); ++i) {
      if (t[i] == "unsigned" && f != nullptr && f->type != 'g') {
        f->is_unsigned = true;
      } else if (t[i] == "at" && f != nullptr) {
        if (i + 1 >= t.size() || !number(t[i + 1], 0, 32767, f->at))
          return fail("\"at\" needs an offset from 0 to 32767");
        ++i;
      } else if (t[i] == "optional") {
        optional = true;
      } else if ((t[i] == "unique" || t[i] == "duplicate") && i + 3 < t.size() && t[i + 1] == "key" &&
                 t[i + 2] == "in") {
        const char kt = t[i] == "unique" ? 'u' : 'd';
        if (f) {
          f->key_type = kt;
          f->optional = optional;
          f->key_file = t[i + 3];
        }
        if (c) {
          c->key_type = kt;
          c->optional = optional;
          c->key_file = t[i + 3];
        }
        // Cleared once used, so a flag still set after the loop means "optional" had no key clause
        // after it.
        optional = false;
        i += 3;
      } else {
        return fail("unexpected \"" + t[i] +
                    "\"; expected [unsigned] [at OFFSET] [[optional] unique|duplicate key in FILE]");
      }
    }
    if (optional) return fail("\"optional\" must come before \"unique\" or \"duplicate\"");
    // A field may go without a key, but a compound is nothing else, so an empty file name shows
    // that the clause was left out.
    if (c && c->key_file.empty()) return fail("a compound key needs: unique|duplicate key in FILE");
    return true;
  }

  // Fields, groups, group members and compound keys of a record share one set of names. Reads
  // record_, so a record must be open.
  bool check_field_name(const std::string& name) {
    if (!valid_name(name)) return fail("field name must be a letter or _ then letters, digits, _ (at most 32)");
    if (taken_.count(name))
      return fail("field \"" + name + "\" is already declared in record \"" + record_->name + "\"");
    return true;
  }

  bool field(const std::vector<std::string>& t) {
    if (!record_) return fail("\"" + t[0] + "\" outside a record");
    if (record_->system) return fail("the system record has no fields");
    // A field ends the compound block, so a "component" after it is refused until another compound
    // is opened.
    compound_ = nullptr;
    // The names are dropped when the first field or compound of another record arrives, which
    // allows the same field name in different records.
    if (record_ != taken_for_) {
      taken_.clear();
      taken_for_ = record_;
    }
    Field f;
    f.line = line_;
    std::size_t next;
    if (t[0] == "group") {
      if (t.size() < 2) return fail("expected: group NAME[dims] [key clause]");
      const std::size_t br = t[1].find('[');
      f.name = t[1].substr(0, br);
      f.type = 'g';
      if (!dims(t[1], br, f)) return false;
      next = 2;
    } else {
      if (t.size() < 3) return fail("expected: field NAME TYPE[dims] [unsigned] [key clause]");
      f.name = t[1];
      if (!type(t[2], f)) return false;
      next = 3;
    }
    if (!check_field_name(f.name) || !key_clause(t, next, &f, nullptr)) return false;
    taken_.insert(f.name);
    // New fields go to the innermost open group. Its vector may reallocate, but the open outer
    // groups live in other vectors that do not grow meanwhile, so the pointers in groups_ hold.
    std::vector<Field>& into = groups_.empty() ? record_->fields : groups_.back()->members;
    into.push_back(std::move(f));
    // Takes the address after the push, because the local field has been moved from. The group
    // stays open until its "end".
    if (into.back().type == 'g') groups_.push_back(&into.back());
    return true;
  }

  bool end(const std::vector<std::string>& t) {
    if (t.size() != 1) return fail("\"end\" stands alone");
    if (groups_.empty()) return fail("\"end\" without a group");
    // An empty group would have no size, so it is refused here.
    if (groups_.back()->members.empty()) return fail("group \"" + groups_.back()->name + "\" has no fields");
    groups_.pop_back();
    return true;
  }

  bool compound(const std::vector<std::string>& t) {
    if (!record_) return fail("\"compound\" outside a record");
    // A compound belongs to the record itself, so open groups must be closed first; the record
    // stays open.
    if (!finish()) return false;
    if (record_ != taken_for_) {
      taken_.clear();
      taken_for_ = record_;
    }
    Compound c;
    c.line = line_;
    if (t.size() < 2) return fail("expected: compound NAME [optional] unique|duplicate key in FILE");
    c.name = t[1];
    if (!check_field_name(c.name) || !key_clause(t, 2, nullptr, &c)) return false;
    taken_.insert(c.name);
    record_->compounds.push_back(std::move(c));
    // A further compound may move the vector's elements, but it also resets this pointer.
    compound_ = &record_->compounds.back();
    return true;
  }

  bool component(const std::vector<std::string>& t) {
    // Also catches a "component" after a field, a set or a new record, since each of them clears
    // the pointer. Whether the field exists is decided in the layout.
    if (!compound_) return fail("\"component\" outside a compound key");
    Component c;
    c.line = line_;
    if (t.size() < 2 || t.size() > 3) return fail("expected: component FIELD [ascending|descending]");
    c.field = t[1];
    if (t.size() == 3) {
      if (t[2] == "ascending") c.order = 'a';
      else if (t[2] == "descending") c.order = 'd';
      else return fail("order must be ascending or descending");
    }
    compound_->components.push_back(std::move(c));
    return true;
  }

  bool set(const std::vector<std::string>& t) {
    if (!close_blocks()) return false;
    Set s;
    s.line = line_;
    // The keywords have fixed places: in "set s owner r order last" the name is token 1, the owner
    // token 3 and the order token 5.
    if (t.size() < 6 || t[2] != "owner" || t[4] != "order")
      return fail("expected: set NAME owner RECORD order first|last|next|ascending|descending [timestamped]");
    s.name = t[1];
    s.owner = t[3];
    static constexpr struct {
      const char* name;
      char letter;
    } kOrders[] = {{"first", 'f'}, {"last", 'l'}, {"next", 'n'}, {"ascending", 'a'}, {"descending", 'd'}};
    // Overrides the model's default so that 0 can signal an unknown order word after the search.
    s.order = 0;
    for (const auto& o : kOrders)
      if (t[5] == o.name) s.order = o.letter;
    if (s.order == 0) return fail("order must be first, last, next, ascending or descending");
    if (t.size() > 6) {
      if (t.size() != 7 || t[6] != "timestamped") return fail("unexpected \"" + t[6] + "\" after the set");
      s.timestamped = true;
    }
    if (!valid_name(s.name)) return fail("set name must be a letter or _ then letters, digits, _ (at most 32)");
    for (const Set& other : s_.sets)
      if (other.name == s.name) return fail("set \"" + s.name + "\" is already declared");
    s_.sets.push_back(std::move(s));
    set_ = &s_.sets.back();
    return true;
  }

  bool member(const std::vector<std::string>& t) {
    if (!set_) return fail("\"member\" outside a set");
    Member m;
    m.line = line_;
    if (t.size() < 2) return fail("expected: member RECORD [sort FIELD, ...]");
    m.record = t[1];
    if (t.size() > 2) {
      if (t[2] != "sort" || t.size() < 4) return fail("expected: member RECORD [sort FIELD, ...]");
      // Sort fields keep the order in which they are written; the layout checks them against the
      // member record.
      m.sort.assign(t.begin() + 3, t.end());
    }
    set_->members.push_back(std::move(m));
    return true;
  }

  std::string_view source_;
  Schema& s_;
  SchemaError& err_;
  int line_ = 0;
  Record* record_ = nullptr;
  Compound* compound_ = nullptr;
  Set* set_ = nullptr;
  // The open groups, outermost first; an empty list means that fields go straight into the record.
  std::vector<Field*> groups_;
  // The record whose names taken_ holds. It is only compared, never followed.
  const Record* taken_for_ = nullptr;
  std::set<std::string> taken_;
};

}  // namespace

// Builds into a local schema and moves it out after the last check, so out is unchanged when the
// parse fails.
bool parse(std::string_view text, std::string_view source, Schema& out, SchemaError& err) {
  Schema s;
  Parser p(source, s, err);
  int number = 0;
  while (!text.empty()) {
    ++number;
    const std::size_t nl = text.find('\n');
    // With no newline left, nl is npos and the rest of the text is the last line, so a final
    // newline is not needed.
    const std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    const std::vector<std::string> t = tokens_of(line);
    // Blank and comment-only lines are counted but not passed on, which keeps line numbers true
    // and spares line() an empty list.
    if (!t.empty() && !p.line(number, t)) return false;
  }
  if (!p.finish()) return false;
  out = std::move(s);
  return true;
}

}  // namespace schema

}  // namespace rdb
