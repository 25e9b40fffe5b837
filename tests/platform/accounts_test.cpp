// Naming users through a database that may be slow or hang: the caller waits
// a bounded time, one thread asks, and answers are kept for a while.
#include "platform/linux/accounts.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>

#include "../support/children.h"

namespace {

using namespace std::chrono_literals;

// A database whose answers are held back until released, counting questions.
struct HeldDatabase {
  std::mutex mutex;
  std::condition_variable released;
  bool open = false;
  std::map<std::uint32_t, int> asked;
  std::atomic<int> running{0}, mostAtOnce{0};
  std::map<std::uint32_t, std::pair<int, std::string>> answers{
      {1000, {0, "alice"}}, {1001, {0, "bob"}}, {4242, {ENOENT, ""}}, {77, {EIO, ""}}};

  platform::AccountNames::Lookup lookup() {
    return [this](std::uint32_t uid, std::string& name) {
      int now = ++running;
      for (int most = mostAtOnce; now > most && !mostAtOnce.compare_exchange_weak(most, now);) {
      }
      std::unique_lock lock(mutex);
      ++asked[uid];
      released.wait(lock, [&] { return open; });
      --running;
      name = answers[uid].second;
      return answers[uid].first;
    };
  }
  void release() {
    std::lock_guard lock(mutex);
    open = true;
    released.notify_all();
  }
  int timesAsked(std::uint32_t uid) {
    std::lock_guard lock(mutex);
    return asked[uid];
  }
};

// The database hangs: every caller is let go, none starts a second question
// of the same user, and one thread asks for all; once it answers, the names
// are had.
TEST(AccountNames, AHangingDatabaseHoldsNoCallerAndOneThread) {
  HeldDatabase db;
  platform::AccountNames names(db.lookup(), 20ms, 1h);
  std::string name;
  for (std::uint32_t uid : {1000u, 1000u, 1001u, 1000u}) EXPECT_EQ(names.nameOf(uid, name), ETIMEDOUT) << uid;
  db.release();
  ASSERT_TRUE(testsupport::waitFor([&] { return names.nameOf(1000, name) == 0; }));
  EXPECT_EQ(name, "alice");
  ASSERT_TRUE(testsupport::waitFor([&] { return names.nameOf(1001, name) == 0; }));
  EXPECT_EQ(name, "bob");
  EXPECT_EQ(db.timesAsked(1000), 1);
  EXPECT_EQ(db.timesAsked(1001), 1);
  EXPECT_EQ(db.mostAtOnce, 1);
}

// What the database knows (a name, no such user) is kept; what it could not
// tell is asked again; and nothing is kept past its time.
TEST(AccountNames, KnownAnswersAreKeptAFailureIsAskedAgain) {
  struct Case {
    std::uint32_t uid;
    int error;
    std::chrono::milliseconds keep;
    int timesAsked;  // after three calls
  } cases[] = {
      {1000, 0, 1h, 1}, {4242, ENOENT, 1h, 1}, {77, EIO, 1h, 3}, {1000, 0, 0ms, 3}, {4242, ENOENT, 0ms, 3},
  };
  for (const auto& c : cases) {
    HeldDatabase db;
    db.release();
    platform::AccountNames names(db.lookup(), 1h, c.keep);  // waits for every answer
    for (int i = 0; i < 3; ++i) {
      std::string name = "unchanged";
      EXPECT_EQ(names.nameOf(c.uid, name), c.error) << c.uid;
      EXPECT_EQ(name, c.error == 0 ? "alice" : "unchanged") << c.uid;
    }
    EXPECT_EQ(db.timesAsked(c.uid), c.timesAsked) << c.uid << " kept " << c.keep.count() << " ms";
  }
}

// The object may go while its thread still waits on the database: the thread
// asks nothing more, and ends on its own once answered, letting go of the
// database last.
TEST(AccountNames, GoingWhileTheDatabaseHangsLeavesNothingBehind) {
  auto db = std::make_shared<HeldDatabase>();
  auto askedAfter = std::make_shared<std::atomic<int>>(0);
  std::weak_ptr<HeldDatabase> watch = db;
  {
    platform::AccountNames names(
        [db, askedAfter, lookup = db->lookup()](std::uint32_t uid, std::string& name) {
          if (uid == 1001) ++*askedAfter;
          return lookup(uid, name);
        },
        10ms, 1h);
    std::string name;
    EXPECT_EQ(names.nameOf(1000, name), ETIMEDOUT);
    EXPECT_EQ(names.nameOf(1001, name), ETIMEDOUT);  // queued behind it
  }
  db->release();
  db.reset();
  ASSERT_TRUE(testsupport::waitFor([&] { return watch.expired(); }));
  EXPECT_EQ(*askedAfter, 0);
}

}  // namespace
