#include "imaging/io/tags_handler.h"

#include <algorithm>
#include <cstring>

void TIETagsHandler::LoadTagTable() {
  const int64_t size = Data.Size();
  if (size == 0) return;
  Tags.clear();
  if (size < 2) return;
  const auto* bytes = static_cast<const uint8_t*>(Data.Memory());
  auto u16 = [&](int64_t at) -> uint16_t {
    return IntelOrder ? static_cast<uint16_t>(bytes[at] | (bytes[at + 1] << 8))
                      : static_cast<uint16_t>((bytes[at] << 8) | bytes[at + 1]);
  };
  const int64_t count = u16(0);
  // Only entries the data really holds.
  const int64_t held = std::min<int64_t>(count, (size - 2) / 12);
  Tags.reserve(static_cast<size_t>(held));
  for (int64_t i = 0; i < held; ++i) {
    // Entries are kept as stored; the tag readers apply the byte order.
    TTIFFEntry e;
    std::memcpy(&e, bytes + 2 + i * 12, sizeof e);
    Tags.push_back(e);
  }
}

void TIETagsHandler::Reset() {
  Data.Clear();
  Tags.clear();
  IntelOrder = true;
  BaseOffset = 0;
}
