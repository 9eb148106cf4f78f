#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/core/pixel_utils.h"
#include "imaging/core/processing.h"
#include "imaging/core/resample.h"
#include "platform/image_control.h"
#include "platform/sysutils.h"

namespace {

void Gradient(TIEBitmap& b) {
  for (int32_t y = 0; y < b.GetHeight(); ++y)
    for (int32_t x = 0; x < b.GetWidth(); ++x)
      b.WriteRGBAt(x, y, IEMakeRGB(static_cast<uint8_t>(x), static_cast<uint8_t>(y), static_cast<uint8_t>(x ^ y)));
}

struct Events {
  std::vector<int32_t> progress;
  int finished = 0;
  void Hook(TDudarEzProc& p) {
    p.SetOnProgress([this](TObject*, int32_t v) { progress.push_back(v); });
    p.SetOnFinishWork([this](TObject*) { ++finished; });
  }
};

}  // namespace

TEST(ProcResample, TargetSizeRules) {
  struct Case { int32_t w, h, wantW, wantH; } cases[] = {
      {-1, 300, 600, 300}, {200, -1, 200, 100}, {0, 0, 400, 200},
      {-50, 20, 50, 20},   {-1, -1, 400, 200},  {0, -1, 400, 200},
      // -1 beside a kept side (0) keeps the proportions, not one column.
      {-1, 0, 400, 200},   {-1, 1, 2, 1},       {-1, -300, 400, 200}, {-300, 0, 300, 200},
      {300, 0, 300, 200},  {0, -7, 400, 7},
  };
  for (const auto& c : cases) {
    TIEBitmap pic(400, 200, ie24RGB);
    Gradient(pic);
    TDudarEzProc proc;
    proc.AttachBitmap(&pic);
    TIEBitmap into(3, 3, ie24RGB);
    proc.ResampleInto(&into, c.w, c.h, rfTriangle);
    if (c.w >= 0 || c.h >= 0) {
      EXPECT_EQ(into.GetWidth(), c.wantW) << "into " << c.w << "," << c.h;
      EXPECT_EQ(into.GetHeight(), c.wantH) << "into " << c.w << "," << c.h;
    }
    proc.Resample(c.w, c.h, rfTriangle);
    EXPECT_EQ(pic.GetWidth(), c.wantW) << c.w << "," << c.h;
    EXPECT_EQ(pic.GetHeight(), c.wantH) << c.w << "," << c.h;
  }
}

// A one-bit picture with an alpha channel resampled by the component, in
// place (no progress handler) or apart (with one), comes out as the
// resampler makes it from a copy: format, pixels and channel.
TEST(ProcResample, OneBitPicturesWithAlphaAsTheResamplerMakesThem) {
  for (int filter = rfNone; filter <= rfProjectWB; ++filter) {
    for (const bool handler : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "filter " << filter << (handler ? " with" : " without") << " a handler");
      auto make = [] {
        auto b = std::make_unique<TIEBitmap>(21, 9, ie1g);
        for (int32_t y = 0; y < 9; ++y) {
          uint8_t* row = b->Scanline(y);
          for (int32_t i = 0; i < b->GetRowLength(); ++i) row[i] = static_cast<uint8_t>(0x5A ^ (y * 37 + i));
          for (int32_t x = 0; x < 21; ++x) b->GetAlphaBitmap()->Scanline(y)[x] = static_cast<uint8_t>(x * 12);
        }
        b->AlphaChannel()->SetAllOpaque(false);
        return b;
      };
      auto pic = make(), src = make();
      TIEBitmap want(13, 5, ie1g);
      ResampleBitmap(src.get(), &want, static_cast<TResampleFilter>(filter), nullptr, nullptr);
      TDudarEzProc proc;
      proc.AttachBitmap(pic.get());
      if (handler) proc.SetOnProgress([](TObject*, int32_t) {});
      proc.Resample(13, 5, static_cast<TResampleFilter>(filter));
      ASSERT_EQ(pic->GetPixelFormat(), want.GetPixelFormat());
      EXPECT_TRUE(IEBitmapsEqual(pic.get(), &want));
      ASSERT_TRUE(pic->HasAlpha());
      EXPECT_FALSE(pic->AlphaChannel()->GetAllOpaque());
    }
  }
}

// Both sides negative: no snapshot, no event, no change.
TEST(ProcResample, BothSidesNegativeDoNothing) {
  TComponent owner;
  auto* proc = new TDudarEzProc(&owner);  // freed by its owner
  TIEBitmap pic(40, 20, ie24RGB), into(3, 3, ie24RGB);
  proc->AttachBitmap(&pic);
  Events ev;
  ev.Hook(*proc);
  proc->Resample(-1, -1, rfTriangle);
  proc->Resample(-5, -7, rfNone);
  proc->ResampleInto(&into, -1, -1, rfTriangle);
  EXPECT_EQ(proc->UndoCount(), 0);
  EXPECT_EQ(ev.finished, 0);
  EXPECT_TRUE(ev.progress.empty());
  EXPECT_EQ(pic.GetWidth(), 40);
  EXPECT_EQ(into.GetWidth(), 3);
}

// A size past the picture limit is refused with a reason before any pixel
// of it is made; the picture and the destination stay as they were.
TEST(ProcResample, PastThePictureLimitIsRefused) {
  for (const auto& [w, h] : {std::pair{100000, 100000}, std::pair{-1, 40000000}, std::pair{INT32_MAX, 2}}) {
    TIEBitmap pic(40, 20, ie24RGB);
    TIEBitmap into(3, 3, ie24RGB);
    TDudarEzProc proc;
    proc.AttachBitmap(&pic);
    proc.Resample(w, h, rfTriangle);
    EXPECT_EQ(pic.GetWidth(), 40) << w << "," << h;
    EXPECT_NE(proc.AbortReason().find("largest picture"), std::string::npos) << proc.AbortReason();
    proc.ResampleInto(&into, w, h, rfNone);
    EXPECT_EQ(into.GetWidth(), 3) << w << "," << h;
    EXPECT_NE(proc.AbortReason().find("largest picture"), std::string::npos) << proc.AbortReason();
  }
}

// The result takes the picture's place in the picture's own kind of storage
// (memory, temporary file or class-library bitmap), with the same pixels.
TEST(ProcResample, ResultKeepsTheStorageKindAndPixels) {
  std::vector<uint8_t> reference;
  for (int kind = 0; kind < 3; ++kind) {
    TIEBitmap pic;
    if (kind == 1) pic.SetFileThreshold(0);
    if (kind == 2) pic.SetLocation(ieTBitmap);
    if (kind == 0) pic.SetFileThreshold(int64_t{1} << 40);
    ASSERT_TRUE(pic.Allocate(64, 48, ie24RGB));
    Gradient(pic);
    const TIEBitmapLocation before = pic.Location();
    TDudarEzProc proc;
    proc.AttachBitmap(&pic);
    proc.Resample(25, 19, rfLanczos3);
    EXPECT_EQ(pic.Location(), before) << kind;
    std::vector<uint8_t> pixels;
    for (int32_t y = 0; y < pic.GetHeight(); ++y) {
      const uint8_t* row = pic.Scanline(y);
      pixels.insert(pixels.end(), row, row + 25 * 3);
    }
    if (kind == 0) reference = pixels;
    EXPECT_EQ(pixels, reference) << kind;
  }
}

// A progress handler that takes the picture away half-way through a
// reduction leaves it as it was, not half overwritten by the result.
TEST(ProcResample, PictureTakenAwayHalfWayIsKept) {
  TIEBitmap pic(400, 300, ie24RGB), other(3, 3, ie24RGB);
  Gradient(pic);
  TIEBitmap before;
  before.Assign(&pic);
  TDudarEzProc proc;
  proc.AttachBitmap(&pic);
  proc.SetOnProgress([&](TObject*, int32_t percent) {
    if (percent >= 30 && proc.Bitmap() == &pic) proc.AttachBitmap(&other);
  });
  proc.Resample(300, 250, rfTriangle);
  EXPECT_FALSE(proc.AbortReason().empty());
  EXPECT_TRUE(IEBitmapsEqual(&pic, &before));
  EXPECT_EQ(other.GetWidth(), 3);
}

TEST(ProcResample, FiresTheFinishPairTwice) {
  TIEBitmap pic(40, 30, ie24RGB);
  TDudarEzProc proc;
  proc.AttachBitmap(&pic);
  Events ev;
  ev.Hook(proc);
  proc.Resample(20, 15, rfLanczos3);
  EXPECT_EQ(ev.finished, 2);
  ASSERT_GE(ev.progress.size(), 2u);
  EXPECT_EQ(std::count(ev.progress.begin(), ev.progress.end(), 100), 2);
  for (size_t i = 1; i < ev.progress.size(); ++i) EXPECT_GE(ev.progress[i], ev.progress[i - 1] == 100 ? 0 : ev.progress[i - 1]);
}

TEST(ProcUndo, OffWithoutOwnerOnWithOne) {
  TIEBitmap pic(10, 10, ie24RGB);
  Gradient(pic);
  {
    TDudarEzProc proc;
    EXPECT_FALSE(proc.GetAutoUndo());
    proc.AttachBitmap(&pic);
    proc.Resample(5, 5, rfTriangle);
    EXPECT_EQ(proc.UndoCount(), 0);
  }
  TComponent owner;
  auto* proc = new TDudarEzProc(&owner);  // freed by its owner
  EXPECT_TRUE(proc->GetAutoUndo());
  TIEBitmap pic2(10, 10, ie24RGB);
  Gradient(pic2);
  proc->AttachBitmap(&pic2);
  proc->Resample(8, 8, rfTriangle);
  proc->ImageResize(12, 9);
  ASSERT_EQ(proc->UndoCount(), 1);
  EXPECT_EQ(proc->UndoCaption(0), "ImageResize 12,9");
  EXPECT_EQ(proc->GetUndoSource(0), ieuImage);
  EXPECT_EQ(proc->GetUndoSource(5), ieuUnknown);
  // Restoring keeps the entry: twice gives the same 8 x 8 picture.
  proc->Undo();
  proc->Undo();
  EXPECT_EQ(pic2.GetWidth(), 8);
  EXPECT_EQ(proc->UndoCount(), 1);
  EXPECT_THROW(proc->UndoAt(-1), EListError);
  proc->SetUndoLimit(-3);  // held at 0: undo is off, the entry kept stays
  proc->SaveUndo(ieuImage);
  EXPECT_EQ(proc->UndoCount(), 1);
}

// A limit the host gives is held within 0..kMaxUndoLimit; below 0 it switches
// undo off instead of trimming the list on every save.
TEST(ProcUndo, LimitHeldInItsRange) {
  constexpr int32_t top = TDudarEzProc::kMaxUndoLimit;
  const struct {
    int32_t given, held;
  } cases[] = {{INT32_MIN, 0}, {-1, 0}, {0, 0}, {3, 3}, {top, top}, {top + 1, top}, {INT32_MAX, top}};
  for (const auto& c : cases) {
    TDudarEzProc proc;
    proc.SetUndoLimit(c.given);
    EXPECT_EQ(proc.GetUndoLimit(), c.held) << c.given;
  }
  TIEBitmap pic(4, 4, ie24RGB);
  TDudarEzProc proc;
  proc.SetUndoLocation(ieInMemory);
  proc.AttachBitmap(&pic);
  proc.SetUndoLimit(3);
  for (int i = 0; i < 5; ++i) proc.SaveUndo(ieuImage);
  EXPECT_EQ(proc.UndoCount(), 3);
  int saves = 0;
  proc.SetOnSaveUndo([&](TObject*, TIEUndoSource) { ++saves; });
  proc.SetUndoLimit(-1);
  proc.SaveUndo(ieuImage);
  EXPECT_EQ(proc.UndoCount(), 3);
  EXPECT_EQ(saves, 0);
}

TEST(ProcUndo, NarrowPictureSavesNothing) {
  TComponent owner;
  auto* proc = new TDudarEzProc(&owner);
  TIEBitmap pic(1, 10, ie24RGB);
  proc->AttachBitmap(&pic);
  int saves = 0;
  proc->SetOnSaveUndo([&](TObject*, TIEUndoSource) { ++saves; });
  proc->SaveUndo(ieuImage);
  EXPECT_EQ(saves, 1);
  EXPECT_EQ(proc->UndoCount(), 0);
  proc->Resample(2, 20, rfTriangle);
  EXPECT_EQ(saves, 1);
}

// Undo positions count from the newest entry, captions from the oldest; an
// undo that keeps a redo step can be taken back.
TEST(ProcUndo, PositionsCountFromTheNewestAndRedoTakesBackAnUndo) {
  TIEBitmap pic(10, 10, ie24RGB);
  TDudarEzProc proc;
  proc.SetUndoLimit(5);
  proc.AttachBitmap(&pic);
  proc.SaveUndoCaptioned("a", ieuImage);  // 10 x 10
  proc.ImageResize(12, 10);
  proc.SaveUndoCaptioned("b", ieuImage);  // 12 x 10
  proc.ImageResize(14, 10);
  proc.SaveUndoCaptioned("c", ieuImage);  // 14 x 10
  ASSERT_EQ(proc.UndoCount(), 3);
  EXPECT_EQ(proc.UndoCaption(0), "a");
  proc.ClearUndoAt(7);
  EXPECT_EQ(proc.UndoCount(), 3);
  EXPECT_THROW(proc.ClearUndoAt(-1), EListError);
  proc.ClearUndoAt(0);
  ASSERT_EQ(proc.UndoCount(), 2);
  EXPECT_EQ(proc.UndoCaption(1), "b");
  proc.ImageResize(16, 10);
  proc.UndoAt(1, true);
  EXPECT_EQ(pic.GetWidth(), 10);
  proc.RedoAt(0);
  EXPECT_EQ(pic.GetWidth(), 16);
}

// OnSaveUndo's handler saving a step of its own: each caption stays with the
// step its call saved.
TEST(ProcUndo, HandlerSavingItsOwnStepKeepsTheCaptions) {
  for (const bool byOperation : {false, true}) {
    SCOPED_TRACE(byOperation ? "an operation's snapshot" : "the host's save");
    TComponent owner(nullptr);
    auto* proc = new TDudarEzProc(&owner);  // an owner: snapshots on
    TIEBitmap pic(8, 8, ie24RGB);
    proc->AttachBitmap(&pic);
    proc->SetUndoLimit(5);
    bool once = false;
    proc->SetOnSaveUndo([&](TObject*, TIEUndoSource) {
      if (!std::exchange(once, true)) proc->SaveUndoCaptioned("the handler's", ieuImage);
    });
    if (byOperation)
      proc->Rotate(90);
    else
      proc->SaveUndoCaptioned("the host's", ieuImage);
    ASSERT_EQ(proc->UndoCount(), 2);
    EXPECT_EQ(proc->UndoCaption(0), byOperation ? "Rotate 90" : "the host's");
    EXPECT_EQ(proc->UndoCaption(1), "the handler's");
    delete proc;
  }
}

// OnSaveUndo's handler freeing the component: the save, or the operation it
// belongs to, ends without touching the component.
TEST(ProcUndo, HandlerFreeingTheComponentDuringASave) {
  const std::vector<std::pair<const char*, std::function<void(TDudarEzProc&)>>> calls = {
      {"SaveUndo", [](TDudarEzProc& p) { p.SaveUndo(ieuImage); }},
      {"SaveUndoCaptioned", [](TDudarEzProc& p) { p.SaveUndoCaptioned("x", ieuImage); }},
      {"Rotate", [](TDudarEzProc& p) { p.Rotate(90); }},
      {"Fill", [](TDudarEzProc& p) { p.Fill(TRGB{1, 2, 3}); }},
  };
  for (const auto& [name, run] : calls) {
    SCOPED_TRACE(name);
    TComponent owner(nullptr);
    auto* proc = new TDudarEzProc(&owner);
    TIEBitmap pic(8, 8, ie24RGB);
    pic.Fill(static_cast<double>(0x102030));
    const TRGB colour = pic.ReadRGBAt(3, 3);
    proc->AttachBitmap(&pic);
    proc->SetUndoLimit(5);
    int saves = 0;
    proc->SetOnSaveUndo([&saves, &proc](TObject*, TIEUndoSource) {
      ++saves;
      delete std::exchange(proc, nullptr);
    });
    EXPECT_NO_THROW(run(*proc));
    EXPECT_EQ(saves, 1);
    EXPECT_EQ(proc, nullptr);
    // The operation ended before it changed the picture.
    EXPECT_EQ(pic.GetWidth(), 8);
    EXPECT_EQ(pic.ReadRGBAt(3, 3), colour);
    delete proc;
  }
}

TEST(ProcFrame, FormatAdmission) {
  TIEBitmap pic(4, 4, ie8g);
  TDudarEzProc proc;
  proc.AttachBitmap(&pic);
  EXPECT_TRUE(proc.AdmitPixelFormat(IEProcAllFormats));
  proc.SetAutoConvertFormat(false);
  EXPECT_FALSE(proc.AdmitPixelFormat(IEProcFormat(ie24RGB)));
  EXPECT_EQ(pic.GetPixelFormat(), ie8g);
  proc.SetAutoConvertFormat(true);
  // ie8g's row: ieGray16 before ie24RGB.
  EXPECT_TRUE(proc.AdmitPixelFormat(IEProcFormat(ie24RGB) | IEProcFormat(ieGray16)));
  EXPECT_EQ(pic.GetPixelFormat(), ieGray16);
  // Nothing of the row accepted: the highest-numbered accepted format.
  EXPECT_TRUE(proc.AdmitPixelFormat(IEProcFormat(ie8p) | IEProcFormat(ieRGB32)));
  EXPECT_EQ(pic.GetPixelFormat(), ieRGB32);
}

TEST(ProcFrame, NoBitmapDoesNothing) {
  TDudarEzProc proc;
  proc.AttachBitmap(nullptr);
  EXPECT_EQ(proc.Bitmap(), nullptr);
  Events ev;
  ev.Hook(proc);
  proc.Resample(10, 10, rfTriangle);
  proc.ImageResize(10, 10);
  proc.Clear();
  proc.Crop(0, 0, 3, 3);
  EXPECT_FALSE(proc.AdmitPixelFormat(IEProcFormat(ie24RGB)));
  EXPECT_EQ(ev.finished, 0);
  EXPECT_TRUE(ev.progress.empty());
}

// A caller's picture freed between calls: each call, the plain update of the
// host's view or picture too, works on none instead of the freed one.
TEST(ProcFrame, EveryCallAfterTheAttachedPictureWasFreed) {
  const std::pair<const char*, std::function<void(TDudarEzProc&)>> calls[] = {
      {"Update", [](TDudarEzProc& p) { p.Update(); }},
      {"Resample", [](TDudarEzProc& p) { p.Resample(20, 20, rfNone); }},
      {"Rotate", [](TDudarEzProc& p) { p.Rotate(30); }},
      {"Fill", [](TDudarEzProc& p) { p.Fill(TRGB{1, 2, 3}); }},
      {"SaveUndo", [](TDudarEzProc& p) { p.SaveUndo(ieuImage); }},
      {"SaveRedo", [](TDudarEzProc& p) { p.SaveRedo(ieuImage); }},
  };
  for (const auto& [name, call] : calls) {
    SCOPED_TRACE(name);
    TDudarEzProc proc;
    auto picture = std::make_unique<TIEBitmap>(10, 10, ie24RGB);
    picture->SetLocation(ieTBitmap);  // the update tells its class-library bitmap
    proc.AttachBitmap(picture.get());
    picture.reset();
    call(proc);
    EXPECT_EQ(proc.Bitmap(), nullptr);
    EXPECT_EQ(proc.UndoCount(), 0);
  }
}

// A picture control attached: operations work on its picture's bitmap and
// tell it of each change; attaching something else, or its end, lets go.
TEST(ProcAttachedImage, WorksOnThePictureAndLetsGo) {
  auto image = std::make_unique<TImage>();
  TBitmap& bmp = image->PictureBitmap();
  bmp.SetPixelFormat(pf24bit);
  bmp.SetSize(40, 20);
  int told = 0;
  image->OnPictureChange = [&](TObject*) { ++told; };

  TIEBitmap caller(8, 8, ie24RGB);
  caller.WriteRGBAt(3, 3, IEMakeRGB(1, 2, 3));
  TDudarEzProc proc;
  proc.AttachBitmap(&caller);
  proc.SetAttachedTImage(image.get());
  EXPECT_EQ(proc.AttachedTImage(), image.get());
  proc.Resample(10, 5, rfTriangle);
  EXPECT_EQ(bmp.Width(), 10);
  EXPECT_EQ(bmp.Height(), 5);
  EXPECT_GT(told, 0);
  // The container attached before keeps its picture.
  EXPECT_EQ(caller.GetWidth(), 8);
  EXPECT_EQ(caller.ReadRGBAt(3, 3), IEMakeRGB(1, 2, 3));

  // A nil container while the control is attached changes nothing.
  proc.AttachBitmap(nullptr);
  EXPECT_EQ(proc.AttachedTImage(), image.get());

  // The control goes: the component works on a picture of its own again.
  image.reset();
  EXPECT_EQ(proc.AttachedTImage(), nullptr);
  ASSERT_NE(proc.Bitmap(), nullptr);
  proc.Bitmap()->Allocate(6, 6, ie24RGB);
  proc.Resample(3, 3, rfTriangle);
  EXPECT_EQ(proc.Bitmap()->GetWidth(), 3);

  // Attaching a container forgets the control.
  TImage other;
  proc.SetAttachedTImage(&other);
  proc.AttachBitmap(&caller);
  EXPECT_EQ(proc.AttachedTImage(), nullptr);
  proc.SetAttachedTImage(nullptr);
  EXPECT_EQ(caller.GetWidth(), 8);  // not the component's to release
}

std::unique_ptr<TBitmap> SolidBitmap(int w, int h, uint8_t red) {
  auto b = std::make_unique<TBitmap>();
  b->SetPixelFormat(pf24bit);
  b->SetSize(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) b->ScanLine(y)[3 * x + 2] = red;
  return b;
}

// However the control's picture gets a new graphic, the old one is freed at
// once: the working bitmap must follow before anyone (the host's handler
// included) asks it for its size or pixels, not only at the next operation.
TEST(ProcAttachedImage, FollowsAReplacedPictureAtOnce) {
  struct Case {
    const char* name;
    std::function<void(TImage&)> replace;
    int width, height;
  };
  const Case cases[] = {
      {"SetPicture",
       [](TImage& i) {
         TPicture p;
         p.SetGraphic(SolidBitmap(7, 4, 200));
         i.SetPicture(p);
       },
       7, 4},
      {"graphic replaced", [](TImage& i) { i.Picture().SetGraphic(SolidBitmap(9, 2, 200)); }, 9, 2},
      {"picture copied", [](TImage& i) {
         TPicture p;
         p.SetGraphic(SolidBitmap(3, 5, 200));
         i.Picture().Assign(&p);
       }, 3, 5},
      {"picture emptied", [](TImage& i) { i.Picture().Assign(nullptr); }, 0, 0},
      {"graphic of another kind", [](TImage& i) { i.Picture().SetGraphic(std::make_unique<TIcon>()); }, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TImage image;
    image.Picture().SetGraphic(SolidBitmap(40, 20, 10));
    TDudarEzProc proc;
    proc.SetAttachedTImage(&image);
    ASSERT_EQ(proc.Bitmap()->GetWidth(), 40);
    int hostSaw = -1;
    image.OnPictureChange = [&](TObject*) { hostSaw = proc.Bitmap()->GetWidth(); };
    c.replace(image);
    EXPECT_EQ(hostSaw, c.width);
    EXPECT_EQ(proc.Bitmap()->GetWidth(), c.width);
    EXPECT_EQ(proc.Bitmap()->GetHeight(), c.height);
    if (c.width > 0) {
      EXPECT_EQ(proc.Bitmap()->ReadRGBAt(c.width - 1, c.height - 1), IEMakeRGB(200, 0, 0));
    }
    image.OnPictureChange = nullptr;
    // The next operation works on the new picture (an emptied one gets an
    // empty bitmap, which the operation leaves alone).
    proc.Resample(2 * c.width, 2 * c.height, rfTriangle);
    if (c.width > 0) {
      EXPECT_EQ(image.PictureBitmap().Width(), 2 * c.width);
    }
  }
}

// The host replaces the picture from its handler while the component tells
// it of its own change; and a component that ends before the control no
// longer hears of its changes.
TEST(ProcAttachedImage, HostReplacesPictureWhenToldAndComponentEndsFirst) {
  TImage image;
  image.Picture().SetGraphic(SolidBitmap(40, 20, 10));
  {
    TDudarEzProc proc;
    proc.SetAttachedTImage(&image);
    bool replaced = false;
    image.OnPictureChange = [&](TObject*) {
      if (replaced) return;
      replaced = true;
      image.Picture().SetGraphic(SolidBitmap(5, 6, 200));
    };
    proc.Resample(10, 5, rfTriangle);
    EXPECT_TRUE(replaced);
    EXPECT_EQ(proc.Bitmap()->GetWidth(), 5);
    EXPECT_EQ(proc.Bitmap()->ReadRGBAt(4, 5), IEMakeRGB(200, 0, 0));
    image.OnPictureChange = nullptr;
  }
  image.Picture().SetGraphic(SolidBitmap(3, 3, 1));
  image.SetPicture(TPicture());
  EXPECT_EQ(image.Picture().Graphic(), nullptr);
}

namespace {

struct ProcOperation {
  const char* name;
  std::function<void(TDudarEzProc&)> run;
  int width, height;  // of a 40 x 20 picture afterwards (0: not checked)
  bool midProgress = true;  // reports progress before its end (a crop does not)
};

// Each operation on a 40 x 20 picture.
const std::vector<ProcOperation>& ProcOperations() {
  static const std::vector<ProcOperation> ops = {
      {"Rotate(30)", [](TDudarEzProc& p) { p.Rotate(30); }, 0, 0},
      {"Rotate(30) bilinear", [](TDudarEzProc& p) { p.Rotate(30, true, 1); }, 0, 0},
      {"Crop", [](TDudarEzProc& p) { p.Crop(2, 3, 11, 8); }, 10, 6, false},
      {"ConvertToBWOrdered", [](TDudarEzProc& p) { p.ConvertToBWOrdered(); }, 40, 20},
      {"Resample", [](TDudarEzProc& p) { p.Resample(13, 7, rfTriangle); }, 13, 7},
      {"Resample nearest", [](TDudarEzProc& p) { p.Resample(80, 40); }, 80, 40},
  };
  return ops;
}

}  // namespace

// A host that only reads the size whenever its picture changes: the
// operation's own allocations tell it nothing until the operation is done,
// then once, with the finished size.
TEST(ProcAttachedImage, PictureChangeReadingTheSizeDuringAnOperation) {
  for (const ProcOperation& op : ProcOperations()) {
    SCOPED_TRACE(op.name);
    TImage image;
    image.Picture().SetGraphic(SolidBitmap(40, 20, 10));
    TDudarEzProc proc;
    proc.SetAttachedTImage(&image);
    std::vector<std::pair<int32_t, int32_t>> seen;
    image.OnPictureChange = [&](TObject*) { seen.emplace_back(proc.Bitmap()->GetWidth(), proc.Bitmap()->GetHeight()); };
    op.run(proc);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], std::make_pair(image.PictureBitmap().Width(), image.PictureBitmap().Height()));
    if (op.width > 0) {
      EXPECT_EQ(seen[0], std::make_pair(op.width, op.height));
    } else {
      EXPECT_GT(seen[0].first, 40);  // the rotated picture's larger canvas
    }
    EXPECT_TRUE(proc.AbortReason().empty());
  }
}

// An OnProgress handler that frees the control or the attached picture,
// attaches another picture or resizes the one being worked on: the operation
// ends with its reason and writes nothing into what is no longer its picture.
TEST(ProcAttachedImage, ProgressHandlerReplacingThePicture) {
  struct Scene {
    TDudarEzProc proc;
    std::unique_ptr<TImage> image;
    TImage other;
    TIEBitmap host;
    std::unique_ptr<TIEBitmap> attached;
  };
  struct Action {
    const char* name;
    bool withImage;
    std::function<void(Scene&)> act;
    std::function<void(Scene&)> check;
    bool attached = false;  // works on a caller's picture given to AttachBitmap
  };
  const Action actions[] = {
      {"control freed", true, [](Scene& s) { s.image.reset(); },
       [](Scene& s) { EXPECT_EQ(s.proc.AttachedTImage(), nullptr); }},
      {"control's picture replaced", true, [](Scene& s) { s.image->Picture().SetGraphic(SolidBitmap(2, 8, 200)); },
       [](Scene& s) {
         EXPECT_EQ(s.proc.Bitmap()->GetWidth(), 2);
         EXPECT_EQ(s.image->PictureBitmap().Width(), 2);
         EXPECT_EQ(s.proc.Bitmap()->ReadRGBAt(1, 7), IEMakeRGB(200, 0, 0));
       }},
      {"another control attached", true, [](Scene& s) { s.proc.SetAttachedTImage(&s.other); },
       [](Scene& s) { EXPECT_EQ(s.other.PictureBitmap().Width(), 6); }},
      {"bitmap attached", false, [](Scene& s) { s.proc.AttachBitmap(&s.host); },
       [](Scene& s) {
         EXPECT_EQ(s.host.GetWidth(), 5);
         EXPECT_EQ(s.host.ReadRGBAt(4, 4), IEMakeRGB(99, 99, 99));
       }},
      {"reallocated", false, [](Scene& s) { s.proc.Bitmap()->Allocate(1, 1, ie24RGB); },
       [](Scene& s) { EXPECT_EQ(s.proc.Bitmap()->GetWidth(), 1); }},
      {"attached picture freed", false, [](Scene& s) { s.attached.reset(); },
       [](Scene& s) { EXPECT_EQ(s.proc.Bitmap(), nullptr); }, true},
  };
  for (const ProcOperation& op : ProcOperations())
    for (const Action& a : actions) {
      if (!op.midProgress) continue;
      SCOPED_TRACE(std::string(op.name) + ", " + a.name);
      Scene s;
      s.other.Picture().SetGraphic(SolidBitmap(6, 6, 50));
      s.host.Allocate(5, 5, ie24RGB);
      s.host.Fill(static_cast<double>(0x636363));
      if (a.withImage) {
        s.image = std::make_unique<TImage>();
        s.image->Picture().SetGraphic(SolidBitmap(40, 20, 10));
        s.proc.SetAttachedTImage(s.image.get());
      } else if (a.attached) {
        s.attached = std::make_unique<TIEBitmap>(40, 20, ie24RGB);
        Gradient(*s.attached);
        s.proc.AttachBitmap(s.attached.get());
      } else {
        s.proc.Bitmap()->Allocate(40, 20, ie24RGB);
        Gradient(*s.proc.Bitmap());
      }
      bool acted = false;
      s.proc.SetOnProgress([&](TObject*, int32_t per) {
        if (acted || per >= 100) return;
        acted = true;
        a.act(s);
      });
      op.run(s.proc);
      ASSERT_TRUE(acted) << "no progress before the end";
      EXPECT_FALSE(s.proc.AbortReason().empty());
      a.check(s);
    }
}

// Handlers that run before an operation's work is done (OnSaveUndo after its
// snapshot, the finish events of the resampling inside Resample and of the
// Clear inside ImageResize) take the picture away: the operation ends with
// its reason, writing nothing into what the handler put in place.
TEST(ProcFrame, HandlersBeforeTheWorkTakingThePicture) {
  struct Op {
    const char* name;
    TIEBitmapPixelFormat format;
    int32_t size;
    bool onFinish;  // the handler is a finish event's, else OnSaveUndo's
    std::function<void(TDudarEzProc&)> run;
  };
  const Op ops[] = {
      {"Resample", ie24RGB, 20, false, [](TDudarEzProc& p) { p.Resample(13, 7, rfTriangle); }},
      {"ImageResize", ie24RGB, 20, false, [](TDudarEzProc& p) { p.ImageResize(30, 30); }},
      {"Crop", ie24RGB, 20, false, [](TDudarEzProc& p) { p.Crop(2, 2, 8, 8); }},
      {"Clear", ie24RGB, 20, false, [](TDudarEzProc& p) { p.Clear(); }},
      {"Fill", ie24RGB, 20, false, [](TDudarEzProc& p) { p.Fill(TRGB{1, 2, 3}); }},
      {"Rotate", ie24RGB, 20, false, [](TDudarEzProc& p) { p.Rotate(30); }},
      {"ConvertTo", ie24RGB, 20, false, [](TDudarEzProc& p) { p.ConvertTo(16); }},
      {"ConvertTo24Bit", ie1g, 20, false, [](TDudarEzProc& p) { p.ConvertTo24Bit(); }},
      {"Resample nearest, finish", ie24RGB, 20, true, [](TDudarEzProc& p) { p.Resample(80, 40); }},
      {"Resample in place, finish", ie24RGB, 400, true, [](TDudarEzProc& p) { p.Resample(300, 300, rfTriangle); }},
      {"ImageResize of one pixel, finish", ie24RGB, 1, true, [](TDudarEzProc& p) { p.ImageResize(30, 30); }},
  };
  enum Action { Detach, AttachOther, Reallocate };
  for (const Op& op : ops)
    for (Action action : {Detach, AttachOther, Reallocate}) {
      SCOPED_TRACE(::testing::Message() << op.name << ", action " << action);
      TComponent owner(nullptr);
      auto* proc = new TDudarEzProc(&owner);  // an owner: snapshots on
      TIEBitmap pic(op.size, op.size, op.format), other(3, 3, ie24RGB);
      other.Fill(static_cast<double>(0x636363));
      proc->AttachBitmap(&pic);
      bool acted = false;
      auto act = [&] {
        if (std::exchange(acted, true)) return;
        if (action == Detach) proc->AttachBitmap(nullptr);
        if (action == AttachOther) proc->AttachBitmap(&other);
        if (action == Reallocate) pic.Allocate(1, 2, ie24RGB);
      };
      if (op.onFinish)
        proc->SetOnFinishWork([&](TObject*) { act(); });
      else
        proc->SetOnSaveUndo([&](TObject*, TIEUndoSource) { act(); });
      op.run(*proc);
      ASSERT_TRUE(acted);
      EXPECT_FALSE(proc->AbortReason().empty());
      EXPECT_EQ(other.GetWidth(), 3);
      EXPECT_EQ(other.ReadRGBAt(2, 2), IEMakeRGB(0x63, 0x63, 0x63));
      if (action == Reallocate) {
        EXPECT_EQ(pic.GetHeight(), 2);
      }
      delete proc;
    }
}

// The view's update runs its handlers, which may detach the view: the change
// is then told to no view at all.
TEST(ProcFrame, ViewDetachedByItsOwnUpdate) {
  TIEProcViewHooks& hooks = IEProcViewHooks();
  const TIEProcViewHooks saved = hooks;
  TIEBitmap viewPicture(10, 10, ie24RGB);
  int viewObject = 0;
  TIEView* view = reinterpret_cast<TIEView*>(&viewObject);
  TDudarEzProc proc;
  std::vector<TIEView*> told;
  hooks = TIEProcViewHooks{};
  hooks.GetIEBitmap = [&](TIEView*) { return &viewPicture; };
  hooks.Update = [&](TIEView*) { proc.SetAttachedDudarEz(nullptr); };
  hooks.ImageChanged = [&](TIEView* v) { told.push_back(v); };
  proc.SetAttachedDudarEz(view);
  proc.Clear();
  hooks = saved;
  EXPECT_EQ(proc.AttachedDudarEz(), nullptr);
  EXPECT_TRUE(told.empty());
}

// A progress handler that takes the picture away, frees it, reallocates it at
// the same size or swaps its alpha channel, at the first, a middle or the last
// report of the work: the operation ends with its reason, and the picture the
// caller still holds is as the handler left it, never half written.
TEST(ProcFrame, ProgressHandlerEndsTheWriteAtAnyReport) {
  struct Op {
    const char* name;
    TIEBitmapPixelFormat format;
    std::function<void(TDudarEzProc&)> run;
  };
  const Op ops[] = {
      {"Fill", ie24RGB, [](TDudarEzProc& p) { p.Fill(TRGB{1, 2, 3}); }},
      {"ConvertTo(16)", ie24RGB, [](TDudarEzProc& p) { p.ConvertTo(16); }},
      {"ConvertTo(2) dithered", ie24RGB, [](TDudarEzProc& p) { p.ConvertTo(2, false); }},
      {"ConvertTo(2) threshold", ie24RGB, [](TDudarEzProc& p) { p.ConvertTo(2, true); }},
      {"ConvertToBWOrdered", ie24RGB, [](TDudarEzProc& p) { p.ConvertToBWOrdered(); }},
      {"ConvertTo24Bit", ie1g, [](TDudarEzProc& p) { p.ConvertTo24Bit(); }},
      {"Rotate(30)", ie24RGB, [](TDudarEzProc& p) { p.Rotate(30); }},
      {"Rotate(100) bilinear", ie24RGB, [](TDudarEzProc& p) { p.Rotate(100, true, 1); }},
      {"Resample", ie24RGB, [](TDudarEzProc& p) { p.Resample(13, 7, rfTriangle); }},
  };
  enum Action { AttachOther, FreeOwned, Reallocate, SwapAlpha, ReallocateAlpha };
  auto makePicture = [](TIEBitmap& pic, TIEBitmapPixelFormat format) {
    ASSERT_TRUE(pic.Allocate(40, 20, format));
    for (int32_t y = 0; y < 20; ++y) {
      if (format == ie1g) {
        for (int32_t i = 0; i < pic.GetRowLength(); ++i) pic.Scanline(y)[i] = static_cast<uint8_t>(0x5A ^ (y * 37 + i));
      }
      for (int32_t x = 0; x < 40; ++x) {
        if (format == ie24RGB) pic.WriteRGBAt(x, y, IEMakeRGB(static_cast<uint8_t>(6 * x), static_cast<uint8_t>(12 * y), 77));
        // Never 0: resampling recolours fully transparent pixels of its source.
        pic.WriteAlphaAt(x, y, static_cast<uint8_t>(1 + (x * 7 + y) % 254));
      }
    }
  };
  for (const Op& op : ops) {
    // The reports of the work: those before the finish events, less the
    // finish event's own 100.
    int32_t reports = 0;
    {
      TIEBitmap pic;
      makePicture(pic, op.format);
      TDudarEzProc proc;
      proc.AttachBitmap(&pic);
      bool finished = false;
      proc.SetOnProgress([&](TObject*, int32_t) { reports += finished ? 0 : 1; });
      proc.SetOnFinishWork([&](TObject*) { finished = true; });
      op.run(proc);
      --reports;
      ASSERT_GE(reports, 3) << op.name;
    }
    for (int32_t at : {0, reports / 2, reports - 1})
      for (Action action : {AttachOther, FreeOwned, Reallocate, SwapAlpha, ReallocateAlpha}) {
        SCOPED_TRACE(::testing::Message() << op.name << ", report " << at << " of " << reports << ", action " << action);
        TIEBitmap pic, other(3, 3, ie24RGB), expected;
        makePicture(pic, op.format);
        expected.Assign(&pic);
        other.Fill(static_cast<double>(0x636363));
        TDudarEzProc proc;
        if (action == FreeOwned)
          proc.Bitmap()->Assign(&pic);
        else
          proc.AttachBitmap(&pic);
        int32_t seen = 0;
        proc.SetOnProgress([&](TObject*, int32_t) {
          if (seen++ != at) return;
          if (action == AttachOther || action == FreeOwned) proc.AttachBitmap(&other);
          if (action == Reallocate) pic.Allocate(40, 20, op.format);
          if (action == SwapAlpha) pic.SetAlphaBitmap(TIEBitmap::CreateAlpha(40, 20, ieInMemory));
          if (action == ReallocateAlpha) {
            // Through the channel's own pointer, the picture's setters bypassed.
            TIEBitmap* a = pic.AlphaChannel();
            a->SetForceReallocate(true);
            ASSERT_TRUE(a->Allocate(40, 20, ie8g));
            a->Fill(9);
          }
          // What the handler left is what the caller must find.
          if (action == Reallocate || action == SwapAlpha || action == ReallocateAlpha) expected.Assign(&pic);
        });
        op.run(proc);
        ASSERT_GT(seen, at);
        EXPECT_FALSE(proc.AbortReason().empty());
        EXPECT_EQ(other.GetWidth(), 3);
        EXPECT_EQ(other.ReadRGBAt(2, 2), IEMakeRGB(0x63, 0x63, 0x63));
        if (action != FreeOwned) { EXPECT_TRUE(IEBitmapsEqual(&pic, &expected)); }
      }
  }
}

// A working bitmap that keeps its pixels in a class-library bitmap of its own,
// whose change handler attaches another picture, detaches, or frees the
// picture (the caller's, or the component's own one replaced): the handler
// hears of the operation once, when it is done, and finds the finished
// picture; nothing is written into the picture put in its place.
TEST(ProcFrame, OwnClassLibraryBitmapChangeHandler) {
  struct Op {
    const char* name;
    std::function<void(TDudarEzProc&)> run;
  };
  const Op ops[] = {
      {"Rotate(30) unsmoothed", [](TDudarEzProc& p) { p.Rotate(30, false); }},
      {"Resample", [](TDudarEzProc& p) { p.Resample(13, 7, rfTriangle); }},
      {"ImageResize", [](TDudarEzProc& p) { p.ImageResize(50, 30, 1, 1); }},
      {"Crop", [](TDudarEzProc& p) { p.Crop(2, 3, 11, 8); }},
      {"ConvertTo(2)", [](TDudarEzProc& p) { p.ConvertTo(2); }},
      {"ConvertToBWOrdered", [](TDudarEzProc& p) { p.ConvertToBWOrdered(); }},
  };
  enum Action { AttachOther, Detach, CallerFrees, OwnedReplaced };
  auto makePicture = [](TIEBitmap& pic) {
    pic.SetLocation(ieTBitmap);
    ASSERT_TRUE(pic.Allocate(40, 20, ie24RGB));
    Gradient(pic);
  };
  for (const Op& op : ops) {
    TIEBitmap expected;
    {
      makePicture(expected);
      TDudarEzProc proc;
      proc.AttachBitmap(&expected);
      op.run(proc);
    }
    for (Action action : {AttachOther, Detach, CallerFrees, OwnedReplaced}) {
      SCOPED_TRACE(::testing::Message() << op.name << ", action " << action);
      TDudarEzProc proc;
      TIEBitmap other(3, 3, ie24RGB);
      other.Fill(static_cast<double>(0x636363));
      auto callers = std::make_unique<TIEBitmap>();
      TIEBitmap* pic = callers.get();
      if (action == OwnedReplaced) {
        pic = proc.Bitmap();
      } else {
        proc.AttachBitmap(pic);
      }
      makePicture(*pic);
      int fired = 0;
      pic->GetTBitmap()->OnChange = [&](TObject*) {
        if (fired++) return;
        EXPECT_TRUE(IEBitmapsEqual(pic, &expected));
        if (action == AttachOther || action == OwnedReplaced) proc.AttachBitmap(&other);
        if (action == Detach) proc.AttachBitmap(nullptr);
        if (action == CallerFrees) callers.reset();
      };
      op.run(proc);
      EXPECT_EQ(fired, 1);
      EXPECT_TRUE(proc.AbortReason().empty());
      EXPECT_EQ(other.GetWidth(), 3);
      EXPECT_EQ(other.ReadRGBAt(2, 2), IEMakeRGB(0x63, 0x63, 0x63));
      if (action == AttachOther || action == Detach) { EXPECT_TRUE(IEBitmapsEqual(pic, &expected)); }
    }
  }
}

// Clear and Fill write a picture kept in a class-library bitmap in place, no
// allocation telling its change handler: it still hears of them, once.
TEST(ProcFrame, InPlaceWritesTellTheClassLibraryBitmapOnce) {
  struct Op {
    const char* name;
    std::function<void(TDudarEzProc&)> run;
    TRGB expected;
  };
  const Op ops[] = {
      {"Clear", [](TDudarEzProc& p) { p.Clear(); }, IEMakeRGB(0, 0, 0)},
      {"Fill", [](TDudarEzProc& p) { p.Fill(IEMakeRGB(1, 2, 3)); }, IEMakeRGB(1, 2, 3)},
  };
  for (const Op& op : ops) {
    for (bool own : {false, true}) {
      SCOPED_TRACE(::testing::Message() << op.name << (own ? " own" : " attached"));
      TDudarEzProc proc;
      TIEBitmap attached;
      TIEBitmap* pic = own ? proc.Bitmap() : &attached;
      if (!own) proc.AttachBitmap(pic);
      pic->SetLocation(ieTBitmap);
      ASSERT_TRUE(pic->Allocate(8, 6, ie24RGB));
      pic->Fill(static_cast<double>(0x636363));
      int fired = 0;
      TRGB seen{};
      pic->GetTBitmap()->OnChange = [&](TObject*) {
        ++fired;
        seen = pic->ReadRGBAt(7, 5);
      };
      op.run(proc);
      EXPECT_EQ(fired, 1);
      EXPECT_EQ(seen, op.expected);
    }
  }
}

// The same for the destination of ResampleInto, written apart while a progress
// handler is set: its change handler, which frees it or attaches another
// source, runs once the resampled picture is in place.
TEST(ProcResample, DestinationChangeHandlerRunsOnceTheResultIsMade) {
  TIEBitmap expected;
  {
    TIEBitmap source(40, 20, ie24RGB);
    Gradient(source);
    TDudarEzProc proc;
    proc.AttachBitmap(&source);
    proc.ResampleInto(&expected, 13, 7, rfTriangle);
    ASSERT_EQ(expected.GetWidth(), 13);
  }
  for (bool freeIt : {false, true}) {
    SCOPED_TRACE(::testing::Message() << "free " << freeIt);
    TIEBitmap source(40, 20, ie24RGB), other(3, 3, ie24RGB);
    Gradient(source);
    other.Fill(static_cast<double>(0x636363));
    auto dest = std::make_unique<TIEBitmap>();
    dest->SetLocation(ieTBitmap);
    ASSERT_TRUE(dest->Allocate(5, 5, ie24RGB));
    TIEBitmap* seen = dest.get();
    TDudarEzProc proc;
    proc.AttachBitmap(&source);
    proc.SetOnProgress([](TObject*, int32_t) {});
    int fired = 0;
    dest->GetTBitmap()->OnChange = [&](TObject*) {
      if (fired++) return;
      EXPECT_TRUE(IEBitmapsEqual(seen, &expected));
      proc.AttachBitmap(&other);
      if (freeIt) dest.reset();
    };
    proc.ResampleInto(dest.get(), 13, 7, rfTriangle);
    EXPECT_EQ(fired, 1);
    EXPECT_TRUE(proc.AbortReason().empty());
    EXPECT_EQ(other.ReadRGBAt(2, 2), IEMakeRGB(0x63, 0x63, 0x63));
    if (!freeIt) { EXPECT_TRUE(IEBitmapsEqual(dest.get(), &expected)); }
  }
}

// A progress handler frees or reallocates the caller's destination amid
// ResampleInto: the operation ends without reading a freed one, and says why.
TEST(ProcResample, ProgressHandlerFreesOrReallocatesTheDestination) {
  for (bool freeIt : {true, false}) {
    SCOPED_TRACE(freeIt);
    TIEBitmap source(300, 200, ie24RGB);
    Gradient(source);
    auto dest = std::make_unique<TIEBitmap>(10, 10, ie24RGB);
    TDudarEzProc proc;
    proc.AttachBitmap(&source);
    bool once = false;
    proc.SetOnProgress([&](TObject*, int32_t percent) {
      if (once || percent <= 0 || percent >= 100) return;
      once = true;
      if (freeIt)
        dest.reset();
      else
        dest->Allocate(3, 3, ie24RGB);
    });
    proc.ResampleInto(dest.get(), 150, 100, rfTriangle);
    EXPECT_TRUE(once);
    EXPECT_FALSE(proc.AbortReason().empty());
    if (!freeIt) {
      EXPECT_EQ(dest->GetWidth(), 3);
      EXPECT_EQ(dest->GetHeight(), 3);
    }
  }
}

// A container keeping what another object owns (a wrapped class-library
// bitmap, a picture whose access a routine set) finds out when its owner
// frees it, and never touches it again.
TEST(IEBitmapLife, WhatItsOwnerFreesIsNotTouched) {
  {
    auto host = std::make_unique<TBitmap>();
    host->SetPixelFormat(pf24bit);
    host->SetSize(8, 6);
    TIEBitmap wrap;
    wrap.WrapTBitmap(host.get(), false);
    ASSERT_EQ(wrap.GetWidth(), 8);
    host.reset();
    EXPECT_EQ(wrap.GetWidth(), 0);
    EXPECT_EQ(wrap.GetHeight(), 0);
    EXPECT_EQ(wrap.Scanline(0), nullptr);
    // It is then a picture of its own again.
    ASSERT_TRUE(wrap.Allocate(5, 4, ie24RGB));
    wrap.Fill(0x102030);
    EXPECT_EQ(wrap.GetWidth(), 5);
    EXPECT_NE(wrap.GetTBitmap(), nullptr);
  }
  {
    auto picture = std::make_unique<TIEBitmap>(4, 4, ie24RGB);
    TIEScanlineAccessScope reading(*picture, iesRead);
    picture.reset();  // as a progress handler freeing a routine's picture
  }
}

// A wrap whose bitmap its owner freed or shrank: moved to other storage or
// given a copy, it holds what the bitmap holds now, or the copy.
TEST(IEBitmapLife, AWrapMovedOrCopiedIntoFollowsItsBitmapAsItIsNow) {
  TIEBitmap source(8, 6, ie24RGB);
  source.Fill(0x203040);
  struct Case {
    const char* name;
    bool freeIt;  // else shrunk to 3 x 2
    std::function<void(TIEBitmap&)> use;
    int32_t width, height;
  };
  const Case cases[] = {
      {"freed, moved to memory", true, [](TIEBitmap& w) { w.SetLocation(ieInMemory); }, 0, 0},
      {"freed, moved to a file", true, [](TIEBitmap& w) { w.SetLocation(ieTempFile); }, 0, 0},
      {"shrunk, moved to memory", false, [](TIEBitmap& w) { w.SetLocation(ieInMemory); }, 3, 2},
      {"freed, assigned a picture", true, [&](TIEBitmap& w) { w.Assign(&source); }, 8, 6},
      {"freed, copied a picture", true, [&](TIEBitmap& w) { w.CopyImageFrom(source); }, 8, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto host = std::make_unique<TBitmap>();
    host->SetPixelFormat(pf24bit);
    host->SetSize(40, 30);
    TIEBitmap wrap;
    wrap.WrapTBitmap(host.get(), false);
    ASSERT_EQ(wrap.GetWidth(), 40);
    if (c.freeIt) host.reset();
    else host->SetSize(3, 2);
    c.use(wrap);
    EXPECT_EQ(wrap.GetWidth(), c.width);
    EXPECT_EQ(wrap.GetHeight(), c.height);
    for (int32_t y = 0; y < wrap.GetHeight(); ++y) ASSERT_NE(wrap.Scanline(y), nullptr);
    if (c.width == 8) { EXPECT_EQ(wrap.ReadRGBAt(7, 5).r, source.ReadRGBAt(7, 5).r); }
  }
}

// A container or component handed a part of what it owns (the picture
// itself, its alpha channel, its class-library bitmap) must not free that
// part while it is the argument.
TEST(IEBitmapOwnPart, HandedBackToItsOwnerStaysUsable) {
  const auto picture = [](bool alpha) {
    auto b = std::make_unique<TIEBitmap>(8, 6, ie24RGB);
    b->Fill(0x123456);
    if (alpha) b->GetAlphaBitmap()->Fill(128);
    return b;
  };
  const TRGB filled = picture(false)->ReadRGBAt(1, 1);
  const auto expectKept = [filled](TIEBitmap& b, bool alpha) {
    EXPECT_EQ(b.GetWidth(), 8);
    EXPECT_EQ(b.GetHeight(), 6);
    const TRGB got = b.ReadRGBAt(1, 1);
    EXPECT_EQ(got.r, filled.r);
    EXPECT_EQ(got.g, filled.g);
    EXPECT_EQ(got.b, filled.b);
    EXPECT_EQ(b.HasAlpha(), alpha);
    if (alpha) { EXPECT_EQ(b.ReadAlphaAt(1, 1), 128); }
    b.Fill(0);
  };
  struct Case {
    const char* name;
    std::function<void()> run;
  };
  const Case cases[] = {
      {"alpha channel moved into its picture", [&] {
         auto b = picture(true);
         b->AlphaChannel()->MoveStorageTo(*b);
         expectKept(*b, true);
       }},
      {"picture moved into its alpha channel", [&] {
         auto b = picture(true);
         b->MoveStorageTo(*b->AlphaChannel());
         expectKept(*b, true);
       }},
      {"own class-library bitmap wrapped, released first", [&] {
         auto b = picture(false);
         b->SetLocation(ieTBitmap);
         b->WrapTBitmap(b->GetTBitmap(), true);
         expectKept(*b, false);
       }},
      {"resampled into its own alpha channel", [&] {
         TDudarEzProc p;
         p.Bitmap()->Allocate(8, 6, ie24RGB);
         p.Bitmap()->GetAlphaBitmap()->Fill(9);
         p.ResampleInto(p.Bitmap()->AlphaChannel(), 16, 12, rfTriangle);
         EXPECT_EQ(p.Bitmap()->GetWidth(), 8);
         EXPECT_EQ(p.Bitmap()->AlphaChannel()->GetWidth(), 16);
         p.Bitmap()->Fill(0);
       }},
      {"resampled into its own picture", [&] {
         for (bool progress : {false, true}) {
           TDudarEzProc p;
           p.Bitmap()->Allocate(30, 20, ie24RGB);
           p.Bitmap()->Fill(0x336699);
           const TRGB colour = p.Bitmap()->ReadRGBAt(0, 0);
           if (progress) p.SetOnProgress([](TObject*, int32_t) {});
           p.ResampleInto(p.Bitmap(), 15, 10, rfTriangle);
           EXPECT_TRUE(p.AbortReason().empty());
           EXPECT_EQ(p.Bitmap()->GetWidth(), 15);
           EXPECT_EQ(p.Bitmap()->GetHeight(), 10);
           EXPECT_EQ(p.Bitmap()->ReadRGBAt(7, 5), colour);
         }
       }},
      {"resampled into another picture's alpha channel", [&] {
         TDudarEzProc p;
         p.Bitmap()->Allocate(8, 6, ie24RGB);
         p.Bitmap()->GetAlphaBitmap()->Fill(9);
         auto o = picture(true);
         p.ResampleInto(o->AlphaChannel(), 16, 12, rfTriangle);
         EXPECT_EQ(o->AlphaChannel()->GetWidth(), 16);
         EXPECT_EQ(o->AlphaChannel()->GetHeight(), 12);
       }},
      {"processing attaches its own picture", [&] {
         TDudarEzProc p;
         TIEBitmap* own = p.Bitmap();
         p.AttachBitmap(own);
         EXPECT_EQ(p.Bitmap(), own);
         EXPECT_TRUE(p.OwnsBitmap());
         ASSERT_TRUE(p.Bitmap()->Allocate(3, 3, ie24RGB));
         p.Bitmap()->Fill(0);
       }},
      {"processing attaches its own picture's alpha channel", [&] {
         TDudarEzProc p;
         p.Bitmap()->Allocate(3, 3, ie24RGB);
         TIEBitmap* own = p.Bitmap();
         p.AttachBitmap(own->GetAlphaBitmap());
         EXPECT_EQ(p.Bitmap(), own);
         EXPECT_TRUE(p.OwnsBitmap());
         EXPECT_FALSE(p.AbortReason().empty());
         p.Bitmap()->Fill(0);
         p.Bitmap()->AlphaChannel()->Fill(0);
       }},
      {"processing attaches the wrapper of its attached image", [&] {
         TDudarEzProc p;
         TImage image;
         image.Picture().Bitmap().SetSize(4, 4);
         p.SetAttachedTImage(&image);
         p.AttachBitmap(p.Bitmap());
         EXPECT_EQ(p.AttachedTImage(), &image);
         EXPECT_EQ(p.Bitmap()->GetWidth(), 4);
         p.Bitmap()->Fill(0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.run();
  }
}

// A handler that frees the component itself amid an operation (a progress
// report or the finish event): the operation leaves without reading it again,
// the caller gets no exception, and the caller's picture stays whole.
TEST(ProcFrame, HandlerFreeingTheComponent) {
  struct Op {
    const char* name;
    std::function<void(TDudarEzProc&)> run;
  };
  const Op ops[] = {
      {"Resample", [](TDudarEzProc& p) { p.Resample(13, 7, rfTriangle); }},
      {"Rotate", [](TDudarEzProc& p) { p.Rotate(30); }},
      {"ConvertTo", [](TDudarEzProc& p) { p.ConvertTo(16); }},
      // Fired by the host itself, outside any operation.
      {"FinishWork", [](TDudarEzProc& p) { p.FinishWork(); }},
  };
  for (const Op& op : ops)
    for (bool onFinish : {false, true})
      for (bool owned : {false, true}) {
        SCOPED_TRACE(::testing::Message() << op.name << (onFinish ? ", finish" : ", progress")
                                          << (owned ? ", with an owner" : ""));
        TComponent owner(nullptr);
        auto* proc = new TDudarEzProc(owned ? &owner : nullptr);
        TIEBitmap pic(40, 20, ie24RGB);
        pic.Fill(static_cast<double>(0x336699));
        proc->AttachBitmap(&pic);
        bool freed = false;
        auto freeIt = [&] {
          if (std::exchange(freed, true)) return;
          delete proc;
        };
        if (onFinish)
          proc->SetOnFinishWork([&](TObject*) { freeIt(); });
        else
          proc->SetOnProgress([&](TObject*, int32_t per) {
            if (per > 0) freeIt();
          });
        EXPECT_NO_THROW(op.run(*proc));
        EXPECT_TRUE(freed) << "the handler never ran";
        if (!freed) delete proc;
        EXPECT_GT(pic.Width(), 0);
        ASSERT_TRUE(pic.Allocate(3, 2, ie24RGB));
        pic.Scanline(1)[8] = 9;
        EXPECT_EQ(pic.Scanline(1)[8], 9);
      }
}

// An alpha channel a host reallocated through AlphaChannel() to another size
// takes the picture's size before an operation marks the picture: fitting it
// amid the operation looked like a handler replacing the picture, and the
// operation ended having done nothing.
TEST(ProcFrame, AnAlphaChannelOfAnotherSizeIsNoReplacedPicture) {
  const struct {
    const char* name;
    std::function<void(TDudarEzProc&)> run;
    int32_t width, height;
  } ops[] = {
      {"resample", [](TDudarEzProc& p) { p.Resample(80, 60, rfTriangle); }, 80, 60},
      {"resample, progress told", [](TDudarEzProc& p) {
         p.SetOnProgress([](TObject*, int32_t) {});
         p.Resample(20, 15, rfTriangle);
       }, 20, 15},
      {"crop", [](TDudarEzProc& p) { p.Crop(3, 3, 35, 25); }, 33, 23},
  };
  for (const auto& op : ops) {
    SCOPED_TRACE(op.name);
    TIEBitmap picture(40, 30, ie24RGB);
    picture.GetAlphaBitmap()->Fill(0);
    ASSERT_TRUE(picture.AlphaChannel()->Allocate(2, 2, ie8g));
    TDudarEzProc proc;
    proc.AttachBitmap(&picture);
    op.run(proc);
    EXPECT_EQ(proc.AbortReason(), "");
    EXPECT_EQ(picture.Width(), op.width);
    EXPECT_EQ(picture.Height(), op.height);
    ASSERT_TRUE(picture.HasAlpha());
    EXPECT_EQ(picture.AlphaChannel()->Width(), op.width);
  }
}

TEST(ProcSettings, StoredOnlySettingsStartAtTheirDefaultsAndKeepWhatIsSet) {
  TDudarEzProc proc;
  EXPECT_EQ(proc.GetMsgLanguage(), msSystem);
  EXPECT_EQ(proc.GetPreviewsParams(), (1u << prppShowResetButton) | (1u << prppHardReset));
  EXPECT_FALSE(proc.GetOnPreview());
  EXPECT_TRUE(proc.GetAutoConvertFormat());
  EXPECT_EQ(proc.GetUndoLimit(), 1);
  EXPECT_EQ(proc.GetUndoLocation(), ieTempFile);
  EXPECT_FALSE(proc.GetAutoUndo());  // no owner

  TFont font;
  font.SetHeight(-27);
  std::vector<int32_t> previews;
  proc.SetMsgLanguage(msEnglish);
  proc.SetPreviewsParams(1u << prppDefaultLockPreview);
  proc.SetPreviewFont(font);
  proc.SetOnPreview([&](TObject*, int32_t t) { previews.push_back(t); });
  EXPECT_EQ(proc.GetMsgLanguage(), msEnglish);
  EXPECT_EQ(proc.GetPreviewsParams(), 1u << prppDefaultLockPreview);
  EXPECT_EQ(proc.GetPreviewFont().Height(), -27);
  font.SetHeight(-5);  // a copy is kept, not the caller's font
  EXPECT_EQ(proc.GetPreviewFont().Height(), -27);
  proc.GetOnPreview()(&proc, 3);  // stored only: nothing of the component calls it
  EXPECT_EQ(previews, std::vector<int32_t>{3});
}

// Every row of the admission table in its order: with the row cut before
// entry k, entry k is taken; with none of the row accepted, the
// highest-numbered accepted format.
TEST(ProcFrame, AdmissionFollowsEachFormatsRowInOrder) {
  using F = TIEBitmapPixelFormat;
  const struct {
    F current;
    std::vector<F> row;
  } rows[] = {
      {ie1g, {ie8g, ieGray16, ie32f, ie24RGB}},
      {ie8p, {ie24RGB, ieCMYK, ieRGB48, ieCIELab}},
      {ie8g, {ieGray16, ie32f, ie24RGB, ieCMYK, ieRGB48}},
      {ieGray16, {ie32f, ie8g, ieRGB48, ie24RGB, ieCMYK}},
      {ie24RGB, {ieCMYK, ieCIELab, ieRGB48, ie8p, ieGray16, ie8g}},
      {ie32f, {ieGray16, ie8g, ie24RGB, ieRGB48, ieCIELab}},
      {ieCMYK, {ie24RGB, ieRGB48, ieCIELab, ie8g}},
      {ieRGB48, {ie24RGB, ieCMYK, ieCIELab, ieGray16}},
      {ieCIELab, {ie24RGB, ieCMYK, ieRGB48, ie8g}},
      {ieRGB32, {ie24RGB, ieCMYK, ieRGB48, ie8g}},
  };
  for (const auto& r : rows) {
    for (size_t k = 0; k <= r.row.size(); ++k) {
      TIEProcFormats accepted = 0;
      F want = ieNoFormat;
      if (k < r.row.size()) {
        for (size_t i = k; i < r.row.size(); ++i) accepted |= IEProcFormat(r.row[i]);
        want = r.row[k];
      } else {
        for (int f = 1; f < IEPixelFormatCount; ++f) {
          const F g = static_cast<F>(f);
          if (g == r.current || std::find(r.row.begin(), r.row.end(), g) != r.row.end()) continue;
          accepted |= IEProcFormat(g);
          want = g;  // the highest-numbered one, found last
        }
        if (!accepted) continue;
      }
      TIEBitmap pic(4, 4, r.current);
      TDudarEzProc proc;
      proc.AttachBitmap(&pic);
      EXPECT_TRUE(proc.AdmitPixelFormat(accepted)) << int(r.current) << " cut at " << k;
      EXPECT_EQ(pic.GetPixelFormat(), want) << int(r.current) << " cut at " << k;
    }
  }
}

TEST(ProcUndo, EachOperationCaptionsItsStep) {
  const struct {
    const char* caption;
    TIEBitmapPixelFormat format;
    std::function<void(TDudarEzProc&)> run;
  } cases[] = {
      {"ImageResize 12,9", ie24RGB, [](TDudarEzProc& p) { p.ImageResize(12, 9); }},
      {"Resample 7,6", ie24RGB, [](TDudarEzProc& p) { p.Resample(7, 6, rfTriangle); }},
      {"Clear", ie24RGB, [](TDudarEzProc& p) { p.Clear(); }},
      {"Fill", ie24RGB, [](TDudarEzProc& p) { p.Fill(IEMakeRGB(1, 2, 3)); }},
      {"Crop", ie24RGB, [](TDudarEzProc& p) { p.Crop(1, 1, 5, 5); }},
      {"Rotate 30", ie24RGB, [](TDudarEzProc& p) { p.Rotate(30); }},
      {"ConvertTo 16", ie24RGB, [](TDudarEzProc& p) { p.ConvertTo(16); }},
      {"ConvertToBWOrdered", ie24RGB, [](TDudarEzProc& p) { p.ConvertToBWOrdered(); }},
      {"ConvertTo24Bit", ie1g, [](TDudarEzProc& p) { p.ConvertTo24Bit(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.caption);
    TComponent owner;
    auto* proc = new TDudarEzProc(&owner);  // freed by its owner
    TIEBitmap pic(10, 10, c.format);
    if (c.format == ie24RGB) Gradient(pic);
    proc->AttachBitmap(&pic);
    std::vector<TIEUndoSource> told;
    proc->SetOnSaveUndo([&](TObject*, TIEUndoSource s) { told.push_back(s); });
    c.run(*proc);
    ASSERT_EQ(proc->UndoCount(), 1);
    EXPECT_EQ(proc->UndoCaption(0), c.caption);
    EXPECT_EQ(proc->GetUndoSource(0), ieuImage);
    EXPECT_EQ(told, std::vector<TIEUndoSource>{ieuImage});
  }
}
