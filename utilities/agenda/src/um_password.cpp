// Where the system operator's password comes from: a file, the terminal or
// the command line's word. The text is handed to the caller only; nothing
// here logs or prints it.

#include <span>

#include "agenda/um_options.h"
#include "pl/fs.h"
#include "pl/terminal.h"

namespace {

// The first line of the file, without its line end.
bool FirstLineRead(const char* hostPath, std::string* line) {
  pl::File file;
  if (!file.open_host(hostPath, pl::kRead, pl::kShareAll, pl::Disposition::kOpenExisting)) return false;
  std::string text;
  char buffer[4096];
  for (;;) {
    std::size_t n = 0;
    if (!file.read(std::as_writable_bytes(std::span<char>(buffer)), &n)) return false;
    if (n == 0) break;
    text.append(buffer, n);
    if (text.find('\n') != std::string::npos) break;
  }
  *line = text.substr(0, text.find('\n'));
  if (!line->empty() && line->back() == '\r') line->pop_back();
  return true;
}

bool Given(const char* name) {
  char* flag = nullptr;
  return um_OptionFlagGet(name, &flag) == 0 && flag[0] == 'T';
}

}  // namespace

MV_Status um_SysOpPasswordGet(const char* word, std::string* password) {
  password->clear();
  if (Given("-pwfile")) {
    char* file = nullptr;
    if (um_OptionValueGet("-pwfile", &file) != 0 || !FirstLineRead(file, password)) {
      password->clear();
      return UM_MSG_PASSWORD_FILE;
    }
    return 0;
  }
  if (Given("-pwprompt")) {
    if (!pl::read_terminal_secret("Password: ", *password)) return UM_MSG_PASSWORD_PROMPT;
    return 0;
  }
  if (word != nullptr) *password = word;
  return 0;
}
