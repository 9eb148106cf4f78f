#pragma once
// Windows metafiles: the 16-bit form (with or without the placeable header)
// and the enhanced form, kept as their bytes and played record by record onto
// a canvas. Every record is read through the checked byte reader; a record
// that is damaged (its counts past the record, its coordinates past 32 bits)
// is left undrawn and the playing goes on with the next one. A file whose
// records end before its end record is cut short, and a drawing that passes
// its work budget stops there; both are told to the caller.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/draw_budget.h"
#include "platform/graphics.h"

// The longest side a metafile is drawn at unless a caller asks for another:
// a header of a few bytes may declare any size.
constexpr int kMetafileMaxSide = 8000;

// Holds the longer side of (width, height) to `most`, keeping the proportion;
// the shorter side keeps at least one pixel rather than vanishing.
void FitMetafileSize(int64_t& width, int64_t& height, int64_t most);

// What the header of a metafile says.
struct TMetafileHeader {
  bool Enhanced = false;
  // Size in pixels at 96 dots an inch (0 when the file gives none).
  int Width = 0, Height = 0;
};

// Reads the header; false when the bytes are no metafile.
bool ReadMetafileHeader(std::span<const uint8_t> data, TMetafileHeader& header);

// How a playing ended.
struct TMetafilePlayResult {
  // Undrawn: a record that cannot be drawn was left out, the rest drawn.
  enum TOutcome { Complete, CutShort, NoFrame, OverBudget, Undrawn } Outcome = Complete;
  std::string Reason;  // empty when complete
  bool Ok() const { return Outcome == Complete; }
};

// Plays the metafile into `dest` of the canvas (the picture's frame is
// stretched onto it; a reversed rectangle mirrors). The canvas's clip
// (rectangle and region) bounds the drawing's own clip regions; it, the pen,
// brush, font and copy mode are as they were afterwards. Never raises for
// damaged bytes. Without a budget the canvas's own is used.
TMetafilePlayResult PlayMetafile(TCanvas& canvas, std::span<const uint8_t> data, const TRect& dest,
                                 TDrawBudget* budget = nullptr);

// Draws a metafile whole onto `picture`, made a 32-bit bitmap of width x
// height: the one drawing of every picture made from a metafile (a source,
// a watermark, a layer's or an object's picture), on the metafile budget of
// that canvas. Drawn over `background`; with `markUntouched`, the fourth
// byte of each pixel tells whether the drawing reached it (255) or left it
// (0, the pixel then of the background colour), else it is 255 throughout.
// A drawing over budget leaves the picture undefined.
TMetafilePlayResult DrawMetafilePicture(std::span<const uint8_t> data, TBitmap& picture, int width, int height,
                                        TColor background, bool markUntouched);

class TMetafile : public TGraphic {
public:
  const char* ClassName() const override { return "TMetafile"; }
  std::unique_ptr<TGraphic> CreateSame() const override { return std::make_unique<TMetafile>(); }
  void Assign(const TPersistent* source) override;
  // The size the picture is drawn at by Draw(x, y); SetWidth and SetHeight
  // change it without touching the records.
  int Width() const override { return width_; }
  int Height() const override { return height_; }
  void SetWidth(int w) override;
  void SetHeight(int h) override;
  bool Enhanced() const { return enhanced_; }
  void Draw(TCanvas& canvas, const TRect& dest) override;
  // How the last Draw ended: a caller that needs the whole drawing (a
  // picture made from the metafile) refuses one cut short or over budget.
  const TMetafilePlayResult& LastPlay() const { return lastPlay_; }
  // Raises EInvalidGraphic "Metafile is not valid" for bytes without a
  // metafile header; the picture then keeps what it held.
  void LoadFromStream(TStream& stream) override;
  // Writes the bytes as they were loaded.
  void SaveToStream(TStream& stream) override;
  std::span<const uint8_t> Data() const { return data_; }

private:
  std::vector<uint8_t> data_;
  bool enhanced_ = false;
  int width_ = 0, height_ = 0;
  TMetafilePlayResult lastPlay_;
};
