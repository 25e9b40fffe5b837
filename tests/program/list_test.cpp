// Building, rebuilding and emptying the process list.
#include <cstring>

#include "fixture.h"

namespace programtest {
namespace {

TEST_F(WindowTest, FirstBuildListsInSnapshotOrderAndSelectsLineZero) {
  start();
  EXPECT_EQ(lines(), (std::vector<std::string>{"init", "alpha", "beta", "gamma", "delta"}));
  EXPECT_EQ(Form1->ListBox1->ItemIndex(), 0);
  EXPECT_EQ(shownPid(), "1");
  EXPECT_TRUE(ProcInfoValid);
  EXPECT_EQ(procObject::Instances(), 5);
  EXPECT_TRUE(messages.empty());
}

TEST_F(WindowTest, SavedPositionPastTheNewEndSelectsNothingAndKeepsThePanel) {
  start();
  Form1->ListBox1->SetItemIndex(4);
  Form1->ListBox1Click(Form1->ListBox1);
  ASSERT_EQ(shownPid(), "50");
  fake.table.pop_back();
  Form1->RefreshActionExecute(Form1->RefreshBtn);
  EXPECT_EQ(Form1->ListBox1->ItemIndex(), -1);
  EXPECT_EQ(shownPid(), "50");
  EXPECT_TRUE(ProcInfoValid);
  EXPECT_EQ(procObject::Instances(), 4);
}

TEST_F(WindowTest, AnEmptyResultClearsProcInfoValidSilentlyAndKeepsThePanel) {
  const std::pair<const char*, std::function<void(FakeBackend&)>> cases[] = {
      {"no processes", [](FakeBackend& f) { f.table.clear(); }},
      {"snapshot fails", [](FakeBackend& f) { f.failSnapshot = true; }},
      {"first read fails", [](FakeBackend& f) { f.failFirstRead = true; }},
  };
  for (auto& [what, arrange] : cases) {
    SetUp();
    start();
    Form1->ListBox1->SetItemIndex(2);
    Form1->ListBox1Click(Form1->ListBox1);
    arrange(fake);
    Form1->RefreshActionExecute(Form1->RefreshBtn);
    EXPECT_EQ(Form1->ListBox1->Items()->Count(), 0) << what;
    EXPECT_EQ(Form1->ListBox1->ItemIndex(), -1) << what;
    EXPECT_FALSE(ProcInfoValid) << what;
    EXPECT_EQ(shownPid(), "30") << what;
    EXPECT_TRUE(messages.empty()) << what;
    EXPECT_EQ(procObject::Instances(), 0) << what;
    TearDown();
  }
}

TEST_F(WindowTest, NamesAreShownAsTheSystemGivesThem) {
  platform::ProcessRecord full = record(70, "");
  std::memset(full.entry.szExeFile, 'x', MAX_PATH);  // 260 characters and no NUL
  fake.table = {record(10, ""), record(20, "same"), record(30, "same"), record(40, "/usr/bin/with path"),
                full};
  start();
  auto l = lines();
  ASSERT_EQ(l.size(), 5u);
  EXPECT_EQ(l[0], "< Unknown >");
  EXPECT_EQ(l[1], "same");
  EXPECT_EQ(l[2], "same");
  EXPECT_NE(Form1->ListBox1->Items()->Objects(1), Form1->ListBox1->Items()->Objects(2));
  EXPECT_EQ(l[3], "/usr/bin/with path");
  EXPECT_EQ(l[4], std::string(260, 'x'));
}

TEST_F(WindowTest, AnErrorAtEntryKShowsTheMessageOnceAndKeepsTheLinesBefore) {
  for (std::size_t k : {0u, 2u, 4u}) {
    SetUp();
    start();
    Form1->ListBox1->SetItemIndex(1);
    fake.raiseAtEntry = k;
    messages.clear();
    updatesWhileShown.clear();
    Form1->RefreshActionExecute(Form1->RefreshBtn);
    ASSERT_EQ(messages.size(), 1u) << k;
    EXPECT_EQ(messages[0].text, "An error occurred while reading task information");
    EXPECT_FALSE(updatesWhileShown[0]) << "shown while repainting is still suspended";
    EXPECT_EQ(Form1->ListBox1->Items()->Count(), static_cast<int>(k));
    EXPECT_EQ(procObject::Instances(), static_cast<int>(k));
    EXPECT_EQ(Form1->ListBox1->ItemIndex(), k > 1 ? 1 : -1) << k;
    EXPECT_EQ(ProcInfoValid, k > 0) << k;
    EXPECT_EQ(fake.openHandles(), 0);
    TearDown();
  }
}

TEST_F(WindowTest, ARebuildRepaintsTheListOnce) {
  fake.table.clear();
  for (int pid = 1; pid <= 3000; ++pid) fake.table.push_back(record(pid, "p" + std::to_string(pid)));
  start();
  QTest::qWait(50);
  int before = Form1->ListBox1->PaintCount();
  Form1->RefreshActionExecute(Form1->RefreshBtn);
  QTest::qWait(50);
  EXPECT_EQ(Form1->ListBox1->PaintCount(), before + 1);
}

TEST_F(WindowTest, EveryOldObjectIsDestroyedByARebuildAndByClosing) {
  start();
  Form1->RefreshActionExecute(Form1->RefreshBtn);
  EXPECT_EQ(procObject::Instances(), 5) << "the first build's five are gone, five new ones hold the lines";
  Form1->Close();
  EXPECT_EQ(Form1->ListBox1->Items()->Count(), 0);
  EXPECT_EQ(procObject::Instances(), 0);
}

TEST_F(WindowTest, ClosingWithAnEmptyListDestroysNothing) {
  fake.table.clear();
  start();
  Form1->Close();
  EXPECT_EQ(procObject::Instances(), 0);
  EXPECT_EQ(Form1->ListBox1->Items()->Count(), 0);
}

}  // namespace
}  // namespace programtest
