// Metafile pictures drawn into the working container by the platform's
// metafile player.
#include <algorithm>
#include <cstring>

#include "imaging/io/image_io.h"
#include "platform/codepage.h"
#include "platform/metafile_player.h"

namespace {

// A 24-bit bitmap of the size filled with one colour and the metafile drawn
// over it.
std::unique_ptr<TBitmap> DrawOver(TMetafile& metafile, int32_t width, int32_t height, TColor fill) {
  auto bmp = std::make_unique<TBitmap>();
  bmp->SetPixelFormat(pf24bit);
  bmp->SetSize(width, height);
  TCanvas& canvas = bmp->Canvas();
  canvas.Brush().Style = bsSolid;
  canvas.Brush().Color = fill;
  canvas.FillRect(Rect(0, 0, width, height));
  canvas.Draw(0, 0, metafile);
  return bmp;
}

}  // namespace

void TDudarEzIO::ImportMetafile(TMetafile& metafile, int32_t width, int32_t height, bool withAlpha,
                                const TIEDefaultDpi& defaultDpi) {
  Aborting = false;
  if (width == 0 || height == 0 || !PrepareBitmap()) return;
  Params.ClearMetadata();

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
    Aborting = true;
    return;
  }
  const int64_t most = std::max<int64_t>(1, MetafileMaxSize);
  if (w > most || h > most) {
    // The longer side is held to the limit; the shorter keeps at least one
    // pixel rather than vanishing.
    if (w < h) {
      w = std::max<int64_t>(1, w * most / h);
      h = most;
    } else {
      h = std::max<int64_t>(1, h * most / w);
      w = most;
    }
  }
  metafile.SetWidth(int32_t(w));
  metafile.SetHeight(int32_t(h));

  Params.FileName.clear();
  Params.FileType = metafile.Enhanced() ? ioftEmf : ioftWmf;
  Params.BitsPerSample = 8;
  Params.SamplesPerPixel = 3;
  Params.Width = int32_t(w);
  Params.Height = int32_t(h);
  Params.SetDpiX(defaultDpi.x);
  Params.SetDpiY(defaultDpi.y);
  Params.FreePalette();
  UpdateViewDpi();

  {
    std::unique_ptr<TBitmap> drawn = DrawOver(metafile, int32_t(w), int32_t(h), Background());
    IEBitmap->AssignTBitmap(drawn.get());
  }
  IEBitmap->RemoveAlpha(false);

  if (withAlpha && IEBitmap->Width() == w && IEBitmap->Height() == h) {
    // What the drawing leaves of a key colour is where it drew nothing.
    std::unique_ptr<TBitmap> keyed = DrawOver(metafile, int32_t(w), int32_t(h), static_cast<TColor>(0x010203));
    TIEBitmap* alpha = IEBitmap->GetAlphaBitmap();
    if (alpha) {
      TIEScanlineAccessScope scope(*alpha, iesWrite);
      for (int32_t y = 0; y < int32_t(h); ++y) {
        const uint8_t* px = keyed->ScanLine(y);
        uint8_t* a = alpha->Scanline(y);
        for (int32_t x = 0; x < int32_t(w); ++x, px += 3) a[x] = (px[0] == 1 && px[1] == 2 && px[2] == 3) ? 0 : 255;
      }
      alpha->RecheckAllOpaque();
    }
  }
  UpdateAttached();
}

void TDudarEzIO::LoadFromFileMetafile(const std::string& fileName, int32_t width, int32_t height, bool withAlpha) {
  if (QueueOnIOThread([=, this] { LoadFromFileMetafile(fileName, width, height, withAlpha); })) return;
  if (width == 0 || height == 0) {
    Aborting = false;
    return;
  }
  TMetafile metafile;
  metafile.LoadFromFile(fileName);
  ImportMetafile(metafile, width, height, withAlpha, IECurrentDefaultDpi());
  Params.FileName = Utf8ToUtf16(fileName);
  FireFinishWork();
}
