#pragma once
// The built-in CMYK profile as zlib-compressed bytes; the build turns
// data/profiles/coated_cmyk.icc.z into their definition.
#include <cstddef>

extern const unsigned char kCoatedCmykProfileZ[];
extern const std::size_t kCoatedCmykProfileZSize;
