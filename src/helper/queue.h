// The helper's calls from their arrival to their answer. A call is admitted
// within bounds, parked while the bus says who sent it and while polkit
// decides, then acted on or refused; every other caller is served
// meanwhile. Each request ends in one place, finish(), which also withdraws
// polkit's check where it is still out, so that no prompt is left up that
// nothing waits for; it is freed there too, once the event that ended it
// has been handled (reap()).
//
// Bounds: a caller's connection has one call in the queue at most (a second
// is answered at once, and its descriptors closed with it), a few calls are
// being identified at once, each user has one call waiting for consent and
// all users together eight. A call waits for consent until its deadline; a
// late answer finds nothing.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>

#include "target.h"

namespace helper {

struct Request {
  virtual ~Request() = default;
  std::uint64_t id = 0;    // set by the queue: answers find their request by it
  std::string sender;      // the caller's unique bus name
  bool terminate = false;  // else a priority class
  std::uint32_t priorityClass = 0;
  Target target;
  int group = -1;  // the target's autogroup file as the caller opened it, held by the call's message
  bool identified = false;
  std::uint32_t callerUid = 0;
  std::uint32_t callerPid = 0;
  bool asking = false;         // polkit's check is out, unanswered
  std::uint64_t within = 0;    // how long polkit may take, from the asking
  std::uint64_t deadline = 0;  // set when polkit is asked
  std::string cancellationId;
};

// How a request ends: the answer (none where the caller has gone) and what
// the log line says of it.
struct Verdict {
  const char* error = nullptr;  // a D-Bus error name; none: done
  std::string message;
  std::string logged;
  bool reply = true;
};

// What the queue has done outside itself; the bus, or a test's fake.
class World {
 public:
  virtual ~World() = default;
  virtual std::uint64_t now() = 0;  // microseconds, monotonic
  // Each starts an exchange whose end comes back through the queue; < 0
  // when it could not be started.
  virtual int identify(Request& r) = 0;  // -> Queue::identified
  virtual int ask(Request& r) = 0;       // -> Queue::answered
  virtual int watch(Request& r) = 0;     // -> Queue::callerGone
  virtual void cancel(Request& r) = 0;   // withdraws polkit's check
  virtual void describe(Request& r) = 0;
  virtual Verdict act(Request& r) = 0;                    // once consent is given
  virtual void answer(Request& r, const Verdict& v) = 0;  // replies, and logs the decision
};

class Queue {
 public:
  static constexpr int kIdentifyingInAll = 64;
  static constexpr int kWaitingPerUser = 1;
  static constexpr int kWaitingInAll = 8;

  // self: the helper's own PID, which it never acts on.
  Queue(World& world, int self) : world_(world), self_(self) {}
  Queue(const Queue&) = delete;
  Queue& operator=(const Queue&) = delete;

  // A call just read, its target found and its deadline (within) set.
  void arrive(std::unique_ptr<Request> r);
  // The bus said who sent it (error: it could not).
  void identified(std::uint64_t id, int error, std::uint32_t uid, std::uint32_t pid);
  // polkit answered (error: the check failed; polkitError its name).
  void answered(std::uint64_t id, bool authorized, const std::string& polkitError);
  // The caller left the bus.
  void callerGone(const std::string& sender);
  // Ends what waited past its deadline.
  void expire();
  // Frees what has ended.
  void reap() { ended_.clear(); }

  // The nearest deadline, or UINT64_MAX.
  std::uint64_t nextDeadline() const;
  bool empty() const { return live_.empty(); }
  std::size_t size() const { return live_.size(); }

 private:
  using Live = std::list<std::unique_ptr<Request>>;
  Live::iterator find(std::uint64_t id);
  void finish(Live::iterator it, const Verdict& v);

  World& world_;
  int self_;
  Live live_;
  Live ended_;
  std::uint64_t next_ = 0;
};

}  // namespace helper
