#include "queue.h"

#include <algorithm>

#include "platform/linux/helperbus.h"

namespace helper {

namespace hb = platform::helperbus;

namespace {

Verdict refusal(const char* error, const char* message, const std::string& logged) {
  return Verdict{error, message, logged, true};
}

Verdict busy(const char* why) {
  return refusal(hb::kErrorBusy, "too many acts are waiting for consent", std::string("refused: ") + why);
}

constexpr const char* kAccessDenied = "org.freedesktop.DBus.Error.AccessDenied";

}  // namespace

Queue::Live::iterator Queue::find(std::uint64_t id) {
  return std::find_if(live_.begin(), live_.end(), [id](const auto& r) { return r->id == id; });
}

void Queue::arrive(std::unique_ptr<Request> incoming) {
  incoming->id = ++next_;
  const std::string sender = incoming->sender;
  live_.push_back(std::move(incoming));
  auto it = std::prev(live_.end());
  Request& r = **it;
  // One call of a connection at a time: a flood from one connection holds at
  // most one message, and so its descriptors, however fast it sends.
  auto earlier = std::find_if(live_.begin(), it, [&](const auto& p) { return p->sender == sender; });
  if (earlier != it) {
    // Its caller is the earlier call's, as the log says where that is known.
    r.identified = (*earlier)->identified;
    r.callerUid = (*earlier)->callerUid;
    r.callerPid = (*earlier)->callerPid;
    return finish(it, busy("too many waiting"));
  }
  long identifying = std::count_if(live_.begin(), it, [](const auto& p) { return !p->identified; });
  if (identifying >= kIdentifyingInAll) return finish(it, busy("too many callers at once"));
  if (world_.identify(r) < 0)
    return finish(it, refusal(hb::kErrorFailed, "the caller could not be identified",
                              "failed: the caller could not be identified"));
}

void Queue::identified(std::uint64_t id, int error, std::uint32_t uid, std::uint32_t pid) {
  auto it = find(id);
  if (it == live_.end()) return;
  Request& r = **it;
  if (error < 0)
    return finish(it, refusal(hb::kErrorFailed, "the caller could not be identified",
                              "failed: the caller could not be identified"));
  long waitingOfUser = std::count_if(live_.begin(), live_.end(), [&](const auto& p) {
    return p.get() != &r && p->identified && p->callerUid == uid;
  });
  long waiting = std::count_if(live_.begin(), live_.end(),
                               [&](const auto& p) { return p.get() != &r && p->identified; });
  r.identified = true;
  r.callerUid = uid;
  r.callerPid = pid;
  world_.describe(r);
  if (r.target.pid == self_)
    return finish(
        it, refusal(hb::kErrorFailed, "the helper does not act on itself", "refused: the helper itself"));
  if (waitingOfUser >= kWaitingPerUser || waiting >= kWaitingInAll)
    return finish(it, busy("too many waiting"));
  r.deadline = world_.now() + r.within;
  if (world_.ask(r) < 0)
    return finish(
        it, refusal(hb::kErrorFailed, "polkit could not be asked", "failed: polkit could not be asked"));
  r.asking = true;
  // Without a watch, a caller that leaves would leave its prompt up.
  if (world_.watch(r) < 0)
    return finish(it, refusal(hb::kErrorFailed, "the caller could not be watched",
                              "failed: the caller could not be watched"));
}

void Queue::answered(std::uint64_t id, bool authorized, const std::string& polkitError) {
  auto it = find(id);
  if (it == live_.end()) return;  // ended before: a late answer grants nothing
  Request& r = **it;
  r.asking = false;
  if (!polkitError.empty())
    return finish(it, refusal(kAccessDenied, "not authorized", "refused: polkit said " + polkitError));
  if (!authorized) return finish(it, refusal(kAccessDenied, "not authorized", "refused"));
  finish(it, world_.act(r));
}

void Queue::callerGone(const std::string& sender) {
  auto it = std::find_if(live_.begin(), live_.end(), [&](const auto& r) { return r->sender == sender; });
  if (it == live_.end()) return;
  finish(it, Verdict{nullptr, "", "refused: the caller went away", false});
}

void Queue::expire() {
  const std::uint64_t now = world_.now();
  for (auto it = live_.begin(); it != live_.end();) {
    auto next = std::next(it);
    if ((*it)->asking && (*it)->deadline <= now)
      finish(it, refusal(kAccessDenied, "not authorized", "refused: no answer in time"));
    it = next;
  }
}

std::uint64_t Queue::nextDeadline() const {
  std::uint64_t nearest = UINT64_MAX;
  for (const auto& r : live_)
    if (r->asking) nearest = std::min(nearest, r->deadline);
  return nearest;
}

// The one end of every request: its check withdrawn if still out (a password
// typed from now on grants nothing), its caller answered, the decision
// logged; it is freed by reap(), once the event being handled is over.
void Queue::finish(Live::iterator it, const Verdict& v) {
  Request& r = **it;
  if (r.asking) world_.cancel(r);
  r.asking = false;
  world_.answer(r, v);
  ended_.splice(ended_.end(), live_, it);
}

}  // namespace helper
