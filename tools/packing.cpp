/*
 * Compresses one entry held in memory through PackLzhuf, passing 1 as its last argument.
 */
#include "packing.h"

#include "encoder.h"

std::vector<uint8_t> PackForInstaller(const std::vector<uint8_t> &data) {
    return PackLzhuf(data.data(), data.size(), 1);
}
