#include "imaging/io/metadata/tags_handler.h"

#include <algorithm>
#include <cstring>

#include "platform/byte_reader.h"

void TIETagsHandler::LoadTagTable() {
  const int64_t size = Data.Size();
  if (size == 0) return;
  Tags.clear();
  if (size < 2) return;
  const auto* bytes = static_cast<const uint8_t*>(Data.Memory());
  TByteReader r(bytes, static_cast<size_t>(size));
  const int64_t count = r.U16(!IntelOrder);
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
