// What the helper asks polkit: whether the caller's bus name may do the act
// on the target, with a prompt that says what for, and details that rules
// can match; and the withdrawal of a check that no longer decides anything.
#pragma once

#include <string>

#include "busref.h"
#include "queue.h"

namespace helper {

const char* className(std::uint32_t priorityClass);

// The act as the prompt and the log name it: "end", "set the Low class of".
std::string actOf(const Request& r);

// The sentence the prompt shows.
std::string promptOf(const Request& r);

// polkit's CheckAuthorization for r, with interaction where the caller
// allows it (interactive) and r's cancellation id.
int newCheck(sd_bus* bus, const Request& r, bool interactive, MessageRef& out);

// CancelCheckAuthorization of r's check, sent without waiting for its answer.
int sendCancel(sd_bus* bus, const Request& r);

}  // namespace helper
