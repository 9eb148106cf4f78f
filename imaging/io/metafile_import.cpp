// Metafile pictures drawn into the working container by the platform's
// metafile player.
#include <algorithm>
#include <cstring>

#include "imaging/io/image_io.h"
#include "platform/codepage.h"
#include "platform/metafile_player.h"

void TDudarEzIO::ImportMetafile(TMetafile& metafile, int32_t width, int32_t height, bool withAlpha,
                                const TIEDefaultDpi& defaultDpi) try {
  // A call of its own: the view hears of the resolution and the picture once
  // they are written, and a handler freeing the component ends it there.
  TRunningCall call(*this);
  if (call.Gone()) return;
  aborting_ = false;
  if (width == 0 || height == 0 || !PrepareBitmap()) return;
  noteLoad();
  params_.ClearMetadata();
  TIOProgressRecord progress = MakeProgress();
  const std::string format = metafile.Enhanced() ? "EMF: " : "WMF: ";

  // Sizes are worked out wide: a caller's size times the metafile's can pass
  // 32 bits. A metafile without a size has no proportion to follow.
  const int64_t ownW = metafile.Width(), ownH = metafile.Height();
  int64_t w = ownW, h = ownH;
  if (width >= 0 && height >= 0) {
    w = width, h = height;
  } else if (width < 0 && height >= 0) {
    h = height;
    w = ownH > 0 ? int64_t(height) * ownW / ownH : 0;
  } else if (height < 0 && width >= 0) {
    w = width;
    h = ownW > 0 ? ownH * width / ownW : 0;
  }
  if (w <= 0 || h <= 0) {
    progress.Abort(format + (metafile.Enhanced() ? "the picture's frame is empty" : "the picture has no size"));
    return;
  }
  FitMetafileSize(w, h, MetafileMaxSize);
  metafile.SetWidth(int32_t(w));
  metafile.SetHeight(int32_t(h));

  params_.FileName.clear();
  params_.FileType = metafile.Enhanced() ? ioftEmf : ioftWmf;
  params_.BitsPerSample = 8;
  params_.SamplesPerPixel = 3;
  params_.Width = int32_t(w);
  params_.Height = int32_t(h);
  params_.SetDpiX(defaultDpi.x);
  params_.SetDpiY(defaultDpi.y);
  params_.FreePalette();

  // The one working copy: a 32-bit canvas, drawn on in place.
  TBitmap canvasBitmap;
  const TColor background = Background();
  const TMetafilePlayResult played =
      DrawMetafilePicture(metafile.Data(), canvasBitmap, int32_t(w), int32_t(h), background, withAlpha);
  if (canvasBitmap.Width() != w || canvasBitmap.Height() != h) {
    progress.Abort(format + "not enough memory for the picture");
    return;
  }
  if (!played.Ok()) progress.Abort(format + played.Reason);
  // A drawing refused for its cost is not made a picture; what a cut file
  // drew is kept, as a cut raster picture keeps its rows.
  if (played.Outcome == TMetafilePlayResult::OverBudget) return;

  ieBitmap_->RemoveAlpha(false);
  if (!ieBitmap_->Allocate(int32_t(w), int32_t(h), ie24RGB) || ieBitmap_->Width() != w || ieBitmap_->Height() != h) {
    progress.Abort(format + "not enough memory for the picture");
    return;
  }
  TIEBitmap* alpha = withAlpha ? ieBitmap_->GetAlphaBitmap() : nullptr;
  {
    TIEScanlineAccessScope scope(*ieBitmap_, iesWrite);
    std::unique_ptr<TIEScanlineAccessScope> alphaScope;
    if (alpha) alphaScope = std::make_unique<TIEScanlineAccessScope>(*alpha, iesWrite);
    for (int32_t y = 0; y < int32_t(h); ++y) {
      const uint8_t* px = canvasBitmap.ScanLine(y);
      uint8_t* out = ieBitmap_->Scanline(y);
      uint8_t* a = alpha ? alpha->Scanline(y) : nullptr;
      for (int32_t x = 0; x < int32_t(w); ++x, px += 4, out += 3) {
        out[0] = px[0], out[1] = px[1], out[2] = px[2];
        if (a) a[x] = px[3];
      }
    }
  }
  if (alpha) alpha->RecheckAllOpaque();
  UpdateViewDpi(params_.DpiX, params_.DpiY);
  UpdateAttached();
} catch (TComponentGone& gone) {
  if (gone.PassOn()) throw;
}

void TDudarEzIO::LoadFromFileMetafile(const std::string& fileName, int32_t width, int32_t height, bool withAlpha) try {
  if (QueueLoadOnIOThread([=, this] { LoadFromFileMetafile(fileName, width, height, withAlpha); })) return;
  TRunningCall call(*this);
  if (call.Gone()) return;
  if (width == 0 || height == 0) {
    aborting_ = false;
    return;
  }
  TMetafile metafile;
  metafile.LoadFromFile(fileName);
  ImportMetafile(metafile, width, height, withAlpha, IECurrentDefaultDpi());
  params_.FileName = Utf8ToUtf16(fileName);
  FireFinishWork();
} catch (TComponentGone& gone) {
  if (gone.PassOn()) throw;
}
