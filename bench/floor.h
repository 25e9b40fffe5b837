// The least work that reads the facts a snapshot needs: list /proc and read
// each process's stat file once. The yardstick for the snapshot and refresh.
#pragma once

#include <cstddef>

std::size_t readEveryStat();
