#include "accounts.h"

#include <pwd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace platform {

using Clock = std::chrono::steady_clock;

// Shared with the one thread that asks the database, which may outlive the
// object when the database hangs.
struct AccountNames::Shared {
  Lookup lookup;
  std::chrono::milliseconds wait;
  std::chrono::milliseconds keep;

  std::mutex mutex;
  std::condition_variable answered;
  struct Answer {
    int error;
    std::string name;
    Clock::time_point at;
  };
  std::map<std::uint32_t, Answer> answers;
  std::deque<std::uint32_t> asked;  // waiting for the thread
  std::uint32_t inFlight = 0;
  bool asking = false;   // the thread runs
  bool dropped = false;  // the object is gone

  // One thread, however many callers: a database that hangs holds one.
  void work() {
    std::unique_lock lock(mutex);
    while (!asked.empty() && !dropped) {
      inFlight = asked.front();
      asked.pop_front();
      lock.unlock();
      std::string name;
      int error;
      try {
        error = lookup(inFlight, name);
      } catch (const std::bad_alloc&) {
        error = ENOMEM;
      }
      lock.lock();
      answers[inFlight] = Answer{error, std::move(name), Clock::now()};
      answered.notify_all();
    }
    asking = false;
    answered.notify_all();
  }
};

AccountNames::AccountNames(Lookup lookup, std::chrono::milliseconds wait, std::chrono::milliseconds keep)
    : shared_(std::make_shared<Shared>()) {
  shared_->lookup = std::move(lookup);
  shared_->wait = wait;
  shared_->keep = keep;
}

AccountNames::~AccountNames() {
  std::lock_guard lock(shared_->mutex);
  shared_->dropped = true;
}

int AccountNames::nameOf(std::uint32_t uid, std::string& name) {
  Shared& s = *shared_;
  std::unique_lock lock(s.mutex);
  const Clock::time_point deadline = Clock::now() + s.wait;
  bool asked = false;
  for (;;) {
    if (auto it = s.answers.find(uid); it != s.answers.end()) {
      const auto& answer = it->second;
      const bool fresh = Clock::now() - answer.at < s.keep;
      if (asked || (fresh && (answer.error == 0 || answer.error == ENOENT))) {
        // A failure stays only for those who asked with it; the next asks again.
        if (answer.error == 0) name = answer.name;
        return answer.error;
      }
      s.answers.erase(it);
    }
    if (!asked) {
      const bool pending =
          (s.asking && s.inFlight == uid) || std::find(s.asked.begin(), s.asked.end(), uid) != s.asked.end();
      if (!pending) {
        // Few users ever show on one machine; a bound all the same.
        if (s.answers.size() > 4096) s.answers.clear();
        s.asked.push_back(uid);
        if (!s.asking) {
          try {
            std::thread([shared = shared_] { shared->work(); }).detach();
            s.asking = true;
          } catch (const std::system_error&) {
            s.asked.pop_back();
            return EAGAIN;
          }
        }
      }
      asked = true;
    }
    if (s.answered.wait_until(lock, deadline) == std::cv_status::timeout) {
      auto it = s.answers.find(uid);
      if (it == s.answers.end()) return ETIMEDOUT;
    }
  }
}

AccountNames& AccountNames::system() {
  // Never destroyed: a thread stuck in the database may still hold its state
  // when the program exits.
  static AccountNames* names = new AccountNames(
      [](std::uint32_t uid, std::string& name) -> int {
        std::vector<char> buf(4096);
        passwd entry{}, *found = nullptr;
        int r;
        while ((r = getpwuid_r(static_cast<uid_t>(uid), &entry, buf.data(), buf.size(), &found)) == ERANGE &&
               buf.size() < (1u << 20))
          buf.resize(buf.size() * 2);
        if (r != 0) return r;
        if (!found) return ENOENT;
        name = entry.pw_name;
        return 0;
      },
      std::chrono::milliseconds(200), std::chrono::seconds(60));
  return *names;
}

}  // namespace platform
