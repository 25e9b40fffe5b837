// libFuzzer target: the stat parser must never crash or read outside its input,
// and what it returns must lie inside that input.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/linux/statparse.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto f = platform::parseStat(text);
  if (f) {
    if (f->pid <= 0) __builtin_trap();
    if (f->comm.data() < text.data() || f->comm.data() + f->comm.size() > text.data() + text.size())
      __builtin_trap();
  }
  return 0;
}
