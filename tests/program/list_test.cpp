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

struct EmptyResult {
  const char* name;
  std::function<void(FakeBackend&)> arrange;
};
void PrintTo(const EmptyResult& r, std::ostream* os) {
  *os << r.name;
}
class AnEmptyResult : public WindowCases<EmptyResult> {};

TEST_P(AnEmptyResult, ClearsProcInfoValidSilentlyAndKeepsThePanel) {
  start();
  Form1->ListBox1->SetItemIndex(2);
  Form1->ListBox1Click(Form1->ListBox1);
  GetParam().arrange(fake);
  Form1->RefreshActionExecute(Form1->RefreshBtn);
  EXPECT_EQ(Form1->ListBox1->Items()->Count(), 0);
  EXPECT_EQ(Form1->ListBox1->ItemIndex(), -1);
  EXPECT_FALSE(ProcInfoValid);
  EXPECT_EQ(shownPid(), "30");
  EXPECT_TRUE(messages.empty());
  EXPECT_EQ(procObject::Instances(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Causes, AnEmptyResult,
    ::testing::Values(EmptyResult{"no processes", [](FakeBackend& f) { f.table.clear(); }},
                      EmptyResult{"snapshot fails", [](FakeBackend& f) { f.failSnapshot = true; }},
                      EmptyResult{"first read fails", [](FakeBackend& f) { f.failFirstRead = true; }}),
    RowName());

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

struct ErrorAt {
  const char* name;
  std::size_t entry;
};
void PrintTo(const ErrorAt& e, std::ostream* os) {
  *os << e.name;
}
class AnErrorAtEntryK : public WindowCases<ErrorAt> {};

TEST_P(AnErrorAtEntryK, ShowsTheMessageOnceAndKeepsTheLinesBefore) {
  std::size_t k = GetParam().entry;
  start();
  Form1->ListBox1->SetItemIndex(1);
  fake.raiseAtEntry = k;
  messages.clear();
  updatesWhileShown.clear();
  Form1->RefreshActionExecute(Form1->RefreshBtn);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].text, "An error occurred while reading task information");
  EXPECT_FALSE(updatesWhileShown[0]) << "shown while repainting is still suspended";
  EXPECT_EQ(Form1->ListBox1->Items()->Count(), static_cast<int>(k));
  EXPECT_EQ(procObject::Instances(), static_cast<int>(k));
  EXPECT_EQ(Form1->ListBox1->ItemIndex(), k > 1 ? 1 : -1);
  EXPECT_EQ(ProcInfoValid, k > 0);
  EXPECT_EQ(fake.openHandles(), 0);
}

INSTANTIATE_TEST_SUITE_P(Entries, AnErrorAtEntryK,
                         ::testing::Values(ErrorAt{"first", 0}, ErrorAt{"third", 2}, ErrorAt{"fifth", 4}),
                         RowName());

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
