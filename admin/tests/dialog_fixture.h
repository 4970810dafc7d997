// What the dialogs' tests share: message boxes answered and recorded, the
// administration function table restored after a test that swaps slots,
// the application signed out, and the current user's profile in a scratch
// home.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QPixmap>
#include <QPointer>
#include <QTest>
#include <QString>
#include <cstdlib>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "admin/app.h"
#include "admin/calls.h"
#include "admin/cdialog.h"
#include "admin/mainframe.h"
#include "admin/resource.h"
#include "admin/strings.h"
#include "admin/ui.h"
#include "kaltest/scratch.h"
#include "nodeadm/admtable.h"

namespace dlgtest {

struct RecordingUi : admin::UiHooks {
  // Answers with the next of `answers` (IDOK when none is left, or IDYES
  // for a Yes/No box).
  int MessageBox(QWidget*, const QString& text, unsigned type, const QString& caption) override {
    messages.push_back(text);
    types.push_back(type);
    captions.push_back(caption);
    if (!answers.empty()) {
      const int answer = answers.front();
      answers.pop_front();
      return answer;
    }
    return (type & 0xFu) == admin::MB_YESNO ? int{admin::IDYES} : int{admin::IDOK};
  }
  void WinHelp(std::uint32_t, std::uint32_t) override {}
  // A dialog run modally is handed to `modal`, which plays the user.
  int RunModal(admin::CDialog& dialog) override { return modal ? modal(dialog) : admin::IDCANCEL; }
  bool ShiftHeld() override { return false; }
  std::vector<QString> messages;
  std::vector<unsigned> types;
  std::vector<QString> captions;
  std::deque<int> answers;
  std::function<int(admin::CDialog&)> modal;
};

// Sets the stage for one test and takes it down again; also for fixtures
// that derive from another test class.
class DialogStage {
 public:
  void Begin() {
    // The program's own tests may have made the application already.
    if (QApplication::instance() == nullptr) {
      if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
      static int argc = 1;
      static char name[] = "kal_admin_tests";
      static char* argv[] = {name, nullptr};
      new QApplication(argc, argv);
    }
    saved_ = adm_functions;
    saved_calls_ = admin::kal_calls;
    const char* home = std::getenv("HOME");
    had_home_ = home != nullptr;
    if (had_home_) old_home_ = home;
    ::setenv("HOME", home_.str().c_str(), 1);
    admin::SetUi(&ui_);
    admin::theApp().m_session = nullptr;
    previous_frame_ = admin::theApp().m_pMainWnd;
    frame_ = new admin::CMainFrame;
    admin::theApp().m_pMainWnd = frame_.data();
  }
  void End() {
    admin::theApp().m_pMainWnd = previous_frame_;
    delete frame_.data();
    admin::theApp().m_session = nullptr;
    admin::SetUi(nullptr);
    adm_functions = saved_;
    admin::kal_calls = saved_calls_;
    if (had_home_) ::setenv("HOME", old_home_.c_str(), 1);
    else ::unsetenv("HOME");
  }

  // The main window's title with `shown` between its brackets.
  static QString Title(const QString& shown) { return admin::FormatString(admin::IDS_MAINFRAME_TITLE, shown); }
  QString TitleNow() const { return frame_->windowTitle(); }

  RecordingUi ui_;

 private:
  // A test may delete the frame itself; the pointer then reads null.
  QPointer<admin::CMainFrame> frame_;
  admin::CMainFrame* previous_frame_ = nullptr;
  kaltest::ScratchDir home_;
  AdmFunctions saved_{};
  admin::KalCalls saved_calls_{};
  bool had_home_ = false;
  std::string old_home_;
};

class DialogTest : public ::testing::Test, public DialogStage {
 protected:
  void SetUp() override { Begin(); }
  void TearDown() override { End(); }
};

// Pictures for a person to look at: a test of this fixture writes them only
// when KAL_ADMIN_SHOT_DIR names a directory (scripts/screenshots sets it and
// runs every DialogShots test) and is skipped otherwise.
class DialogShots : public DialogTest {
 protected:
  void SetUp() override {
    DialogTest::SetUp();
    if (qEnvironmentVariableIsEmpty("KAL_ADMIN_SHOT_DIR")) GTEST_SKIP() << "KAL_ADMIN_SHOT_DIR not set";
    dir_ = qEnvironmentVariable("KAL_ADMIN_SHOT_DIR");
  }
  void Save(QWidget& dialog, const char* name) {
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    EXPECT_TRUE(dialog.grab().save(dir_ + QLatin1Char('/') + QString::fromLatin1(name)));
  }
  QString dir_;
};

}  // namespace dlgtest
