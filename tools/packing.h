// Packing an entry for the installer's decoder.
#ifndef QMINST_TOOLS_PACKING_H
#define QMINST_TOOLS_PACKING_H

#include <cstdint>
#include <vector>

// The packed stream of DATA, at the better (slower) parse.
std::vector<uint8_t> PackForInstaller(const std::vector<uint8_t> &data);

#endif
