// libFuzzer target: the /proc parsers must never crash or read outside their
// input, and what they return must lie inside that input.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/linux/procparse.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto f = platform::parseStat(text)) {
    if (f->pid <= 0) __builtin_trap();
    if (f->comm.data() < text.data() || f->comm.data() + f->comm.size() > text.data() + text.size())
      __builtin_trap();
  }
  // Every input is a status file too: its Uid line may sit anywhere.
  (void)platform::parseStatus(text);
  return 0;
}
