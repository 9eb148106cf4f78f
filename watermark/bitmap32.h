#pragma once
// The 32-bit bitmap that holds the image watermark and blends it onto a
// picture: TColor32 pixels ($AARRGGBB, alpha 255 opaque), rows top-down with
// no gap, draw modes, master alpha, clipping and change notification.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/event_handler.h"
#include "platform/classes.h"
#include "platform/graphics.h"
#include "platform/types.h"

using TColor32 = uint32_t;
using PColor32 = TColor32*;
using TFixed = int32_t;  // 16.16 fixed point

inline constexpr TColor32 clBlack32 = 0xFF000000u, clWhite32 = 0xFFFFFFFFu, clTransparent32 = 0x00000000u;

inline uint8_t AlphaComponent(TColor32 c) { return static_cast<uint8_t>(c >> 24); }
inline uint8_t RedComponent(TColor32 c) { return static_cast<uint8_t>(c >> 16); }
inline uint8_t GreenComponent(TColor32 c) { return static_cast<uint8_t>(c >> 8); }
inline uint8_t BlueComponent(TColor32 c) { return static_cast<uint8_t>(c); }

enum TDrawMode : uint8_t { dmOpaque = 0, dmBlend = 1, dmCustom = 2, dmTransparent = 3 };
enum TCombineMode : uint8_t { cmBlend = 0, cmMerge = 1 };
enum TWrapMode : uint8_t { wmClamp = 0, wmRepeat = 1, wmMirror = 2 };
// The coordinate routine of a wrap mode: clamp, repeat or mirror into lo..hi.
int WrapByMode(TWrapMode mode, int v, int lo, int hi);

// Called per pixel with the source colour F, the target pixel B and the
// source's master alpha M.
using TPixelCombineEvent = TEventHandler<void(TColor32 F, TColor32& B, TColor32 M)>;
using TAreaChangedEvent = TEventHandler<void(TObject* sender, const TRect& area, uint32_t info)>;
using TNotifyEvent = TEventHandler<void(TObject* sender)>;

inline constexpr uint32_t AREAINFO_RECT = 0x80000000u;

// Raised for a missing bitmap ("Destination bitmap is nil").
BRANTOKE_DECLARE_EXCEPTION(EBitmapException, Exception);

// Negative colours are system colours; red and blue change places and alpha
// becomes 255 ($00BBGGRR -> $FFRRGGBB).
TColor32 Color32(TColor color);
inline TColor32 Color32(uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255) {
  return (uint32_t(a) << 24) | (uint32_t(r) << 16) | (uint32_t(g) << 8) | b;
}
// The reverse, alpha dropped.
inline TColor WinColor(TColor32 c) {
  return static_cast<TColor>(((c >> 16) & 0xFF) | (c & 0xFF00) | ((c & 0xFF) << 16));
}

// ---------------------------------------------------------------------------
// Rectangles and fixed point
// ---------------------------------------------------------------------------
TFixed FixedFromFloat(float value);
inline TFixed FixedFromInt(int32_t value) { return static_cast<TFixed>(static_cast<uint32_t>(value) << 16); }
inline TRect BuildRect(int32_t l, int32_t t, int32_t r, int32_t b) { return {l, t, r, b}; }
struct TFloatRect {
  float Left = 0, Top = 0, Right = 0, Bottom = 0;
};
struct TFloatPoint {
  float X = 0, Y = 0;
};
// mode 0: rounded; 1: outward (floor/ceil); 2: all rounded up, then Right and
// Bottom raised to Left and Top where smaller.
TRect RectFromFloatRect(const TFloatRect& r, int mode);
TRect FixedRectFromRect(const TRect& r);
TFloatRect FloatRectFromRect(const TRect& r);
// A zero-width or zero-height result counts as meeting; otherwise Dst becomes
// (0, 0, 0, 0) and the result is false. Dst may alias an input.
bool IntersectRects(TRect& dst, const TRect& r1, const TRect& r2);
inline bool RectsEqual(const TRect& a, const TRect& b) { return a == b; }
inline void InflateRectBy(TRect& r, int32_t dx, int32_t dy) { r.Left -= dx; r.Top -= dy; r.Right += dx; r.Bottom += dy; }
inline void OffsetRectBy(TRect& r, int32_t dx, int32_t dy) { r.Left += dx; r.Right += dx; r.Top += dy; r.Bottom += dy; }
inline bool RectIsEmpty(const TRect& r) { return !(r.Left < r.Right && r.Top < r.Bottom); }

// ---------------------------------------------------------------------------
// Notification and locking base classes
// ---------------------------------------------------------------------------
class TNotifiablePersistent : public TPersistent {
public:
  const char* ClassName() const override { return "TNotifiablePersistent"; }
  virtual void Changed();
  virtual void BeginUpdate();
  // Raises EAssertionFailed "Unpaired TThreadPersistent.EndUpdate" without a
  // matching BeginUpdate.
  virtual void EndUpdate();
  int UpdateCount() const { return updateCount_; }
  TNotifyEvent OnChange;
  // Expires when this object is destroyed: what refers to it without owning
  // it (a nested sampler's sampler, a transformer's transformation) holds it.
  std::weak_ptr<const void> Liveness() const { return liveness_.Token; }

protected:
  int updateCount_ = 0;

private:
  // A copy is an object of its own and gets a token of its own.
  struct TLivenessToken {
    std::shared_ptr<const int> Token = std::make_shared<const int>(0);
    TLivenessToken() = default;
    TLivenessToken(const TLivenessToken&) {}
    TLivenessToken& operator=(const TLivenessToken&) { return *this; }
  };
  TLivenessToken liveness_;
};

class TThreadPersistent : public TNotifiablePersistent {
public:
  const char* ClassName() const override { return "TThreadPersistent"; }
  void Lock();
  void Unlock();
  int LockCount() const { return lockCount_.load(); }

protected:
  TCriticalSection lock_;
  std::atomic<int> lockCount_{0};
};

class TCustomMap : public TThreadPersistent {
public:
  const char* ClassName() const override { return "TCustomMap"; }
  int Width() const { return width_; }
  int Height() const { return height_; }
  // Negative values count as 0; returns whether the size changed.
  virtual bool SetSize(int newWidth, int newHeight);
  virtual void Delete() { SetSize(0, 0); }
  virtual bool Empty() const { return width_ == 0 || height_ == 0; }
  virtual void Resized();
  TNotifyEvent OnResize;

protected:
  virtual void ChangeSize(int& width, int& height, int newWidth, int newHeight);
  int height_ = 0, width_ = 0;
};

// ---------------------------------------------------------------------------
// Samplers: the colour of an image at a point in integer, 16.16 fixed-point
// or floating-point coordinates. The base forms convert into one another, so
// a descendant overrides at least the fixed or the float form. A resampler
// also copies a rectangle onto one of another size; the bitmap always owns
// one (see watermark/resamplers.h for the classes).
// ---------------------------------------------------------------------------
class TBitmap32;
class TMetafile;
class TCustomSampler : public TNotifiablePersistent {
public:
  const char* ClassName() const override { return "TCustomSampler"; }
  virtual TColor32 SampleInteger(int x, int y);
  virtual TColor32 SampleFixed(TFixed x, TFixed y);
  virtual TColor32 SampleFloat(float x, float y);
  virtual void BeginSampling() {}
  virtual void EndSampling() {}
  virtual bool HasBounds() { return false; }
  virtual TRect SampleBounds();
};

class TCustomResampler : public TCustomSampler {
public:
  const char* ClassName() const override { return "TCustomResampler"; }
  // Abstract here: raise EAbstractError.
  virtual float SupportWidth();
  virtual void Resample(TBitmap32& dst, const TRect& dstRect, const TRect& dstClip, const TBitmap32& src,
                        const TRect& srcRect, TDrawMode combineOp, const TPixelCombineEvent& combineCallBack);
};

// ---------------------------------------------------------------------------
// The 32-bit bitmap
// ---------------------------------------------------------------------------
class TBitmap32 : public TCustomMap {
public:
  TBitmap32();
  ~TBitmap32() override;
  TBitmap32(const TBitmap32&) = delete;
  TBitmap32& operator=(const TBitmap32&) = delete;
  const char* ClassName() const override { return "TBitmap32"; }

  // Size: new pixels are zero. Sizes beyond what can be allocated raise
  // Exception "Can't allocate the DIB handle" and leave the bitmap empty.
  bool Empty() const override { return !bits_ || width_ == 0 || height_ == 0; }

  // From nil (empties), TBitmap32, TBitmap, TPicture and any TGraphic, with
  // the alpha rules of the picture kinds (see the source).
  void Assign(const TPersistent* source) override;
  // Loads through the picture registry; its errors reach the caller.
  void LoadFromFile(const std::string& fileName);

  TColor32* Bits() { return bits_.get(); }
  const TColor32* Bits() const { return bits_.get(); }
  TColor32* RowAddress(int y) { return bits_.get() + static_cast<int64_t>(y) * width_; }
  const TColor32* RowAddress(int y) const { return bits_.get() + static_cast<int64_t>(y) * width_; }
  TColor32* PixelAddress(int x, int y) { return bits_.get() + x + static_cast<int64_t>(y) * width_; }
  const TColor32* PixelAddress(int x, int y) const { return bits_.get() + x + static_cast<int64_t>(y) * width_; }
  TColor32 PixelAt(int x, int y) const { return *PixelAddress(x, y); }
  void SetPixel(int x, int y, TColor32 c) { *PixelAddress(x, y) = c; }
  TColor32 PixelAtClipped(int x, int y) const;

  // Sub-pixel reads (8.8 and 16.16 coordinates).
  TColor32 PixelAt256(int x, int y) const;
  TColor32 PixelAt256Clipped(int x, int y) const;
  TColor32 PixelAtFixed(TFixed x, TFixed y) const;
  TColor32 PixelAtFixedClipped(TFixed x, TFixed y) const;
  TColor32 PixelAtWrapped(int x, int y) const;
  TColor32 PixelAtFixedWrapped(TFixed x, TFixed y) const;

  void FillWith(TColor32 color);
  // Fills the part inside the bitmap and reports the rectangle as asked.
  void FillArea(int x1, int y1, int x2, int y2, TColor32 value);
  void SetAllAlpha(uint8_t alpha = 255);

  void DrawTo(TBitmap32& dst, int dstX, int dstY);
  TRect WholeRect() const { return {0, 0, width_, height_}; }

  const TRect& ClipRect() const { return clipRect_; }
  const TRect& FixedClipRect() const { return fixedClipRect_; }
  const TRect& ClipRect256() const { return clipRect256_; }
  bool Clipping() const { return clipping_; }
  void SetClipArea(const TRect& r);
  void ClearClipArea();

  TDrawMode DrawMode() const { return drawMode_; }
  void SetDrawMode(TDrawMode v);
  TCombineMode CombineMode() const { return combineMode_; }
  void SetCombineMode(TCombineMode v);
  TWrapMode WrapMode() const { return wrapMode_; }
  void SetWrapMode(TWrapMode v);
  uint32_t MasterAlpha() const { return masterAlpha_; }
  void SetMasterAlpha(uint32_t v);
  // The colour read outside the clip rectangle; any value. Stored without a
  // change notification.
  TColor32 OuterColor() const { return outerColor_; }
  void SetOuterColor(TColor32 v) { outerColor_ = v; }

  TFont& Font() { return *font_; }
  TCustomResampler* Resampler() const { return resampler_.get(); }
  // Nil is ignored; otherwise the current resampler is freed and the new one
  // bound to this bitmap.
  void SetResampler(std::unique_ptr<TCustomResampler> value);
  std::string ResamplerClassName() const;
  void SetResamplerClassName(const std::string& name);

  void CopyContentTo(TBitmap32& dst) const;
  void CopySettingsTo(TBitmap32& dst) const;
  void Changed() override;
  virtual void AreaChanged(const TRect& area, uint32_t info);

  // The "Data" property: width, height (32-bit little-endian), then the pixels
  // as blue, green, red, alpha. ReadData refuses sizes the stream cannot hold
  // (EReadError "Stream read error") and leaves the bitmap empty.
  void ReadData(TStream& stream);
  void WriteData(TStream& stream) const;
  bool SameContent(const TBitmap32& other) const;

  TNotifyEvent OnHandleChanged;
  TPixelCombineEvent OnPixelCombine;
  TAreaChangedEvent OnAreaChanged;

protected:
  void AssignTo(TPersistent* dest) const override;
  void ChangeSize(int& width, int& height, int newWidth, int newHeight) override;
  virtual void HandleChanged();

private:
  void AssignFromBitmap(const TBitmap& b);
  void AssignFromGraphic(TGraphic& g);
  void AssignFromIconLike(TGraphic& g);
  void AssignFromMetafile(const TMetafile& m, TColor background, bool markUntouched);
  void CopyToBitmap(TBitmap& b) const;

  // Allocated as a TBitmap allocates its pixels, so that a drawn picture
  // can be taken over whole.
  std::unique_ptr<TColor32[], TBitmap::FreeDeleter> bits_;
  TRect clipRect_, fixedClipRect_, clipRect256_;
  bool clipping_ = false;
  TDrawMode drawMode_ = dmOpaque;
  TCombineMode combineMode_ = cmBlend;
  TWrapMode wrapMode_ = wmClamp;
  std::unique_ptr<TFont> font_;
  uint32_t masterAlpha_ = 255;
  TColor32 outerColor_ = 0;
  std::unique_ptr<TCustomResampler> resampler_;
};

// Copies pixels of a class-library bitmap of any pixel format into 32-bit
// rows (alpha 255 unless the source is 32-bit, whose fourth byte is kept):
// the part of src from (x, y) on that dst covers.
void CopyBitmapToBitmap32(const TBitmap& src, TBitmap32& dst, int x = 0, int y = 0);
// The way back: dst's pixels from (x, y) on take src's colours (and, for a
// 32-bit dst, its fourth byte), as far as both reach.
void CopyBitmap32ToBitmap(const TBitmap32& src, TBitmap& dst, int x = 0, int y = 0);
