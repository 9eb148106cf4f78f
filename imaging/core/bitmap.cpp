#include "imaging/core/bitmap.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "imaging/core/pending_loads.h"
#include "imaging/core/pixel_utils.h"
#include "imaging/core/utils.h"
#include "platform/held_changes.h"
#include "platform/keep_alive.h"
#include "platform/runtime.h"
#include "platform/sysutils.h"

namespace {

constexpr int64_t kDefaultFileThreshold = 33554432;  // 32 MiB
constexpr int64_t kFragmentMinBytes = 10485760;      // 10 MiB

bool IsGrayRamp(const std::vector<TRGBQuad>& pal) {
  for (size_t i = 0; i < pal.size(); ++i)
    if (pal[i].rgbRed != i || pal[i].rgbGreen != i || pal[i].rgbBlue != i) return false;
  return true;
}

void SetGrayColorTable(TBitmap& bmp) {
  std::vector<TRGBQuad> pal(256);
  for (int i = 0; i < 256; ++i) pal[i] = TRGBQuad{uint8_t(i), uint8_t(i), uint8_t(i), 0};
  bmp.SetPalette(pal);
}

TPixelFormat BitmapFormatFor(TIEBitmapPixelFormat f) {
  switch (f) {
    case ie1g: return pf1bit;
    case ie8p:
    case ie8g:
    case ieGray16: return pf8bit;
    case ie24RGB: return pf24bit;
    case ieRGB32: return pf32bit;
    default: return pfCustom;
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Construction
// ---------------------------------------------------------------------------
TIEBitmap::TIEBitmap() : fFileStore(std::make_unique<TIEFileBuffer>()) {
  if (IEFileThresholdOverride != -1) {
    SetFileThreshold(IEFileThresholdOverride);
  } else {
    uint64_t total = IEPhysicalMemory(0);
    FileThreshold = total == 0 ? kDefaultFileThreshold : static_cast<int64_t>(static_cast<long double>(total) / 1.3L);
  }
}

TIEBitmap::TIEBitmap(int32_t width, int32_t height, TIEBitmapPixelFormat format) : TIEBitmap() {
  Allocate(width, height, format);
}

std::unique_ptr<TIEBitmap> TIEBitmap::CreateSized(int32_t width, int32_t height, TIEBitmapPixelFormat format) {
  return std::make_unique<TIEBitmap>(width, height, format);
}

std::unique_ptr<TIEBitmap> TIEBitmap::CreateAlpha(int32_t width, int32_t height, TIEBitmapLocation location) {
  auto a = std::make_unique<TIEBitmap>();
  a->fWrapsTBitmap = false;
  a->WrapsMemory = false;
  a->fIsAlphaChannel = true;
  a->fLocation = location == ieTBitmap ? ieInMemory : location;
  a->Allocate(width, height, ie8g);
  {
    TIEScanlineAccessScope scope(*a, iesWrite);
    for (int32_t y = 0; y < a->fHeight; ++y) std::memset(a->Scanline(y), 255, static_cast<size_t>(a->fRowLength));
  }
  a->AllOpaque = true;
  return a;
}

TIEBitmap::~TIEBitmap() {
  // Whoever frees a picture a background thread still writes or reads (a
  // handler replacing a layer's picture, a host freeing what it attached)
  // first lets that thread end.
  if (IEPendingLoads::AnyQueued()) {
    try {
      IEPendingLoads::FinishWritesTo({this});
    } catch (...) {
    }
  }
  ReleaseStorage(true);
}

// ---------------------------------------------------------------------------
// Allocation
// ---------------------------------------------------------------------------
void TIEBitmap::UpdateLayout() {
  fBitsPerPixel = IEBitsOfFormat(fPixelFormat);
  fChannels = fPixelFormat < IEPixelFormatCount ? IEBitmapChannelCount[fPixelFormat] : 0;
  const int64_t len = IERowLengthInline(fWidth, fBitsPerPixel, fRowAlignment);
  fRowLength = len > INT32_MAX ? 0 : static_cast<int32_t>(len);
}

namespace {

// The class-library bitmap the pixels are kept in tells its host once the
// picture is made, not amid the allocation (where a handler reading the
// size took the bitmap's interim 1 x 1). The handler may then release,
// reallocate or free the picture: what was asked for is then not there.
template <class F>
bool AllocateTelling(TIEBitmap& b, F&& allocate) {
  TKeepAlive::TScope keep;
  THeldChanges held(b.Location() == ieTBitmap ? b.BitmapStore() : nullptr);
  const bool ok = allocate();
  const std::weak_ptr<void> life = b.LifeToken();
  const uint64_t generation = b.StorageGeneration();
  held.Release();
  return ok && !life.expired() && b.StorageGeneration() == generation;
}

}  // namespace

bool TIEBitmap::Allocate(int32_t width, int32_t height, TIEBitmapPixelFormat format) {
  return AllocateTelling(*this, [&] { return AllocateCleared(width, height, format, true); });
}

bool TIEBitmap::AllocateForOverwrite(int32_t width, int32_t height, TIEBitmapPixelFormat format) {
  return AllocateTelling(*this, [&] { return AllocateCleared(width, height, format, false); });
}

bool TIEBitmap::AllocateAsDecoded(int32_t width, int32_t height, TIEBitmapPixelFormat format, bool zeroed) {
  const bool keptAsIs = format != ieGray16 && IEClassLibraryBitmapHolds(format);
  const bool known = format != ieNoFormat && format < IEPixelFormatCount;
  if (fLocation == ieTBitmap && !fWrapsTBitmap && known && !keptAsIs && width > 0 && height > 0) {
    ReleaseStorage(true);
    fLocation = ieInMemory;
    fLeftTBitmap = true;
    ForceReallocate = true;
  }
  return AllocateTelling(*this, [&] { return AllocateCleared(width, height, format, zeroed); });
}

bool TIEBitmap::AllocateCleared(int32_t width, int32_t height, TIEBitmapPixelFormat format, bool zeroed) {
  // A new picture by intent, even where the rows stay where they were.
  NewGeneration();
  if (fLocation == ieTBitmap) SyncFromTBitmap();
  if (!ForceReallocate && width == fWidth && height == fHeight && format == fPixelFormat) return true;
  if (!fWrapsTBitmap)
    ReleaseStorage(true);
  else
    fAlphaBitmap.reset();
  fWidth = width;
  fHeight = height;
  fPixelFormat = format;
  bool ok = AllocateStorage(zeroed);
  if (!ok) {
    fWidth = 0;
    fHeight = 0;
  }
  ForceReallocate = false;
  return ok;
}

bool TIEBitmap::AllocateStorage(bool zeroed) {
  NewGeneration();
  if (fWidth < 1 || fHeight < 1 || fPixelFormat == ieNoFormat || fPixelFormat >= IEPixelFormatCount) return false;
  if (fPixelFormat == ie8p) {
    fPalette.assign(256, TRGB{});
    fPaletteLength = 256;
  }
  UpdateLayout();
  if (fRowLength <= 0) return false;
  const int64_t size = static_cast<int64_t>(fRowLength) * fHeight;

  if (fLocation == ieTempFile && size < FileThreshold) fLocation = ieInMemory;
  if (fLocation == ieInMemory && size > FileThreshold) fLocation = ieTempFile;

  if (fLocation == ieTempFile) {
    if (!fFileStore->AllocateFile("IMG", size)) fLocation = ieInMemory;
  }
  if (fLocation == ieInMemory) {
    if (!AllocateBlock(size, zeroed) && !AllocateFragments()) {
      fLocation = ieTempFile;
      if (!fFileStore->AllocateFile("IMG", size)) return false;
    }
  } else if (fLocation == ieTBitmap) {
    if (static_cast<uint64_t>(size) > IEPhysicalMemory(0)) return false;
    ForgetFreedTBitmap();
    if (!fWrapsTBitmap && !fBitmapStore) {
      fOwnedBitmap = std::make_unique<TBitmap>();
      fBitmapStore = fOwnedBitmap.get();
    }
    if (!fBitmapStore) return false;
    try {
      if (!PrepareBitmapStore()) return false;
      fBitmapStore->SetSize(fWidth, fHeight);
      // The bitmap's own rows are 32-bit aligned whatever RowAlignment says.
      fRowLength = fBitmapStore->RowLength();
      if (fPixelFormat == ie8g) SetGrayColorTable(*fBitmapStore);
      BuildBitmapRowCache();
    } catch (const Exception&) {
      return false;
    } catch (const std::bad_alloc&) {
      return false;
    }
  }
  AllOpaque = false;
  return true;
}

bool TIEBitmap::PrepareBitmapStore() {
  if (fPixelFormat == ieGray16) {
    fPixelFormat = ie8g;
    UpdateLayout();
  }
  TPixelFormat pf = BitmapFormatFor(fPixelFormat);
  if (pf == pfCustom) return false;
  fBitmapStore->SetSize(1, 1);
  fBitmapStore->SetPixelFormat(pf);
  return true;
}

bool TIEBitmap::AllocateBlock(int64_t size, bool zeroed) {
  if (size < 0) return false;
  int64_t limit = MaxBlockBytes >= 0 ? MaxBlockBytes : static_cast<int64_t>(std::min<uint64_t>(IEPhysicalMemory(0), INT64_MAX));
  // A request the machine cannot back is refused up front instead of being
  // promised by an overcommitting allocator.
  if (size > limit || size > INT64_MAX - 128) return false;
  const size_t total = static_cast<size_t>(size) + 128;
  void* block = nullptr;
  switch (AllocatorKind) {
    case 0: block = std::malloc(total); break;
    case 1: block = IEGlobalAllocZeroed(total); break;
    default: block = zeroed ? IEHybridAlloc(total) : IEHybridAllocForOverwrite(total); break;
  }
  if (!block) return false;
  fPixelBlock = block;
  fBlockAllocator = AllocatorKind;
  auto addr = reinterpret_cast<uintptr_t>(block);
  fPixelStart = reinterpret_cast<uint8_t*>((addr + 63) & ~uintptr_t(63));
  return true;
}

bool TIEBitmap::AllocateFragments() {
  int64_t limit = static_cast<int64_t>(std::min<uint64_t>(IEPhysicalMemory(0), INT64_MAX));
  int32_t n = 4;
  while (true) {
    // Wide: a height near the top of the range plus a piece count overflows.
    const int32_t rows = static_cast<int32_t>((int64_t(fHeight) + n - 1) / n);
    int64_t fragSize = static_cast<int64_t>(rows) * fRowLength;
    if (fragSize < kFragmentMinBytes && n > 4) return false;
    if (fragSize * n > limit || (MaxBlockBytes >= 0 && fragSize > MaxBlockBytes)) {
      // No fragment of this size can exist; smaller ones may.
    } else {
      std::vector<void*> pieces;
      bool ok = true;
      for (int32_t i = 0; i < n; ++i) {
        void* p = IEGlobalAllocZeroed(static_cast<size_t>(fragSize));
        if (!p) { ok = false; break; }
        pieces.push_back(p);
      }
      if (ok) {
        fPieces = std::move(pieces);
        fPieceCount = n;
        fPieceRows = rows;
        return true;
      }
      for (void*& p : pieces) IEGlobalFree(p);
    }
    if (n > INT32_MAX / 2) return false;
    n *= 2;
    if (n >= fHeight) return false;
  }
}

void TIEBitmap::FreeFragments() {
  for (void*& p : fPieces) IEGlobalFree(p);
  fPieces.clear();
  fPieceCount = 0;
  fPieceRows = 0;
}

void TIEBitmap::SetRowAlignment(int32_t bits) {
  // The alignments a raw stream can carry back; a wider one only made rows
  // longer without bound (or of no bytes past 32 bits).
  if (bits == fRowAlignment || (bits != 8 && bits != 16 && bits != 32 && bits != 64)) return;
  ForceReallocate = true;
  if (IsUnallocated()) {
    // Nothing to move: the next allocation uses the new alignment.
    fRowAlignment = bits;
    return;
  }
  if (fLocation != ieInMemory) return;
  TIEBitmap tmp;
  MoveStorageTo(tmp);
  const int32_t oldAlignment = tmp.fRowAlignment;
  fRowAlignment = bits;
  if (!Allocate(tmp.fWidth, tmp.fHeight, tmp.fPixelFormat)) {
    // The picture stays as it was, in its old rows.
    tmp.MoveStorageTo(*this);
    fRowAlignment = oldAlignment;
    ForceReallocate = true;
    throw EOutOfMemory("Not enough memory to realign the picture's rows");
  }
  {
    const size_t n = static_cast<size_t>(std::min(fRowLength, tmp.fRowLength));
    TIEScanlineAccessScope sa(tmp, iesRead), da(*this, iesWrite);
    for (int32_t y = 0; y < fHeight; ++y) std::memcpy(Scanline(y), tmp.Scanline(y), n);
    if (fPaletteLength > 0 && tmp.fPaletteLength > 0)
      std::copy_n(tmp.fPalette.begin(), std::min(fPaletteLength, tmp.fPaletteLength), fPalette.begin());
  }
  fIsAlphaChannel = tmp.fIsAlphaChannel;
  PaletteEntriesUsed = tmp.PaletteEntriesUsed;
  AllOpaque = tmp.AllOpaque;  // same pixels, same flag
  if (tmp.fAlphaBitmap) SetAlphaBitmap(std::move(tmp.fAlphaBitmap));
}

void TIEBitmap::ReleasePixelStorage() {
  NewGeneration();
  // Rows of a file that is about to be deleted are dropped, not written back.
  fMappedRow = nullptr;
  fHeldRows.clear();
  fHeldRowIndexes.clear();
  if (fFileStore) fFileStore->CloseFile();
  if (fPixelBlock && !WrapsMemory) {
    switch (fBlockAllocator) {
      case 0: std::free(fPixelBlock); break;
      case 1: IEGlobalFree(fPixelBlock); break;
      default: IEHybridFree(fPixelBlock); break;
    }
  }
  fPixelBlock = nullptr;
  fPixelStart = nullptr;
  FreeFragments();
}

void TIEBitmap::ReleaseStorage(bool freeAlpha) {
  NewGeneration();
  if (freeAlpha) fAlphaBitmap.reset();
  fPalette.clear();
  fPaletteLength = 0;
  ReleasePixelStorage();
  // A call that wrote the bitmap may still be telling its host of it (the
  // host's handler may be what releases it); one no host listens to goes
  // at once, so that a long call reallocating pictures keeps no old ones.
  if (!fWrapsTBitmap && fOwnedBitmap && (fOwnedBitmap->OnChange || fOwnedBitmap->ChangesHeld()))
    TKeepAlive::Retire(std::move(fOwnedBitmap));
  if (!fWrapsTBitmap) fOwnedBitmap.reset();
  fBitmapStore = nullptr;
  fBitmapRowCache.clear();
  fWidth = fHeight = 0;
  fRowLength = 0;
  fBitsPerPixel = fChannels = 0;
  AllOpaque = false;
  fWrapsTBitmap = false;
  fWrappedLife.reset();
  WrapsMemory = false;
}

void TIEBitmap::ForgetFreedTBitmap() {
  // The host's bitmap went with its owner (a layer removed, a form closed):
  // the container is left empty rather than reading it.
  if (fWrapsTBitmap && fWrappedLife.expired()) ReleaseStorage(false);
}

int64_t TIEBitmap::ReusableBlockBytes() const {
  if (!fPixelStart || !fPixelBlock || fLocation != ieInMemory || WrapsMemory || fWrapsTBitmap || fAlphaBitmap ||
      !fPieces.empty())
    return 0;
  return ImageSize();
}

bool TIEBitmap::ReuseBlockFor(int32_t width, int32_t height) {
  if (width < 1 || height < 1) return false;
  const int64_t rowLength = IERowLengthInline(width, fBitsPerPixel, fRowAlignment);
  if (rowLength < 1 || rowLength > INT32_MAX || rowLength * height > ReusableBlockBytes()) return false;
  NewGeneration();
  fWidth = width;
  fHeight = height;
  UpdateLayout();
  return true;
}

void TIEBitmap::MoveStorageTo(TIEBitmap& other) {
  if (&other == this) return;
  // Between a picture and its own alpha channel the move would free the
  // channel while it is still being read or written (or make it own itself):
  // nothing moves.
  if (other.fAlphaBitmap.get() == this || fAlphaBitmap.get() == &other) return;
  NewGeneration();
  other.ReleaseStorage(true);
  other.fWidth = fWidth;
  other.fHeight = fHeight;
  other.fBitsPerPixel = fBitsPerPixel;
  other.fChannels = fChannels;
  other.fMappedRow = fMappedRow;
  other.fRowLength = fRowLength;
  other.fPixelFormat = fPixelFormat;
  other.fPalette = std::move(fPalette);
  other.fPaletteLength = fPaletteLength;
  other.PaletteEntriesUsed = PaletteEntriesUsed;
  other.fAlphaBitmap = std::move(fAlphaBitmap);
  other.fIsAlphaChannel = fIsAlphaChannel;
  other.fPixelStart = fPixelStart;
  other.fPixelBlock = fPixelBlock;
  other.fBlockAllocator = fBlockAllocator;
  other.fBitmapStore = fBitmapStore;
  other.fOwnedBitmap = std::move(fOwnedBitmap);
  other.fLocation = fLocation;
  other.AllOpaque = AllOpaque;
  other.fWrapsTBitmap = fWrapsTBitmap;
  other.fWrappedLife = std::move(fWrappedLife);
  other.WrapsMemory = WrapsMemory;
  other.fBitmapRowCache = std::move(fBitmapRowCache);
  other.fPieceCount = fPieceCount;
  other.fPieceRows = fPieceRows;
  other.fPieces = std::move(fPieces);
  other.fFileStore = std::move(fFileStore);
  other.fHeldRows = std::move(fHeldRows);
  other.fHeldRowIndexes = std::move(fHeldRowIndexes);
  other.ConvertDither = ConvertDither;
  other.fRowAlignment = fRowAlignment;
  other.AllocatorKind = AllocatorKind;

  fWidth = fHeight = 0;
  fBitsPerPixel = fChannels = 0;
  fRowLength = 0;
  fPixelFormat = ieNoFormat;
  fPalette.clear();
  fPaletteLength = 0;
  fAlphaBitmap.reset();
  fIsAlphaChannel = false;
  fPixelStart = nullptr;
  fPixelBlock = nullptr;
  fBitmapStore = nullptr;
  fOwnedBitmap.reset();
  AllOpaque = false;
  fWrapsTBitmap = false;
  WrapsMemory = false;
  fBitmapRowCache.clear();
  fPieces.clear();
  fPieceCount = fPieceRows = 0;
  fMappedRow = nullptr;
  fFileStore = std::make_unique<TIEFileBuffer>();
  fHeldRows.clear();
  fHeldRowIndexes.clear();
  ForceReallocate = true;
}

// ---------------------------------------------------------------------------
// Rows
// ---------------------------------------------------------------------------
uint8_t* TIEBitmap::ScanlineSlow(int32_t row) {
  switch (fLocation) {
    case ieInMemory:
      if (!fPieces.empty())
        return static_cast<uint8_t*>(fPieces[static_cast<size_t>(row / fPieceRows)]) +
               static_cast<int64_t>(row % fPieceRows) * fRowLength;
      if (!fPixelStart) return nullptr;
      return fPixelStart + static_cast<int64_t>(fRowLength) * (fHeight - 1 - row);
    case ieTempFile:
      // No file, no rows: as for a picture in memory without pixels.
      if (!fFileStore || !fFileStore->IsOpen()) return nullptr;
      if (fMappedRow) {
        uint8_t* old = fMappedRow;
        fMappedRow = nullptr;
        fFileStore->UnmapRegion(old);
      }
      fMappedRow = fFileStore->MapRegion(ScanlineAccess, static_cast<int64_t>(row) * fRowLength, fRowLength);
      return fMappedRow;
    case ieTBitmap: {
      ForgetFreedTBitmap();
      if (!fBitmapStore) return nullptr;
      // The caller may have resized the bitmap since the cache was built.
      if (static_cast<int32_t>(fBitmapRowCache.size()) != fBitmapStore->Height() ||
          (!fBitmapRowCache.empty() && fBitmapRowCache[0] != fBitmapStore->Bits()))
        SyncFromTBitmap();
      if (row < 0 || row >= static_cast<int32_t>(fBitmapRowCache.size())) return nullptr;
      return fBitmapRowCache[static_cast<size_t>(row)];
    }
  }
  return nullptr;
}

uint8_t* TIEBitmap::ScanlineHeld(int32_t row) {
  if (fLocation != ieTempFile) return Scanline(row);
  if (!fFileStore || !fFileStore->IsOpen()) return nullptr;
  if (fMappedRow) {
    uint8_t* old = fMappedRow;
    fMappedRow = nullptr;
    fFileStore->UnmapRegion(old);
  }
  uint8_t* buf = fFileStore->MapRegion(ScanlineAccess, static_cast<int64_t>(row) * fRowLength, fRowLength);
  fHeldRows.push_back(buf);
  fHeldRowIndexes.push_back(row);
  return buf;
}

void TIEBitmap::ReleaseHeldRow(int32_t row) {
  if (fLocation != ieTempFile) return;
  for (size_t i = 0; i < fHeldRowIndexes.size(); ++i) {
    if (fHeldRowIndexes[i] == row) {
      uint8_t* buf = fHeldRows[i];
      fHeldRows.erase(fHeldRows.begin() + static_cast<ptrdiff_t>(i));
      fHeldRowIndexes.erase(fHeldRowIndexes.begin() + static_cast<ptrdiff_t>(i));
      fFileStore->UnmapRegion(buf);
      return;
    }
  }
}

void TIEBitmap::UnmapAllRows() {
  if (fMappedRow) {
    uint8_t* old = fMappedRow;
    fMappedRow = nullptr;
    fFileStore->UnmapRegion(old);
  }
  while (!fHeldRows.empty()) {
    uint8_t* buf = fHeldRows.back();
    fHeldRows.pop_back();
    fHeldRowIndexes.pop_back();
    fFileStore->UnmapRegion(buf);
  }
}

// ---------------------------------------------------------------------------
// Palette
// ---------------------------------------------------------------------------
TRGB TIEBitmap::GetPaletteEntry(int32_t index) {
  if (index < 0 || index >= fPaletteLength || static_cast<size_t>(index) >= fPalette.size()) return TRGB{};
  return fPalette[static_cast<size_t>(index)];
}

void TIEBitmap::SetPaletteEntry(int32_t index, TRGB colour) {
  if (index < 0 || index >= fPaletteLength || static_cast<size_t>(index) >= fPalette.size()) return;
  fPalette[static_cast<size_t>(index)] = colour;
  if (fLocation == ieTBitmap) PushPaletteToTBitmap();
}

void TIEBitmap::ClonePaletteInto(TIEBaseBitmap* dest) {
  auto* d = dynamic_cast<TIEBitmap*>(dest);
  if (!d || d == this) return;
  d->fPalette.clear();
  d->fPaletteLength = 0;
  d->PaletteEntriesUsed = 256;
  if (fPaletteLength > 0) {
    d->fPalette = fPalette;
    d->fPaletteLength = fPaletteLength;
    d->PaletteEntriesUsed = PaletteEntriesUsed;
    d->PushPaletteToTBitmap();
  }
}

void TIEBitmap::PushPaletteToTBitmap() {
  ForgetFreedTBitmap();
  if (fLocation != ieTBitmap || fPaletteLength < 1 || !fBitmapStore) return;
  std::vector<TRGBQuad> pal = fBitmapStore->Palette();
  const size_t n = std::min(pal.size(), static_cast<size_t>(fPaletteLength));
  if (n == 0) return;
  for (size_t i = 0; i < n; ++i) pal[i] = TRGBQuad{fPalette[i].b, fPalette[i].g, fPalette[i].r, 0};
  fBitmapStore->SetPalette(pal);
}

// ---------------------------------------------------------------------------
// Alpha channel
// ---------------------------------------------------------------------------
bool TIEBitmap::FitAlphaToSize() {
  TIEBitmap* a = fAlphaBitmap.get();
  if (!a) return true;
  const int32_t w = fWidth, h = fHeight;
  const int32_t ow = a->GetWidth(), oh = a->GetHeight();
  const TIEBitmapPixelFormat format = a->GetPixelFormat();
  // Readers take a byte a pixel: a channel of another format (a host may
  // have given it one) has rows of other lengths, one-bit rows shorter.
  if (ow == w && oh == h && format == ie8g) return true;
  if (w < 1 || h < 1) {
    NewGeneration();
    TKeepAlive::Retire(std::move(fAlphaBitmap));
    return true;
  }
  // Values of another format are taken as their gray levels; a channel
  // without a format has none (opaque).
  TIEBitmap gray;
  TIEBitmap* from = format == ie8g ? a : nullptr;
  if (format != ie8g && format != ieNoFormat && ow > 0 && oh > 0) {
    try {
      gray.AssignBitmap(*a);
      gray.ConvertPixelFormat(ie8g);
    } catch (const EOutOfMemory&) {
      return false;
    } catch (const std::bad_alloc&) {
      return false;
    }
    if (gray.GetPixelFormat() != ie8g || gray.GetWidth() != ow || gray.GetHeight() != oh) return false;
    from = &gray;
  }
  // The new rows are made beside the old ones: a channel that cannot be had
  // leaves the old one whole, and a running call may still read its rows.
  auto fresh = CreateAlpha(w, h, a->fLocation);
  if (!fresh || fresh->IsUnallocated()) return false;
  if (from) {
    TIEScanlineAccessScope sa(*from, iesRead), da(*fresh, iesWrite);
    const int32_t cw = std::min(w, ow);
    for (int32_t y = 0; y < std::min(h, oh) && cw > 0; ++y)
      std::memcpy(fresh->Scanline(y), from->Scanline(y), static_cast<size_t>(cw));
  }
  fresh->AllOpaque = !from || a->AllOpaque || ow == 0 || oh == 0;
  // Resized in place: callers may hold the alpha channel's address.
  auto old = std::make_unique<TIEBitmap>();
  a->MoveStorageTo(*old);
  fresh->MoveStorageTo(*a);
  a->fIsAlphaChannel = true;
  TKeepAlive::Retire(std::move(old));
  return true;
}

TIEBitmap* TIEBitmap::GetAlphaBitmap() {
  if (fIsAlphaChannel) return nullptr;
  // A host may have reallocated the channel through AlphaChannel(): it is
  // read with the picture's rows and columns, so it takes the picture's size.
  if (fAlphaBitmap) {
    if (fLocation == ieTBitmap) SyncFromTBitmap();
    if (fPixelFormat != ieNoFormat && fWidth > 0 && fHeight > 0 && !FitAlphaToSize())
      throw EOutOfMemory("Not enough memory to fit the alpha channel to the picture");
  }
  if (!fAlphaBitmap) {
    fAlphaBitmap = CreateAlpha(GetWidth(), GetHeight(), fLocation);
    // A channel made on demand moves nothing a caller holds.
    if (fAlphaBitmap) fAlphaBase = fAlphaBitmap->fGeneration;
  }
  return fAlphaBitmap.get();
}

void TIEBitmap::SetAlphaBitmap(std::unique_ptr<TIEBitmap> alpha) {
  if (alpha) alpha->fIsAlphaChannel = true;
  // Another channel is other storage: a call that let a handler run sees it.
  // The old one may still be written by such a call, and lives until it returns.
  if (alpha || fAlphaBitmap) NewGeneration();
  TKeepAlive::Retire(std::exchange(fAlphaBitmap, std::move(alpha)));
  // Every reader takes the channel's rows with the picture's rows and
  // columns: a channel of another size takes the picture's.
  if (fAlphaBitmap && fPixelFormat != ieNoFormat && fWidth > 0 && fHeight > 0 && !FitAlphaToSize())
    throw EOutOfMemory("Not enough memory to fit the alpha channel to the picture");
}

std::unique_ptr<TIEBitmap> TIEBitmap::DetachAlphaBitmap() {
  if (fAlphaBitmap) NewGeneration();
  return std::move(fAlphaBitmap);
}

void TIEBitmap::RemoveAlpha(bool flatten, TColor background) {
  if (fIsAlphaChannel || !fAlphaBitmap) return;
  if (flatten && GetPixelFormat() == ie24RGB) {
    const uint32_t rgb = ColorToRGB(background);
    const int br = GetRValue(rgb), bg = GetGValue(rgb), bb = GetBValue(rgb);
    // A channel a host reallocated is read at the picture's size and one
    // byte a pixel.
    TIEBitmap& a = *FittedAlpha();
    const int32_t w = std::min(fWidth, a.GetWidth());
    const int32_t h = std::min(fHeight, a.GetHeight());
    for (int32_t y = 0; y < h; ++y) {
      const uint8_t* ar = a.Scanline(y);
      uint8_t* p = Scanline(y);
      for (int32_t x = 0; x < w; ++x, p += 3) {
        const int al = ar[x];
        // Arithmetic shift: floor toward minus infinity.
        p[0] = static_cast<uint8_t>(bb + ((p[0] - bb) * al >> 8));
        p[1] = static_cast<uint8_t>(bg + ((p[1] - bg) * al >> 8));
        p[2] = static_cast<uint8_t>(br + ((p[2] - br) * al >> 8));
      }
    }
  }
  NewGeneration();
  TKeepAlive::Retire(std::move(fAlphaBitmap));
}

uint8_t TIEBitmap::ReadAlphaAt(int32_t x, int32_t y) {
  if (fIsAlphaChannel) return Scanline(y)[x];
  return GetAlphaBitmap()->Scanline(y)[x];
}

void TIEBitmap::WriteAlphaAt(int32_t x, int32_t y, uint8_t value) {
  TIEBitmap* target = fIsAlphaChannel ? this : GetAlphaBitmap();
  target->Scanline(y)[x] = value;
  if (value != 255) {
    target->AllOpaque = false;
    AllOpaque = false;
  }
}

namespace {

// Whether the pixel bytes of every row hold `value` (0 or 255). The bits of
// a 1-bit row's last byte past its last pixel are padding and left out: an
// all-white picture whose padding is clear is opaque.
bool EveryPixelByteIs(TIEBitmap& b, int32_t width, int32_t bitsPerPixel, uint8_t value) {
  TIEScanlineAccessScope scope(b, iesRead);
  const int32_t h = b.GetHeight();
  const int64_t bits = static_cast<int64_t>(width) * bitsPerPixel;
  const size_t whole = static_cast<size_t>(bits / 8);
  const int tail = static_cast<int>(bits % 8);
  const uint8_t tailMask = static_cast<uint8_t>(0xFF << (8 - tail));
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* r = b.Scanline(y);
    for (size_t i = 0; i < whole; ++i)
      if (r[i] != value) return false;
    if (tail && (r[whole] & tailMask) != (value & tailMask)) return false;
  }
  return true;
}

}  // namespace

void TIEBitmap::RecheckAllOpaque() { AllOpaque = EveryPixelByteIs(*this, fWidth, fBitsPerPixel, 255); }

bool TIEBitmap::IsAllZero() { return EveryPixelByteIs(*this, fWidth, fBitsPerPixel, 0); }

// ---------------------------------------------------------------------------
// Storage locations
// ---------------------------------------------------------------------------
void TIEBitmap::SetLocation(TIEBitmapLocation location) {
  fLeftTBitmap = false;
  if (location == fLocation) return;
  ForceReallocate = true;
  // A wrapped bitmap may have been resized or freed by its owner: the rows
  // moved are the ones it has now.
  if (fLocation == ieTBitmap) SyncFromTBitmap();
  TIEBitmap tmp;
  MoveStorageTo(tmp);
  fLocation = location;
  const bool hadRows = tmp.fPixelFormat != ieNoFormat && tmp.fWidth > 0 && tmp.fHeight > 0;
  const bool ok = Allocate(tmp.fWidth, tmp.fHeight, tmp.fPixelFormat);
  if (!ok && hadRows) {
    // A location that cannot hold the picture (no memory, or a class-library
    // bitmap for a format it has no layout for) leaves it where it was.
    tmp.MoveStorageTo(*this);
    ForceReallocate = true;
    throw EOutOfMemory("The picture cannot be moved to that storage");
  }
  if (ok) {
    TIEScanlineAccessScope sa(tmp, iesRead), da(*this, iesWrite);
    const int32_t h = std::min(fHeight, tmp.fHeight);
    if (tmp.fPixelFormat == ieGray16 && fPixelFormat == ie8g) {
      // A class-library bitmap holds 8-bit gray: keep the significant byte.
      const int32_t w = std::min(fWidth, tmp.fWidth);
      for (int32_t y = 0; y < h; ++y) {
        const uint8_t* s = tmp.Scanline(y);
        uint8_t* d = Scanline(y);
        for (int32_t x = 0; x < w; ++x) d[x] = s[2 * x + 1];
      }
    } else {
      const size_t n = static_cast<size_t>(std::min(fRowLength, tmp.fRowLength));
      for (int32_t y = 0; y < h; ++y) std::memcpy(Scanline(y), tmp.Scanline(y), n);
    }
    if (fPaletteLength > 0 && tmp.fPaletteLength > 0)
      std::copy_n(tmp.fPalette.begin(), std::min(fPaletteLength, tmp.fPaletteLength), fPalette.begin());
    PaletteEntriesUsed = tmp.PaletteEntriesUsed;
    PushPaletteToTBitmap();
    AllOpaque = tmp.AllOpaque;  // same pixels, same flag
  }
  fIsAlphaChannel = tmp.fIsAlphaChannel;
  fAlphaBitmap = std::move(tmp.fAlphaBitmap);
}

TBitmap* TIEBitmap::GetTBitmap() {
  SetLocation(ieTBitmap);
  ForgetFreedTBitmap();
  if (!fBitmapStore) {
    // An empty container still hands out a (0 x 0) bitmap to draw on.
    fOwnedBitmap = std::make_unique<TBitmap>();
    fBitmapStore = fOwnedBitmap.get();
    fWrapsTBitmap = false;
    if (fPixelFormat != ieNoFormat) {
      TPixelFormat pf = BitmapFormatFor(fPixelFormat);
      if (pf != pfCustom) fBitmapStore->SetPixelFormat(pf);
    }
  }
  return fBitmapStore;
}

TCanvas* TIEBitmap::GetCanvas() {
  TBitmap* b = GetTBitmap();
  return b ? &b->Canvas() : nullptr;
}

void TIEBitmap::NewGeneration() {
  static std::atomic<uint64_t> last{0};
  fGeneration = last.fetch_add(1, std::memory_order_relaxed) + 1;
}

void TIEBitmap::BuildBitmapRowCache() {
  NewGeneration();
  fBitmapRowCache.clear();
  if (!fBitmapStore) return;
  const int32_t h = fBitmapStore->Height();
  if (h <= 0 || fBitmapStore->Width() <= 0) return;
  uint8_t* base = fBitmapStore->Bits();
  const int64_t rl = fBitmapStore->RowLength();
  fBitmapRowCache.resize(static_cast<size_t>(h));
  for (int32_t y = 0; y < h; ++y) fBitmapRowCache[static_cast<size_t>(y)] = base + rl * y;
}

void TIEBitmap::SyncFromTBitmap() {
  ForgetFreedTBitmap();
  if (!fBitmapStore) return;
  TBitmap& b = *fBitmapStore;
  TIEBitmapPixelFormat f;
  switch (b.PixelFormat()) {
    case pf1bit: f = ie1g; break;
    case pf8bit: f = (fIsAlphaChannel || IsGrayRamp(b.Palette())) ? ie8g : ie8p; break;
    case pf24bit: f = ie24RGB; break;
    case pf32bit: f = ieRGB32; break;
    default: {
      // Rows of other depths are not laid out as any container format: they
      // are converted, and the bitmap's host hears of it once the picture
      // follows the bitmap again. Its handler may release or reallocate the
      // picture, and the bitmap with it.
      TKeepAlive::TScope keep;
      THeldChanges held(&b);
      b.SetPixelFormat(pf24bit);
      SyncFromTBitmap();
      held.Release();
      return;
    }
  }
  const int32_t w = b.Width(), h = b.Height();
  if (w != fWidth || h != fHeight || f != fPixelFormat) {
    fWidth = w;
    fHeight = h;
    fPixelFormat = f;
    fBitsPerPixel = IEBitmapBitsPerPixel[f];
    fChannels = IEBitmapChannelCount[f];
    fRowLength = b.RowLength();
    FitAlphaToSize();
    BuildBitmapRowCache();
  } else if (static_cast<int32_t>(fBitmapRowCache.size()) != h ||
             (!fBitmapRowCache.empty() && fBitmapRowCache[0] != b.Bits())) {
    fRowLength = b.RowLength();
    BuildBitmapRowCache();
  }
  if (f == ie8p) {
    const auto& pal = b.Palette();
    const size_t n = std::min<size_t>(pal.size(), 256);
    fPalette.assign(256, TRGB{});
    fPaletteLength = 256;
    for (size_t i = 0; i < n; ++i) fPalette[i] = TRGB{pal[i].rgbBlue, pal[i].rgbGreen, pal[i].rgbRed};
  } else if (fPaletteLength != 0) {
    fPalette.clear();
    fPaletteLength = 0;
  }
}

// ---------------------------------------------------------------------------
// Pixels
// ---------------------------------------------------------------------------
void IEReadPixelColors(TIEBitmapPixelFormat format, const uint8_t* row, int32_t x, int32_t count,
                       const TRGB* palette, int32_t paletteLength, TRGB* out) {
  switch (format) {
    case ie1g:
      for (int32_t i = 0; i < count; ++i) {
        const uint8_t v = IEGetBit(row, x + i) ? 255 : 0;
        out[i] = TRGB{v, v, v};
      }
      break;
    case ie8p:
      for (int32_t i = 0; i < count; ++i) {
        const uint8_t index = row[x + i];
        out[i] = (palette && index < paletteLength) ? palette[index] : TRGB{};
      }
      break;
    case ie8g:
      for (int32_t i = 0; i < count; ++i) out[i] = TRGB{row[x + i], row[x + i], row[x + i]};
      break;
    case ieGray16:
      for (int32_t i = 0; i < count; ++i) {
        const uint8_t v = row[2 * (x + i) + 1];
        out[i] = TRGB{v, v, v};
      }
      break;
    case ie24RGB:
      std::memcpy(out, row + 3 * static_cast<size_t>(x), static_cast<size_t>(count) * 3);
      break;
    case ieRGB32:
      for (int32_t i = 0; i < count; ++i) {
        const uint8_t* p = row + 4 * static_cast<size_t>(x + i);
        out[i] = TRGB{p[0], p[1], p[2]};
      }
      break;
    case ie32f:
      for (int32_t i = 0; i < count; ++i) {
        float v;
        std::memcpy(&v, row + 4 * static_cast<size_t>(x + i), 4);
        const uint8_t g = IEFloatToByte(v);
        out[i] = TRGB{g, g, g};
      }
      break;
    case ieCMYK:
      for (int32_t i = 0; i < count; ++i) {
        TCMYK c;
        std::memcpy(&c, row + 4 * static_cast<size_t>(x + i), 4);
        out[i] = CmykToRgb(c);
      }
      break;
    case ieRGB48:
      for (int32_t i = 0; i < count; ++i) {
        TRGB48 c;
        std::memcpy(&c, row + 6 * static_cast<size_t>(x + i), 6);
        out[i] = TRGB{uint8_t(c.b >> 8), uint8_t(c.g >> 8), uint8_t(c.r >> 8)};
      }
      break;
    case ieCIELab:
      for (int32_t i = 0; i < count; ++i) out[i] = IECIELabToRGB(row + 3 * static_cast<size_t>(x + i));
      break;
    default:
      std::fill(out, out + count, TRGB{});
      break;
  }
}

TRGB TIEBitmap::ReadColorAt(int32_t x, int32_t y) {
  const TIEBitmapPixelFormat f = GetPixelFormat();
  TRGB c{};
  if (f != ieNoFormat) IEReadPixelColors(f, Scanline(y), x, 1, PaletteData(), fPaletteLength, &c);
  return c;
}

// ---------------------------------------------------------------------------
// Copy entry point
// ---------------------------------------------------------------------------
void TIEBitmap::Assign(TObject* source) {
  ForceReallocate = true;
  if (auto* b = dynamic_cast<TIEBitmap*>(source)) {
    if (b != this) AssignBitmap(*b);
  } else if (auto* t = dynamic_cast<TBitmap*>(source)) {
    AssignTBitmap(t);
  }
}

// ---------------------------------------------------------------------------
// DIB-section bitmap
// ---------------------------------------------------------------------------
TIEBitmapPixelFormat TIEDibbitmap::GetPixelFormat() {
  return fBitCount == 1 ? ie1g : fBitCount == 24 ? ie24RGB : ieNoFormat;
}

bool TIEDibbitmap::Allocate(int32_t width, int32_t height, TIEBitmapPixelFormat format) {
  if (format == ie1g) return AllocateDib(width, height, 1);
  if (format == ie24RGB) return AllocateDib(width, height, 24);
  return false;
}

bool TIEDibbitmap::AllocateDib(int32_t width, int32_t height, int32_t bits) {
  // Only 1 and 24 bits a pixel are made.
  if (width <= 0 || height <= 0 || (bits != 1 && bits != 24)) return false;
  // A size that gets no pixels leaves the bitmap empty: a size without rows
  // would send the next Scanline through nothing.
  ReleaseDib();
  int64_t rl = ((static_cast<int64_t>(width) * bits + 31) >> 5) * 4;
  int64_t size = rl * height;
  if (rl > INT32_MAX || size > static_cast<int64_t>(std::min<uint64_t>(IEPhysicalMemory(0), INT64_MAX))) return false;
  try {
    fBits.assign(static_cast<size_t>(size), 0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  fWidth = width;
  fHeight = height;
  fBitCount = bits;
  fRowLength = static_cast<int32_t>(rl);
  return true;
}

void TIEDibbitmap::ReleaseDib() {
  fBits.clear();
  fBits.shrink_to_fit();
  fWidth = fHeight = fBitCount = fRowLength = 0;
}

void TIEDibbitmap::Assign(TObject* source) {
  auto* d = dynamic_cast<TIEDibbitmap*>(source);
  if (!d || d == this) return;
  if (d->fWidth <= 0 || d->fHeight <= 0 || (d->fBitCount != 1 && d->fBitCount != 24)) return;
  // The copy is made beside the bitmap's own pixels, which go only once it
  // exists: a copy that cannot be had raises and leaves them as they were.
  std::vector<uint8_t> bits;
  try {
    bits = d->fBits;
  } catch (const std::bad_alloc&) {
    throw EOutOfMemory("Not enough memory to copy the picture");
  }
  fBits.swap(bits);
  fWidth = d->fWidth;
  fHeight = d->fHeight;
  fBitCount = d->fBitCount;
  fRowLength = d->fRowLength;
}
