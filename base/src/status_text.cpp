#include "base/status_text.h"

const MV_StatusText* MV_StatusTextFind(std::span<const MV_StatusText> table, MV_Status st) {
  for (const MV_StatusText& row : table)
    if (row.status == st) return &row;
  return nullptr;
}

std::string MV_StatusDescribe(MV_Status st, std::initializer_list<std::span<const MV_StatusText>> tables) {
  std::string text = "status " + std::to_string(st);
  for (std::span<const MV_StatusText> table : tables) {
    if (const MV_StatusText* row = MV_StatusTextFind(table, st)) {
      text = text + " " + row->name + ": " + row->sentence;
      break;
    }
  }
  return text;
}
