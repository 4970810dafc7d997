// Deleting a service and listing the active services that depend on one, on
// the platform's service control manager.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/ntsys.h"
#include "pl/scm.h"

namespace {

// Made with malloc because nt_sys_FreeDependentServices releases each string with free. Null means
// out of memory.
char* HeapCopy(const std::string& s) {
  char* p = static_cast<char*>(std::malloc(s.size() + 1));
  if (p != nullptr) std::memcpy(p, s.c_str(), s.size() + 1);
  return p;
}

}  // namespace

MV_Status nt_sys_DeleteService(const char* name) {
  if (name == nullptr) return NT_SYS_MISSING_ARGUMENT;
  if (!pl::scm::service_exists(name)) return NT_SYS_NO_SERVICE;
  return pl::scm::delete_service(name) == 0 ? MV_Status{0} : NT_SYS_SERVICE_NOT_DELETED;
}

MV_Status nt_sys_GetDependentServices(const char* name, char*** names, char*** display_names,
                                      std::uint32_t* count) {
  // Either array may be left out, but not both.
  if (name == nullptr || count == nullptr || (names == nullptr && display_names == nullptr))
    return NT_SYS_MISSING_ARGUMENT;
  *count = 0;
  // Cleared before anything can fail, so after a later error the caller holds null pointers and a
  // zero count.
  if (names != nullptr) *names = nullptr;
  if (display_names != nullptr) *display_names = nullptr;
  if (!pl::scm::service_exists(name)) return NT_SYS_NO_SERVICE;
  std::vector<pl::scm::ServiceConfig> dependents;
  if (pl::scm::dependent_services(name, true, dependents) != 0) return NT_SYS_NO_DEPENDENTS_LIST;
  // Having no dependents is a status of its own, so success means at least one entry, and calloc
  // is never asked for zero elements, where null need not mean failure.
  if (dependents.empty()) return NT_SYS_NO_ACTIVE_DEPENDENTS;

  const std::uint32_t n = static_cast<std::uint32_t>(dependents.size());
  char** outNames = nullptr;
  char** outDisplay = nullptr;
  MV_Status st = 0;
  // calloc, so a partial failure frees exactly what was made.
  if (names != nullptr && (outNames = static_cast<char**>(std::calloc(n, sizeof(char*)))) == nullptr)
    st = NT_SYS_NOMEM_NAMES;
  if (st == 0 && display_names != nullptr &&
      (outDisplay = static_cast<char**>(std::calloc(n, sizeof(char*)))) == nullptr)
    st = NT_SYS_NOMEM_NAMES;
  // The loop stops at the first failed copy; slots not reached are still null from calloc.
  for (std::uint32_t i = 0; st == 0 && i < n; ++i) {
    if (outNames != nullptr && (outNames[i] = HeapCopy(dependents[i].name)) == nullptr) st = NT_SYS_NOMEM_NAME;
    if (st == 0 && outDisplay != nullptr && (outDisplay[i] = HeapCopy(dependents[i].display_name)) == nullptr)
      st = NT_SYS_NOMEM_NAME;
  }
  if (st != 0) {
    (void)nt_sys_FreeDependentServices(n, &outNames, &outDisplay);  // always 0
    return st;
  }
  // Handed over only once every copy exists. The caller then owns the arrays and their strings.
  if (names != nullptr) *names = outNames;
  if (display_names != nullptr) *display_names = outDisplay;
  *count = n;
  return 0;
}
