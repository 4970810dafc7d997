// The option table, its parser and handlers, and the message table.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string_view>

#include "agenda/um_options.h"
#include "pl/fs.h"

namespace {

// The table's own texts. Values are only ever pointed at, never written
// through; they are arrays so that a value is a char* like an argv word.
char gEmpty[] = "";
char gFalse[] = "F";
char gTrue[] = "T";
// Fills each date slot that no word of the command line has replaced.
char gDash[] = "--";
char gNinety[] = "90";

// Four slots, of which um_OptDate fills at most three; the last keeps its "--". The table entries
// point at these arrays, so they must be reset along with it.
char* gStartDates[4];
char* gEndDates[4];
// Holds the list built by -ls until um_OptionListGet hands it to the caller.
MV_ListHandle gFileList = nullptr;

void DatesReset(char** dates) {
  for (int i = 0; i < 4; ++i) dates[i] = gDash;
}

// Whether the entry takes the word at *index: it must be enabled, and an
// option word is taken by the first entry whose name it contains.
bool Takes(const um_Option* entry, int argc, char** argv, const int* index) {
  // The word need only contain the name, so "-holiday" would also match "-h". The table order
  // settles such cases, and disabled entries are passed over.
  return entry->enabled != 0 && *index < argc && argv[*index] != nullptr &&
         std::strstr(argv[*index], entry->name) != nullptr;
}

// Looks the other way round from Takes: here the entry's name must contain the given text, and the
// first such entry wins. "-pw" therefore finds "-pwfile", not "-pwprompt".
um_Option* Find(const char* name) {
  if (name == nullptr) return nullptr;
  for (um_Option& entry : um_OptionTable) {
    if (std::strstr(entry.name, name) != nullptr) return &entry;
  }
  return nullptr;
}

// Stores the word after the option as its value: 0, or `missing` when the
// option is the last word.
MV_Status TakeValue(int argc, char** argv, um_Option* entry, int* index, MV_Status missing) {
  // *index ends on the value, the last word used. If there is none, it equals argc and the entry
  // keeps its old value. The text is a pointer into argv, so argv must outlive the table's use.
  ++*index;
  if (*index >= argc) return missing;
  entry->given = 1;
  entry->text = argv[*index];
  return 0;
}

// Indexed by message number, so the order must follow the UM_MSG_ codes. Entry 0 is null because 0
// means success.
constexpr const char* kMessages[] = {
    nullptr,
    "file doesn't exist",
    "missing filename for \"-f\" option",
    "missing computer name for \"-host\" option",
    "missing dd mm yy for \"-start\" option",
    "missing dd mm yy for \"-end\" option",
    "missing modifier for \"-xm\" option",
    "missing name for \"-xn\" option",
    "missing address for \"-xa\" option",
    "missing username",
    "missing resourcename",
    "unknown option",
    "unknown argument",
    "not enough memory",
    "file pattern not found - First",
    "file pattern not found - Next",
    "file pattern not found - Close",
    "internal error - argv too small",
    "missing filename for \"-pwfile\" option",
    "cannot read the password file",
    "cannot ask for the password: no terminal",
};
// Catches a text added without a code, or a code without a text, as long as UM_MSG_PASSWORD_PROMPT
// stays the last; it cannot notice two texts that are swapped.
static_assert(std::size(kMessages) == UM_MSG_PASSWORD_PROMPT + 1);

}  // namespace

// Shared by every function here and filled before main by gTableReady. It has no lock, so threads
// must not parse at the same time.
um_Option um_OptionTable[kUmOptionCount];

// Returns the table to its starting state with every option disabled, so um_OptionsMark must run
// again before a word can be taken. A list not yet fetched is destroyed.
void um_OptionsReset() {
  if (gFileList != nullptr) (void)MV_ListDestroy(&gFileList);
  DatesReset(gStartDates);
  DatesReset(gEndDates);
  // The order matters: "-host" and "-holiday" stand before "-h", which both contain. Dates and the
  // file list have no text of their own, so their text is null.
  const um_Option defaults[kUmOptionCount] = {
      {"-f", 0, 0, gEmpty, nullptr, nullptr, um_OptCheckedValue, 0},
      {"-host", 0, 0, gEmpty, nullptr, nullptr, um_OptValueOrCode, UM_MSG_NO_HOST},
      {"-start", 0, 0, nullptr, gStartDates, nullptr, um_OptDate, UM_MSG_NO_START},
      {"-end", 0, 0, nullptr, gEndDates, nullptr, um_OptDate, UM_MSG_NO_END},
      {"-add", 0, 0, gFalse, nullptr, nullptr, um_OptFlag, 0},
      {"-xm", 0, 0, gEmpty, nullptr, nullptr, um_OptValueOrCode, UM_MSG_NO_MODIFIER},
      {"-xn", 0, 0, gEmpty, nullptr, nullptr, um_OptValueOrCode, UM_MSG_NO_NAME},
      {"-xa", 0, 0, gEmpty, nullptr, nullptr, um_OptValueOrCode, UM_MSG_NO_ADDRESS},
      {"-ls", 0, 0, nullptr, nullptr, &gFileList, um_OptFileList, 0},
      {"-holiday", 0, 0, gFalse, nullptr, nullptr, um_OptFlag, 0},
      {"-event", 0, 0, gFalse, nullptr, nullptr, um_OptFlag, 0},
      {"-task", 0, 0, gFalse, nullptr, nullptr, um_OptFlag, 0},
      {"-n", 0, 0, gNinety, nullptr, nullptr, um_OptValueOrCode, UM_MSG_UNKNOWN_OPTION},
      {"-y", 0, 0, gFalse, nullptr, nullptr, um_OptFlag, 0},
      {"-v", 0, 0, gEmpty, nullptr, nullptr, um_OptVersion, 0},
      {"-h", 0, 0, gEmpty, nullptr, nullptr, um_OptHelp, 0},
      {"-pwfile", 0, 0, gEmpty, nullptr, nullptr, um_OptValueOrCode, UM_MSG_NO_PWFILE},
      {"-pwprompt", 0, 0, gFalse, nullptr, nullptr, um_OptFlag, 0},
  };
  // Whole entries are copied, which also undoes handlers set through um_OptionHandlerSet.
  std::copy(std::begin(defaults), std::end(defaults), std::begin(um_OptionTable));
}

namespace {
// The table as a program finds it at start.
[[maybe_unused]] const bool gTableReady = (um_OptionsReset(), true);
}  // namespace

// The help text decides which options a program accepts: each word in it that begins with '-'
// enables the first entry whose name it contains. Extra characters at the end do no harm, so
// "-end," enables "-end". Nothing is ever disabled here.
MV_Status um_OptionsMark(const char* helpText) {
  if (helpText == nullptr) return 0;
  std::string_view rest(helpText);
  while (!rest.empty()) {
    std::size_t start = rest.find_first_not_of(" \n");
    if (start == std::string_view::npos) break;
    rest.remove_prefix(start);
    std::size_t end = rest.find_first_of(" \n");
    std::string_view word = rest.substr(0, end);
    // Uses the word's own size because end is npos when the text stops without a blank.
    rest.remove_prefix(word.size());
    if (word.front() != '-') continue;
    for (um_Option& entry : um_OptionTable) {
      if (word.find(entry.name) != std::string_view::npos) {
        entry.enabled = 1;
        // One word enables one entry; without the break "-holiday" would switch on "-h" too.
        break;
      }
    }
  }
  return 0;
}

// Handles one option per call, starting at *index. Afterwards *index is on the last word used, so
// the caller steps on by one before the next call. UM_NOT_MINE means that no enabled entry took
// the word.
MV_Status um_OptionsParse(const char* programName, const char* version, const char* usageText,
                          const char* helpText, int argc, char** argv, int* index) {
  if (MV_Status st = um_OptionsMark(helpText); st != 0) return st;
  for (um_Option& entry : um_OptionTable) {
    MV_Status answer = entry.handler(programName, version, usageText, helpText, argc, argv, &entry, index);
    // Any answer but UM_NOT_MINE ends the search, errors included, so an entry further down never
    // sees a word already taken.
    if (answer != UM_NOT_MINE) return answer;
  }
  return UM_NOT_MINE;
}

MV_Status um_OptCheckedValue(const char*, const char*, const char*, const char*, int argc, char** argv,
                             um_Option* entry, int* index) {
  if (!Takes(entry, argc, argv, index)) return UM_NOT_MINE;
  if (MV_Status st = TakeValue(argc, argv, entry, index, UM_MSG_NO_FILENAME); st != 0) return st;
  // A person's path, relative to the working directory.
  pl::DirEntry found;
  // The value is already stored at this point, so the entry counts as given even when the file is
  // missing.
  if (!pl::stat_host_path(entry->text, found)) return UM_MSG_FILE_MISSING;
  return 0;
}

MV_Status um_OptValue(const char*, const char*, const char*, const char*, int argc, char** argv, um_Option* entry,
                      int* index) {
  if (!Takes(entry, argc, argv, index)) return UM_NOT_MINE;
  return TakeValue(argc, argv, entry, index, UM_MSG_NO_FILENAME);
}

MV_Status um_OptValueOrCode(const char*, const char*, const char*, const char*, int argc, char** argv,
                            um_Option* entry, int* index) {
  if (!Takes(entry, argc, argv, index)) return UM_NOT_MINE;
  // The message comes from the entry, which lets one handler serve several options.
  return TakeValue(argc, argv, entry, index, entry->missingMessage);
}

// Uses no further word, so *index stays on the option itself.
MV_Status um_OptFlag(const char*, const char*, const char*, const char*, int argc, char** argv, um_Option* entry,
                     int* index) {
  if (!Takes(entry, argc, argv, index)) return UM_NOT_MINE;
  entry->given = 1;
  entry->text = gTrue;
  return 0;
}

MV_Status um_OptDate(const char*, const char*, const char*, const char*, int argc, char** argv, um_Option* entry,
                     int* index) {
  if (!Takes(entry, argc, argv, index)) return UM_NOT_MINE;
  entry->given = 1;
  // With "-start" at 2, words 3, 4 and 5 go to slots 0 to 2 and *index ends at 5. If the words run
  // out, the slots already filled keep their new values.
  for (int slot = 0; slot < 3; ++slot) {
    if (*index + 1 >= argc) return entry->missingMessage;
    entry->dates[slot] = argv[++*index];
  }
  return 0;
}

// Takes the whole rest of the command line as patterns, so no option can follow it.
MV_Status um_OptFileList(const char*, const char*, const char*, const char*, int argc, char** argv,
                         um_Option* entry, int* index) {
  if (!Takes(entry, argc, argv, index)) return UM_NOT_MINE;
  entry->given = 1;
  ++*index;
  // um_FileListExpand creates a new list in the same handle, so one from an earlier -ls must go
  // first.
  if (*entry->list != nullptr) (void)MV_ListDestroy(entry->list);
  MV_Status st;
  if (*index < argc) {
    st = um_FileListExpand(argc - *index, argv + *index, entry->list);
  } else {
    char every[] = "*.*";
    char* pattern = every;
    st = um_FileListExpand(1, &pattern, entry->list);
  }
  *index = argc - 1;
  // Success is not 0 here: the separate code tells the caller that a list is ready.
  return st == 0 ? UM_FILE_LIST_BUILT : st;
}

MV_Status um_OptVersion(const char* programName, const char* version, const char*, const char*, int argc,
                        char** argv, um_Option* entry, int* index) {
  if (!Takes(entry, argc, argv, index)) return UM_NOT_MINE;
  entry->given = 1;
  std::printf("%s: %s\n", programName, version);
  // A code other than 0 lets the caller tell that the version was printed, not that an ordinary
  // option was read.
  return UM_VERSION_PRINTED;
}

MV_Status um_OptHelp(const char*, const char*, const char* usageText, const char* helpText, int argc, char** argv,
                     um_Option* entry, int* index) {
  if (!Takes(entry, argc, argv, index)) return UM_NOT_MINE;
  entry->given = 1;
  std::fputs(usageText, stdout);
  std::fputs(helpText, stdout);
  return UM_HELP_PRINTED;
}

// The text belongs to the table or to argv and must not be freed. It is null for the date and list
// options.
MV_Status um_OptionValueGet(const char* name, char** value) {
  um_Option* entry = Find(name);
  if (entry == nullptr) return UM_NOT_MINE;
  *value = entry->text;
  return 0;
}

// Looks at whether the option was given, not at its text, so it also works for options that take a
// value.
MV_Status um_OptionFlagGet(const char* name, char** text) {
  um_Option* entry = Find(name);
  if (entry == nullptr) return UM_NOT_MINE;
  *text = entry->given != 0 ? gTrue : gFalse;
  return 0;
}

// Ownership moves to the caller, who must destroy the list. Clearing the table's handle keeps a
// later reset or -ls from destroying it as well. Without a built list the answer is 0 with a null
// handle.
MV_Status um_OptionListGet(const char* name, MV_ListHandle* list) {
  um_Option* entry = Find(name);
  if (entry == nullptr || entry->list == nullptr) return UM_NOT_MINE;
  *list = *entry->list;
  *entry->list = nullptr;
  return 0;
}

MV_Status um_OptionHandlerSet(const char* name, um_OptionHandler handler) {
  um_Option* entry = Find(name);
  if (entry == nullptr) return UM_NOT_MINE;
  entry->handler = handler;
  return 0;
}

// Appends to the vector at *count, so calls can follow one another. With a capacity of 10 and a
// count of 5, four words still fit and bring the count to 9; one more is refused.
MV_Status um_DateOptionExpand(const char* name, int capacity, char** vector, int* count) {
  um_Option* entry = Find(name);
  if (entry == nullptr || entry->dates == nullptr) return UM_NOT_MINE;
  // A given date adds its three words and the closing "--"; one not given adds a single "--".
  const int words = entry->given != 0 ? 4 : 1;
  for (int i = 0; i < words; ++i) {
    // One place stays for the null entry that ends the vector.
    if (*count + 1 >= capacity) return UM_MSG_ARGV_TOO_SMALL;
    vector[(*count)++] = entry->dates[i];
  }
  return 0;
}

const char* um_MessageText(MV_Status number) {
  // Null for 0 and for numbers past the table; um_MessagePrint then falls back to "internal
  // error".
  return number < std::size(kMessages) ? kMessages[number] : nullptr;
}

void um_MessagePrint(MV_Status number, const char* programName) {
  if (const char* text = um_MessageText(number)) {
    std::fprintf(stderr, "%s: %s\n", programName, text);
  } else {
    std::fprintf(stderr, "%s: internal error\n", programName);
  }
}
