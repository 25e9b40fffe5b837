// The tests' build only: its switches come from the environment the tests'
// private system bus starts it with.
#include "switches.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/linux/testhooks.h"

namespace helper::switches {
namespace {

std::string logFile;
std::string consentWithinFile;

std::string fromEnvironment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

}  // namespace

void read() {
  platform::testhooks::olderKernel = fromEnvironment("LP_TEST_OLDER_KERNEL") == "1";
  logFile = fromEnvironment("LP_TEST_LOG_FILE");
  consentWithinFile = fromEnvironment("LP_TEST_CONSENT_WITHIN_MS_FILE");
}

void logLine(const char* line) {
  if (logFile.empty()) return;
  if (FILE* f = std::fopen(logFile.c_str(), "ae")) {
    std::fprintf(f, "%s\n", line);
    std::fclose(f);
  }
}

// A test sets the deadline for the calls from then on, in the file it named.
std::uint64_t consentWithinUsec(std::uint64_t usual) {
  if (consentWithinFile.empty()) return usual;
  std::uint64_t within = usual;
  if (FILE* f = std::fopen(consentWithinFile.c_str(), "re")) {
    unsigned long ms = 0;
    if (std::fscanf(f, "%lu", &ms) == 1 && ms > 0) within = ms * 1000ULL;
    std::fclose(f);
  }
  return within;
}

}  // namespace helper::switches
