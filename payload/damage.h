// The one rule for a damaged entry, after CheckPayload has found the payload
// sound: the installer applies it to each entry as it stages it, and the
// tools to each entry they read, so that `qminst test` fails exactly the
// entries the installer refuses. Plain inputs only: what the decoder
// returned and reported (lzhuf/decoder.h), and with a checksum record the
// CRC-32 of the stored bytes against the recorded one.
#ifndef QMINST_PAYLOAD_DAMAGE_H
#define QMINST_PAYLOAD_DAMAGE_H

#include "decoder.h"

#include <windows.h>

enum EntryDamage {
    ENTRY_WHOLE = 0,
    ENTRY_NEEDS_BITS_PAST_END, // the stream needs bits behind its stored size
    ENTRY_RUNS_PAST_SIZE,      // its last match runs past ExpandedSize
    ENTRY_BYTES_LEFT_OVER,     // stored bits left unused beyond the final flush's padding
    ENTRY_CHECKSUM_MISMATCH,   // the stored bytes do not give the recorded CRC-32
    ENTRY_NOT_DECODED          // a read or write failed: no verdict on the data
};

// Every encoder writes its last bits: the zero bits a decoder takes in
// behind the stored size are its fallback, not something a writer relies on
// (so a stream that needs them is damaged). The final flush pads the last
// byte with up to 7 zero bits, and nothing else is left unused; so up to 7
// unused stored bits are tolerated, and a whole unused byte or more is
// damage.
#define MAX_UNUSED_STORED_BITS 7

// The verdict on a packed entry (ExpandedSize not 0) after DecodeEntry:
// RESULT is what it returned, REPORT what LastDecodeReport gave right after
// it (its StoredChecksum is the stream's CRC of the stored bytes read).
// CHECKED is 1 when the payload has a checksum record (PayloadSummary
// Protected) and RECORDED the entry's CRC from ReadEntryChecksum; with
// CHECKED 0, RECORDED is not looked at. In this order: DECODE_READ_FAILED or
// DECODE_WRITE_FAILED is ENTRY_NOT_DECODED (the caller's failure to report,
// not damage); DECODE_CUT_SHORT is ENTRY_NEEDS_BITS_PAST_END; BytesCut > 0
// ENTRY_RUNS_PAST_SIZE; more than MAX_UNUSED_STORED_BITS left
// ENTRY_BYTES_LEFT_OVER; then a StoredChecksum other than RECORDED
// ENTRY_CHECKSUM_MISMATCH. The stream faults come first because only a
// stream that used its last stored byte has read all of them into its CRC.
// ENTRY_WHOLE otherwise: the output then holds exactly ExpandedSize bytes.
int PackedEntryDamage(int result, const DecodeReport *report, int checked, DWORD recorded);

// The verdict on a stored entry (ExpandedSize 0) whose StoredSize bytes were
// all read: ACTUAL is their CRC-32 (Crc32Update from 0 over them, in order,
// in any pieces). ENTRY_CHECKSUM_MISMATCH when CHECKED and ACTUAL is not
// RECORDED, else ENTRY_WHOLE; without a record a stored entry that CheckPayload
// passed is whole.
int StoredEntryDamage(DWORD actual, int checked, DWORD recorded);

// The reason in English, for the tools (which add the decoder's figures).
const char *EntryDamageText(int damage);

#endif
