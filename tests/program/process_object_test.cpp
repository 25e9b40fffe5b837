// procObject: a private copy of one entry, and the priority change it asks for.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "fixture.h"

namespace programtest {
namespace {

// Checks that procObject keeps its own snapshot of an entry and that SetPriority opens the
// process, sets the class and closes what it opened. The copy test works on raw bytes, while the
// others run against the fake backend and read its recorded calls. A refusal at either step must
// give the same single message and leave no handle open.
PROCESSENTRY32 filledEntry(unsigned char seed) {
  PROCESSENTRY32 e;
  auto* bytes = reinterpret_cast<unsigned char*>(&e);
  // The cast wraps modulo 256, and the two seeds used, 3 and 99, differ by 96, so the refill
  // changes every byte and a shared buffer could not pass the comparison.
  for (std::size_t i = 0; i < sizeof e; ++i) bytes[i] = static_cast<unsigned char>(seed + i * 7);
  return e;
}

TEST(ProcObject, HoldsAnIndependentCopyOfAll296Bytes) {
  PROCESSENTRY32 buffer = filledEntry(3);
  procObject a(buffer);
  procObject b(buffer);
  PROCESSENTRY32 original = buffer;
  buffer = filledEntry(99);  // the enumeration refills its one buffer
  PROCESSENTRY32 out = a.GetEntry();
  EXPECT_EQ(std::memcmp(&out, &original, sizeof out), 0);
  PROCESSENTRY32 outB = b.GetEntry();
  EXPECT_EQ(std::memcmp(&outB, &original, sizeof outB), 0);
  out.th32ProcessID = 1;  // the caller's copy is its own
  EXPECT_EQ(a.GetEntry().th32ProcessID, original.th32ProcessID);
}

class SetPriorityTest : public WindowTest {};

TEST_F(SetPriorityTest, AcceptedChangeShowsNothingAndClosesTheHandle) {
  procObject object(fake.table[2].entry);
  // This handle is closed at once, so the count at the end reflects only what SetPriority opened.
  CloseHandle(CreateToolhelp32Snapshot(TH32CS_SNAPALL, 0));
  object.SetPriority(HIGH_PRIORITY_CLASS);
  EXPECT_TRUE(messages.empty());
  auto opens = fake.callsOf(FakeBackend::Op::Open);
  ASSERT_EQ(opens.size(), 1u);
  EXPECT_EQ(opens[0].access, PROCESS_SET_INFORMATION);
  EXPECT_EQ(opens[0].pid, 30);
  auto sets = fake.callsOf(FakeBackend::Op::SetPriority);
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_EQ(sets[0].priorityClass, HIGH_PRIORITY_CLASS);
  EXPECT_EQ(fake.openHandles(), 0);
}

// expectedCloses separates the two failing steps: 0 when the open gave no handle, 1 when it
// succeeded and the class change was refused.
struct Refusal {
  const char* name;
  std::function<void(FakeBackend&)> arrange;
  std::size_t expectedCloses;
};

using SetPriorityRefused = WindowCases<Refusal>;

TEST_P(SetPriorityRefused, ShowsTheOneMessageOnceAndLeavesNoHandle) {
  const Refusal& c = GetParam();
  // Index 2 must be PID 30, because the refusals name that PID and ProcessEnded erases that
  // position.
  fake.table = {record(1, "init"), record(20, "alpha"), record(30, "beta")};
  procObject object(fake.table[2].entry);
  // Runs after the object has copied its entry, so erasing the record leaves it holding the PID of
  // an ended process.
  c.arrange(fake);
  object.SetPriority(IDLE_PRIORITY_CLASS);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].text, "An error occured while trying to change process priority");
  EXPECT_EQ(fake.openHandles(), 0);
  EXPECT_EQ(fake.callsOf(FakeBackend::Op::Close).size(), c.expectedCloses);
}

INSTANTIATE_TEST_SUITE_P(EveryRefusal, SetPriorityRefused,
                         ::testing::ValuesIn(std::vector<Refusal>{
                             {"ProcessEnded", [](FakeBackend& f) { f.table.erase(f.table.begin() + 2); }, 0},
                             {"OpenRefused", [](FakeBackend& f) { f.refuseOpen = {30}; }, 0},
                             {"ClassRefused", [](FakeBackend& f) { f.refuseSetPriority = {30}; }, 1},
                         }),
                         RowName());

}  // namespace
}  // namespace programtest
