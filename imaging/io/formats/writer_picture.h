#pragma once
// The first half of every writer: the picture brought to what the format and
// its settings accept (one bit, a colour table of n entries, or 24-bit
// colour), in a copy whenever it must change, so the caller's picture stays
// as it was. The encoders then only lay out bytes.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/core/quantizer.h"

enum class TWriterDepth {
  // ie1g; a picture of one or two colours keeps them (bit 0 the darker),
  // any other becomes black and white by its lightness (white from the
  // middle level up).
  Bilevel,
  // A table of `colours` entries filled by the quantizer over 24-bit colour.
  Indexed,
  // ie24RGB.
  Colour,
};

struct TWriterPictureRequest {
  TWriterDepth depth = TWriterDepth::Colour;
  int32_t colours = 256;
  // Indexed: an ie8p picture is quantized as it is (its own indexes when
  // they fit) instead of as 24-bit colour.
  bool keepPalettePicture = false;
};

// The sample fields a writer goes by. A reader leaves its file's fields in
// the parameters, and they need not name a layout of the picture a save
// gets: 5-5-5 colour in one 16-bit sample or in three of 5 bits, 12 or 32
// bits, none at all. 1 to 8 bits are a depth asked for, whatever the picture
// (callers set only the bits and leave the samples at their default), but for
// 5 to 7 bits in three samples or more; one sample of 16 bits is
// 16-bit grey for a grey picture only; 16 bits of several samples are deep
// colour. Any other fields give the picture's own layout.
struct TWriterSamples {
  int32_t bits = 8, samples = 3;
};
TWriterSamples IEWriterSamples(TIEBitmap& picture, int32_t bits, int32_t samples);

class TWriterPicture {
public:
  TWriterPicture(TIEBitmap& bitmap, const TWriterPictureRequest& request);

  // ie1g (Bilevel), ie24RGB, or ie8p when it was kept.
  TIEBitmap& Picture() const { return *picture_; }
  // Bilevel: the colours of bits 0 and 1; Indexed: `colours` entries.
  std::span<const TRGB> Table() const { return table_; }
  std::vector<TRGB>& MutableTable() { return table_; }
  const TIEQuantizer* Quantizer() const { return quantizer_.get(); }
  // Bilevel: the picture's own two colours were kept.
  bool TwoColours() const { return twoColours_; }
  // Bilevel: the table holds colours other than black and white, which a
  // plain one-bit grey file cannot show.
  bool OwnColours() const;
  // Indexed: the table index of a colour.
  uint8_t IndexOf(TRGB colour);
  // Indexed: one table index per pixel of row y (`out` holds the width).
  void RowIndexes(int32_t y, std::span<uint8_t> out);

private:
  // Bilevel: the picture's one or two colours as bits and table.
  bool keepTwoColours(TIEBitmap& source);

  TIEBitmap* picture_;
  std::unique_ptr<TIEBitmap> copy_;
  std::vector<TRGB> table_;
  std::unique_ptr<TIEQuantizer> quantizer_;
  std::optional<TIEQuantizerCache> cache_;
  bool twoColours_ = false;
};
