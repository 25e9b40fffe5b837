// The helper's queue of calls on its own, with a fake clock and fake callers:
// its bounds, its deadlines, its cancels, and that every request ends once.
#include "helper/queue.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using helper::Queue;
using helper::Request;
using helper::Verdict;

// A request that says when it is freed: its descriptors go with it.
struct FakeRequest : Request {
  // The pointer leads to the fixture's counter, because the queue owns the request and the test
  // has no other way to see it destroyed.
  explicit FakeRequest(int* freed) : freed_(freed) {}
  ~FakeRequest() override { ++*freed_; }
  int* freed_;
};

// The bus and polkit as a test drives them: what the queue started is
// recorded, and answered by the test.
class FakeWorld : public helper::World {
 public:
  // Time stands still until a test moves it, so a deadline can be met to the exact unit: a call
  // made at 1000 with 5000 allowed runs out at 6000.
  std::uint64_t clock = 1000;
  // Ids in the order the queue made the calls. Entries stay after a request ends, so the tests can
  // compare whole histories.
  std::vector<std::uint64_t> identifying, asked, cancelled;
  std::map<std::uint64_t, Verdict> answers;  // by request
  std::map<std::uint64_t, std::string> senderOf;
  // Nonzero makes each later ask or watch fail until it is set back.
  int failAsk = 0, failWatch = 0;
  int acts = 0;

  std::uint64_t now() override { return clock; }
  // Success here means only that the question went out. The request stays unidentified until the
  // test calls the queue's identified() with the outcome.
  int identify(Request& r) override {
    identifying.push_back(r.id);
    senderOf[r.id] = r.sender;
    return 0;
  }
  int ask(Request& r) override {
    // A failed ask returns before it is recorded, so asked holds only the checks that really went
    // out.
    if (failAsk) return -EIO;
    asked.push_back(r.id);
    return 0;
  }
  int watch(Request&) override { return failWatch ? -ENOMEM : 0; }
  void cancel(Request& r) override { cancelled.push_back(r.id); }
  void describe(Request&) override {}
  Verdict act(Request&) override {
    ++acts;
    // The null error is what errorOf() reports as "(done)".
    return Verdict{nullptr, "", "done", true};
  }
  void answer(Request& r, const Verdict& v) override {
    // Checked in every test that uses this world, so a request ended by two paths fails whichever
    // test provoked it.
    EXPECT_EQ(answers.count(r.id), 0u) << "request " << r.id << " was answered twice";
    answers[r.id] = v;
  }
};

// Plays both the callers and the bus around one queue. GoogleTest builds a new fixture for each
// test, so ids, clock and counters start afresh.
class QueueTest : public ::testing::Test {
 protected:
  // Must differ from the default target pid of call(), or ordinary calls would be refused as aimed
  // at the helper itself.
  static constexpr int kSelf = 4242;
  static constexpr std::uint64_t kWithin = 5000;

  // A call from sender, on target pid; its id.
  std::uint64_t call(const std::string& sender, int pid = 100) {
    auto r = std::make_unique<FakeRequest>(&freed);
    r->sender = sender;
    r->target.pid = pid;
    r->within = kWithin;
    // The request is moved into the queue on the next line and cannot be asked for its id
    // afterwards, so the fixture keeps a count in step with the queue's numbering.
    ++made;
    queue.arrive(std::move(r));
    // Reaping here, as identify() does too, lets a test check the freed count straight after the
    // call.
    queue.reap();
    return made;  // ids count from 1, one per call
  }
  void identify(std::uint64_t id, std::uint32_t uid, int error = 0) {
    queue.identified(id, error, uid, 7000 + uid);
    queue.reap();
  }
  // Tells three states apart: no verdict yet, a verdict without an error, and a verdict with one,
  // whose name is returned.
  const char* errorOf(std::uint64_t id) {
    auto it = world.answers.find(id);
    return it == world.answers.end() ? "(not answered)" : it->second.error ? it->second.error : "(done)";
  }
  // Also true for a verdict that is not sent, as when the caller has left; the verdict's reply
  // field tells these apart.
  bool answered(std::uint64_t id) { return world.answers.count(id) > 0; }

  FakeWorld world;
  Queue queue{world, kSelf};
  int freed = 0;
  std::uint64_t made = 0;
};

constexpr const char* kBusy = "io.github.listprocesses.Helper.Error.Busy";
constexpr const char* kDenied = "org.freedesktop.DBus.Error.AccessDenied";

TEST_F(QueueTest, AConnectionsSecondCallIsAnsweredAtOnceAndFreed) {
  std::uint64_t first = call(":1.10");
  // The first call is never identified, so it holds its connection's place throughout and each of
  // the 50 repeats must be refused.
  for (int i = 0; i < 50; ++i) {
    std::uint64_t again = call(":1.10");
    EXPECT_STREQ(errorOf(again), kBusy);
  }
  EXPECT_EQ(freed, 50) << "a refused call was kept, and its descriptors with it";
  EXPECT_EQ(world.identifying, std::vector<std::uint64_t>{first}) << "a refused call was asked about";
  EXPECT_FALSE(answered(first));
  EXPECT_EQ(queue.size(), 1u);
}

TEST_F(QueueTest, OneUserHasOneActWaitingAndAllUsersEight) {
  // One user, from two connections: the second waits for nothing.
  std::uint64_t a = call(":1.1"), b = call(":1.2");
  // The connections differ, so the queue can only tell that both calls are one user's once the
  // uids are in; b is refused at that point, not on arrival.
  identify(a, 1001);
  identify(b, 1001);
  EXPECT_FALSE(answered(a));
  EXPECT_STREQ(errorOf(b), kBusy);
  // Seven more users wait beside it; the ninth is too many.
  std::vector<std::uint64_t> others;
  for (int u = 0; u < 8; ++u) others.push_back(call(":1." + std::to_string(100 + u)));
  // User 1001 already holds one place. Users 2000 to 2006 bring the total to eight, and 2007 is
  // the ninth.
  for (int u = 0; u < 8; ++u) identify(others[u], 2000 + u);
  for (int u = 0; u < 7; ++u) EXPECT_FALSE(answered(others[u])) << "user " << 2000 + u;
  EXPECT_STREQ(errorOf(others[7]), kBusy);
  EXPECT_EQ(world.asked.size(), 8u);
  EXPECT_TRUE(world.cancelled.empty()) << "a refusal withdrew a prompt it never opened";
}

TEST_F(QueueTest, ManyCallersBeingIdentifiedAreBounded) {
  // Each call has its own sender, so the refusal that follows comes from the overall bound and not
  // from the one per connection.
  for (int i = 0; i < Queue::kIdentifyingInAll; ++i) call(":2." + std::to_string(i));
  std::uint64_t over = call(":3.1");
  EXPECT_STREQ(errorOf(over), kBusy);
  EXPECT_EQ(world.identifying.size(), static_cast<std::size_t>(Queue::kIdentifyingInAll));
  // Once one is known, a new caller is heard again.
  identify(1, 1001);
  std::uint64_t later = call(":3.2");
  EXPECT_FALSE(answered(later));
}

TEST_F(QueueTest, ConsentActsOnceAndARefusalActsNever) {
  std::uint64_t yes = call(":1.1"), no = call(":1.2");
  identify(yes, 1001);
  identify(no, 1002);
  queue.answered(yes, true, "");
  queue.answered(no, false, "");
  queue.reap();
  EXPECT_STREQ(errorOf(yes), "(done)");
  EXPECT_STREQ(errorOf(no), kDenied);
  EXPECT_EQ(world.acts, 1);
  // A second answer to either finds nothing: consent is for one act.
  queue.answered(yes, true, "");
  // Even a yes after a no must not act, since the request ended with its first answer.
  queue.answered(no, true, "");
  EXPECT_EQ(world.acts, 1);
  EXPECT_EQ(freed, 2);
  EXPECT_TRUE(queue.empty());
}

TEST_F(QueueTest, APromptPastItsDeadlineIsWithdrawnAndALateYesGrantsNothing) {
  std::uint64_t r = call(":1.1");
  identify(r, 1001);
  // The clock goes to 5999, one short of the deadline at 6000. The next step lands exactly on it,
  // which already counts as too late.
  world.clock += kWithin - 1;
  queue.expire();
  EXPECT_FALSE(answered(r)) << "withdrawn before its deadline";
  EXPECT_EQ(queue.nextDeadline(), world.clock + 1);
  world.clock += 1;
  queue.expire();
  queue.reap();
  EXPECT_STREQ(errorOf(r), kDenied);
  EXPECT_EQ(world.answers[r].logged, "refused: no answer in time");
  EXPECT_EQ(world.cancelled, std::vector<std::uint64_t>{r});
  queue.answered(r, true, "");
  EXPECT_EQ(world.acts, 0) << "a yes after the deadline acted";
  // With nothing waiting there is no deadline, which the queue reports as the largest value.
  EXPECT_EQ(queue.nextDeadline(), UINT64_MAX);
}

TEST_F(QueueTest, ACallerThatLeavesHasItsPromptWithdrawnAndGetsNoAnswer) {
  std::uint64_t r = call(":1.5"), other = call(":1.6");
  identify(r, 1001);
  identify(other, 1002);
  queue.callerGone(":1.5");
  queue.reap();
  EXPECT_EQ(world.cancelled, std::vector<std::uint64_t>{r});
  // The queue still hands over a verdict for the departed caller, so the end is recorded, but
  // marks it as not to be sent.
  EXPECT_FALSE(world.answers[r].reply) << "an answer was sent to a caller that left";
  EXPECT_FALSE(answered(other));
  queue.answered(r, true, "");
  EXPECT_EQ(world.acts, 0);
}

// Every way a request ends after polkit was asked withdraws the prompt,
// once; none that ends before the asking sends a withdrawal. Each ends
// answered and freed.
struct EndCase {
  const char* name;
  // Decides whether one withdrawal is expected. It is false where polkit has already answered,
  // since no prompt is left open then.
  bool asked;  // polkit's check went out before the end
  // A plain function pointer, so the lambdas below capture nothing and reach everything through
  // their arguments.
  void (*end)(FakeWorld& world, Queue& queue, std::uint64_t id);
};
// GoogleTest calls this to show the parameter by name in its messages.
void PrintTo(const EndCase& c, std::ostream* os) {
  *os << c.name;
}

class EveryEnd : public QueueTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(EveryEnd, WithdrawsThePromptIfAskedAndFreesTheRequest) {
  const EndCase& c = GetParam();
  std::uint64_t id = call(":1.1");
  // The request is waiting to be identified at this point, so each case starts from there and goes
  // as far as it needs.
  c.end(world, queue, id);
  queue.reap();
  EXPECT_TRUE(answered(id));
  EXPECT_EQ(world.cancelled.size(), c.asked ? 1u : 0u);
  EXPECT_EQ(freed, 1);
  EXPECT_TRUE(queue.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Ends, EveryEnd,
    ::testing::Values(EndCase{"TheCallerCannotBeWatched", true,
                              [](FakeWorld& w, Queue& q, std::uint64_t id) {
                                // The watch fails after the check has gone out, so the prompt has
                                // to be withdrawn.
                                w.failWatch = 1;
                                q.identified(id, 0, 1001, 1);
                              }},
                      EndCase{"PolkitCannotBeAsked", false,
                              [](FakeWorld& w, Queue& q, std::uint64_t id) {
                                // The check never went out, so there is nothing to withdraw.
                                w.failAsk = 1;
                                q.identified(id, 0, 1001, 1);
                              }},
                      EndCase{"TheCallerCannotBeIdentified", false,
                              [](FakeWorld&, Queue& q, std::uint64_t id) { q.identified(id, -EIO, 0, 0); }},
                      EndCase{"TheCallerLeavesWhileIdentified", false,
                              [](FakeWorld&, Queue& q, std::uint64_t) { q.callerGone(":1.1"); }},
                      EndCase{"TheCallerLeavesWhileAsked", true,
                              [](FakeWorld&, Queue& q, std::uint64_t id) {
                                q.identified(id, 0, 1001, 1);
                                // Must be the sender the test body calls from, or no request would
                                // match.
                                q.callerGone(":1.1");
                              }},
                      EndCase{"TheDeadlinePasses", true,
                              [](FakeWorld& w, Queue& q, std::uint64_t id) {
                                q.identified(id, 0, 1001, 1);
                                // Moves the clock from 1000 to 51000, far beyond the 5000 allowed.
                                // The fixture's kWithin is protected and out of reach here.
                                w.clock += 10 * 5000;
                                q.expire();
                              }},
                      EndCase{"PolkitAnswersNo", false,
                              [](FakeWorld&, Queue& q, std::uint64_t id) {
                                q.identified(id, 0, 1001, 1);
                                q.answered(id, false, "");
                              }},
                      EndCase{"PolkitFails", false,
                              [](FakeWorld&, Queue& q, std::uint64_t id) {
                                q.identified(id, 0, 1001, 1);
                                q.answered(id, false, "org.freedesktop.DBus.Error.NoReply");
                              }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(QueueTest, TheHelperNeverActsOnItself) {
  // The target is the pid the queue was given as its own. The refusal must come before polkit is
  // asked, so that no consent can allow it.
  std::uint64_t r = call(":1.1", kSelf);
  identify(r, 1001);
  EXPECT_STREQ(errorOf(r), "io.github.listprocesses.Helper.Error.Failed");
  EXPECT_TRUE(world.asked.empty()) << "polkit was asked to let it end itself";
}

}  // namespace
