// Owners of sd-bus objects: each is unreferenced once, by its owner's end,
// never by hand (as systemd's own _cleanup_ helpers do).
#pragma once

#include <systemd/sd-bus.h>

#include <memory>

namespace helper {

struct BusUnref {
  void operator()(sd_bus* b) const { sd_bus_flush_close_unref(b); }
  void operator()(sd_bus_message* m) const { sd_bus_message_unref(m); }
  void operator()(sd_bus_slot* s) const { sd_bus_slot_unref(s); }
};

using BusRef = std::unique_ptr<sd_bus, BusUnref>;
using MessageRef = std::unique_ptr<sd_bus_message, BusUnref>;
// A slot's end cancels what it stands for: a pending call's reply, a match.
using SlotRef = std::unique_ptr<sd_bus_slot, BusUnref>;

}  // namespace helper
