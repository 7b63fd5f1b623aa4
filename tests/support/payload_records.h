// Where a payload's parts lie, for tests that patch or cut installer files:
// reckoned from the payload's own sizes (payload/format.h), so that a test
// names the part it changes, not its byte count.
#ifndef QMINST_TESTS_SUPPORT_PAYLOAD_RECORDS_H
#define QMINST_TESTS_SUPPORT_PAYLOAD_RECORDS_H

#include "format.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// The fields of a record, as offsets into its PAYLOAD_ENTRY_SIZE bytes.
enum RecordField {
    RECORD_DATA_OFFSET = 0,   // u32
    RECORD_STORED_SIZE = 4,   // u32
    RECORD_EXPANDED_SIZE = 8, // u32
    RECORD_EXTENSION = 12     // PAYLOAD_EXTENSION_SIZE bytes
};
static_assert(RECORD_EXTENSION + PAYLOAD_EXTENSION_SIZE == PAYLOAD_ENTRY_SIZE,
              "the extension ends the record");

// The file offset of record INDEX of the payload whose anchor is at ANCHOR;
// with INDEX the number of entries, the terminator's, and one past it, where
// the checksum record begins.
inline uint64_t RecordAt(uint64_t anchor, size_t index) {
    return anchor + PAYLOAD_HEADER_SIZE + (uint64_t)PAYLOAD_ENTRY_SIZE * index;
}

// The anchor of a payload whose first record is at FIRSTRECORD.
inline uint64_t AnchorBefore(uint64_t firstRecord) {
    return firstRecord - PAYLOAD_HEADER_SIZE;
}

// Field FIELD (not the extension) of record INDEX set to VALUE, little-endian,
// in FILE, whose records begin at FIRSTRECORD.
inline void PatchRecord(std::vector<uint8_t> &file, uint64_t firstRecord, size_t index,
                        RecordField field, uint32_t value) {
    uint64_t at = firstRecord + (uint64_t)PAYLOAD_ENTRY_SIZE * index + field;
    for (int k = 0; k < 4; k++)
        file[at + k] = (uint8_t)(value >> (8 * k));
}

#endif
