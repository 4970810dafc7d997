// The default settings of new items read from a local settings file.
#include <gtest/gtest.h>

#include <string>

#include "kaltest/scratch.h"
#include "nodeadm/settings.h"

namespace {

class Settings : public ::testing::Test {
 protected:
  // Reads `text` as "user.ini" with the section path and mode given.
  MV_Status Read(const std::string& text, const char* path = "GEN", std::uint32_t mode = 0,
                 std::uint32_t select = 63) {
    kaltest::WriteFile(install_.drive() + kFile, text);
    (void)ItemSettingFree(&s_);
    return ItemSettingGetFromIniFile(nullptr, mode, kFile, path, select, 0, &s_);
  }
  void TearDown() override { (void)ItemSettingFree(&s_); }

  static constexpr const char* kFile = "/users/kalvor/misc/user.ini";
  kaltest::ScratchInstall install_;
  ItemSettings s_{};
};

TEST_F(Settings, ValuesAreCheckedAndStoredAsTheEngineKeepsThem) {
  struct Case {
    const char* line;
    MV_Status status;
    std::uint32_t (*value)(const ItemSettings&);
    std::uint32_t expected;
  };
  const Case cases[] = {
      {"StartDay = 8h30", 0, [](const ItemSettings& s) -> std::uint32_t { return s.start_day; }, 510},
      {"StartDay = 8", SETTING_BAD_TIME, nullptr, 0},
      {"EndDay = 25h00", SETTING_OUT_OF_RANGE, nullptr, 0},
      {"TimeInc = 25", SETTING_OUT_OF_RANGE, nullptr, 0},
      {"TimeInc = 20", 0, [](const ItemSettings& s) -> std::uint32_t { return s.time_inc; }, 20},
      {"RefreshFrequency = 3", SETTING_OUT_OF_RANGE, nullptr, 0},
      {"RefreshFrequency = 0", 0, [](const ItemSettings& s) -> std::uint32_t { return s.refresh_on; }, 0},
      {"RefreshFrequency = 30", 0, [](const ItemSettings& s) -> std::uint32_t { return s.refresh_minutes; }, 30},
      {"TimeBeforeReminder = 24", 0, [](const ItemSettings& s) { return s.reminder_minutes; }, 1440},
      {"TimeBeforeReminder = 7", 0, [](const ItemSettings& s) { return s.reminder_minutes; }, 10080},
      {"TimeBeforeReminder = 3", SETTING_OUT_OF_RANGE, nullptr, 0},
      {"DefaultReminder = 2", 0, [](const ItemSettings& s) { return s.reminder_kind; }, 3},
      {"ShowLabels = false", 0, [](const ItemSettings& s) { return s.show_labels; }, 0},
      {"ShowSunday = maybe", SETTING_NOT_BOOLEAN, nullptr, 0},
      {"ViewNormalEvent = time", 0, [](const ItemSettings& s) -> std::uint32_t { return s.view_event[0]; }, 1},
      {"ViewSecretEvent = perhaps", SETTING_NOT_YES_NO_TIME, nullptr, 0},
      {"TimeFormat = x", SETTING_NOT_NUMBER, nullptr, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Read(std::string("[GEN]\n") + c.line + "\n"), c.status) << c.line;
    if (c.value != nullptr) {
      EXPECT_EQ(c.value(s_), c.expected) << c.line;
    }
  }
}

TEST_F(Settings, SectionPathsDefaultsAndLenientReading) {
  EXPECT_EQ(Read("[GEN]\nStartDay = 7h00\nEndDay = 17h00\n[SALES]\nStartDay = 9h00\n", "GEN/SALES"), 0u);
  EXPECT_EQ(s_.start_day, 9 * 60);  // the later section wins
  EXPECT_EQ(s_.end_day, 17 * 60);   // only in GEN
  EXPECT_EQ(s_.time_inc, 15);       // missing everywhere: the default
  EXPECT_EQ(s_.present[kTimeInc], 0);
  EXPECT_EQ(Read("[GEN]\nStartDay = 7h00\n", "GEN/SALES"), std::uint32_t{SETTING_NO_SECTION});

  testing::internal::CaptureStdout();
  EXPECT_EQ(Read("[GEN]\nStartDay = 8\nTimeInc = 30\n", "GEN", kSetLenient | kSetPrintErrors), 0u);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "StartDay = 8   <<< INVALID TIME ERROR >>>\n");
  EXPECT_EQ(s_.start_day, 480);  // the default in place of the bad value
  EXPECT_EQ(s_.time_inc, 30);

  // Without the engine, nothing that needs it is asked for.
  EXPECT_EQ(Read("[GEN]\n", "GEN", 0, kSetDesignates), std::uint32_t{SETTING_NO_BASE_ACCESS});
  kaltest::WriteFile(install_.drive() + kFile, "");
  (void)ItemSettingFree(&s_);
  EXPECT_EQ(ItemSettingGetFromIniFile(nullptr, 0, "/users/kalvor/misc/none.ini", "GEN", 63, 0, &s_),
            std::uint32_t{SETTING_NO_FILE});
}

}  // namespace
