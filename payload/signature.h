// A stub that was signed before packing: its signature covers the stub alone.
// Host only (the tools write installers).
#ifndef QMINST_PAYLOAD_SIGNATURE_H
#define QMINST_PAYLOAD_SIGNATURE_H

#include "layout.h"

#include <cstddef>
#include <cstdint>
#include <string>

// HEAD holds the first SIZE bytes of the stub that LAYOUT describes, at least
// its headers. When the stub carries a certificate table, clears the security
// directory and the checksum, which the payload written behind the anchor
// would make wrong: the installer is born unsigned, never with a broken
// signature, and can be signed as a whole. An unsigned stub stays as it is.
void ClearStubSignature(uint8_t *head, size_t size, const InstallerLayout &layout);

// What kind of certificate table LAYOUT's file carries: "Authenticode" for a
// PKCS#7 signature, "certificate type N" for another, "" for none. Nothing
// here checks the signature itself.
std::string CertificateKind(const InstallerLayout &layout);

#endif
