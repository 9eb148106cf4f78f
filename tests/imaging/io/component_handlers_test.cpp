// The I/O component under a host's handlers, with the real readers: a handler
// that only reads the picture's size changes nothing, and one that replaces,
// reallocates or re-attaches the picture during a load ends that load with
// its reason (never writing into what it no longer owns, never "success").
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/core/pending_loads.h"
#include "imaging/core/streams.h"
#include "imaging/io/codecs/gif_lzw.h"
#include "imaging/io/format_registry.h"
#include "imaging/io/format_table.h"
#include "imaging/io/image_io.h"
#include "platform/classes.h"
#include "platform/image_control.h"

namespace {

struct FormatCase {
  const char* name;
  TIOFileType type;
  bool midProgress = true;  // reports progress while it reads (a merged PSD picture and an icon's bitmap entries do not)
};

const FormatCase kFormats[] = {{"PNG", ioftPng},  {"BMP", ioftBmp},  {"TIFF", ioftTiff},   {"JPEG", ioftJpeg},
                           {"GIF", ioftGif},  {"PCX", ioftPcx},  {"PNM", ioftPnm},     {"Targa", ioftTga},
                           {"PSD", ioftPsd, false},  {"ICO", ioftIco, false}};

constexpr int32_t kW = 40, kH = 300;

void UseGifCodecs(TDudarEzIO& io) {
  io.Params().GifLzwEncoder = GifLzwEncode;
  io.Params().GifLzwDecoder = GifLzwDecode;
}

// The picture every case loads, written by the format's own writer; PNG keeps
// an alpha channel (its four-channel rows).
std::vector<uint8_t> Encoded(TIOFileType type) {
  TIEBitmap picture;
  EXPECT_TRUE(picture.Allocate(kW, kH, ie24RGB));
  for (int32_t y = 0; y < kH; ++y)
    for (int32_t x = 0; x < kW; ++x) {
      uint8_t* p = picture.Scanline(y) + 3 * x;
      p[0] = static_cast<uint8_t>(x * 5);
      p[1] = static_cast<uint8_t>(y);
      p[2] = static_cast<uint8_t>((x + y) % 2 ? 200 : 30);
    }
  if (type == ioftPng)
    for (int32_t y = 0; y < kH; ++y) picture.GetAlphaBitmap()->Scanline(y)[0] = 7;
  TMemoryStream out;
  TDudarEzIO io;
  UseGifCodecs(io);
  io.AttachBitmap(&picture);
  io.SaveToStreamFormat(type, out);
  EXPECT_FALSE(io.Aborting());
  const auto bytes = out.Bytes();
  return {bytes.begin(), bytes.end()};
}

struct Loaded {
  int32_t width = 0, height = 0;
};

// Loads once without handlers: the size every undisturbed load must give.
Loaded Baseline(TIOFileType type, const std::vector<uint8_t>& bytes) {
  TDudarEzIO io;
  UseGifCodecs(io);
  TIEMemStream s(bytes.data(), static_cast<int64_t>(bytes.size()));
  io.LoadFromStreamFormat(type, s);
  EXPECT_FALSE(io.Aborting()) << io.GetAbortReason();
  return {io.GetIEBitmap()->Width(), io.GetIEBitmap()->Height()};
}

void Load(TDudarEzIO& io, TIOFileType type, const std::vector<uint8_t>& bytes) {
  TIEMemStream s(bytes.data(), static_cast<int64_t>(bytes.size()));
  io.LoadFromStreamFormat(type, s);
}

std::unique_ptr<TBitmap> BitmapOf(int w, int h) {
  auto b = std::make_unique<TBitmap>();
  b->SetPixelFormat(pf24bit);
  b->SetSize(w, h);
  return b;
}

class ComponentHandlers : public ::testing::Test {
protected:
  void SetUp() override {
    IERegisterFormatFilters();
    for (const FormatCase& f : kFormats) {
      bytes_[f.type] = Encoded(f.type);
      baseline_[f.type] = Baseline(f.type, bytes_[f.type]);
      ASSERT_GT(baseline_[f.type].width, 0) << f.name;
    }
  }
  std::map<TIOFileType, std::vector<uint8_t>> bytes_;
  std::map<TIOFileType, Loaded> baseline_;
};

}  // namespace

// A host that only reads the size while its picture loads: the load's own
// allocation tells it nothing until the load is done, then once.
TEST_F(ComponentHandlers, PictureChangeReadingTheSizeDuringALoad) {
  for (const FormatCase& f : kFormats) {
    SCOPED_TRACE(f.name);
    TImage image;
    TDudarEzIO io;
    UseGifCodecs(io);
    io.SetAttachedTImage(&image);
    std::vector<std::pair<int32_t, int32_t>> seen;
    image.OnPictureChange = [&](TObject*) { seen.emplace_back(io.GetIEBitmap()->Width(), io.GetIEBitmap()->Height()); };
    Load(io, f.type, bytes_[f.type]);
    EXPECT_FALSE(io.Aborting()) << io.GetAbortReason();
    const Loaded& b = baseline_[f.type];
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], std::make_pair(b.width, b.height));
    EXPECT_EQ(image.PictureBitmap().Width(), b.width);
    EXPECT_EQ(image.PictureBitmap().Height(), b.height);
  }
}

// What an OnProgress handler does in the middle of a load, with or without a
// picture control; `check` tells what must hold afterwards.
TEST_F(ComponentHandlers, ProgressHandlerReplacingThePicture) {
  struct Scene {
    TDudarEzIO io;
    std::unique_ptr<TImage> image;
    TImage other;
    TIEBitmap host;
    std::vector<uint8_t>* nested = nullptr;
    TIOFileType nestedType = ioftUnknown;
  };
  struct Action {
    const char* name;
    bool withImage;
    std::function<void(Scene&)> act;
    std::function<void(Scene&)> check;
  };
  const Action actions[] = {
      {"control freed", true, [](Scene& s) { s.image.reset(); },
       [](Scene& s) {
         EXPECT_EQ(s.io.AttachedTImage(), nullptr);
         EXPECT_EQ(s.io.GetIEBitmap()->Width(), 0);
       }},
      {"control's picture replaced", true,
       [](Scene& s) { s.image->Picture().SetGraphic(BitmapOf(2, 8)); },
       [](Scene& s) {
         EXPECT_EQ(s.io.GetIEBitmap()->Width(), 2);  // followed once the load ended
         EXPECT_EQ(s.io.GetIEBitmap()->Height(), 8);
         EXPECT_EQ(s.image->PictureBitmap().Width(), 2);
       }},
      {"control's bitmap resized", true, [](Scene& s) { s.image->PictureBitmap().SetSize(3, 2); },
       [](Scene& s) { EXPECT_EQ(s.image->PictureBitmap().Width(), 3); }},
      {"another control attached", true, [](Scene& s) { s.io.SetAttachedTImage(&s.other); },
       [](Scene& s) {
         EXPECT_EQ(s.io.AttachedTImage(), &s.other);
         EXPECT_EQ(s.other.PictureBitmap().Width(), 6);
       }},
      {"bitmap attached over a control", true, [](Scene& s) { s.io.AttachBitmap(&s.host); },
       [](Scene& s) {
         EXPECT_EQ(s.host.Width(), 5);
         EXPECT_EQ(s.host.ReadColorAt(4, 4).g, 99);
       }},
      {"bitmap attached", false, [](Scene& s) { s.io.AttachBitmap(&s.host); },
       [](Scene& s) {
         EXPECT_EQ(s.host.Width(), 5);
         EXPECT_EQ(s.host.ReadColorAt(4, 4).g, 99);
       }},
      {"reallocated small", false, [](Scene& s) { s.io.GetIEBitmap()->Allocate(1, 1, ie24RGB); },
       [](Scene& s) { EXPECT_EQ(s.io.GetIEBitmap()->Width(), 1); }},
      {"reallocated large", false, [](Scene& s) { s.io.GetIEBitmap()->Allocate(3000, 3000, ie8g); },
       [](Scene& s) { EXPECT_EQ(s.io.GetIEBitmap()->Width(), 3000); }},
      {"alpha channel swapped", false,
       [](Scene& s) { s.io.GetIEBitmap()->SetAlphaBitmap(TIEBitmap::CreateAlpha(2, 2, ieInMemory)); },
       [](Scene&) {}},
      {"nested load", false,
       [](Scene& s) {
         s.io.SetOnProgress(nullptr);
         Load(s.io, s.nestedType, *s.nested);
         EXPECT_FALSE(s.io.Aborting()) << s.io.GetAbortReason();  // the nested load is whole
       },
       [](Scene&) {}},
  };
  for (const FormatCase& f : kFormats)
    for (const Action& a : actions) {
      if (!f.midProgress) continue;
      SCOPED_TRACE(std::string(f.name) + ", " + a.name);
      Scene s;
      UseGifCodecs(s.io);
      s.other.Picture().SetGraphic(BitmapOf(6, 6));
      s.host.Allocate(5, 5, ie24RGB);
      s.host.Fill(static_cast<double>(0x636363));
      s.nested = &bytes_[ioftBmp];
      s.nestedType = ioftBmp;
      if (a.withImage) {
        s.image = std::make_unique<TImage>();
        s.io.SetAttachedTImage(s.image.get());
      }
      bool acted = false;
      s.io.SetOnProgress([&](TObject*, int32_t per) {
        if (acted || per <= 0 || per >= 100) return;
        acted = true;
        a.act(s);
      });
      Load(s.io, f.type, bytes_[f.type]);
      ASSERT_TRUE(acted) << "no progress in the middle of the load";
      EXPECT_TRUE(s.io.Aborting());
      EXPECT_FALSE(s.io.GetAbortReason().empty());
      a.check(s);
    }
}

// A progress handler frees the caller's picture the load reads into, on the
// caller's thread or on the component's own: the load ends with its reason
// and the component forgets the picture, reading nothing of it again.
TEST_F(ComponentHandlers, ProgressHandlerFreeingTheAttachedPicture) {
  for (const FormatCase& f : kFormats)
    for (bool async : {false, true}) {
      if (!f.midProgress) continue;
      SCOPED_TRACE(std::string(f.name) + (async ? ", queued" : ", on the caller's thread"));
      TDudarEzIO io;
      UseGifCodecs(io);
      auto picture = std::make_unique<TIEBitmap>();
      io.AttachBitmap(picture.get());
      io.SetAsyncMode(async);
      std::atomic<bool> freed{false};
      io.SetOnProgress([&](TObject*, int32_t per) {
        if (per <= 0 || per >= 100 || freed.exchange(true)) return;
        picture.reset();
      });
      Load(io, f.type, bytes_[f.type]);
      io.WaitForIOThreads(false);
      ASSERT_TRUE(freed) << "no progress in the middle of the load";
      EXPECT_TRUE(io.Aborting());
      EXPECT_FALSE(io.GetAbortReason().empty());
      EXPECT_EQ(io.GetIEBitmap(), nullptr);
      // A later load finds no picture rather than the freed one.
      io.SetAsyncMode(false);
      Load(io, f.type, bytes_[f.type]);
      EXPECT_TRUE(io.Aborting());
    }
}

// A picture of the caller's that keeps its pixels in a class-library bitmap of
// its own, whose change handler attaches another picture, detaches, or frees
// the picture: the handler hears of the load once, when it is done, and finds
// the loaded picture; nothing is written into the picture put in its place.
TEST_F(ComponentHandlers, OwnClassLibraryBitmapChangeHandlerDuringALoad) {
  enum Action { AttachOther, Detach, CallerFrees };
  // Most readers give the picture a new class-library bitmap, without the handler.
  int32_t toldLoads = 0;
  for (const FormatCase& f : kFormats)
    for (Action action : {AttachOther, Detach, CallerFrees}) {
      SCOPED_TRACE(::testing::Message() << f.name << ", action " << action);
      TDudarEzIO io;
      UseGifCodecs(io);
      TIEBitmap other(3, 3, ie24RGB);
      other.Fill(static_cast<double>(0x636363));
      auto picture = std::make_unique<TIEBitmap>();
      picture->SetLocation(ieTBitmap);
      ASSERT_TRUE(picture->Allocate(7, 5, ie24RGB));
      io.AttachBitmap(picture.get());
      const Loaded& b = baseline_[f.type];
      int fired = 0;
      TIEBitmap* seen = picture.get();
      picture->GetTBitmap()->OnChange = [&](TObject*) {
        if (fired++) return;
        EXPECT_EQ(seen->Width(), b.width);
        EXPECT_EQ(seen->Height(), b.height);
        if (action == AttachOther) io.AttachBitmap(&other);
        if (action == Detach) io.AttachBitmap(nullptr);
        if (action == CallerFrees) picture.reset();
      };
      Load(io, f.type, bytes_[f.type]);
      EXPECT_LE(fired, 1);
      toldLoads += fired;
      EXPECT_FALSE(io.Aborting()) << io.GetAbortReason();
      EXPECT_EQ(other.Width(), 3);
      EXPECT_EQ(other.ReadColorAt(2, 2).g, 0x63);
      if (picture) {
        EXPECT_EQ(picture->Width(), b.width);
        EXPECT_EQ(picture->Height(), b.height);
      }
    }
  EXPECT_GT(toldLoads, 0);
}

// A handler that frees the component itself amid its own load or save (a
// progress report or the finish event), on the caller's thread or on the
// component's own thread: the component's frames leave without reading it
// again, the caller gets no exception, and the caller's picture stays whole.
TEST_F(ComponentHandlers, HandlerFreeingTheComponent) {
  enum Work { LoadIt, SaveIt };
  enum Event { MidProgress, Finish };
  const std::string file = ::testing::TempDir() + "handler_frees_component";
  for (const FormatCase& f : kFormats)
    for (Work work : {LoadIt, SaveIt})
      for (Event event : {MidProgress, Finish})
        for (bool async : {false, true}) {
          if (event == MidProgress && work == LoadIt && !f.midProgress) continue;
          SCOPED_TRACE(::testing::Message() << f.name << (work == LoadIt ? ", load" : ", save")
                                            << (event == MidProgress ? ", progress" : ", finish")
                                            << (async ? ", queued" : ", on the caller's thread"));
          TIEBitmap picture;
          if (work == SaveIt) {
            TIEMemStream s(bytes_[f.type].data(), static_cast<int64_t>(bytes_[f.type].size()));
            TDudarEzIO reader;
            UseGifCodecs(reader);
            reader.AttachBitmap(&picture);
            reader.LoadFromStreamFormat(f.type, s);
            ASSERT_FALSE(reader.Aborting()) << reader.GetAbortReason();
          }
          auto* io = new TDudarEzIO;
          UseGifCodecs(*io);
          io->AttachBitmap(&picture);
          io->SetAsyncMode(async);
          std::atomic<bool> freed{false};
          auto freeIt = [&] {
            if (freed.exchange(true)) return;
            delete io;
          };
          if (event == MidProgress)
            io->SetOnProgress([&](TObject*, int32_t per) {
              if (per > 0 && (per < 100 || work == SaveIt)) freeIt();
            });
          else
            io->SetOnFinishWork([&](TObject*) { freeIt(); });
          EXPECT_NO_THROW({
            if (work == LoadIt)
              Load(*io, f.type, bytes_[f.type]);
            else if (async)
              io->SaveToFileFormat(f.type, file);
            else {
              TMemoryStream out;
              io->SaveToStreamFormat(f.type, out);
            }
          });
          // The component's own thread has ended once nothing is queued.
          for (int i = 0; i < 1000 && (!freed || IEPendingLoads::AnyQueued()); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
          ASSERT_TRUE(freed) << "the handler never ran";
          // The caller's picture is still its own to use.
          EXPECT_GE(picture.Width(), 0);
          ASSERT_TRUE(picture.Allocate(3, 2, ie24RGB));
          picture.Scanline(1)[8] = 9;
          EXPECT_EQ(picture.Scanline(1)[8], 9);
        }
  std::remove(file.c_str());
}

// A format operation's own filter, run through the component's frame, that
// frees the component: the frame touches nothing of it afterwards.
TEST_F(ComponentHandlers, FilterFreeingTheComponent) {
  for (const bool throws : {false, true}) {
    auto* io = new TDudarEzIO;
    bool ran = false;
    try {
      EXPECT_FALSE(io->RunFilter([&] {
        ran = true;
        delete io;
        if (throws) throw EReadError("the filter failed");
      }));
      EXPECT_FALSE(throws);
    } catch (const EReadError&) {
      EXPECT_TRUE(throws);
    }
    EXPECT_TRUE(ran);
  }
}

// The host fires the component's events itself, outside any of its calls,
// and a handler frees the component: nothing is left to end, and nothing
// reaches the host.
TEST(ComponentEventsFiredByTheHost, HandlerFreeingTheComponent) {
  enum Fire { FinishWork, Progress };
  for (Fire fire : {FinishWork, Progress}) {
    SCOPED_TRACE(fire == FinishWork ? "finish" : "progress");
    auto* io = new TDudarEzIO;
    bool freed = false;
    auto freeIt = [&] {
      if (std::exchange(freed, true)) return;
      delete io;
    };
    io->SetOnFinishWork([&](TObject*) { freeIt(); });
    io->SetOnProgress([&](TObject*, int32_t) { freeIt(); });
    EXPECT_NO_THROW({
      if (fire == FinishWork)
        io->FireFinishWork();
      else
        io->FireProgress(io, 50);
    });
    EXPECT_TRUE(freed);
    if (!freed) delete io;
  }
}

// The acquisition handler frees the component (and says it took the picture
// or not), attaches another picture, or frees the control the component is
// attached to: the call goes on with what is there, or returns untouched.
TEST(ComponentEventsFiredByTheHost, AcquisitionHandlerFreesOrReplacesWhatTheCallWorksOn) {
  enum Act { FreeIt, FreeItHandled, AttachAnother, FreeTheControl };
  for (Act act : {FreeIt, FreeItHandled, AttachAnother, FreeTheControl}) {
    SCOPED_TRACE(act);
    TIEBitmap acquired(32, 24, ie24RGB), other;
    acquired.Fill(0x336699);
    auto* io = new TDudarEzIO;
    bool freed = false;
    TImage* image = nullptr;
    if (act == FreeTheControl) {
      image = new TImage;
      io->SetAttachedTImage(image);
    }
    io->SetOnAcquireBitmap([&](TObject*, TIEBitmap*, bool& handled) {
      if (act == AttachAnother) {
        io->AttachBitmap(&other);
      } else if (act == FreeTheControl) {
        delete std::exchange(image, nullptr);
      } else {
        delete io;
        freed = true;
        handled = act == FreeItHandled;
      }
    });
    TIOParamsVals* params = nullptr;
    EXPECT_NO_THROW(io->ReceiveAcquiredBitmap(&acquired, params));
    if (act == AttachAnother) {
      EXPECT_EQ(other.GetWidth(), 32);
      EXPECT_EQ(other.ReadRGBAt(31, 23), acquired.ReadRGBAt(31, 23));
    }
    if (act == FreeTheControl) {
      EXPECT_NE(io->GetIEBitmap(), nullptr);
    }
    if (!freed) delete io;
  }
}

// A handler that assigns another one for its own event goes on running:
// what it holds is not freed under it. So does a streamed-resize hook that
// sets another one while a reader calls it.
TEST(ComponentEventsFiredByTheHost, HandlerAssigningItsOwnEvent) {
  IERegisterFormatFilters();
  enum Fire { FinishWork, Progress, AcquireBitmap, StreamedResize };
  const std::pair<Fire, TIOFileType> cases[] = {{FinishWork, ioftBmp},     {Progress, ioftBmp},
                                                {AcquireBitmap, ioftBmp},  {StreamedResize, ioftPng},
                                                {StreamedResize, ioftJpeg}, {StreamedResize, ioftTiff}};
  for (const auto& [fire, type] : cases) {
    SCOPED_TRACE(testing::Message() << fire << " " << type);
    // Without alpha: a PNG with it is read whole.
    std::vector<uint8_t> bytes;
    if (fire == StreamedResize) {
      TIEBitmap plain(kW, kH, ie24RGB);
      plain.Fill(0x405060);
      TMemoryStream out;
      TDudarEzIO writer;
      writer.AttachBitmap(&plain);
      writer.SaveToStreamFormat(type, out);
      const auto written = out.Bytes();
      bytes.assign(written.begin(), written.end());
    }
    TDudarEzIO io;
    // Too large to be kept inside the handler object: freed when replaced.
    struct Large {
      std::array<int32_t, 64> pad{};
    };
    Large held;
    held.pad.fill(7);
    int32_t seen = 0;
    auto replace = [&] {
      io.SetOnFinishWork([](TObject*) {});
      io.SetOnProgress([](TObject*, int32_t) {});
      io.SetOnAcquireBitmap([](TObject*, TIEBitmap*, bool&) {});
      io.SetStreamedResize(nullptr);
    };
    TIEBitmap picture(2, 2, ie24RGB);
    bool handled = false;
    switch (fire) {
      case FinishWork:
        io.SetOnFinishWork([&, held](TObject*) {
          replace();
          seen = held.pad[63];
        });
        io.FireFinishWork();
        break;
      case Progress:
        io.SetOnProgress([&, held](TObject*, int32_t) {
          replace();
          seen = held.pad[63];
        });
        io.FireProgress(&io, 50);
        break;
      case AcquireBitmap:
        io.SetOnAcquireBitmap([&, held](TObject*, TIEBitmap*, bool&) {
          replace();
          seen = held.pad[63];
        });
        io.DoAcquireBitmap(&picture, handled);
        break;
      case StreamedResize:
        io.SetStreamedResize([&, held](int32_t, int32_t, TIEBitmapPixelFormat, int32_t, TIEBitmap&) {
          replace();
          seen = held.pad[63];
          return std::unique_ptr<TIEResampleStream>();
        });
        Load(io, type, bytes);
        EXPECT_FALSE(io.Aborting()) << io.GetAbortReason();
        EXPECT_EQ(io.GetIEBitmap()->Width(), kW);
        break;
    }
    EXPECT_EQ(seen, 7);
  }
}

// The handler the host set is the one called each time: it keeps its own
// state from one event to the next.
TEST(ComponentEventsFiredByTheHost, AHandlerKeepsItsStateBetweenEvents) {
  TDudarEzIO io;
  int32_t last = 0;
  io.SetOnProgress([&last, n = 0](TObject*, int32_t) mutable { last = ++n; });
  io.FireProgress(&io, 10);
  io.FireProgress(&io, 20);
  EXPECT_EQ(last, 2);
}

// A save queued on the component's thread that fails says why: no caller
// is left to take the exception.
TEST(QueuedSave, FailureKeepsItsReason) {
  IERegisterFormatFilters();
  TIEBitmap picture(8, 6, ie24RGB);
  picture.Fill(0x336699);
  for (const char* file : {"/nonexistent-folder-for-saves/x.bmp", "/nonexistent-folder-for-saves/x.png"}) {
    SCOPED_TRACE(file);
    TDudarEzIO io;
    io.AttachBitmap(&picture);
    io.SetAsyncMode(true);
    EXPECT_NO_THROW(io.SaveToFile(file));
    io.WaitForIOThreads(false);
    EXPECT_TRUE(io.Aborting());
    EXPECT_NE(io.GetAbortReason().find(file), std::string::npos) << io.GetAbortReason();
  }
}

