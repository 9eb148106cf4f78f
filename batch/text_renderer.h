#pragma once
// Smooth text of any angle on a class-library canvas: the text is drawn
// two-level at several times its size, box-filtered down into an 8-bit
// coverage mask, optionally transformed (outline, spray, mirrors, blur) and
// blended through the mask in a colour or a fill picture, with an optional
// soft shadow and an opacity.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "batch/text_effects.h"
#include "platform/graphics.h"

BRANTOKE_DECLARE_EXCEPTION(EInvalidLine, Exception);     // "Invalid line!"
BRANTOKE_DECLARE_EXCEPTION(EInvalidForeBmp, Exception);  // "Invalid foreground bitmap!"

class TIAFont;

// Bounding size of a w x h box turned by `angle` radians, and where the
// box's starting corner lies inside it.
struct TRotatedExtent {
  TSize Size;
  TPoint Offset;
};
TRotatedExtent RotatedExtent(int width, int height, double angle);

// 256 grey entries (i, i, i); built at start-up.
const std::vector<TRGBQuad>& GreyPalette();
void TextRendererStartup();
void TextRendererShutdown();

class TIAMask : public TPersistent {
public:
  explicit TIAMask(TIAFont* owner = nullptr) : owner_(owner) {}
  const char* ClassName() const override { return "TIAMask"; }
  void Assign(const TPersistent* source) override;

  // Quality 0..3 selects supersampling 4, 3, 2, 1 (any other value 1).
  uint8_t Quality() const { return quality_; }
  void SetQuality(uint8_t q) { quality_ = q; }
  int Factor() const;
  int Width() const { return width_; }
  int Height() const { return height_; }
  int Stride() const { return stride_; }
  // A blank mask of w x h (coverage 0).
  void SetSize(int width, int height);
  // Line n (0 = top line of the text box); raises EInvalidLine outside.
  uint8_t* GetLine(int n);
  const uint8_t* GetLine(int n) const;

  // One output pixel from an n x n block of two-level samples (row-major):
  // the box filter of the supersampling factor n (1 to 4).
  static uint8_t ShrinkBlock(const uint8_t* block, int n);

  // The most bytes of supersampled rows a mask is drawn through at a time.
  static constexpr int64_t kBandBytes = int64_t(8) << 20;

  TRotatedExtent MeasureText(const std::u16string& text);
  void RenderMask(const std::u16string& text, TSize size, TPoint point);
  void Render(const std::u16string& text);
  void OutlineMask();
  void BlurMask(uint8_t strength);
  void SprayMask(int amount);
  void HorzMirror();
  void VertMirror();

private:
  TIAFont* owner_;
  uint8_t quality_ = 1;
  int width_ = 0, height_ = 0, stride_ = 0;
  TPoint offset_;  // of the last measurement, for rotated text
  std::vector<uint8_t> data_;  // bottom-up rows: line 0 is the last row
};

class TIABlend : public TPersistent {
public:
  explicit TIABlend(TIAFont* owner = nullptr);
  const char* ClassName() const override { return "TIABlend"; }
  void Assign(const TPersistent* source) override;
  // The fill picture: must be 24-bit and exactly the mask's size.
  TBitmap& ForeBitmap() { return *fore_; }
  void BlendColor(int x, int y, TColor color, uint8_t alpha, const TIAMask& mask);
  void BlendBitmap(int x, int y, uint8_t alpha, const TIAMask& mask);

private:
  void blend(int x, int y, uint8_t alpha, const TIAMask& mask, const TBitmap* fore, uint32_t rgb);
  TIAFont* owner_;
  std::unique_ptr<TBitmap> fore_, work_;
};

class TIAFont : public TObject {
public:
  explicit TIAFont(TCanvas* canvas);
  ~TIAFont() override;
  const char* ClassName() const override { return "TIAFont"; }
  TCanvas* Canvas() const { return canvas_; }
  TIAMask& Mask() { return *mask_; }
  TIABlend& Blend() { return *blend_; }
  void SetQuality(uint8_t q) { mask_->SetQuality(q); }
  virtual TSize TextExtent(const std::u16string& text);
  int TextHeight(const std::u16string& text) { return TextExtent(text).cy; }
  int TextWidth(const std::u16string& text) { return TextExtent(text).cx; }

protected:
  TCanvas* canvas_;
  std::unique_ptr<TIAMask> mask_;
  std::unique_ptr<TIABlend> blend_;
};

class TIAFontEx : public TIAFont {
public:
  explicit TIAFontEx(TCanvas* canvas);
  ~TIAFontEx() override;
  const char* ClassName() const override { return "TIAFontEx"; }
  TIAEffect& Effect() { return *effect_; }
  // Rotation by the effect's angle and the shadow offsets included.
  TSize TextExtent(const std::u16string& text) override;
  // (x, y) is the top-left corner of the measured box; nothing for empty text.
  void TextOutEx(int x, int y, const std::u16string& text);

  void FillGradient(TBitmap& fore);
  void FillNoise(TBitmap& fore, int amount);
  void AddNoise(TBitmap& fore, int amount);
  void FillTexture(TBitmap& fore);

private:
  // Where the foreground lies in the whole text box: the mask may cover only
  // the part of the box the canvas shows, and the fills still follow the
  // whole box so the pixels drawn are those of the whole text.
  struct TBoxPart {
    int Width, Height, Left, Top;
  };
  static TBoxPart wholeBox(const TBitmap& fore) { return {fore.Width(), fore.Height(), 0, 0}; }
  void fillGradient(TBitmap& fore, const TBoxPart& box);
  void fillNoise(TBitmap& fore, int amount, const TBoxPart& box);
  void addNoise(TBitmap& fore, int amount, const TBoxPart& box);
  void fillTexture(TBitmap& fore, const TBoxPart& box);

  std::unique_ptr<TIAEffect> effect_;
};
