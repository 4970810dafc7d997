// Tasks for the agenda tests, made through the task calls.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "agenda/tasks.h"

// A task of the signed-on user as a person makes it: the new task's
// defaults first, then the title, dates, weight and completion given, and
// the comment when there is one.
inline XTaskId MakeTask(BaseAccess* ba, const char* title, std::uint32_t start, std::uint32_t due,
                        std::uint8_t weight, std::uint8_t completion, const char* comment = nullptr) {
  KalTsk t{};
  EXPECT_EQ(TaskSetNull(ba, 0, &t), 0u);
  std::strncpy(t.title, title, sizeof t.title - 1);
  t.start = start;
  t.due = due;
  t.weight = weight;
  t.completion = completion;
  XTaskId id{};
  EXPECT_EQ(TaskCreate(ba, 0, &t, &id), 0u) << title;
  if (comment != nullptr) {
    EXPECT_EQ(TaskCommentReplace(ba, 0, &id, comment, nullptr), 0u) << title;
  }
  return id;
}
