// The file lists of the listing mode: patterns expanded over their
// directories, and the vector the core lists them from.

#include <cstdlib>
#include <cstring>
#include <vector>

#include "agenda/um_options.h"
#include "pl/fs.h"

namespace {

// Directories are never listed; of the rest, what the system keeps out of
// sight (dot files, hidden or system marks) is left out as well.
bool Listed(const pl::DirEntry& entry) {
  if ((entry.attributes & (pl::kAttrDirectory | pl::kAttrHidden | pl::kAttrSystem)) != 0) return false;
  return !entry.name.empty() && entry.name.front() != '.' && entry.name.size() < kUmFileNameSize;
}

char* CopyWord(const char* word) {
  const std::size_t n = std::strlen(word) + 1;
  char* copy = static_cast<char*>(std::malloc(n));
  if (copy != nullptr) std::memcpy(copy, word, n);
  return copy;
}

}  // namespace

MV_Status um_FileListExpand(int patternCount, char** patterns, MV_ListHandle* list) {
  MV_Status st = MV_ListCreate(list, kUmFileNameSize, 0, MV_LIST_STRING_ID, MV_ListCompareStr, nullptr);
  if (st != 0) return UM_MSG_NO_MEMORY;
  std::vector<pl::DirEntry> entries;
  for (int p = 0; p < patternCount && st == 0; ++p) {
    // A person's pattern: relative to the working directory, or absolute as
    // it stands.
    if (!pl::list_host_dir(patterns[p], entries)) {
      st = UM_MSG_PATTERN_FIRST;
      break;
    }
    for (const pl::DirEntry& entry : entries) {
      if (!Listed(entry)) continue;
      char name[kUmFileNameSize] = {};
      std::memcpy(name, entry.name.data(), entry.name.size());
      if (MV_ListAddLast(*list, name, nullptr) != 0) {
        st = UM_MSG_NO_MEMORY;
        break;
      }
    }
  }
  if (st != 0) (void)MV_ListDestroy(list);
  return st;
}

MV_Status um_FileListBuild(const char* programName, const char* mode, MV_ListHandle list, int* count,
                           char*** vector) {
  std::uint32_t names = 0;
  if (list != nullptr && MV_ListGetElemNum(list, &names) != 0) names = 0;
  const int words = 2 + static_cast<int>(names);
  char** built = static_cast<char**>(std::calloc(static_cast<std::size_t>(words) + 1, sizeof(char*)));
  if (built == nullptr) return UM_MSG_NO_MEMORY;
  int made = 0;
  bool ok = true;
  auto add = [&](const char* word) {
    if (!ok) return;
    built[made] = CopyWord(word);
    if (built[made] == nullptr) ok = false;
    else ++made;
  };
  add(programName);
  add(mode);
  char name[kUmFileNameSize];
  for (MV_Status st = names > 0 ? MV_ListGetFirst(list, name, nullptr) : MV_LIST_END; ok && st == 0;
       st = MV_ListGetNext(list, name, nullptr)) {
    add(name);
  }
  if (!ok || made != words) {
    um_FileListFree(made, &built);
    return UM_MSG_NO_MEMORY;
  }
  *count = made;
  *vector = built;
  return 0;
}

void um_FileListFree(int count, char*** vector) {
  if (vector == nullptr || *vector == nullptr) return;
  for (int i = 0; i < count; ++i) std::free((*vector)[i]);
  std::free(*vector);
  *vector = nullptr;
}
