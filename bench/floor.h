// The least work that reads the facts a snapshot needs: list /proc and read
// each process's stat file once. The yardstick for the snapshot and refresh:
// on one thread, and split over every core this process may use (the
// physical limit of the machine).
#pragma once

#include <cstddef>

std::size_t readEveryStat();
std::size_t readEveryStatOnEveryCore();
