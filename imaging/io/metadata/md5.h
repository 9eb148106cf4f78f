#pragma once
// The MD5 digest, for the identifiers file formats derive from their content
// (the extended XMP of a JPEG is named by the digest of its text).
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

std::array<uint8_t, 16> IEMd5(const void* data, size_t length);
// The digest as 32 upper-case hexadecimal digits.
std::string IEMd5Hex(const void* data, size_t length);
