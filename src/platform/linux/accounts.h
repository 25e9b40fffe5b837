// Names of user IDs through the system's user database, without making the
// caller wait on it beyond a bound: the database may sit on a network (LDAP,
// NIS, sssd) or on a file system that stopped answering, and the caller is a
// window's thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace platform {

class AccountNames {
 public:
  // Asks the database once: 0 with the name, ENOENT when it knows no such
  // user, another errno when it could not tell.
  using Lookup = std::function<int(std::uint32_t uid, std::string& name)>;

  // Answers (names and "no such user") are kept for `keep`, so that renamed
  // or new accounts show within that time.
  AccountNames(Lookup lookup, std::chrono::milliseconds wait, std::chrono::milliseconds keep);
  // A lookup still running goes on alone and its answer is dropped.
  ~AccountNames();
  AccountNames(const AccountNames&) = delete;
  AccountNames& operator=(const AccountNames&) = delete;

  // 0 with the name; ENOENT: no such user; ETIMEDOUT: the database did not
  // answer within the wait (the question goes on in the background, and a
  // later call has its answer); EAGAIN: no thread could be started; another
  // errno from the database.
  int nameOf(std::uint32_t uid, std::string& name);

  // The system's database (getpwuid_r), 200 ms at most, answers kept 60 s.
  static AccountNames& system();

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

}  // namespace platform
