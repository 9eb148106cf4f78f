#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <vector>

#include "imaging/core/utils.h"
#include "tests/imaging/io/gif_lzw_hooks_guard.h"
#include "imaging/io/codecs/gif_lzw.h"
#include "imaging/io/format_table.h"
#include "imaging/io/metadata/icc_profile.h"
#include "platform/image_control.h"
#include "tests/imaging/io/io_test_util.h"
#include "tests/imaging/io/external_tools.h"

namespace {

using Component = IOTest;

// A view stand-in with its own container.
class FakeView : public TComponent, public TIEIOViewLink {
public:
  TComponent* LinkComponent() override { return this; }
  TIEBitmap* LinkIEBitmap() override { return &bitmap; }
  TBitmap* LinkTBitmap() override { return nullptr; }
  int32_t LinkDpiX() override { return dpiX; }
  int32_t LinkDpiY() override { return dpiY; }
  void LinkSetDpiX(int32_t v) override { dpiX = v; }
  void LinkSetDpiY(int32_t v) override { dpiY = v; }
  TColor LinkBackground() override { return background; }
  int32_t LinkRegisterBitmapChange(std::function<void(bool)> cb) override {
    callback = std::move(cb);
    return 7;
  }
  void LinkRemoveBitmapChange(int32_t handle) override {
    EXPECT_EQ(handle, 7);
    callback = nullptr;
  }
  void LinkUpdate() override { ++updates; }
  void LinkImageChange() override {}
  bool LinkIsFullView() override { return fullView; }
  void LinkApplyDpi(int32_t x, int32_t y) override { applied = {x, y}; }
  TIEBitmap bitmap;
  bool fullView = false;
  std::pair<int32_t, int32_t> applied{0, 0};
  int32_t dpiX = 96, dpiY = 96;
  TColor background = 0x123456;
  int updates = 0;
  std::function<void(bool)> callback;
};

TEST_F(Component, SquarePixelStep) {
  TDudarEzIO io;
  io.GetIEBitmap()->Allocate(200, 100, ie24RGB);
  io.GetIEBitmap()->GetAlphaBitmap();
  io.Params().Width = 200;
  io.Params().Height = 100;
  io.Params().DpiX = 100;
  io.Params().DpiY = 50;
  io.AdjustDPI();
  EXPECT_EQ(io.GetIEBitmap()->Width(), 200);
  EXPECT_EQ(io.GetIEBitmap()->Height(), 200);
  EXPECT_EQ(io.Params().Height, 200);
  EXPECT_EQ(io.Params().DpiY, 100);
  ASSERT_TRUE(io.GetIEBitmap()->HasAlpha());
  EXPECT_EQ(io.GetIEBitmap()->AlphaChannel()->Height(), 200);

  // Taller than wide: the width follows.
  io.GetIEBitmap()->Allocate(10, 40, ie8g);
  io.Params().Width = 10;
  io.Params().Height = 40;
  io.Params().DpiX = 50;
  io.Params().DpiY = 100;
  io.SetFilteredAdjustDPI(true);
  io.AdjustDPI();
  EXPECT_EQ(io.GetIEBitmap()->Width(), 20);
  EXPECT_EQ(io.GetIEBitmap()->PixelFormat(), ie24RGB);
  EXPECT_EQ(io.Params().DpiX, 100);
}

TEST_F(Component, SquarePixelStepRefusesWhatItCannotDo) {
  TDudarEzIO io;
  io.GetIEBitmap()->Allocate(100, 50, ie24RGB);
  const struct {
    int dpiX, dpiY;
  } cases[] = {{72, 72}, {0, 72}, {72, -1}, {1, 1000000}};
  for (const auto& c : cases) {
    io.Params().Width = 100;
    io.Params().Height = 50;
    io.Params().DpiX = c.dpiX;
    io.Params().DpiY = c.dpiY;
    io.AdjustDPI();
    EXPECT_EQ(io.GetIEBitmap()->Height(), 50);
  }
  // A stretch past the picture limit is refused with a reason, the picture
  // left as read: 16 x 2048 at a ratio of 65536 would hold 2 G pixels.
  for (const auto& [dpiX, dpiY] : {std::pair{1, 65536}, std::pair{1, 1 << 20}}) {
    io.SetAborting(false);
    io.SetAbortReason({});
    io.GetIEBitmap()->Allocate(16, 2048, ie24RGB);
    io.Params().Width = 16;
    io.Params().Height = 2048;
    io.Params().DpiX = dpiX;
    io.Params().DpiY = dpiY;
    io.AdjustDPI();
    EXPECT_TRUE(io.Aborting()) << dpiY;
    EXPECT_NE(io.GetAbortReason().find("largest picture"), std::string::npos) << io.GetAbortReason();
    EXPECT_EQ(io.GetIEBitmap()->Width(), 16);
    EXPECT_EQ(io.Params().DpiX, dpiX);
  }
}

TEST_F(Component, AutoAdjustRunsAfterLoad) {
  TIOFormatOps ops = FakeBmpOps();
  auto read = ops.Read;
  ops.Read = [read](TDudarEzIO& io, TStream& s, TIOProgressRecord& p, bool pv, std::unique_ptr<TIEMask>& m) {
    read(io, s, p, pv, m);
    io.Params().DpiY = 50;
  };
  IERegisterFormatOps(ioftBmp, ops);
  TDudarEzIO io;
  io.SetAutoAdjustDPI(true);
  WriteFile("a.bmp", FakeBmpBytes(4, 2, 100, 0));
  io.LoadFromFile(Path("a.bmp"));
  EXPECT_EQ(io.GetIEBitmap()->Height(), 4);
}

TEST_F(Component, AttachedContainerReceivesLoads) {
  IERegisterFormatOps(ioftBmp, FakeBmpOps());
  TDudarEzIO io;
  EventLog log;
  log.Attach(io);
  TIEBitmap shared;
  io.AttachBitmap(&shared);
  EXPECT_FALSE(io.OwnsBitmap());
  WriteFile("a.bmp", FakeBmpBytes(5, 3, 96, 9));
  io.LoadFromFile(Path("a.bmp"));
  EXPECT_EQ(shared.Width(), 5);

  io.AttachBitmap(nullptr);  // no container: loads and saves do nothing
  io.LoadFromFileByExtension(Path("a.bmp"));
  EXPECT_EQ(log.Finish, 1);
  io.SaveToFile(Path("b.bmp"));
  EXPECT_TRUE(io.Aborting());
  EXPECT_FALSE(FileExists(Path("b.bmp")));
}

TEST_F(Component, ViewAttachment) {
  auto view = std::make_unique<FakeView>();
  TDudarEzIO io;
  io.SetBackgroundColor(0x111111);
  io.SetAttachedDudarEz(view.get());
  EXPECT_EQ(io.GetIEBitmap(), &view->bitmap);
  EXPECT_TRUE(view->callback);
  EXPECT_EQ(io.Background(), 0x123456);
  io.SetBackground(0x222222);
  EXPECT_EQ(io.GetBackgroundColor(), 0x111111);
  EXPECT_EQ(io.Background(), 0x123456);

  io.Params().SetDpiX(150);
  EXPECT_EQ(view->dpiX, 150);
  view->dpiY = 240;
  view->callback(false);
  EXPECT_EQ(io.Params().DpiY, 240);

  // The resolution given is the one a full view takes.
  io.UpdateViewDpi(72, 96);
  EXPECT_EQ(view->applied, std::make_pair(0, 0));
  view->fullView = true;
  io.UpdateViewDpi(72, 96);
  EXPECT_EQ(view->applied, std::make_pair(72, 96));

  view.reset();  // the component forgets a view that goes away
  EXPECT_EQ(io.AttachedDudarEz(), nullptr);
  io.SetBackground(0x222222);
  EXPECT_EQ(io.Background(), 0x222222);

  auto view2 = std::make_unique<FakeView>();
  io.SetAttachedDudarEz(view2.get());
  io.SetAttachedDudarEz(nullptr);
  EXPECT_FALSE(view2->callback);
  EXPECT_TRUE(io.OwnsBitmap());
  EXPECT_NE(io.GetIEBitmap(), &view2->bitmap);
}

// A picture control attached: loads go into its picture's bitmap and tell it;
// its end lets go of the bitmap before anything can write into it.
TEST_F(Component, PictureControlAttachment) {
  IERegisterFormatOps(ioftBmp, FakeBmpOps());
  WriteFile("a.bmp", FakeBmpBytes(5, 3, 96, 9));
  auto view = std::make_unique<FakeView>();
  auto image = std::make_unique<TImage>();
  int told = 0;
  image->OnPictureChange = [&](TObject*) { ++told; };
  TDudarEzIO io;
  io.SetAttachedDudarEz(view.get());
  io.SetAttachedTImage(image.get());
  EXPECT_EQ(io.AttachedTImage(), image.get());
  EXPECT_EQ(io.AttachedDudarEz(), nullptr);  // attachments replace each other
  EXPECT_FALSE(view->callback);
  told = 0;
  io.LoadFromFile(Path("a.bmp"));
  EXPECT_EQ(image->PictureBitmap().Width(), 5);
  EXPECT_EQ(image->PictureBitmap().Height(), 3);
  EXPECT_GT(told, 0);
  EXPECT_EQ(view->bitmap.Width(), 0);  // the view's container was not touched

  // The control's picture takes a new bitmap: the next load follows it.
  TPicture blank;
  image->SetPicture(blank);
  io.LoadFromFile(Path("a.bmp"));
  EXPECT_EQ(image->PictureBitmap().Width(), 5);

  io.AttachBitmap(nullptr);  // nothing happens while the control is attached
  EXPECT_EQ(io.AttachedTImage(), image.get());
  image.reset();
  EXPECT_EQ(io.AttachedTImage(), nullptr);
  EXPECT_TRUE(io.OwnsBitmap());
  io.LoadFromFile(Path("a.bmp"));
  EXPECT_EQ(io.GetIEBitmap()->Width(), 5);

  TIEBitmap shared;
  io.AttachBitmap(&shared);
  io.LoadFromFile(Path("a.bmp"));
  io.SetAttachedTImage(nullptr);  // not the component's pixels to release
  EXPECT_EQ(shared.Width(), 5);
}

// The control's picture gets a new graphic (or none): the old one is freed at
// once, so the container must follow before anyone asks it for its size, the
// host's handler included, and before the next load. A load tells the host
// once, when it is done: a host replacing the picture then keeps the whole
// load's picture from being written into, and is followed. A component that
// ends first no longer hears of the control's changes.
TEST_F(Component, PictureControlReplacedPicture) {
  IERegisterFormatOps(ioftBmp, FakeBmpOps());
  WriteFile("a.bmp", FakeBmpBytes(5, 3, 96, 9));
  auto bitmapOf = [](int w, int h) {
    auto b = std::make_unique<TBitmap>();
    b->SetPixelFormat(pf24bit);
    b->SetSize(w, h);
    return b;
  };
  TImage image;
  image.Picture().SetGraphic(bitmapOf(40, 20));
  {
    TDudarEzIO io;
    io.SetAttachedTImage(&image);
    ASSERT_EQ(io.GetIEBitmap()->Width(), 40);
    int hostSaw = -1;
    image.OnPictureChange = [&](TObject*) { hostSaw = io.GetIEBitmap()->Width(); };

    image.Picture().SetGraphic(bitmapOf(7, 4));
    EXPECT_EQ(hostSaw, 7);
    EXPECT_EQ(io.GetIEBitmap()->Width(), 7);
    EXPECT_EQ(io.GetIEBitmap()->Height(), 4);
    TPicture copy;
    copy.SetGraphic(bitmapOf(9, 2));
    image.SetPicture(copy);
    EXPECT_EQ(io.GetIEBitmap()->Width(), 9);
    image.Picture().Assign(nullptr);
    EXPECT_EQ(hostSaw, 0);
    EXPECT_EQ(io.GetIEBitmap()->Width(), 0);

    image.OnPictureChange = nullptr;
    io.LoadFromFile(Path("a.bmp"));
    EXPECT_EQ(image.PictureBitmap().Width(), 5);

    std::vector<int> sawWidth;
    image.OnPictureChange = [&](TObject*) {
      sawWidth.push_back(io.GetIEBitmap()->Width());
      if (sawWidth.size() == 1) image.Picture().SetGraphic(bitmapOf(2, 8));
    };
    io.LoadFromFile(Path("a.bmp"));
    EXPECT_FALSE(io.Aborting());  // the load was whole when the host was told
    EXPECT_EQ(sawWidth, (std::vector<int>{5, 2}));
    EXPECT_EQ(io.GetIEBitmap()->Width(), 2);
    EXPECT_EQ(io.GetIEBitmap()->Height(), 8);
    image.OnPictureChange = nullptr;
  }
  image.Picture().SetGraphic(bitmapOf(3, 3));
  EXPECT_EQ(image.PictureBitmap().Width(), 3);
}

TEST_F(Component, FileFrameOpeningRules) {
  EventLog log;
  TDudarEzIO io;
  log.Attach(io);
  // A loader that opens the file inside its frame: Aborting stays set and the
  // finish event runs before the open error leaves.
  TIOFormatOps framed = FakeBmpOps();
  framed.OpensFileInFrame = true;
  IERegisterFormatOps(ioftPng, framed);
  EXPECT_THROW(io.LoadFromFilePng(Path("missing.png")), EFOpenError);
  EXPECT_TRUE(io.Aborting());
  EXPECT_EQ(log.Finish, 1);
  // Other loaders open the file first: no event, Aborting untouched.
  IERegisterFormatOps(ioftBmp, FakeBmpOps());
  io.SetAborting(false);
  EXPECT_THROW(io.LoadFromFileBmp(Path("missing.bmp")), EFOpenError);
  EXPECT_FALSE(io.Aborting());
  EXPECT_EQ(log.Finish, 1);

  WriteFile("a.png", FakeBmpBytes(1, 1, 96, 0));
  std::u16string nameAtFinish;
  io.SetOnFinishWork([&](TObject*) { nameAtFinish = io.Params().FileName; });
  io.LoadFromFilePng(Path("a.png"));
  EXPECT_EQ(nameAtFinish, Utf8ToUtf16(Path("a.png")));
  EXPECT_EQ(io.Params().FileType, ioftPng);
}

TEST_F(Component, FileSaverThroughStreamSaver) {
  TIOFormatOps ops = FakeBmpOps();
  ops.FileSaveThroughStream = true;
  ops.ConvertOnSave = true;
  IERegisterFormatOps(ioftBmp, ops);
  TDudarEzIO io;
  EventLog log;
  log.Attach(io);
  io.GetIEBitmap()->Allocate(2, 2, ie8g);
  io.SaveToFile(Path("a.bmp"));
  EXPECT_FALSE(io.Aborting());
  EXPECT_EQ(log.Finish, 1);
  EXPECT_EQ(io.GetIEBitmap()->PixelFormat(), ie24RGB);
  EXPECT_EQ(FileSize(Path("a.bmp")).value_or(0), 16 + 12);
  EXPECT_EQ(io.Params().FileType, ioftBmp);

  Fake().AbortWrite = true;
  io.SaveToFile(Path("b.bmp"));
  EXPECT_TRUE(io.Aborting());
  EXPECT_EQ(Files(), std::vector<std::string>{"a.bmp"});
}

TEST_F(Component, SourceConstantText) {
  TDudarEzIO io;
  io.GetIEBitmap()->Allocate(3, 1, ie24RGB);
  uint8_t* row = io.GetIEBitmap()->Scanline(0);
  const uint8_t px[9] = {0, 0, 0, 255, 255, 255, 128, 128, 128};
  std::memcpy(row, px, 9);
  io.SaveAsSourceConstant(Path("pic.txt"), ioftBmp, 3);
  TStringList lines;
  lines.LoadFromFile(Path("pic.txt"));
  ASSERT_EQ(lines.Count(), 1);
  EXPECT_EQ(lines[0], "W +");

  IERegisterFormatOps(ioftBmp, FakeBmpOps());
  io.GetIEBitmap()->Allocate(1, 1, ie24RGB);
  io.GetIEBitmap()->Fill(0);
  io.SaveAsSourceConstant(Path("pic.bmp.pas"), ioftBmp, 0);
  lines.LoadFromFile(Path("pic.bmp.pas"));
  ASSERT_GE(lines.Count(), 4);
  EXPECT_EQ(lines[0], "const");
  EXPECT_TRUE(EndsText("pic_bmp.pas_Size = 19;", lines[1])) << lines[1];
  EXPECT_EQ(lines[lines.Count() - 1].substr(lines[lines.Count() - 1].size() - 5), "$00);");

  // A picture that cannot be encoded, or no writer for the type, fails and
  // keeps the file that was there.
  const std::vector<uint8_t> before = extools::FileBytes(Path("pic.bmp.pas"));
  for (TIOFileType type : {ioftBmp, TIOFileType(777)}) {
    SCOPED_TRACE(type);
    Fake().AbortWrite = type == ioftBmp;
    io.SetAborting(false);
    io.SaveAsSourceConstant(Path("pic.bmp.pas"), type, 0);
    EXPECT_TRUE(io.Aborting());
    EXPECT_FALSE(io.GetAbortReason().empty());
    EXPECT_EQ(extools::FileBytes(Path("pic.bmp.pas")), before);
  }
  // A kind with no text form writes no empty file passed for done.
  io.SetAborting(false);
  io.SaveAsSourceConstant(Path("other.txt"), ioftBmp, 4);
  EXPECT_TRUE(io.Aborting());
  EXPECT_FALSE(io.GetAbortReason().empty());
  EXPECT_EQ(Files(), (std::vector<std::string>{"pic.bmp.pas", "pic.txt"}));
}

// The byte-listing kinds hold the stream's bytes in order: Pascal "$XX,"
// items and C "0xXX," items in lines cut once they pass 70 characters, the
// last item without its comma; base64 in lines of 76.
TEST_F(Component, SourceConstantKindsListTheStreamsBytes) {
  IERegisterFormatOps(ioftBmp, FakeBmpOps());
  TDudarEzIO io;
  io.GetIEBitmap()->Allocate(9, 5, ie24RGB);
  for (int32_t y = 0; y < 5; ++y)
    for (int32_t x = 0; x < 27; ++x) io.GetIEBitmap()->Scanline(y)[x] = static_cast<uint8_t>(x * 37 + y * 11);
  TMemoryStream mem;
  io.SaveToStreamAs(mem, ioftBmp);
  const std::span<const uint8_t> view = mem.Bytes();
  const std::vector<uint8_t> bytes(view.begin(), view.end());
  ASSERT_GT(bytes.size(), 40u);
  auto hexOf = [](const std::string& s, size_t at) { return static_cast<uint8_t>(std::stoi(s.substr(at, 2), nullptr, 16)); };
  for (const uint8_t kind : {0, 1, 2}) {
    SCOPED_TRACE(int(kind));
    io.SaveAsSourceConstant(Path("k.txt"), ioftBmp, kind);
    ASSERT_FALSE(io.Aborting()) << io.GetAbortReason();
    TStringList lines;
    lines.LoadFromFile(Path("k.txt"));
    std::vector<uint8_t> listed;
    std::string base64;
    const int first = kind == 0 ? 3 : kind == 1 ? 1 : 0;
    if (kind == 1) {
      EXPECT_EQ(lines[0], "\\\\ Size=" + std::to_string(bytes.size()));
    }
    for (int i = first; i < lines.Count(); ++i) {
      const std::string l = lines[i];
      const bool last = i + 1 == lines.Count();
      if (kind == 2) {
        if (!last) {
          EXPECT_EQ(l.size(), 76u) << i;
        }
        base64 += l;
        continue;
      }
      const std::string mark = kind == 0 ? "$" : "0x";
      const size_t item = mark.size() + 3;  // mark, two digits, comma
      const std::string body = kind == 0 ? l.substr(4) : l;
      if (!last) {
        EXPECT_EQ(body.size(), item * ((70 / item) + 1)) << i;  // cut once past 70
      }
      for (size_t at = 0; at + mark.size() + 2 <= body.size(); at += item) {
        ASSERT_EQ(body.substr(at, mark.size()), mark) << i << ":" << at;
        listed.push_back(hexOf(body, at + mark.size()));
      }
      if (last && kind == 0) {
        EXPECT_EQ(body.substr(body.size() - 2), ");");
      }
    }
    if (kind == 2) {
      mem.SetPosition(0);
      std::string expected;
      IEWriteBase64Lines(mem, expected, 76);
      std::string joined;
      for (char c : expected)
        if (c != '\r' && c != '\n') joined += c;
      EXPECT_EQ(base64, joined);
    } else {
      EXPECT_EQ(listed, bytes);
    }
  }
}

// Without the memory to stretch it to square pixels the picture stays as it
// was, alpha channel and parameters included, and the step fails.
TEST_F(Component, SquarePixelStepWithoutMemoryKeepsThePicture) {
  TDudarEzIO io;
  TIEBitmap& b = *io.GetIEBitmap();
  ASSERT_TRUE(b.Allocate(100, 10, ie24RGB));
  b.Fill(clRed);
  b.GetAlphaBitmap()->Fill(77);
  io.Params().Width = 100;
  io.Params().Height = 10;
  io.Params().DpiX = 300;
  io.Params().DpiY = 100;
  {
    const int64_t block = TIEBitmap::MaxBlockBytes;
    const std::string folder = IETempDirectory;
    TIEBitmap::MaxBlockBytes = 2000;  // the stretched 100 x 30 needs 9000
    IETempDirectory = "/nonexistent/folder/for/pictures";
    io.AdjustDPI();
    TIEBitmap::MaxBlockBytes = block;
    IETempDirectory = folder;
  }
  EXPECT_TRUE(io.Aborting());
  EXPECT_FALSE(io.GetAbortReason().empty());
  EXPECT_EQ(b.Width(), 100);
  EXPECT_EQ(b.Height(), 10);
  ASSERT_TRUE(b.HasAlpha());
  EXPECT_EQ(b.ReadAlphaAt(99, 9), 77);
  EXPECT_EQ(b.ReadColorAt(99, 9), IEMakeRGB(255, 0, 0));
  EXPECT_EQ(io.Params().Height, 10);
  EXPECT_EQ(io.Params().DpiY, 100);
  // With the memory the same step stretches the picture and its alpha.
  io.SetAborting(false);
  io.AdjustDPI();
  EXPECT_FALSE(io.Aborting());
  EXPECT_EQ(b.Height(), 30);
  ASSERT_TRUE(b.HasAlpha());
  EXPECT_EQ(b.ReadAlphaAt(99, 29), 77);
}

// A picture kept in a class-library bitmap, its own or the caller's, is
// stretched in that bitmap, alpha channel along, plain or filtered (a grey
// picture becoming 24 bits).
TEST_F(Component, SquarePixelStepInAClassLibraryBitmap) {
  for (bool wrapped : {false, true})
    for (bool filtered : {false, true})
      for (TIEBitmapPixelFormat format : {ie24RGB, ie8g}) {
        SCOPED_TRACE(::testing::Message() << (wrapped ? "caller's" : "own") << (filtered ? " filtered " : " plain ")
                                          << int(format));
        TDudarEzIO io;
        io.SetFilteredAdjustDPI(filtered);
        TBitmap callers;
        TIEBitmap attached;
        if (wrapped) {
          callers.SetPixelFormat(format == ie8g ? pf8bit : pf24bit);
          callers.SetSize(100, 10);
          attached.WrapTBitmap(&callers, false);
          io.AttachBitmap(&attached);
        } else {
          io.GetIEBitmap()->SetLocation(ieTBitmap);
        }
        TIEBitmap& b = *io.GetIEBitmap();
        ASSERT_TRUE(b.Allocate(100, 10, format));
        ASSERT_EQ(b.Location(), ieTBitmap);
        TBitmap* store = b.BitmapStore();
        b.Fill(format == ie8g ? 200 : 0xC8C8C8);
        b.GetAlphaBitmap()->Fill(77);
        b.GetAlphaBitmap()->WriteByteAt(99, 9, 5);
        io.Params().Width = 100;
        io.Params().Height = 10;
        io.Params().DpiX = 300;
        io.Params().DpiY = 100;
        io.AdjustDPI();
        EXPECT_FALSE(io.Aborting()) << io.GetAbortReason();
        EXPECT_EQ(b.Location(), ieTBitmap);
        EXPECT_EQ(b.BitmapStore(), store);
        EXPECT_EQ(store->Width(), 100);
        EXPECT_EQ(store->Height(), 30);
        EXPECT_EQ(b.PixelFormat(), filtered ? ie24RGB : format);
        EXPECT_EQ(b.ReadColorAt(50, 15), IEMakeRGB(200, 200, 200));
        ASSERT_TRUE(b.HasAlpha());
        EXPECT_EQ(b.AlphaChannel()->Height(), 30);
        EXPECT_EQ(b.ReadAlphaAt(10, 10), 77);
        EXPECT_EQ(b.ReadAlphaAt(99, 29), 5);
        EXPECT_EQ(io.Params().Height, 30);
      }
}

// The filtered step converts a picture of another format to 24 bits for the
// filter: without the memory for the converted pixels the picture keeps its
// format and pixels, and the step fails.
TEST_F(Component, FilteredSquarePixelStepWithoutMemoryKeepsTheFormat) {
  TDudarEzIO io;
  io.SetFilteredAdjustDPI(true);
  TIEBitmap& b = *io.GetIEBitmap();
  ASSERT_TRUE(b.Allocate(100, 80, ie8g));
  b.Fill(200);
  b.GetAlphaBitmap()->Fill(77);
  io.Params().Width = 100;
  io.Params().Height = 80;
  io.Params().DpiX = 10;
  io.Params().DpiY = 100;
  {
    const int64_t block = TIEBitmap::MaxBlockBytes;
    const std::string folder = IETempDirectory;
    // The stretched 100 x 8 fits; the picture as 24 bits (100 x 80) does not.
    TIEBitmap::MaxBlockBytes = 3000;
    IETempDirectory = "/nonexistent/folder/for/pictures";
    io.AdjustDPI();
    TIEBitmap::MaxBlockBytes = block;
    IETempDirectory = folder;
  }
  EXPECT_TRUE(io.Aborting());
  EXPECT_EQ(b.PixelFormat(), ie8g);
  EXPECT_EQ(b.Width(), 100);
  EXPECT_EQ(b.Height(), 80);
  EXPECT_EQ(b.ReadByteAt(99, 79), 200);
  ASSERT_TRUE(b.HasAlpha());
  EXPECT_EQ(b.ReadAlphaAt(99, 79), 77);
  EXPECT_EQ(io.Params().Height, 80);
  EXPECT_EQ(io.Params().DpiY, 100);
  // With the memory the same step stretches it to 24 bits.
  io.SetAborting(false);
  io.AdjustDPI();
  EXPECT_FALSE(io.Aborting());
  EXPECT_EQ(b.PixelFormat(), ie24RGB);
  EXPECT_EQ(b.Height(), 8);
  EXPECT_EQ(b.ReadColorAt(50, 4), IEMakeRGB(200, 200, 200));
}

// Rows done x (100 / rows) keeps a whole percentage whole: the last of 9
// or 3,000 rows is 100 (it was 99), half of 18 rows is 50, and every row
// between truncates as rows x 100 / height does in whole numbers.
TEST(ProgressRecord, AWholePercentageIsNotTruncatedBelowItself) {
  for (int32_t height : {3, 9, 18, 29, 3000, 65535}) {
    TIOProgressRecord p;
    p.Step = 100.0 / height;
    int32_t got = -1, wrong = 0;
    p.OnProgress = [&](TObject*, int32_t per) { got = per; };
    for (int32_t row = 0; row <= height; ++row) {
      p.Counter = row;
      p.ReportCounter();
      wrong += got != static_cast<int32_t>(int64_t(row) * 100 / height);
    }
    EXPECT_EQ(got, 100) << height;
    EXPECT_EQ(wrong, 0) << height;
  }
}

TEST(ProgressRecord, ReportsTruncatedPercentOnlyWhenAssigned) {
  std::vector<int> got;
  TIOProgressRecord p;
  p.Counter = 2;
  p.Step = 100.0 / 3;
  p.ReportCounter();  // no event: nothing
  p.OnProgress = [&](TObject*, int32_t per) { got.push_back(per); };
  p.ReportCounter();
  EXPECT_EQ(got, std::vector<int>{66});
  std::atomic<bool> flag{false};
  EXPECT_FALSE(p.Aborted());
  p.Aborting = &flag;
  p.Abort();
  EXPECT_TRUE(flag);
  EXPECT_TRUE(p.Aborted());
}

// A component or profile handed a part of what it owns (its picture, that
// picture's alpha channel, its own profile bytes) must not free that part
// while it is the argument.
TEST(OwnPartAttach, IccBytesAndPicturesHandedBackStayUsable) {
  std::vector<uint8_t> bytes(200);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7);
  struct Case {
    const char* name;
    std::function<void()> run;
  };
  const Case cases[] = {
      {"profile reloaded from its own bytes", [&] {
         TIEICC c;
         c.LoadFromBuffer(bytes.data(), 200);
         c.LoadFromBuffer(c.RawProfile(), c.RawLength());
         ASSERT_EQ(c.RawLength(), 200);
         EXPECT_EQ(c.RawProfile()[5], 35);
       }},
      {"profile reloaded from a part of its own bytes", [&] {
         TIEICC c;
         c.LoadFromBuffer(bytes.data(), 200);
         c.LoadFromBuffer(c.RawProfile() + 10, 100);
         ASSERT_EQ(c.RawLength(), 100);
         EXPECT_EQ(c.RawProfile()[0], 70);
       }},
      {"own picture attached", [] {
         TDudarEzIO io;
         TIEBitmap* own = io.GetIEBitmap();
         io.AttachBitmap(own);
         EXPECT_EQ(io.GetIEBitmap(), own);
         EXPECT_TRUE(io.OwnsBitmap());
         ASSERT_TRUE(io.GetIEBitmap()->Allocate(3, 3, ie24RGB));
         io.GetIEBitmap()->Fill(0);
       }},
      {"own picture's alpha channel attached", [] {
         TDudarEzIO io;
         io.GetIEBitmap()->Allocate(3, 3, ie24RGB);
         TIEBitmap* own = io.GetIEBitmap();
         io.AttachBitmap(own->GetAlphaBitmap());
         EXPECT_EQ(io.GetIEBitmap(), own);
         EXPECT_TRUE(io.OwnsBitmap());
         EXPECT_TRUE(io.Aborting());
         EXPECT_FALSE(io.GetAbortReason().empty());
         io.GetIEBitmap()->Fill(0);
         io.GetIEBitmap()->AlphaChannel()->Fill(0);
       }},
      {"wrapper of the attached image attached", [] {
         TDudarEzIO io;
         TImage image;
         image.Picture().Bitmap().SetSize(4, 4);
         io.SetAttachedTImage(&image);
         io.AttachBitmap(io.GetIEBitmap());
         EXPECT_EQ(io.AttachedTImage(), &image);
         EXPECT_EQ(io.GetIEBitmap()->GetWidth(), 4);
         io.GetIEBitmap()->Fill(0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.run();
  }
}

}  // namespace

// A header closed at a place the stream never had (past what was written
// after it, or before the start) is refused instead of growing the stream.
TEST_F(Component, StreamHeaderClosedOnlyWhereItWasOpened) {
  TDudarEzIO io;
  TMemoryStream s;
  const int64_t at = io.BeginStreamHeader(s);
  const uint8_t body[5] = {1, 2, 3, 4, 5};
  s.WriteBuffer(body, sizeof body);
  for (int64_t bad : {int64_t(-1), int64_t(6), int64_t(INT32_MAX)}) {
    EXPECT_THROW(io.EndStreamHeader(s, bad, "TEST"), EWriteError) << bad;
    EXPECT_EQ(s.Size(), 17);
  }
  io.EndStreamHeader(s, at, "TEST");
  EXPECT_EQ(s.Size(), 17);
  int64_t length = 0;
  s.SetPosition(0);
  EXPECT_TRUE(io.ReadStreamHeader(s, "TEST", length));
  EXPECT_EQ(length, 5);
}

TEST_F(Component, PublishedSettingsStartAtTheirDefaultsAndKeepWhatIsSet) {
  TDudarEzIO io;
  EXPECT_EQ(io.GetMsgLanguage(), msSystem);
  EXPECT_EQ(io.GetPreviewsParams(), 0u);
  EXPECT_TRUE(io.GetSimplifiedParamsDialogs());
  EXPECT_FALSE(io.GetOnDoPreviews());
  EXPECT_FALSE(io.GetStreamHeaders());
  EXPECT_FALSE(io.GetOnIOPreview());
  EXPECT_EQ(io.GetDialogsMeasureUnit(), ieduInches);
  EXPECT_FALSE(io.GetAutoAdjustDPI());
  EXPECT_FALSE(io.GetFilteredAdjustDPI());
  EXPECT_FALSE(io.GetAborting());
  EXPECT_EQ(io.GetBackground(), 0);
  EXPECT_FALSE(io.GetNativePixelFormat());

  int previews = 0;
  TFont font;
  font.SetHeight(-31);
  io.SetMsgLanguage(msEnglish);
  io.SetPreviewsParams(5);
  io.SetSimplifiedParamsDialogs(false);
  io.SetOnDoPreviews([&](TObject*) { ++previews; });
  io.SetOnIOPreview([&](TObject*) { ++previews; });
  io.SetPreviewFont(font);
  io.SetStreamHeaders(true);
  io.SetDialogsMeasureUnit(ieduSelectable);
  io.SetNativePixelFormat(true);
  EXPECT_EQ(io.GetMsgLanguage(), msEnglish);
  EXPECT_EQ(io.GetPreviewsParams(), 5u);
  EXPECT_FALSE(io.GetSimplifiedParamsDialogs());
  EXPECT_EQ(io.GetPreviewFont().Height(), -31);
  EXPECT_TRUE(io.GetStreamHeaders());
  EXPECT_EQ(io.GetDialogsMeasureUnit(), ieduSelectable);
  EXPECT_TRUE(io.GetNativePixelFormat());
  EXPECT_TRUE(io.Params().NativePixelFormat);
  // Kept only: nothing calls them.
  io.GetOnDoPreviews()(&io);
  io.GetOnIOPreview()(&io);
  EXPECT_EQ(previews, 2);
  // Values outside the lists fall back to the defaults.
  io.SetMsgLanguage(static_cast<TMsgLanguage>(7));
  io.SetDialogsMeasureUnit(static_cast<TIEDialogsMeasureUnit>(9));
  EXPECT_EQ(io.GetMsgLanguage(), msSystem);
  EXPECT_EQ(io.GetDialogsMeasureUnit(), ieduInches);
}

TEST_F(Component, DebugLogAppendsOneStampedLinePerMessage) {
  const std::string saved = DebugLogFileName;
  DebugLogFileName.clear();
  DebugLog("nowhere");  // no file named: nothing is written
  DebugLogFileName = Path("log.txt");
  EXPECT_FALSE(FileExists(Path("log.txt")));
  DebugLog("first");
  DebugLog("second");
  DebugLogFileName = saved;
  std::ifstream in(Path("log.txt"));
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  ASSERT_EQ(lines.size(), 2u);
  const std::string ends[] = {" : first", " : second"};
  for (size_t i = 0; i < 2; ++i) {
    ASSERT_GT(lines[i].size(), ends[i].size() + 4);
    EXPECT_EQ(lines[i].substr(lines[i].size() - ends[i].size()), ends[i]);
    EXPECT_NE(lines[i].find(' '), std::string::npos);  // date, a space, then the time
  }
}

TEST_F(Component, GetBitmapIsTheClassLibraryBitmapHoldingThePixels) {
  TIEBitmap own(6, 4, ie24RGB);
  TDudarEzIO io;
  io.AttachBitmap(&own);
  EXPECT_EQ(io.GetBitmap(), nullptr);  // pixels in memory, no control attached
  own.SetLocation(ieTBitmap);
  ASSERT_NE(own.GetTBitmap(), nullptr);
  EXPECT_EQ(io.GetBitmap(), own.GetTBitmap());
  EXPECT_EQ(io.GetBitmap()->Width(), 6);
}

namespace {

// Which loads hand the view the resolution they read: the file and stream
// loaders of each format, through its real filter.
TEST_F(Component, LoadsTellTheViewTheirResolutionByFormat) {
  IERegisterFormatFilters();
  GifLzwHooksGuard gifLzw;
  struct Case {
    TIOFileType type;
    const char* ext;
    bool fileLoad, streamLoad;
  } cases[] = {{ioftBmp, "bmp", true, true},  {ioftTiff, "tif", true, true},   {ioftJpeg, "jpg", true, true},
               {ioftPng, "png", true, true},  {ioftPcx, "pcx", false, false},  {ioftGif, "gif", false, false},
               {ioftTga, "tga", true, false}, {ioftIco, "ico", true, false},   {ioftPnm, "ppm", false, false},
               {ioftWbmp, "wbmp", false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ext);
    TDudarEzIO writer;
    writer.GetIEBitmap()->Allocate(6, 4, ie24RGB);
    writer.GetIEBitmap()->Fill(0x405060);
    writer.Params().SetDpiX(150);
    writer.Params().SetDpiY(150);
    writer.Params().IcoSizes[0] = {6, 4};
    TMemoryStream bytes;
    writer.SaveToStreamFormat(c.type, bytes);
    ASSERT_FALSE(writer.Aborting()) << writer.GetAbortReason();
    const std::string file = Path(std::string("v.") + c.ext);
    {
      TFileStream out(file, fmCreate);
      out.WriteBuffer(bytes.Memory(), bytes.Size());
    }
    for (const bool fromFile : {true, false}) {
      SCOPED_TRACE(fromFile ? "file" : "stream");
      auto view = std::make_unique<FakeView>();
      view->fullView = true;
      TDudarEzIO io;
      io.SetAttachedDudarEz(view.get());
      bytes.SetPosition(0);
      if (fromFile)
        io.LoadFromFileFormat(c.type, file);
      else
        io.LoadFromStreamFormat(c.type, bytes);
      ASSERT_FALSE(io.Aborting()) << io.GetAbortReason();
      EXPECT_EQ(view->bitmap.Width(), 6);
      EXPECT_EQ(view->applied != std::make_pair(0, 0), fromFile ? c.fileLoad : c.streamLoad);
      io.SetAttachedDudarEz(nullptr);
    }
  }
}

}  // namespace
