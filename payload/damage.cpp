/*
 * Turns a decoder result or a CRC comparison into one verdict per entry, and a verdict into its
 * English text. The functions keep no state, and the first fault found decides.
 */
#include "damage.h"

int PackedEntryDamage(int result, const DecodeReport *report, int checked, DWORD recorded) {
    if (result == DECODE_READ_FAILED || result == DECODE_WRITE_FAILED)
        return ENTRY_NOT_DECODED;
    // REPORT is read only after this test, so the verdict on a failed or cut-short decode does not
    // depend on it.
    if (result == DECODE_CUT_SHORT)
        return ENTRY_NEEDS_BITS_PAST_END;
    if (report->BytesCut > 0)
        return ENTRY_RUNS_PAST_SIZE;
    if (report->StoredBitsLeft > MAX_UNUSED_STORED_BITS)
        return ENTRY_BYTES_LEFT_OVER;
    if (checked && report->StoredChecksum != recorded)
        return ENTRY_CHECKSUM_MISMATCH;
    return ENTRY_WHOLE;
}

int StoredEntryDamage(DWORD actual, int checked, DWORD recorded) {
    return checked && actual != recorded ? ENTRY_CHECKSUM_MISMATCH : ENTRY_WHOLE;
}

const char *EntryDamageText(int damage) {
    switch (damage) {
    case ENTRY_WHOLE:
        return "whole";
    case ENTRY_NEEDS_BITS_PAST_END:
        return "the packed data is damaged or cut short: its stream needs bits past its stored "
               "size";
    case ENTRY_RUNS_PAST_SIZE:
        return "the packed data is damaged: its stream runs past the expanded size";
    case ENTRY_BYTES_LEFT_OVER:
        return "the packed data is damaged: stored bytes are left over after the expanded size";
    case ENTRY_CHECKSUM_MISMATCH:
        return "the stored bytes do not match their CRC-32";
    case ENTRY_NOT_DECODED:
        return "the data could not be read or written";
    }
    // Reached only by a value outside EntryDamage, as each enumerator has its own case above.
    return "unknown damage";
}
