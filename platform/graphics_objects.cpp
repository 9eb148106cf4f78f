// Colours, fonts, pens and brushes.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/graphics.h"

namespace {
// The desktop's default scheme; fixed so that output never depends on the
// machine the batch runs on.
constexpr uint32_t kSysColors[] = {
    RGB(200, 200, 200),  // scroll bar
    RGB(0, 0, 0),        // background
    RGB(153, 180, 209),  // active caption
    RGB(191, 205, 219),  // inactive caption
    RGB(240, 240, 240),  // menu
    RGB(255, 255, 255),  // window
    RGB(100, 100, 100),  // window frame
    RGB(0, 0, 0),        // menu text
    RGB(0, 0, 0),        // window text
    RGB(0, 0, 0),        // caption text
    RGB(180, 180, 180),  // active border
    RGB(244, 247, 252),  // inactive border
    RGB(171, 171, 171),  // application work space
    RGB(51, 153, 255),   // highlight
    RGB(255, 255, 255),  // highlight text
    RGB(240, 240, 240),  // button face
    RGB(160, 160, 160),  // button shadow
    RGB(109, 109, 109),  // gray text
    RGB(0, 0, 0),        // button text
    RGB(0, 0, 0),        // inactive caption text
    RGB(255, 255, 255),  // button highlight
    RGB(105, 105, 105),  // 3D dark shadow
    RGB(227, 227, 227),  // 3D light
    RGB(0, 0, 0),        // info text
    RGB(255, 255, 225),  // info background
    RGB(0, 0, 0),        // (unused slot)
    RGB(0, 102, 204),    // hot light
    RGB(185, 209, 234),  // gradient active caption
    RGB(215, 228, 242),  // gradient inactive caption
    RGB(51, 153, 255),   // menu highlight
    RGB(240, 240, 240),  // menu bar
};

// Windows' MulDiv: rounds half away from zero.
int MulDiv(int a, int b, int c) {
  // A zero divisor gives -1 rather than a trap.
  if (c == 0) return -1;
  int64_t p = int64_t(a) * b;
  // Half the divisor is added to the magnitude and the sign is put back afterwards, so 5 / 2 gives
  // 3 and -5 / 2 gives -3. The product is held in 64 bits, where two ints cannot overflow it.
  int64_t q = (std::llabs(p) + std::llabs(int64_t(c)) / 2) / std::llabs(int64_t(c));
  return static_cast<int>(((p < 0) != (c < 0)) ? -q : q);
}
}  // namespace

// The index is the position in the table, so entries must keep their places, the unused slot
// included. An index outside the table gives black.
uint32_t GetSysColor(int index) {
  if (index < 0 || index >= static_cast<int>(std::size(kSysColors))) return 0;
  return kSysColors[index];
}

uint32_t ColorToRGB(TColor c) {
  // A negative value names a system colour by its low byte: 0x8000000F picks entry 15, the button
  // face.
  if (c < 0) return GetSysColor(c & 0xFF);
  return static_cast<uint32_t>(c) & 0xFFFFFF;
}

// ---------------------------------------------------------------------------
TFont::TFont() = default;

// Copies the fields directly instead of through the setters, so that listeners hear of one change
// and weight and style do not rewrite each other on the way. PixelsPerInch goes along, or the same
// height would read as another point size.
void TFont::Assign(const TPersistent* source) {
  if (auto f = dynamic_cast<const TFont*>(source)) {
    if (f == this) return;
    name_ = f->name_;
    height_ = f->height_;
    width_ = f->width_;
    weight_ = f->weight_;
    style_ = f->style_;
    color_ = f->color_;
    charset_ = f->charset_;
    pitch_ = f->pitch_;
    orientation_ = f->orientation_;
    charOrientation_ = f->charOrientation_;
    quality_ = f->quality_;
    outPrecision_ = f->outPrecision_;
    clipPrecision_ = f->clipPrecision_;
    family_ = f->family_;
    PixelsPerInch = f->PixelsPerInch;
    Changed();
    return;
  }
  TPersistent::Assign(source);
}

void TFont::SetName(const std::string& v) {
  // An empty name is ignored, so the font keeps the face it has.
  if (v.empty() || v == name_) return;
  name_ = v;
  Changed();
}

int TFont::Size() const { return -MulDiv(height_, 72, PixelsPerInch); }
void TFont::SetSize(int points) { SetHeight(-MulDiv(points, PixelsPerInch, 72)); }

void TFont::SetHeight(int v) {
  if (v == height_) return;
  height_ = v;
  Changed();
}

void TFont::SetWidth(int v) {
  if (v == width_) return;
  width_ = v;
  Changed();
}

void TFont::SetWeight(int v) {
  // Clamped before the comparison, so that 1200 on a font already at 1000 is no change.
  v = std::clamp(v, 0, 1000);
  if (v == weight_) return;
  weight_ = v;
  // Bold follows the weight: 700 and above sets it, anything lower clears it, and the other styles
  // stay.
  style_ = (weight_ >= 700) ? (style_ | fsBold) : (style_ & ~fsBold);
  Changed();
}

void TFont::SetStyle(TFontStyles v) {
  v &= fsBold | fsItalic | fsUnderline | fsStrikeOut;
  if (v == style_) return;
  bool wasBold = style_ & fsBold, isBold = v & fsBold;
  style_ = v;
  // The weight is replaced only when bold itself flips. Adding italic to a font of weight 300
  // leaves it at 300, while turning bold on makes it 700.
  if (wasBold != isBold) weight_ = isBold ? 700 : 400;
  Changed();
}

void TFont::SetColor(TColor v) {
  if (v == color_) return;
  color_ = v;
  Changed();
}

void TFont::SetCharset(uint8_t v) {
  if (v == charset_) return;
  charset_ = v;
  Changed();
}

void TFont::SetPitch(TFontPitch v) {
  if (v == pitch_) return;
  pitch_ = v;
  Changed();
}

void TFont::SetOrientation(int v) {
  // Both angles are compared because SetLogFont can make them differ; setting the value one of
  // them already has must still bring the other into line.
  if (v == orientation_ && v == charOrientation_) return;
  orientation_ = v;
  charOrientation_ = v;
  Changed();
}

TLogFontA TFont::GetLogFont() const {
  TLogFontA lf;
  lf.lfHeight = height_;
  lf.lfWidth = width_;
  lf.lfEscapement = orientation_;
  lf.lfOrientation = charOrientation_;
  lf.lfWeight = weight_;
  lf.lfItalic = (style_ & fsItalic) ? 1 : 0;
  lf.lfUnderline = (style_ & fsUnderline) ? 1 : 0;
  lf.lfStrikeOut = (style_ & fsStrikeOut) ? 1 : 0;
  lf.lfCharSet = charset_;
  lf.lfOutPrecision = outPrecision_;
  lf.lfClipPrecision = clipPrecision_;
  lf.lfQuality = quality_;
  // The low two bits hold the pitch, the bits above them the family.
  lf.lfPitchAndFamily = uint8_t(family_ | (pitch_ == fpFixed ? 1 : pitch_ == fpVariable ? 2 : 0));
  std::memset(lf.lfFaceName, 0, sizeof lf.lfFaceName);
  // Copies at most one byte less than the field holds, so the zeros written before always leave a
  // terminator; a longer name is cut.
  std::memcpy(lf.lfFaceName, name_.data(), std::min(name_.size(), sizeof lf.lfFaceName - 1));
  return lf;
}

void TFont::SetLogFont(const TLogFontA& lf) {
  // The face name need not be terminated in a record read from a file.
  size_t n = strnlen(lf.lfFaceName, sizeof lf.lfFaceName);
  std::string face(lf.lfFaceName, n);
  // A record without a face name keeps the current one, while every other field is taken over.
  if (!face.empty()) name_ = face;
  height_ = lf.lfHeight;
  width_ = lf.lfWidth;
  orientation_ = lf.lfEscapement;
  charOrientation_ = lf.lfOrientation;
  weight_ = std::clamp(lf.lfWeight, 0, 1000);
  TFontStyles st = 0;
  // Bold has no field of its own in the record and is derived from the weight, by the same limit
  // of 700 as in SetWeight.
  if (weight_ >= 700) st |= fsBold;
  if (lf.lfItalic) st |= fsItalic;
  if (lf.lfUnderline) st |= fsUnderline;
  if (lf.lfStrikeOut) st |= fsStrikeOut;
  style_ = st;
  charset_ = lf.lfCharSet;
  outPrecision_ = lf.lfOutPrecision;
  clipPrecision_ = lf.lfClipPrecision;
  quality_ = lf.lfQuality;
  family_ = lf.lfPitchAndFamily & 0xFC;
  // A pitch of 0 or 3 falls back to the default.
  switch (lf.lfPitchAndFamily & 3) {
    case 1: pitch_ = fpFixed; break;
    case 2: pitch_ = fpVariable; break;
    default: pitch_ = fpDefault; break;
  }
  Changed();
}

// ---------------------------------------------------------------------------
void TPen::Assign(const TPersistent* source) {
  // Only another pen is copied; any other source, null included, is left to the base class.
  // Assigning a pen to itself still reports a change.
  if (auto p = dynamic_cast<const TPen*>(source)) {
    Color = p->Color;
    Width = p->Width;
    Style = p->Style;
    Mode = p->Mode;
    EndCap = p->EndCap;
    Join = p->Join;
    MiterLimit = p->MiterLimit;
    Changed();
    return;
  }
  TPersistent::Assign(source);
}

void TBrush::Assign(const TPersistent* source) {
  if (auto b = dynamic_cast<const TBrush*>(source)) {
    Color = b->Color;
    Style = b->Style;
    Bitmap = b->Bitmap;
    Changed();
    return;
  }
  TPersistent::Assign(source);
}
