// The real window over a fake process table, on a real Qt event loop.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QListView>
#include <QTest>
#include <cctype>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/fakebackend.h"
#include "process.h"
#include "support/modal_watchdog.h"
#include "support/row_name.h"
#include "support/window_lines.h"
#include "testproc.h"
#include "vcl/dialogs.h"
#include "vcl/native.h"

namespace programtest {

using platform::FakeBackend;

inline platform::ProcessRecord record(int pid, const std::string& name, LONG base = 8) {
  return FakeBackend::makeRecord(pid, name, 1, 1, base);
}

// The real window on a real Qt event loop, over the fake process table, or over
// the live one for tests of real child processes (RealWindowTest).
class WindowTest : public ::testing::Test {
 public:
  explicit WindowTest(bool fakeTable = true) {
    if (fakeTable) installed.emplace(fake);
  }
  void SetUp() override {
    fake = FakeBackend();
    messages.clear();
    updatesWhileShown.clear();
    fake.table = {record(1, "init"), record(20, "alpha"), record(30, "beta"), record(40, "gamma"),
                  record(50, "delta")};
    vcl::setMessageAnswerer([this](const vcl::MessageRecord& r) {
      messages.push_back(r);
      updatesWhileShown.push_back(Form1 && vcl::widgetOf(Form1->ListBox1)->updatesEnabled());
    });
  }
  void TearDown() override {
    vcl::setMessageAnswerer(nullptr);
    if (Form1) Form1->Close();  // as the program ends: the window closes first
    vcl::Application->ReleaseForms();
    Form1 = nullptr;
    ProcInfoValid = false;
    EXPECT_EQ(procObject::Instances(), 0) << "every process object is destroyed with the window";
  }

  // Starts the window as the program does: created, filled, shown.
  void start() {
    ProcInfoValid = false;
    vcl::Application->CreateForm(Form1);
    Form1->Show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(vcl::widgetOf(Form1)));
  }

  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    for (int i = 0; i < Form1->ListBox1->Items()->Count(); ++i)
      out.push_back(Form1->ListBox1->Items()->Strings(i));
    return out;
  }
  std::string shownPid() const { return Form1->TheProcID->Caption(); }
  QWidget* listView() const { return vcl::widgetOf(Form1->ListBox1); }
  QPoint rowCentre(int row) const {
    auto* view = static_cast<QListView*>(listView());
    return view->visualRect(view->model()->index(row, 0)).center();
  }
  QWidget* viewport() const { return static_cast<QListView*>(listView())->viewport(); }

  FakeBackend fake;
  std::optional<platform::ScopedFakeBackend> installed;
  std::vector<vcl::MessageRecord> messages;
  std::vector<bool> updatesWhileShown;
  testsupport::ModalWatchdog watchdog;
};

// The rows of the details panel: each value label with the caption beside it.
inline std::vector<std::pair<vcl::TLabel*, vcl::TLabel*>> panelRows() {
  return {{Form1->TheFlags, Form1->Flagslbl},   {Form1->Thecount, Form1->ucountlbl},
          {Form1->TheProcID, Form1->procidlbl}, {Form1->TheHeapId, Form1->heaplbl},
          {Form1->TheModID, Form1->modlbl},     {Form1->TheThreads, Form1->threadlbl},
          {Form1->Theparent, Form1->parentlbl}};
}

class RealWindowTest : public WindowTest {
 public:
  RealWindowTest() : WindowTest(false) {}
  bool listed(pid_t pid) const { return lineOfPid(pid) >= 0; }
};

// A window test run once per row of a table; each row names its case.
template <typename Row>
class WindowCases : public WindowTest, public ::testing::WithParamInterface<Row> {};

using testsupport::RowName;

}  // namespace programtest
