// What the port layer's two forms share.
#include "port.h"

#include <random>

namespace port {

void TemporaryName(char (&name)[TEMPORARY_NAME_SIZE]) {
    std::random_device seed;
    std::mt19937_64 rng((uint64_t)seed() << 32 ^ seed() ^ (uint64_t)ProcessId());
    snprintf(name, sizeof name, ".qminst.partial-%08llx", (unsigned long long)(rng() >> 32));
}

} // namespace port
