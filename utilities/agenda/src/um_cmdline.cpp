// The helpers that need no engine: the command-line checker, the readers of
// -n, -host and -p, the X.400 texts, the file search and the small texts.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "agenda/status.h"
#include "agenda/um_session.h"
#include "base/log.h"
#include "pl/net.h"
#include "pl/process.h"
#include "um_program_name.h"

namespace {

// The search program, given its fixed-string pattern and file as separate
// arguments: no shell ever reads the text, and "--" keeps a text that
// begins with "-" from being taken for an option.
constexpr const char* kSearchProgram = "/bin/grep";
// Its exit codes.
constexpr int kSearchFound = 0;
constexpr int kSearchNotFound = 1;
constexpr int kSearchTrouble = 2;

// Words must match in full. A count of zero or less answers false without touching the list, so
// such a list may be null.
bool InList(const char* word, int count, const char* const* list) {
  for (int i = 0; i < count; ++i)
    if (std::strcmp(word, list[i]) == 0) return true;
  return false;
}

// An empty list may be null, since the count is looked at before the pointer. Every entry must
// begin with '-', because um_CommandLineArgsVerify tells options from values by that character
// alone.
bool ListWellFormed(int count, const char* const* list) {
  if (count <= 0) return true;
  if (list == nullptr) return false;
  for (int i = 0; i < count; ++i)
    if (list[i] == nullptr || list[i][0] != '-') return false;
  return true;
}

// Copies value into buffer (size counts the NUL); false when it does not fit.
bool CopyFits(const char* value, char* buffer, std::uint32_t size) {
  const std::size_t n = std::strlen(value);
  // The NUL needs a place too: a size of 5 takes "abcd" but refuses "abcde". On refusal the buffer
  // is left as it was.
  if (size == 0 || n >= size) return false;
  std::memcpy(buffer, value, n + 1);
  return true;
}

// Reads -n as a number first and as an alias second. A numeric value sets *nodeId and leaves the
// alias empty; other text goes to the alias with *nodeId at 0. Without -n both come back cleared
// and the answer is still 0.
MV_Status NodeParameter(int argc, char** argv, const char* program, std::uint32_t aliasSize, std::uint16_t* nodeId,
                        char* aliasBuffer) {
  int at = -1;
  if (um_CommandLineArgIndexGet(argc, argv, "-n", true, &at) == UM_USAGE) {
    std::fprintf(stderr, "%s: missing nodeid for \"-n\" option\n", program);
    return UM_USAGE;
  }
  *nodeId = 0;
  if (aliasBuffer != nullptr && aliasSize > 0) aliasBuffer[0] = '\0';
  if (at < 0) return 0;
  // The value is there to read: the lookup with valueRequired has already refused an option that
  // is the last word.
  const char* value = argv[at + 1];
  if (um_NodeIdFromStrGet(value, nodeId) == 0) return 0;
  *nodeId = 0;
  // With no alias buffer to take the text, a value that is not a node number can only be an error.
  if (aliasBuffer == nullptr || aliasSize == 0) {
    std::fprintf(stderr, "%s: invalid nodeid for \"-n\" option\n", program);
    return UM_USAGE;
  }
  // A long alias is shortened, not refused: a size of 8 keeps the first 7 characters. strncpy
  // writes no NUL when it cuts, so the next line sets one.
  std::strncpy(aliasBuffer, value, aliasSize - 1);
  aliasBuffer[aliasSize - 1] = '\0';
  return 0;
}

MV_Status HostParameter(int argc, char** argv, const char* program, std::uint32_t hostSize, char* hostBuffer) {
  int at = -1;
  if (um_CommandLineArgIndexGet(argc, argv, "-host", true, &at) == UM_USAGE) {
    std::fprintf(stderr, "%s: missing hostname for \"-host\" option\n", program);
    return UM_USAGE;
  }
  // Without -host the name of the local machine is the answer, and it is not resolved first.
  if (at < 0) {
    std::string local;
    if (!pl::host_name(local)) {
      WriteErrLog(MASTER_LOG, UM_NO_LOCAL_HOST_NAME, "um_ParametersGet: gethostname");
      return UM_NO_LOCAL_HOST_NAME;
    }
    if (!CopyFits(local.c_str(), hostBuffer, hostSize)) {
      WriteErrLog(MASTER_LOG, UM_BUFFER_TOO_SMALL, "um_ParametersGet: hostname string too small");
      return UM_BUFFER_TOO_SMALL;
    }
    return 0;
  }
  const char* value = argv[at + 1];
  std::vector<std::uint32_t> addrs;
  // Resolving serves only as a check that the name is known. The addresses are dropped, and the
  // name goes to the caller as it was typed.
  if (!pl::resolve_ipv4(value, addrs, nullptr) || addrs.empty()) {
    std::fprintf(stderr, "%s: unknown hostname for \"-host\" option\n", program);
    return UM_USAGE;
  }
  if (!CopyFits(value, hostBuffer, hostSize)) {
    WriteErrLog(MASTER_LOG, UM_BUFFER_TOO_SMALL, "um_ParametersGet: hostname string too small");
    return UM_BUFFER_TOO_SMALL;
  }
  return 0;
}

// An absent -p is no error: the buffer comes back empty with 0, so the caller tells "not given" by
// the empty text.
MV_Status PassWordParameter(int argc, char** argv, const char* program, std::uint32_t passwordSize,
                            char* passwordBuffer) {
  int at = -1;
  if (um_CommandLineArgIndexGet(argc, argv, "-p", true, &at) == UM_USAGE) {
    std::fprintf(stderr, "%s: missing password for \"-p\" option\n", program);
    return UM_USAGE;
  }
  if (passwordSize > 0) passwordBuffer[0] = '\0';
  if (at < 0) return 0;
  // Unlike the alias, a password that does not fit is refused, since a shortened one would be a
  // different password.
  if (!CopyFits(argv[at + 1], passwordBuffer, passwordSize)) {
    WriteErrLog(MASTER_LOG, UM_BUFFER_TOO_SMALL, "um_ParametersGet: password string too small");
    return UM_BUFFER_TOO_SMALL;
  }
  return 0;
}

// Adds one "KEY=value" part, with '/' only between parts. An empty field leaves neither key nor
// slash: surname "Ash" and country "DE" alone give "S=Ash/C=DE".
void AppendField(std::string& out, const char* key, const char* value, std::size_t size) {
  // The field size bounds the scan, so a field filled to its last byte without a NUL is still read
  // correctly.
  const std::size_t n = ::strnlen(value, size);
  if (n == 0) return;
  if (!out.empty()) out += '/';
  out += key;
  out.append(value, n);
}

}  // namespace

// Finds the first exact match after the program word. An absent option also answers 0, so callers
// must look at *index, which is then -1. On UM_USAGE *index still names the option, which
// um_CommandLineArgsVerify uses to report it.
MV_Status um_CommandLineArgIndexGet(int argc, char** argv, const char* name, bool valueRequired, int* index) {
  if (index == nullptr) return UM_NULL_ARGUMENT;
  *index = -1;
  if (name == nullptr) return UM_NULL_ARGUMENT;
  if (argc <= 0 || argv == nullptr) return UM_BAD_ARGV;
  for (int i = 1; i < argc; ++i) {
    if (argv[i] == nullptr || std::strcmp(argv[i], name) != 0) continue;
    *index = i;
    // Only the position decides whether a value is missing; a following word that begins with '-'
    // counts as the value here.
    return valueRequired && i == argc - 1 ? MV_Status{UM_USAGE} : MV_Status{0};
  }
  return 0;
}

// Checks the shape of every word first, then the required options, then those that need a value,
// then the exclusive pairs. The first failure ends the check. Entry e of exclusiveFirst is paired
// with entry e of exclusiveSecond, so both lists share one count.
MV_Status um_CommandLineArgsVerify(int argc, char** argv, int flagCount, int valueCount, int requiredCount,
                                   int requiredValueCount, int exclusiveCount, const char* const* flagOptions,
                                   const char* const* valueOptions, const char* const* requiredOptions,
                                   const char* const* requiredValueOptions, const char* const* exclusiveFirst,
                                   const char* const* exclusiveSecond, const char* usageText, int* badIndex) {
  int bad = -1;
  if (badIndex != nullptr) *badIndex = -1;
  if (argc <= 0 || argv == nullptr) return UM_BAD_ARGV;
  // All words are checked for null up front because the walk below reads the first character of
  // the next word.
  for (int i = 0; i < argc; ++i)
    if (argv[i] == nullptr) return UM_BAD_ARGV;
  if (!ListWellFormed(flagCount, flagOptions) || !ListWellFormed(valueCount, valueOptions) ||
      !ListWellFormed(requiredCount, requiredOptions) ||
      !ListWellFormed(requiredValueCount, requiredValueOptions) ||
      !ListWellFormed(exclusiveCount, exclusiveFirst) || !ListWellFormed(exclusiveCount, exclusiveSecond))
    return UM_OPTION_NOT_DASH;
  const char* program = argv[0];
  bool missingPrinted = false;

  // Each check leaves the lambda by its own return, while the messages and *badIndex are handled
  // once, after it.
  MV_Status st = [&]() -> MV_Status {
    for (int i = 1; i < argc; ++i) {
      // An option counts as a flag when it is last or the next word begins with '-'. In "prog -y
      // -n 12", -y is looked up among the flags and -n among the value options. A value that
      // begins with '-' is therefore not seen as one.
      const bool flag = i == argc - 1 || argv[i + 1][0] == '-';
      if (argv[i][0] != '-' ||
          !InList(argv[i], flag ? flagCount : valueCount, flag ? flagOptions : valueOptions)) {
        bad = i;
        return UM_USAGE;
      }
      // Steps over the value, which would otherwise be tested as an option on the next turn.
      if (!flag) ++i;
    }
    // A missing option has no word to point at, so bad stays -1 and the message names the option
    // itself. The mark keeps the "bad argument" message from being tried afterwards.
    auto missing = [&](const char* option) {
      std::fprintf(stderr, "%s: usage error, missing argument \"%s\"\n", program, option);
      missingPrinted = true;
      return UM_USAGE;
    };
    for (int r = 0; r < requiredCount; ++r) {
      int at = -1;
      (void)um_CommandLineArgIndexGet(argc, argv, requiredOptions[r], false, &at);
      if (at < 0) return missing(requiredOptions[r]);
    }
    for (int r = 0; r < requiredValueCount; ++r) {
      int at = -1;
      if (um_CommandLineArgIndexGet(argc, argv, requiredValueOptions[r], true, &at) == UM_USAGE) {
        bad = at;
        return UM_USAGE;
      }
      if (at < 0) return missing(requiredValueOptions[r]);
    }
    for (int e = 0; e < exclusiveCount; ++e) {
      int first = -1, second = -1;
      (void)um_CommandLineArgIndexGet(argc, argv, exclusiveFirst[e], false, &first);
      (void)um_CommandLineArgIndexGet(argc, argv, exclusiveSecond[e], false, &second);
      if (first >= 0 && second >= 0) {
        // The later word takes the blame: with the pair at 2 and 5, the bad index is 5.
        bad = first > second ? first : second;
        return UM_USAGE;
      }
    }
    return 0;
  }();

  if (st == UM_USAGE) {
    if (!missingPrinted && bad >= 1 && bad <= argc - 1)
      std::fprintf(stderr, "%s: usage error, bad argument \"%s\"\n", program, argv[bad]);
    if (usageText != nullptr) std::fprintf(stderr, "\n%s", usageText);
  }
  // Written on success too, where it is -1. The early returns above leave the -1 set at the start.
  if (badIndex != nullptr) *badIndex = bad;
  return st;
}

// Accepts plain decimal digits from 0 to 65535, with no sign or blanks; leading zeros are allowed,
// so "0012" gives 12. *nodeId is written only on success.
MV_Status um_NodeIdFromStrGet(const char* text, std::uint16_t* nodeId) {
  if (text == nullptr || nodeId == nullptr) return UM_NULL_ARGUMENT;
  if (text[0] == '\0') return UM_USAGE;
  std::uint32_t value = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return UM_USAGE;
    value = value * 10 + static_cast<std::uint32_t>(*p - '0');
    // Testing at each digit keeps the sum from wrapping: value is at most 65535 before a step, so
    // it reaches at most 655359, well inside 32 bits.
    if (value > 0xFFFF) return UM_USAGE;
  }
  *nodeId = static_cast<std::uint16_t>(value);
  return 0;
}

// A null output pointer means that its option is not wanted and is not looked at. The order is
// node, host, password, and the first failure ends the call, leaving earlier outputs filled in.
MV_Status um_ParametersGet(int argc, char** argv, std::uint32_t hostSize, std::uint32_t aliasSize,
                           std::uint32_t passwordSize, std::uint16_t* nodeId, char* hostBuffer, char* aliasBuffer,
                           char* passwordBuffer) {
  if (argc <= 0 || argv == nullptr) return UM_BAD_ARGV;
  const char* program = um::ProgramName(argc, argv);
  if (nodeId != nullptr) {
    if (MV_Status st = NodeParameter(argc, argv, program, aliasSize, nodeId, aliasBuffer)) return st;
  }
  if (hostBuffer != nullptr) {
    if (MV_Status st = HostParameter(argc, argv, program, hostSize, hostBuffer)) return st;
  }
  if (passwordBuffer != nullptr) {
    if (MV_Status st = PassWordParameter(argc, argv, program, passwordSize, passwordBuffer)) return st;
  }
  return 0;
}

MV_Status um_X400SearchStrVerify(const char* text) {
  return text == nullptr ? MV_Status{UM_NULL_ARGUMENT} : MV_Status{0};
}

MV_Status um_X400SearchStrAdjust(char* text) {
  if (text == nullptr) return UM_NULL_ARGUMENT;
  // The cast matters where char is signed: toupper is undefined for negative values other than
  // EOF.
  for (char* p = text; *p != '\0'; ++p) *p = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
  return 0;
}

// Builds the text in a fixed field order. On success the caller owns *text and releases it with
// free; on failure after the null check it is null. A record with no fields set still gives an
// allocated, empty text.
MV_Status um_UserX400DataFormat(const KalItem* itemRecord, char** text) {
  if (itemRecord == nullptr || text == nullptr) return UM_NULL_ARGUMENT;
  *text = nullptr;
  const KalX400Name& n = itemRecord->x400Name;
  const KalX400Address& a = itemRecord->x400Address;
  std::string out;
  AppendField(out, "S=", n.surname, sizeof n.surname);
  AppendField(out, "G=", n.givenName, sizeof n.givenName);
  AppendField(out, "I=", n.initials, sizeof n.initials);
  AppendField(out, "X=", n.generation, sizeof n.generation);
  static constexpr const char* kUnits[4] = {"OU1=", "OU2=", "OU3=", "OU4="};
  for (int u = 0; u < 4; ++u) AppendField(out, kUnits[u], a.orgUnit[u], sizeof a.orgUnit[u]);
  AppendField(out, "O=", a.organisation, sizeof a.organisation);
  AppendField(out, "C=", a.country, sizeof a.country);
  AppendField(out, "ADMD=", a.admd, sizeof a.admd);
  AppendField(out, "PRMD=", a.prmd, sizeof a.prmd);
  auto* copy = static_cast<char*>(std::malloc(out.size() + 1));
  if (copy == nullptr) {
    WriteErrLog(MASTER_LOG, UM_NO_MEMORY, "um_UserX400DataFormat: malloc");
    return UM_NO_MEMORY;
  }
  std::memcpy(copy, out.c_str(), out.size() + 1);
  *text = copy;
  return 0;
}

// Answers 0 both when the text is found and when it is not; only *found tells them apart. Other
// answers mean that the search gave no result.
MV_Status um_StringInFile(const char* text, const char* fileName, bool* found) {
  if (text == nullptr || fileName == nullptr || found == nullptr) return UM_NULL_ARGUMENT;
  *found = false;
  const std::int32_t pid =
      pl::spawn(kSearchProgram, {"grep", "-F", "-q", "-s", "--", text, fileName}, pl::SpawnOptions{});
  if (pid < 0) {
    WriteErrLog(MASTER_LOG, UM_SEARCH_NOT_RUN, "um_StringInFile: spawn");
    return UM_SEARCH_NOT_RUN;
  }
  int code = -1;
  // The exit code is read only after a normal exit; any other end of the wait counts as a search
  // that did not run.
  if (pl::wait_process(pid, -1, &code) != pl::ProcessWait::kExited) {
    WriteErrLog(MASTER_LOG, UM_SEARCH_NOT_RUN, "um_StringInFile: wait");
    return UM_SEARCH_NOT_RUN;
  }
  switch (code) {
    case kSearchFound: *found = true; return 0;
    // *found is still false from the start of the function.
    case kSearchNotFound: return 0;
    case kSearchTrouble:
      WriteErrLog(MASTER_LOG, UM_SEARCH_FAILED, "um_StringInFile: grep");
      return UM_SEARCH_FAILED;
    default: WriteErrLog(MASTER_LOG, UM_SEARCH_NOT_RUN, "um_StringInFile: grep"); return UM_SEARCH_NOT_RUN;
  }
}

// The caller owns the result and releases it with free. A length of 0 succeeds with a null *text,
// so success alone does not promise a string.
MV_Status um_AllocBlankStr(std::uint32_t length, char** text) {
  if (text == nullptr) return UM_NULL_ARGUMENT;
  *text = nullptr;
  if (length == 0) return 0;
  // Widening before the addition keeps the largest 32-bit length from wrapping to 0 where size_t
  // is 64 bits.
  auto* blanks = static_cast<char*>(std::malloc(static_cast<std::size_t>(length) + 1));
  if (blanks == nullptr) {
    WriteErrLog(MASTER_LOG, UM_NO_MEMORY, "um_AllocBlankStr: malloc");
    return UM_NO_MEMORY;
  }
  std::memset(blanks, ' ', length);
  blanks[length] = '\0';
  *text = blanks;
  return 0;
}

// Null counts as an empty text, so null and "" compare equal. The result is exactly -1, 0 or 1.
int um_StrCaseCompare(const char* a, const char* b) {
  const auto* x = reinterpret_cast<const unsigned char*>(a != nullptr ? a : "");
  const auto* y = reinterpret_cast<const unsigned char*>(b != nullptr ? b : "");
  for (;; ++x, ++y) {
    const int cx = std::tolower(*x), cy = std::tolower(*y);
    if (cx != cy) return cx < cy ? -1 : 1;
    // Reached only when both characters agree, so a zero here means both texts have ended. For
    // "ab" and "abc" the third step compares 0 with 'c' and has already answered -1.
    if (cx == 0) return 0;
  }
}
