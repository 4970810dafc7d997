// The mains of kalcpinu and kalcpoutu up to and around the core call.

#include <cctype>
#include <cstdio>
#include <string_view>

#include "agenda/cpu_mains.h"
#include "agenda/um_options.h"
#include "base/ntsys.h"

namespace {
// The user and the resource export take the same options.
constexpr const char* kExportHelp =
    "       -f           specify file name\n"
    "       -host        specify computer name\n"
    "       -start       set starting date\n"
    "       -end         set ending date\n"
    "       -holiday     include holiday events\n"
    "       -v           print version\n"
    "       -h           help\n"
    "       -pwfile      read the password from a file\n"
    "       -pwprompt    ask for the password\n";
}  // namespace

// The capacity counts every entry of the core's vector, the null one at the end included. An
// import with renames has 13 fixed words (program, mode, file, host, node id, password, -add, and
// a flag and a value for each of -xm, -xn and -xa), so 22 leaves 9 entries for the date words and
// the null. A new fixed word in CpuCoreArgsBuild needs a larger number here.
const CpuProgram kKalcpinuProgram = {
    "kalcpinu",
    "A.02.53",
    "usage: kalcpinu [-add] [-f filename] [-xm modifier] [-xn name] [-xa address]\n"
    "                [-start day month year] [-end day month year]\n"
    "                [-host computername] nodeId [dorvanixPsw]\n"
    "       kalcpinu -ls [filename(s)]\n"
    "       kalcpinu -v\n"
    "       kalcpinu -h\n",
    "      -add    add user\n"
    "      -f      specify file name\n"
    "      -xm     modify X400 address\n"
    "      -xn     set X400 name\n"
    "      -xa     set X400 address\n"
    "      -start  set starting date\n"
    "      -end    set ending date\n"
    "      -host   specify computer name\n"
    "      -ls     list X400 information\n"
    "      -v      print version\n"
    "      -h      help\n"
    "      -pwfile read the password from a file\n"
    "      -pwprompt ask for the password\n",
    22,
    false,
};

// An export has 7 fixed words, the user name being the last, so 16 leaves the same 9 entries for
// the dates and the null.
const CpuProgram kKalcpoutuProgram = {
    "kalcpoutu",
    "A.02.53",
    "usage: kalcpoutu userName [-f filename] [-host computername]\n"
    "                          [-start day month year] [-end day month year]\n"
    "                          [-holiday] nodeId [dorvanixPsw]\n"
    "       kalcpoutu -v\n"
    "       kalcpoutu -h\n",
    kExportHelp,
    16,
    true,
};

const CpuProgram kKalcpoutrProgram = {
    "kalcpoutr",
    "A.02.53",
    "usage: kalcpoutr resName [-f filename] [-host computername]\n"
    "                         [-start day month year] [-end day month year]\n"
    "                         [-holiday] nodeId [dorvanixPsw]\n"
    "       kalcpoutr -v\n"
    "       kalcpoutr -h\n",
    kExportHelp,
    16,
    true,
};

// The last false turns renames off: -xn and -xa are not passed on, which leaves 9 fixed words
// instead of 13 and a capacity of 18 instead of 22.
const CpuProgram kKalcpinrProgram = {
    "kalcpinr",
    "A.02.53",
    "usage: kalcpinr [-add] [-f filename] [-xm modifier]\n"
    "                [-start day month year] [-end day month year]\n"
    "                [-host computername] nodeId [dorvanixPsw]\n"
    "       kalcpinr -ls [filename(s)]\n"
    "       kalcpinr -v\n"
    "       kalcpinr -h\n",
    "      -add    add resource\n"
    "      -f      specify file name\n"
    "      -xm     modify resource\n"
    "      -start  set starting date\n"
    "      -end    set ending date\n"
    "      -host   specify computer name\n"
    "      -ls     list resource information\n"
    "      -v      print version\n"
    "      -h      help\n"
    "      -pwfile read the password from a file\n"
    "      -pwprompt ask for the password\n",
    18,
    false,
    false,
};

namespace {

// A failed lookup and a null value both give an empty word, so an option that was not given still
// fills its place in the core's vector.
std::string OptionText(const char* name, MV_Status (*get)(const char*, char**)) {
  char* value = nullptr;
  return get(name, &value) == 0 && value != nullptr ? value : "";
}

std::string Value(const char* name) { return OptionText(name, um_OptionValueGet); }
std::string Flag(const char* name) { return OptionText(name, um_OptionFlagGet); }

// The listing vector from the file list that -ls built; the list is
// destroyed whatever happens.
MV_Status ListingArgsBuild(const CpuProgram& program, CpuCoreArgs* core) {
  // The lookup's status is dropped: unless the lookup sets it, the list stays null and goes to
  // um_FileListBuild like that.
  MV_ListHandle list = nullptr;
  (void)um_OptionListGet("-ls", &list);
  int count = 0;
  char** vector = nullptr;
  MV_Status st = um_FileListBuild(program.name, "L", list, &count, &vector);
  // Destroyed before the status is looked at, so a failed build does not leak the list.
  if (list != nullptr) (void)MV_ListDestroy(&list);
  if (st != 0) return st;
  // The core's arguments keep strings of their own, so the built vector can be freed right after
  // the loop.
  for (int i = 0; i < count; ++i) core->Add(vector[i]);
  um_FileListFree(count, &vector);
  // This status is a success under another name: CpuProgramRun lets it through to the core call.
  return UM_FILE_LIST_BUILT;
}

}  // namespace

// The pointers lead into the stored words and are rebuilt on each call, so call this after the
// last Add and while the object lives. The null entry closes the vector as in a main's argv.
char** CpuCoreArgs::Argv() {
  pointers_.clear();
  for (std::string& word : words_) pointers_.push_back(word.data());
  pointers_.push_back(nullptr);
  return pointers_.data();
}

// The index goes to um_OptionsParse by address, so an option can take the words after it. A word
// that is neither an option nor a positional one leaves UM_NOT_MINE as the result, which ends the
// loop and reaches the caller as a failure.
MV_Status PreParseArgs(const CpuProgram& program, int argc, char** argv, CpuPositional* positional) {
  MV_Status result = 0;
  for (int i = 1; i < argc && result == 0; ++i) {
    // "/f" is read as "-f". The change is made in argv itself, but a password taken after the node
    // id is skipped by the loop and keeps a leading "/".
    if (argv[i][0] == '/') argv[i][0] = '-';
    result = um_OptionsParse(program.name, program.version, program.usage, program.help, argc, argv, &i);
    if (result != UM_NOT_MINE) continue;
    // The cast is needed because isdigit and isalpha are undefined for negative char values, as
    // accented letters can be.
    const auto first = static_cast<unsigned char>(argv[i][0]);
    if (std::isdigit(first) != 0) {
      // The word after the node id is the password, whatever it looks like.
      positional->nodeId = argv[i];
      if (i + 1 < argc) positional->password = argv[++i];
      result = 0;
    } else if (program.exporting && std::isalpha(first) != 0) {
      // Only an export takes a name, and it must begin with a letter, since a leading digit makes
      // the word a node id. In an import such a word is an error.
      positional->userName = argv[i];
      result = 0;
    }
  }
  return result;
}

// Builds the vector by position, in the order the core reads it. For "kalcpoutu smith -f out 12
// pw" it is kalcpoutu, E, out, an empty host, 12, pw, smith, then any date words. The "-f" handler
// has to be set before the parse that runs it.
MV_Status CpuCoreArgsBuild(const CpuProgram& program, int argc, char** argv, CpuCoreArgs* core) {
  // The export file must not exist; the core refuses one that does.
  if (program.exporting) (void)um_OptionHandlerSet("-f", um_OptValue);
  CpuPositional positional;
  MV_Status st = PreParseArgs(program, argc, argv, &positional);
  // A listing leaves here, before any password is asked for.
  if (st == UM_FILE_LIST_BUILT) return ListingArgsBuild(program, core);
  if (st != 0) return st;

  std::string password;
  // Fetched only once the whole line has parsed, so a bad command line fails first.
  if ((st = um_SysOpPasswordGet(positional.password, &password)) != 0) return st;

  core->Add(program.name);
  if (program.exporting) core->Add(Flag("-holiday") == "T" ? "EH" : "E");
  else core->Add("I");
  core->Add(Value("-f"));
  core->Add(Value("-host"));
  core->Add(positional.nodeId != nullptr ? positional.nodeId : "");
  core->Add(std::move(password));
  if (program.exporting) {
    core->Add(positional.userName != nullptr ? positional.userName : "");
  } else {
    core->Add(Flag("-add"));
    for (const char* option : {"-xm", "-xn", "-xa"}) {
      if (!program.renames && std::string_view(option) != "-xm") continue;
      core->Add(Flag(option));
      core->Add(Value(option));
    }
  }

  // The date words, within the vector's capacity (its null entry included).
  std::vector<char*> vector(static_cast<std::size_t>(program.capacity), nullptr);
  // The count starts at the words already added, so the expansion is measured against the whole
  // capacity. The entries below it stay null here, and only those from `fixed` on are copied.
  int count = core->Count();
  const int fixed = count;
  for (const char* option : {"-start", "-end"}) {
    if ((st = um_DateOptionExpand(option, program.capacity, vector.data(), &count)) != 0) return st;
  }
  for (int i = fixed; i < count; ++i) core->Add(vector[static_cast<std::size_t>(i)]);
  return 0;
}

// The exit code is 0 for a finished run or a printed version or help, 1 when the core fails and 2
// for a bad command line.
int CpuProgramRun(const CpuProgram& program, int argc, char** argv, CpuCore core) {
  // The installation drive holds the suite's own files; the person's paths
  // (-f, the -ls patterns, -pwfile) stay relative to the working directory.
  // Without it the core reports the files it cannot find.
  (void)nt_sys_chToInstallDrive();

  CpuCoreArgs args;
  MV_Status st = CpuCoreArgsBuild(program, argc, argv, &args);
  if (st == UM_VERSION_PRINTED || st == UM_HELP_PRINTED) return 0;
  if (st != 0 && st != UM_FILE_LIST_BUILT) {
    um_MessagePrint(st, program.name);
    // A bad command line gets the usage.
    std::fputs(program.usage, stderr);
    return 2;
  }
  std::fflush(stdout);
  MV_Status outcome = 0;
  // Two results come back: a nonzero status is printed here, while a failed outcome only changes
  // the exit code. CPU_DONE_QUIETLY counts as success.
  st = core(args.Count(), args.Argv(), &outcome);
  if (st != 0) um_MessagePrint(st, program.name);
  const bool done = outcome == 0 || outcome == CPU_DONE_QUIETLY;
  return st == 0 && done ? 0 : 1;
}
