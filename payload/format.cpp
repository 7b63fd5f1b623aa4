#include "format.h"
#include "anchor.h"
#include "bytes.h"
#include "../res/resource.h"

#include <string.h>

int ReadPayloadTitle(HINSTANCE instance, char *title) {
    HFILE file = OpenPayload(instance, IDR_LASTRES, RT_LASTRES);
    if (file == HFILE_ERROR)
        return 0;
    _lread(file, title, PAYLOAD_TITLE_SIZE);
    _lclose(file);
    return 0;
}

int SkipPayloadTitle(HFILE file) {
    return _llseek(file, PAYLOAD_TITLE_SIZE, FILE_CURRENT) != HFILE_ERROR;
}

int ReadFirstFileNumber(HFILE file, WORD *firstFileNumber) {
    BYTE bytes[2];
    if (_lread(file, bytes, 2) != 2)
        return 0;
    *firstFileNumber = GetLE16(bytes);
    return 1;
}

int DecodePayloadEntry(const BYTE *record, PayloadEntry *entry) {
    // The fields are filled even for the terminator, since StoredSize has to be decoded before it
    // can be tested.
    entry->DataOffset = GetLE32(record);
    entry->StoredSize = GetLE32(record + 4);
    entry->ExpandedSize = GetLE32(record + 8);
    memcpy(entry->Extension, record + 12, PAYLOAD_EXTENSION_SIZE);
    return entry->StoredSize != 0;
}

int ReadPayloadEntry(HFILE file, PayloadEntry *entry) {
    BYTE record[PAYLOAD_ENTRY_SIZE];
    if (_lread(file, record, PAYLOAD_ENTRY_SIZE) != PAYLOAD_ENTRY_SIZE)
        return 0;
    return DecodePayloadEntry(record, entry);
}

DWORD InstalledSize(const PayloadEntry *entry) {
    // A packed entry of 100 stored bytes expanding to 250 counts as 250.
    return entry->ExpandedSize != 0 ? entry->ExpandedSize : entry->StoredSize;
}
