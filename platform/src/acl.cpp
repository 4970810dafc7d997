// POSIX access lists through libacl.
#include "pl/acl.h"

#include <acl/libacl.h>
#include <sys/acl.h>
#include <sys/stat.h>

#include <cerrno>

#include "pl/paths.h"

namespace pl {

namespace {

// One list of the path: the group's entry added or widened, the mask
// recalculated, the list written back.
bool grant(const std::string& path, acl_type_t type, gid_t gid, std::uint32_t rights, std::string& step) {
  // step names the call about to run, so that after a failure the caller can tell which one set
  // errno.
  step = "acl_get_file";
  acl_t acl = ::acl_get_file(path.c_str(), type);
  if (acl == nullptr) return false;
  // A directory without a default list starts one from its access list.
  if (type == ACL_TYPE_DEFAULT && ::acl_entries(acl) == 0) {
    ::acl_free(acl);
    if ((acl = ::acl_get_file(path.c_str(), ACL_TYPE_ACCESS)) == nullptr) return false;
  }
  acl_entry_t entry = nullptr;
  bool found = false;
  // Looks for an entry of this very gid, so that granting again widens the one entry instead of
  // adding a second for the same group. After the break, entry points at the match.
  for (int which = ACL_FIRST_ENTRY; ::acl_get_entry(acl, which, &entry) == 1; which = ACL_NEXT_ENTRY) {
    acl_tag_t tag;
    if (::acl_get_tag_type(entry, &tag) != 0 || tag != ACL_GROUP) continue;
    // The qualifier is a copy that libacl allocates, so it is freed on each pass, before the break
    // can leave the loop.
    void* q = ::acl_get_qualifier(entry);
    found = q != nullptr && *static_cast<gid_t*>(q) == gid;
    ::acl_free(q);
    if (found) break;
  }
  bool ok = true;
  if (!found) {
    step = "acl_create_entry";
    ok = ::acl_create_entry(&acl, &entry) == 0 && ::acl_set_tag_type(entry, ACL_GROUP) == 0 &&
         ::acl_set_qualifier(entry, &gid) == 0;
  }
  acl_permset_t perms = nullptr;
  if (ok) {
    step = "acl_get_permset";
    ok = ::acl_get_permset(entry, &perms) == 0;
  }
  // Rights are only ever added: an entry that holds read and is granted write ends with both.
  if (ok && (rights & kAclRead) != 0) ok = ::acl_add_perm(perms, ACL_READ) == 0;
  if (ok && (rights & kAclWrite) != 0) ok = ::acl_add_perm(perms, ACL_WRITE) == 0;
  if (ok && (rights & kAclExecute) != 0) ok = ::acl_add_perm(perms, ACL_EXECUTE) == 0;
  if (ok) {
    step = "acl_calc_mask";
    // The mask caps what a named group really gets, so it is recalculated once the entry has its
    // new permissions; done earlier, it could still hold them back.
    ok = ::acl_set_permset(entry, perms) == 0 && ::acl_calc_mask(&acl) == 0;
  }
  if (ok) {
    step = "acl_set_file";
    ok = ::acl_set_file(path.c_str(), type, acl) == 0;
  }
  // acl_free may change errno, which grant_group_rights reads as the cause of the failure.
  const int saved = errno;
  ::acl_free(acl);
  errno = saved;
  return ok;
}

}  // namespace

AclResult grant_group_rights(std::string_view suite_path, std::uint32_t gid, std::uint32_t rights,
                             std::string& step, int& error) {
  const std::string path = native_path(suite_path);
  error = 0;
  step = "acl_extended_file";
  // A file system without access lists answers ENOTSUP before anything changes.
  acl_t probe = ::acl_get_file(path.c_str(), ACL_TYPE_ACCESS);
  if (probe == nullptr) {
    error = errno;
    return error == ENOTSUP ? AclResult::kUnsupported : AclResult::kFailed;
  }
  ::acl_free(probe);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    error = errno;
    step = "stat";
    return AclResult::kFailed;
  }
  // A directory also gets a default list, which entries created in it later inherit. The access
  // list is written first and stays written if the default list then fails.
  if (!grant(path, ACL_TYPE_ACCESS, static_cast<gid_t>(gid), rights, step) ||
      (S_ISDIR(st.st_mode) && !grant(path, ACL_TYPE_DEFAULT, static_cast<gid_t>(gid), rights, step))) {
    error = errno;
    return AclResult::kFailed;
  }
  return AclResult::kDone;
}

}  // namespace pl
