/*
 * Clears the signature fields in a stub's headers held in memory, and words the certificate type,
 * both from what InspectInstaller recorded.
 */
#include "signature.h"

#include "bytes.h"

#include <cassert>
#include <cstring>

void ClearStubSignature(uint8_t *head, size_t size, const InstallerLayout &layout) {
    if (layout.certificatesAt == 0 && layout.certificatesSize == 0)
        return;
    uint32_t optional = layout.lfanew + PE_OPTIONAL_HEADER_AT;
    // The security directory lies behind the checksum, so this one bound covers both writes.
    assert(optional + PE_SECURITY_DIRECTORY_AT + 8 <= size);
    (void)size;
    memset(head + optional + PE_SECURITY_DIRECTORY_AT, 0, 8);
    PutLE32(head + optional + PE_CHECKSUM_AT, 0);
}

std::string CertificateKind(const InstallerLayout &layout) {
    if (layout.certificatesSize == 0)
        return "";
    if (layout.certificateType == WIN_CERT_TYPE_PKCS_SIGNED_DATA)
        return "Authenticode";
    return "certificate type " + std::to_string(layout.certificateType);
}
