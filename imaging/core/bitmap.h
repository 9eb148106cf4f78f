#pragma once
// The image container of the imaging library: pixel formats, storage
// locations (memory, temporary file, class-library bitmap), palette, alpha
// channel and row access.
//
// Implementation files: bitmap.cpp (container, storage, palette, alpha,
// locations, accessors), bitmap_convert.cpp (copy and pixel format
// conversion), bitmap_fill.cpp (fills, rectangles, canvas resize, stretching,
// raw stream), render.cpp (rendering into 24-bit targets).
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "imaging/core/defs.h"
#include "imaging/core/storage.h"
#include "platform/classes.h"
#include "platform/graphics.h"
#include "platform/types.h"

class TIEMask;
class TIEBitmap;

// ---------------------------------------------------------------------------
// Pixel records
// ---------------------------------------------------------------------------
#pragma pack(push, 1)
// Bytes blue, green, red; read as an integer red is in bits 16..23.
struct TRGB {
  uint8_t b = 0, g = 0, r = 0;
  friend bool operator==(const TRGB&, const TRGB&) = default;
};
// 16-bit words red, green, blue (red first).
struct TRGB48 {
  uint16_t r = 0, g = 0, b = 0;
  friend bool operator==(const TRGB48&, const TRGB48&) = default;
};
// Bytes blue, green, red, fourth byte (ieRGB32 pixel).
struct TRGBA {
  uint8_t b = 0, g = 0, r = 0, a = 0;
  friend bool operator==(const TRGBA&, const TRGBA&) = default;
};
// An ieCMYK pixel: bytes C, M, Y, K each stored inverted (255 = no ink).
struct TCMYK {
  uint8_t c = 0, m = 0, y = 0, k = 0;
  friend bool operator==(const TCMYK&, const TCMYK&) = default;
};
#pragma pack(pop)
static_assert(sizeof(TRGB) == 3 && sizeof(TRGB48) == 6 && sizeof(TRGBA) == 4 && sizeof(TCMYK) == 4);

inline TRGB IEMakeRGB(uint8_t red, uint8_t green, uint8_t blue) { return TRGB{blue, green, red}; }
inline uint32_t IERGBToInt(TRGB c) { return (uint32_t(c.r) << 16) | (uint32_t(c.g) << 8) | c.b; }

// CMYK <-> RGB of the I/O library (defined with the colour utilities): through
// the converters the I/O library installs at its start-up (its built-in CMYK
// profile), and with fixed formulas when none is installed or one answers
// false.
TRGB CmykToRgb(TCMYK cmyk);
TCMYK RgbToCmyk(TRGB rgb);
struct TIECmykConverters {
  bool (*toRgb)(TCMYK cmyk, TRGB& rgb) = nullptr;
  bool (*toCmyk)(TRGB rgb, TCMYK& cmyk) = nullptr;
};
// Installs (or, with empty members, removes) the converters.
void IESetCmykConverters(TIECmykConverters converters);

// ---------------------------------------------------------------------------
// Formats and locations
// ---------------------------------------------------------------------------
enum TIEBitmapPixelFormat : uint8_t {
  ieNoFormat = 0,
  ie1g = 1,       // 8 pixels per byte, leftmost in the high bit; 1 = white
  ie8p = 2,       // index into a 256-entry TRGB palette
  ie8g = 3,       // gray; every alpha channel
  ieGray16 = 4,   // little-endian 16-bit gray
  ie24RGB = 5,    // TRGB
  ie32f = 6,      // float gray 0.0 .. 1.0
  ieCMYK = 7,     // TCMYK, inverted bytes
  ieRGB48 = 8,    // TRGB48
  ieCIELab = 9,   // L*2.5, signed a, signed b
  ieRGB32 = 10,   // TRGBA
};
inline constexpr int IEPixelFormatCount = 11;
inline constexpr int32_t IEBitmapBitsPerPixel[IEPixelFormatCount] = {0, 1, 8, 8, 16, 24, 32, 32, 48, 24, 32};
inline constexpr int32_t IEBitmapChannelCount[IEPixelFormatCount] = {0, 1, 1, 1, 1, 3, 1, 4, 3, 3, 4};
inline int32_t IEBitsOfFormat(TIEBitmapPixelFormat f) {
  return f < IEPixelFormatCount ? IEBitmapBitsPerPixel[f] : 0;
}
// Whole bytes per pixel; 0 for 1-bit and for no format.
inline int32_t IEBytesPerPixel(TIEBitmapPixelFormat f) { return IEBitsOfFormat(f) / 8; }

enum TIEBitmapLocation : uint8_t { ieInMemory = 0, ieTempFile = 1, ieTBitmap = 2 };
// Formats a class-library bitmap can hold (16-bit gray is kept as 8-bit gray).
inline bool IEClassLibraryBitmapHolds(TIEBitmapPixelFormat f) {
  return f == ie1g || f == ie8p || f == ie8g || f == ieGray16 || f == ie24RGB || f == ieRGB32;
}

// Blend operation of the renderer; 0 is a plain copy.
using TIEBlendMode = uint8_t;

// Bytes per row of `width` pixels aligned to `alignment` bits, computed in 64
// bits (a width from a file header must not wrap into a short row).
inline int64_t IERowLengthInline(int32_t width, int32_t bitsPerPixel, int32_t alignment) {
  if (alignment <= 0) alignment = 32;
  const int64_t bits = static_cast<int64_t>(width < 0 ? 0 : width) * (bitsPerPixel < 0 ? 0 : bitsPerPixel);
  return ((bits + alignment - 1) / alignment) * (alignment / 8);
}

// ---------------------------------------------------------------------------
// Abstract bitmap shared with the DIB-section bitmap
// ---------------------------------------------------------------------------
class TIEBaseBitmap : public TObject {
public:
  const char* ClassName() const override { return "TIEBaseBitmap"; }
  // How rows handed out are used (iesRead, iesWrite or both): a file-backed
  // row is read in only for reading and written back only for writing. Bits
  // past the two are dropped.
  TIEScanlineAccess GetScanlineAccess() const { return ScanlineAccess; }
  void SetScanlineAccess(TIEScanlineAccess value) { ScanlineAccess = value & iesReadWrite; }

  virtual uint8_t* Scanline(int32_t row) = 0;
  virtual int32_t GetBitsPerPixel() = 0;
  virtual int32_t GetHeight() = 0;
  virtual int32_t GetWidth() = 0;
  virtual TIEBitmapPixelFormat GetPixelFormat() = 0;
  virtual int32_t GetRowLength() = 0;
  virtual TRGB GetPaletteEntry(int32_t index) = 0;
  virtual void SetPaletteEntry(int32_t index, TRGB colour) = 0;
  virtual int32_t GetPaletteLength() = 0;
  virtual bool Allocate(int32_t width, int32_t height, TIEBitmapPixelFormat format) = 0;
  virtual void Assign(TObject* source) = 0;
  virtual void ClonePaletteInto(TIEBaseBitmap* dest) = 0;

  // Expires when the container is freed: a component that keeps a caller's
  // picture without owning it forgets it then instead of reading freed memory.
  std::weak_ptr<void> LifeToken() const { return life_.Weak(); }

protected:
  TIEScanlineAccess ScanlineAccess = iesReadWrite;

private:
  TLifeToken life_;
};

// ---------------------------------------------------------------------------
// The image container
// ---------------------------------------------------------------------------
// Sets a container's scanline access for a scope and restores it after. A
// progress handler may free the container meanwhile: that one is left alone.
class TIEScanlineAccessScope {
public:
  TIEScanlineAccessScope(TIEBaseBitmap& b, TIEScanlineAccess a)
      : b_(b), life_(b.LifeToken()), old_(b.GetScanlineAccess()) {
    b.SetScanlineAccess(a);
  }
  ~TIEScanlineAccessScope() {
    if (!life_.expired()) b_.SetScanlineAccess(old_);
  }
  TIEScanlineAccessScope(const TIEScanlineAccessScope&) = delete;
  TIEScanlineAccessScope& operator=(const TIEScanlineAccessScope&) = delete;

private:
  TIEBaseBitmap& b_;
  std::weak_ptr<void> life_;
  TIEScanlineAccess old_;
};

class TIEBitmap : public TIEBaseBitmap {
public:
  // Empty container (location ieTempFile, no pixels).
  TIEBitmap();
  // Create + Allocate (result ignored).
  TIEBitmap(int32_t width, int32_t height, TIEBitmapPixelFormat format);
  static std::unique_ptr<TIEBitmap> CreateSized(int32_t width, int32_t height, TIEBitmapPixelFormat format);
  // A fully opaque ie8g alpha channel (ieTBitmap becomes ieInMemory).
  static std::unique_ptr<TIEBitmap> CreateAlpha(int32_t width, int32_t height, TIEBitmapLocation location);
  ~TIEBitmap() override;
  TIEBitmap(const TIEBitmap&) = delete;
  TIEBitmap& operator=(const TIEBitmap&) = delete;
  const char* ClassName() const override { return "TIEBitmap"; }

  // --- size and format (with ieTBitmap each first follows the TBitmap) ---
  int32_t GetWidth() final { if (fLocation == ieTBitmap) SyncFromTBitmap(); return fWidth; }
  int32_t GetHeight() final { if (fLocation == ieTBitmap) SyncFromTBitmap(); return fHeight; }
  int32_t GetBitsPerPixel() final { if (fLocation == ieTBitmap) SyncFromTBitmap(); return fBitsPerPixel; }
  TIEBitmapPixelFormat GetPixelFormat() final { if (fLocation == ieTBitmap) SyncFromTBitmap(); return fPixelFormat; }
  int32_t GetRowLength() final { if (fLocation == ieTBitmap) SyncFromTBitmap(); return fRowLength; }
  int32_t GetChannels() { if (fLocation == ieTBitmap) SyncFromTBitmap(); return fChannels; }
  int32_t Width() { return GetWidth(); }
  int32_t Height() { return GetHeight(); }
  TIEBitmapPixelFormat PixelFormat() { return GetPixelFormat(); }
  TIEBitmapLocation Location() const { return fLocation; }
  int32_t RowAlignment() const { return fRowAlignment; }
  bool IsAlphaChannel() const { return fIsAlphaChannel; }
  void SetIsAlphaChannel(bool v) { fIsAlphaChannel = v; }
  bool WrapsTBitmap() const { return fWrapsTBitmap; }
  bool IsUnallocated() {
    if (fLocation == ieTBitmap) SyncFromTBitmap();
    return fWidth == 0 || fHeight == 0 || fRowLength == 0 || fBitsPerPixel == 0;
  }
  bool IsFragmented() const { return !fPieces.empty(); }
  // Changes whenever the rows may have moved or changed size (allocation,
  // release, a new row cache of the class-library bitmap): a call that let a
  // handler run compares it to tell whether the picture it writes is still
  // the one it allocated. No two pictures ever share a value (0 aside, a
  // picture never allocated), so rows kept by value stay tied to the storage
  // they came from even when another picture takes the same address.
  // The alpha channel's storage counts as the picture's: a channel
  // reallocated through its own pointer (by a handler, say) moves it too;
  // only a channel made on first use by GetAlphaBitmap does not.
  uint64_t StorageGeneration() const {
    const uint64_t alpha = fAlphaBitmap ? fAlphaBitmap->fGeneration : 0;
    return alpha != fAlphaBase ? std::max(fGeneration, alpha) : fGeneration;
  }
  // Size in bytes of the pixel rows (RowLength x Height, 64-bit).
  int64_t ImageSize() const { return static_cast<int64_t>(fRowLength) * fHeight; }

  // --- allocation ---
  bool Allocate(int32_t width, int32_t height, TIEBitmapPixelFormat format) override;
  // Allocate for a caller that writes every byte of every row, the padding
  // past the last pixel included, before anything reads them: the pixels may
  // hold old data until then (a reused memory block is not cleared).
  bool AllocateForOverwrite(int32_t width, int32_t height, TIEBitmapPixelFormat format);
  // Allocate for a reader that writes the rows of `format` itself: a picture
  // kept in a class-library bitmap of its own that has no layout for the
  // format (float, CMYK, 48-bit, Lab, and 16-bit gray, which it keeps as
  // 8-bit) moves to memory, as an assigned copy of such a picture does. A
  // wrap of a caller's bitmap stays where it is and refuses such formats.
  bool AllocateAsDecoded(int32_t width, int32_t height, TIEBitmapPixelFormat format, bool zeroed = true);
  // True while a picture that kept its pixels in a class-library bitmap of
  // its own is in memory only because it was given a format such a bitmap
  // cannot hold (by AllocateAsDecoded or a copy); SetLocation ends it.
  bool LeftItsTBitmap() const { return fLeftTBitmap && fLocation != ieTBitmap; }
  // Held by a call that works on the picture (a load, a save, processing)
  // for as long as it runs: a host asking for the picture's class-library
  // bitmap meanwhile gets none rather than having the pixels moved under
  // the call. The picture may be freed first; the mark then goes with it.
  class TWorkedOn {
  public:
    explicit TWorkedOn(TIEBitmap* b) : b_(b), life_(b ? b->LifeToken() : std::weak_ptr<void>()) {
      if (b_) ++b_->fWorkedOn;
    }
    ~TWorkedOn() {
      if (b_ && !life_.expired()) --b_->fWorkedOn;
    }
    TWorkedOn(const TWorkedOn&) = delete;
    TWorkedOn& operator=(const TWorkedOn&) = delete;

  private:
    TIEBitmap* b_;
    std::weak_ptr<void> life_;
  };
  bool WorkedOn() const { return fWorkedOn > 0; }
  // 8, 16, 32 or 64 bits; other values are ignored. Raises EOutOfMemory,
  // the picture kept as it was, when its realigned rows cannot be had.
  void SetRowAlignment(int32_t bits);
  void ReleaseStorage(bool freeAlpha);
  // Hands all storage to `other` and leaves this container empty.
  void MoveStorageTo(TIEBitmap& other);
  // Bytes the pixel block holds from its first row on (0 unless the pixels
  // are one owned block in memory and the picture has no alpha channel).
  int64_t ReusableBlockBytes() const;
  // Takes the size width x height in the same pixel format, keeping the
  // pixel block: for a result already written into the block's first bytes
  // as Allocate would lay its rows out. False, with nothing changed, where
  // ReusableBlockBytes cannot hold the new rows.
  bool ReuseBlockFor(int32_t width, int32_t height);

  // --- rows ---
  // Row 0 is the top row. For a file-backed image only the last row returned
  // is valid (see ScanlineHeld).
  uint8_t* Scanline(int32_t row) final {
    // fPixelStart is set only while the pixels are one block in memory.
    if (fPixelStart) return fPixelStart + static_cast<int64_t>(fRowLength) * (fHeight - 1 - row);
    return ScanlineSlow(row);
  }
  uint8_t* ScanlineHeld(int32_t row);
  void ReleaseHeldRow(int32_t row);
  void UnmapAllRows();

  // --- palette (ie8p) ---
  TRGB GetPaletteEntry(int32_t index) override;  // black outside the palette
  void SetPaletteEntry(int32_t index, TRGB colour) override;
  int32_t GetPaletteLength() override { return fPaletteLength; }
  void ClonePaletteInto(TIEBaseBitmap* dest) override;
  void PushPaletteToTBitmap();
  // Direct palette access (nullptr without a palette).
  TRGB* PaletteData() { return fPalette.empty() ? nullptr : fPalette.data(); }

  // --- alpha channel ---
  TIEBitmap* GetAlphaBitmap();        // creates it on demand (nullptr for an alpha channel)
  TIEBitmap* AlphaChannel() const { return fAlphaBitmap.get(); }  // never creates
  // The alpha channel at the picture's size, nullptr without one; what reads
  // its rows takes it here. A host may have reallocated it through
  // AlphaChannel(): it takes the picture's size first (raises EOutOfMemory,
  // the channel kept as it was, when it cannot).
  TIEBitmap* FittedAlpha() { return HasAlpha() ? GetAlphaBitmap() : nullptr; }
  bool HasAlpha() const { return fAlphaBitmap != nullptr; }
  // Installs `alpha` (marked as alpha channel); the previous one is freed.
  void SetAlphaBitmap(std::unique_ptr<TIEBitmap> alpha);
  std::unique_ptr<TIEBitmap> DetachAlphaBitmap();
  void RemoveAlpha(bool flatten = false, TColor background = clWhite);
  uint8_t ReadAlphaAt(int32_t x, int32_t y);
  void WriteAlphaAt(int32_t x, int32_t y, uint8_t value);
  void RecheckAllOpaque();
  bool IsAllZero();

  // --- storage location ---
  // Raises EOutOfMemory, the picture kept where it was, when the location
  // cannot hold its pixels (no memory or file; a class-library bitmap for
  // ie32f, ieCMYK, ieRGB48 and ieCIELab).
  void SetLocation(TIEBitmapLocation location);
  TBitmap* GetTBitmap();
  TCanvas* GetCanvas();
  void SyncFromTBitmap();
  void ForgetFreedTBitmap();
  TBitmap* BitmapStore() {
    ForgetFreedTBitmap();
    return fBitmapStore;
  }

  // --- per-pixel accessors (no range checks) ---
  uint8_t ReadByteAt(int32_t x, int32_t y) { return Scanline(y)[x]; }
  void WriteByteAt(int32_t x, int32_t y, uint8_t v) { Scanline(y)[x] = v; if (v != 255) AllOpaque = false; }
  uint16_t ReadWordAt(int32_t x, int32_t y) { uint16_t v; std::memcpy(&v, Scanline(y) + 2 * x, 2); return v; }
  void WriteWordAt(int32_t x, int32_t y, uint16_t v) { std::memcpy(Scanline(y) + 2 * x, &v, 2); if (v != 65535) AllOpaque = false; }
  float ReadFloatAt(int32_t x, int32_t y) { float v; std::memcpy(&v, Scanline(y) + 4 * x, 4); return v; }
  void WriteFloatAt(int32_t x, int32_t y, float v) { std::memcpy(Scanline(y) + 4 * x, &v, 4); if (!(v >= 1.0f)) AllOpaque = false; }
  uint32_t ReadCMYKAt(int32_t x, int32_t y) { uint32_t v; std::memcpy(&v, Scanline(y) + 4 * x, 4); return v; }
  void WriteCMYKAt(int32_t x, int32_t y, uint32_t v) { std::memcpy(Scanline(y) + 4 * x, &v, 4); }
  TRGB ReadRGBAt(int32_t x, int32_t y) { TRGB v; std::memcpy(&v, Scanline(y) + 3 * x, 3); return v; }
  void WriteRGBAt(int32_t x, int32_t y, TRGB v) { std::memcpy(Scanline(y) + 3 * x, &v, 3); }
  TRGB* PixelRGBAddress(int32_t x, int32_t y) { return reinterpret_cast<TRGB*>(Scanline(y) + 3 * x); }
  TRGB48 ReadRGB48At(int32_t x, int32_t y) { TRGB48 v; std::memcpy(&v, Scanline(y) + 6 * x, 6); return v; }
  void WriteRGB48At(int32_t x, int32_t y, TRGB48 v) {
    std::memcpy(Scanline(y) + 6 * x, &v, 6);
    if (v.r != 65535 || v.g != 65535 || v.b != 65535) AllOpaque = false;
  }
  TRGB ReadColorAt(int32_t x, int32_t y);

  // ======================================================================
  // Copy and pixel-format conversion (bitmap_convert.cpp)
  // ======================================================================
  // Source a TIEBitmap: copy of everything; a TBitmap: AssignTBitmap.
  void Assign(TObject* source) override;
  void AssignBitmap(TIEBitmap& source);  // the TIEBitmap branch of Assign
  void CopyImageFrom(TIEBitmap& source);
  void AssignTBitmap(TBitmap* bitmap);
  void WrapTBitmap(TBitmap* bitmap, bool releaseFirst);
  void AssignDibbitmap(class TIEDibbitmap* source);
  void LoadFromMask(TIEMask* mask);
  void StoreToMask(TIEMask* mask);
  void SetPixelFormat(TIEBitmapPixelFormat format);
  void ConvertPixelFormat(TIEBitmapPixelFormat format);
  void ConvertFrom(TIEBitmap& source);
  bool IsGrayImage();

  // ======================================================================
  // Fills, rectangles, canvas resize, stretching, raw stream (bitmap_fill.cpp)
  // ======================================================================
  void Fill(double value);
  void FillRect(int32_t x1, int32_t y1, int32_t x2, int32_t y2, double value);
  void CopyRegionTo(TIEBitmap* dest, int32_t srcX, int32_t srcY, int32_t dstX, int32_t dstY, int32_t width,
                    int32_t height);
  void CombineAlphaRegionTo(TIEBitmap* dest, int32_t srcX, int32_t srcY, int32_t dstX, int32_t dstY,
                            int32_t width, int32_t height);
  void MoveRegion(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t dstX, int32_t dstY, double fillValue);
  // The three resizes raise EOutOfMemory, the picture and its alpha channel
  // kept as they were, when the new rows cannot be had.
  void SetWidth(int32_t width);
  void SetHeight(int32_t height);
  // Alignment per axis: 0 start, 1 centre, 2 end.
  void ResizeCanvas(int32_t newWidth, int32_t newHeight, double fillValue, int32_t alphaFill,
                    uint8_t horizontalAlign, uint8_t verticalAlign);
  void StretchCopyTo(TIEBitmap* dest, int32_t dstX, int32_t dstY, int32_t dstWidth, int32_t dstHeight,
                     int32_t srcX, int32_t srcY, int32_t srcWidth, int32_t srcHeight, TResampleFilter filter,
                     int32_t transparency);
  // Raw form "TIEBITMAPRAW"; with `buffer` set the bytes go to (come from)
  // that memory instead of the stream.
  void SaveRaw(void* buffer, TStream* stream);
  bool LoadRaw(const void* buffer, TStream* stream);
  void SaveRaw(TStream& stream) { SaveRaw(nullptr, &stream); }
  bool LoadRaw(TStream& stream) { return LoadRaw(nullptr, &stream); }

  // ======================================================================
  // Rendering into 24-bit targets (render.cpp)
  // ======================================================================
  // Row and column tables of RenderTo; empty ones are built by the call and
  // handed back (cleared when freeTables is set).
  struct TRenderTables {
    std::vector<uint8_t*> DestRows;
    // The target's StorageGeneration() when DestRows were taken.
    uint64_t DestGeneration = 0;
    std::vector<int32_t> Columns;
    std::vector<int32_t> Rows;
  };
  void RenderTo(TIEBitmap* dest, TRenderTables* tables, const TRect* updateRect, int32_t xDst, int32_t yDst,
                int32_t dxDst, int32_t dyDst, int32_t xSrc, int32_t ySrc, int32_t dxSrc, int32_t dySrc,
                bool useAlpha, bool reuseRows, int32_t transparency, TResampleFilter filter, bool freeTables,
                TIEBlendMode blend);
  void DrawInto(TIEBitmap* dest, int32_t xDst, int32_t yDst, int32_t dxDst, int32_t dyDst, int32_t xSrc,
                int32_t ySrc, int32_t dxSrc, int32_t dySrc, int32_t transparency, TResampleFilter filter,
                TIEBlendMode blend);
  void DrawIntoTBitmap(TBitmap* dest, int32_t xDst, int32_t yDst, int32_t dxDst, int32_t dyDst, int32_t xSrc,
                       int32_t ySrc, int32_t dxSrc, int32_t dySrc, int32_t transparency, TResampleFilter filter,
                       TIEBlendMode blend);
  void RenderIntoTBitmap(TBitmap* dest, TRenderTables* tables, const TRect* updateRect, int32_t xDst,
                         int32_t yDst, int32_t dxDst, int32_t dyDst, int32_t xSrc, int32_t ySrc, int32_t dxSrc,
                         int32_t dySrc, bool useAlpha, bool reuseRows, int32_t transparency,
                         TResampleFilter filter, bool freeTables, TIEBlendMode blend);

  // ======================================================================
  // Settings: each setter holds its value in the range written beside it
  // ======================================================================
  // Every pixel byte at its maximum (RecheckAllOpaque finds out by reading).
  bool GetAllOpaque() const { return AllOpaque; }
  void SetAllOpaque(bool value) { AllOpaque = value; }
  // The pixel memory belongs to the caller. No call hands caller memory to a
  // container, so it stays false; a flag set from outside only leaked the
  // container's own block.
  bool GetWrapsMemory() const { return WrapsMemory; }
  // Byte size above which pixels go to a temporary file; a negative value
  // holds 0 (it sent every picture to a file just the same).
  int64_t GetFileThreshold() const { return FileThreshold; }
  void SetFileThreshold(int64_t value) { FileThreshold = std::max<int64_t>(value, 0); }
  // Conversion to ie1g: 0 ordered dither, 1 threshold. Any other value holds
  // 1, the threshold conversion it already chose.
  uint8_t GetConvertDither() const { return ConvertDither; }
  void SetConvertDither(int32_t value) { ConvertDither = value == 0 ? 0 : 1; }
  // Palette entries in use, 1..256 (the palette's size).
  static constexpr int32_t kMaxPaletteEntries = 256;
  int32_t GetPaletteEntriesUsed() const { return PaletteEntriesUsed; }
  void SetPaletteEntriesUsed(int32_t value) { PaletteEntriesUsed = std::clamp(value, 1, kMaxPaletteEntries); }
  // Display range of the gray renderers; equal values switch it off. NaN
  // and infinities hold 0, the default: a range with them rendered nothing
  // meaningful, and a raw stream may carry any eight bytes.
  double GetDisplayBlackValue() const { return DisplayBlackValue; }
  void SetDisplayBlackValue(double value) { DisplayBlackValue = std::isfinite(value) ? value : 0.0; }
  double GetDisplayWhiteValue() const { return DisplayWhiteValue; }
  void SetDisplayWhiteValue(double value) { DisplayWhiteValue = std::isfinite(value) ? value : 0.0; }
  // Offsets the colour renderers add to channel 0..3, held within
  // -kMaxChannelShift..kMaxChannelShift (past them every 16-bit sample is
  // already at an end); another channel index reads 0 and is not written.
  static constexpr int32_t kMaxChannelShift = 65535;
  int32_t GetChannelShift(int32_t channel) const { return channel >= 0 && channel < 4 ? ChannelShift[channel] : 0; }
  void SetChannelShift(int32_t channel, int32_t value) {
    if (channel >= 0 && channel < 4) ChannelShift[channel] = std::clamp(value, -kMaxChannelShift, kMaxChannelShift);
  }
  bool GetChannelShiftEnabled() const { return ChannelShiftEnabled; }
  void SetChannelShiftEnabled(bool value) { ChannelShiftEnabled = value; }
  // Render contrast, kMinDisplayContrast..kMaxDisplayContrast: -100 renders
  // every sample at the middle grey (below it the factor would turn
  // negative and invert the picture), 0 leaves samples as they are.
  static constexpr int32_t kMinDisplayContrast = -100, kMaxDisplayContrast = 10000;
  int32_t GetDisplayContrast() const { return DisplayContrast; }
  void SetDisplayContrast(int32_t value) {
    DisplayContrast = std::clamp(value, kMinDisplayContrast, kMaxDisplayContrast);
  }
  // Allocator of the next pixel block: 0 heap, 1 zeroed global memory,
  // 2 hybrid. Any other value holds 2, the allocator it fell to already.
  uint8_t GetAllocatorKind() const { return AllocatorKind; }
  void SetAllocatorKind(int32_t value) { AllocatorKind = value == 0 || value == 1 ? static_cast<uint8_t>(value) : 2; }
  // The next Allocate reallocates even when nothing changed.
  bool GetForceReallocate() const { return ForceReallocate; }
  void SetForceReallocate(bool value) { ForceReallocate = value; }
  // The layer an undo copy belongs to, -1 (none) or above.
  int32_t GetUndoLayerIndex() const { return UndoLayerIndex; }
  void SetUndoLayerIndex(int32_t value) { UndoLayerIndex = std::max(value, -1); }
  // -1 (none) or an alpha 0..255.
  int32_t GetCanvasAlpha() const { return CanvasAlpha; }
  void SetCanvasAlpha(int32_t value) { CanvasAlpha = std::clamp(value, -1, 255); }
  // Largest single pixel block an allocation asks for; -1 means the machine's
  // physical memory (bigger requests fall back to fragments or files).
  static inline int64_t MaxBlockBytes = -1;


private:
  bool AllOpaque = false;
  bool WrapsMemory = false;
  int64_t FileThreshold = 0;
  uint8_t ConvertDither = 1;
  int32_t PaletteEntriesUsed = kMaxPaletteEntries;
  double DisplayBlackValue = 0, DisplayWhiteValue = 0;
  uint8_t AllocatorKind = 2;
  int32_t UndoLayerIndex = 0;
  int32_t CanvasAlpha = -1;
  int32_t ChannelShift[4] = {0, 0, 0, 0};
  bool ChannelShiftEnabled = false;
  int32_t DisplayContrast = 0;
  bool ForceReallocate = true;
  // Allocates for fWidth, fHeight, fPixelFormat at fLocation with the
  // fallbacks (file -> block -> fragments -> file); false leaves no storage.
  // Without `zeroed` a reused hybrid block keeps its old bytes.
  bool AllocateStorage(bool zeroed = true);
  bool AllocateBlock(int64_t size, bool zeroed);
  // Allocate and AllocateForOverwrite.
  bool AllocateCleared(int32_t width, int32_t height, TIEBitmapPixelFormat format, bool zeroed);
  bool AllocateFragments();
  void FreeFragments();
  // Frees the pixel block, fragments and temporary file (not the class-library
  // bitmap, palette or alpha channel).
  void ReleasePixelStorage();
  // Resizes a kept alpha channel to the picture's size: overlapping values
  // stay, new ones are opaque. False, the channel kept as it was, when the
  // new rows cannot be had (FittedAlpha then raises before anyone reads it).
  bool FitAlphaToSize();
  // Copy helpers of bitmap_convert.cpp and bitmap_fill.cpp.
  bool PrepareCopyOf(TIEBitmap& source, bool assign);
  void CopyRowsOf(TIEBitmap& source);
  void SetGrayRampPalette();
  bool ResizeStorage(int32_t width, int32_t height);
  // SetWidth (widthSide) and SetHeight once the side differs; raises
  // EOutOfMemory, with the picture as it was, when its rows cannot be had.
  void ResizeSide(int32_t width, int32_t height, bool widthSide);
  // Sets bits, channels and row length from fPixelFormat, fWidth, fRowAlignment.
  void UpdateLayout();
  void BuildBitmapRowCache();
  uint8_t* ScanlineSlow(int32_t row);
  // Gives the class-library bitmap 1x1 pixels and the format for fPixelFormat;
  // false for formats it cannot hold.
  bool PrepareBitmapStore();

  // Takes the next storage generation (shared by every picture).
  void NewGeneration();
  uint64_t fGeneration = 0;
  // The channel's generation the picture's already accounts for.
  uint64_t fAlphaBase = 0;
  int32_t fWidth = 0, fHeight = 0;
  int32_t fBitsPerPixel = 0, fChannels = 0;
  int32_t fRowLength = 0;
  TIEBitmapPixelFormat fPixelFormat = ieNoFormat;
  bool fIsAlphaChannel = false;
  TIEBitmapLocation fLocation = ieTempFile;
  bool fWrapsTBitmap = false;
  bool fLeftTBitmap = false;
  std::atomic<int32_t> fWorkedOn{0};
  int32_t fRowAlignment = 32;

  std::unique_ptr<TIEFileBuffer> fFileStore;
  uint8_t* fMappedRow = nullptr;
  std::vector<uint8_t*> fHeldRows;
  std::vector<int32_t> fHeldRowIndexes;

  std::vector<TRGB> fPalette;      // fPaletteLength entries, zeroed when made
  int32_t fPaletteLength = 0;

  std::unique_ptr<TIEBitmap> fAlphaBitmap;

  uint8_t* fPixelStart = nullptr;  // 64-byte aligned
  void* fPixelBlock = nullptr;     // freed by fBlockAllocator
  uint8_t fBlockAllocator = 2;

  TBitmap* fBitmapStore = nullptr;
  std::unique_ptr<TBitmap> fOwnedBitmap;  // fBitmapStore when not wrapped
  std::weak_ptr<void> fWrappedLife;       // the wrapped bitmap's, while wrapping
  std::vector<uint8_t*> fBitmapRowCache;

  int32_t fPieceCount = 0, fPieceRows = 0;
  std::vector<void*> fPieces;
};

// Colours of `count` pixels from pixel x on of one row of `format`, as
// TIEBitmap::ReadColorAt reads them (float levels clamped to 0..1, palette
// indices past `paletteLength` black).
void IEReadPixelColors(TIEBitmapPixelFormat format, const uint8_t* row, int32_t x, int32_t count,
                       const TRGB* palette, int32_t paletteLength, TRGB* out);

// A copy of `source` converted to `format`, kept in `holder`: writers convert
// in a copy so that the caller's picture stays as it was.
TIEBitmap* IEConvertedCopy(TIEBitmap& source, TIEBitmapPixelFormat format, std::unique_ptr<TIEBitmap>& holder);

// ---------------------------------------------------------------------------
// DIB-section bitmap: 1 or 24 bits, rows bottom-up, 32-bit aligned.
// ---------------------------------------------------------------------------
class TIEDibbitmap : public TIEBaseBitmap {
public:
  TIEDibbitmap() = default;
  ~TIEDibbitmap() override { ReleaseDib(); }
  const char* ClassName() const override { return "TIEDibbitmap"; }

  uint8_t* Scanline(int32_t row) override {
    return fBits.data() + static_cast<int64_t>(fRowLength) * (fHeight - 1 - row);
  }
  int32_t GetBitsPerPixel() override { return fBitCount; }
  int32_t GetHeight() override { return fHeight; }
  int32_t GetWidth() override { return fWidth; }
  TIEBitmapPixelFormat GetPixelFormat() override;
  int32_t GetRowLength() override { return fRowLength; }
  TRGB GetPaletteEntry(int32_t) override { return TRGB{}; }
  void SetPaletteEntry(int32_t, TRGB) override {}
  int32_t GetPaletteLength() override { return 0; }
  bool Allocate(int32_t width, int32_t height, TIEBitmapPixelFormat format) override;
  void Assign(TObject* source) override;
  void ClonePaletteInto(TIEBaseBitmap*) override {}

  bool AllocateDib(int32_t width, int32_t height, int32_t bits);
  void ReleaseDib();
  uint8_t* SectionBits() { return fBits.empty() ? nullptr : fBits.data(); }

private:
  int32_t fWidth = 0, fHeight = 0, fBitCount = 0, fRowLength = 0;
  std::vector<uint8_t> fBits;
};
