#include "imaging/io/metadata/tags_handler.h"

#include <algorithm>
#include <cstring>

#include "platform/byte_reader.h"

void TIETagsHandler::LoadTagTable() {
  const int64_t size = data_.Size();
  if (size == 0) return;
  tags_.clear();
  if (size < 2) return;
  const auto* bytes = static_cast<const uint8_t*>(data_.Memory());
  TByteReader r(bytes, static_cast<size_t>(size));
  const int64_t count = r.U16(!intelOrder_);
  // Only entries the data really holds.
  const int64_t held = std::min<int64_t>(count, (size - 2) / 12);
  tags_.reserve(static_cast<size_t>(held));
  for (int64_t i = 0; i < held; ++i) {
    // Entries are kept as stored; the tag readers apply the byte order.
    TTIFFEntry e;
    std::memcpy(&e, bytes + 2 + i * 12, sizeof e);
    tags_.push_back(e);
  }
}

void TIETagsHandler::Reset() {
  data_.Clear();
  tags_.clear();
  intelOrder_ = true;
  baseOffset_ = 0;
}
