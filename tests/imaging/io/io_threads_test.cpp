#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include "imaging/core/bitmap.h"
#include "tests/imaging/io/gif_lzw_hooks_guard.h"
#include "imaging/core/pending_loads.h"
#include "imaging/io/format_table.h"
#include "platform/graphics.h"
#include "imaging/io/codecs/gif_lzw.h"
#include "tests/imaging/io/io_test_util.h"
#include "tests/metafile_builder.h"

namespace {

using namespace std::chrono_literals;

// The fake BMP filter, held at the start of each read until the gate opens.
class IOThreads : public IOTest {
protected:
  void SetUp() override {
    IOTest::SetUp();
    TIOFormatOps ops = FakeBmpOps();
    auto read = ops.Read;
    ops.Read = [this, read](TDudarEzIO& io, TStream& s, TIOProgressRecord& p, bool preview,
                            std::unique_ptr<TIEMask>& m) {
      readThread_ = std::this_thread::get_id();
      gate_.wait();
      if (pollAbort_) {
        polling_ = true;
        // Bounded: a cancel that never reaches the filter fails the test
        // instead of hanging it.
        for (auto end = std::chrono::steady_clock::now() + 10s;
             !p.Aborted() && std::chrono::steady_clock::now() < end;)
          std::this_thread::sleep_for(1ms);
      }
      read(io, s, p, preview, m);
    };
    IERegisterFormatOps(ioftBmp, ops);
    gate_ = open_.get_future().share();
  }
  std::unique_ptr<TDudarEzIO> AsyncIO() {
    auto io = std::make_unique<TDudarEzIO>();
    io->AttachBitmap(&bitmap_);
    io->SetAsyncMode(true);
    io->SetOnFinishWork([this](TObject*) {
      finishThread_ = std::this_thread::get_id();
      ++finish_;
    });
    return io;
  }
  void Open() { open_.set_value(); }

  TIEBitmap bitmap_;
  std::promise<void> open_;
  std::shared_future<void> gate_;
  std::atomic<bool> pollAbort_{false}, polling_{false};
  std::thread::id readThread_, finishThread_;
  std::atomic<int> finish_{0};
};

TEST_F(IOThreads, QueuedLoadAndSaveRunOnTheirThreadWithTheirEvents) {
  WriteFile("a.bmp", FakeBmpBytes(4, 3, 96, 0x33));
  auto io = AsyncIO();
  EXPECT_EQ(io->LoadFromFileFormat(ioftBmp, Path("a.bmp")), -1);  // queued
  EXPECT_EQ(finish_, 0);
  Open();
  io->WaitForIOThreads(false);
  EXPECT_FALSE(io->Aborting());
  EXPECT_EQ(bitmap_.Width(), 4);
  EXPECT_EQ(bitmap_.Scanline(2)[0], 0x33);
  EXPECT_EQ(finish_, 1);
  EXPECT_NE(readThread_, std::this_thread::get_id());
  EXPECT_EQ(finishThread_, readThread_);

  // Dispatch by content queues once: the operations it calls on the thread
  // run there directly. One operation at a time: the component's fields are
  // not shared between threads.
  io->LoadFromFile(Path("a.bmp"));
  io->WaitForIOThreads(false);
  io->SaveToFile(Path("b.bmp"));
  io->WaitForIOThreads(false);
  EXPECT_EQ(finish_, 3);
  EXPECT_EQ(Fake().Reads, 2);
  EXPECT_EQ(Fake().Writes, 1);
  EXPECT_TRUE(FileExists(Path("b.bmp")));
  EXPECT_EQ(io->Params().FileName, Utf8ToUtf16(Path("b.bmp")));
}

// Without a view the load's events fire on its thread, while the host may
// be setting other handlers: the one the thread calls is never freed under it.
TEST_F(IOThreads, HandlersSetWhileTheThreadFiresThem) {
  TIOFormatOps ops = FakeBmpOps();
  ops.Read = [read = ops.Read](TDudarEzIO& io, TStream& s, TIOProgressRecord& p, bool preview,
                               std::unique_ptr<TIEMask>& m) {
    for (int32_t i = 0; i < 20000; ++i) p.Report(i % 100);
    read(io, s, p, preview, m);
  };
  IERegisterFormatOps(ioftBmp, ops);
  WriteFile("a.bmp", FakeBmpBytes(4, 3, 96, 0x33));
  auto io = AsyncIO();
  std::atomic<int64_t> calls{0};
  // Too large to be kept inside the handler object: each handler is a block
  // of its own, freed when replaced.
  struct Large {
    std::array<char, 256> pad{};
    std::atomic<int64_t>* calls;
  };
  Large first;
  first.calls = &calls;
  io->SetOnProgress([first](TObject*, int32_t) { ++*first.calls; });
  io->LoadFromFileFormat(ioftBmp, Path("a.bmp"));
  for (int32_t i = 0; i < 20000; ++i) {
    Large l;
    l.calls = &calls;
    io->SetOnProgress([l](TObject*, int32_t) { ++*l.calls; });
    io->SetOnFinishWork([l](TObject*) { ++*l.calls; });
  }
  io->WaitForIOThreads(false);
  EXPECT_FALSE(io->Aborting()) << io->GetAbortReason();
  EXPECT_EQ(bitmap_.Width(), 4);
  EXPECT_GT(calls, 0);
}

// The reason and the proxy settings are the thread's while it works: the
// host's setter waits for it, so the load's own clearing does not undo it.
TEST_F(IOThreads, HostSettingsWaitForTheThread) {
  WriteFile("a.bmp", FakeBmpBytes(4, 3, 96, 0x33));
  auto io = AsyncIO();
  io->LoadFromFileFormat(ioftBmp, Path("a.bmp"));  // queued, held at the gate
  std::thread opener([this] {
    std::this_thread::sleep_for(50ms);
    Open();
  });
  io->SetAbortReason("the host's");
  io->SetProxyUser(u"someone");
  opener.join();
  EXPECT_EQ(Fake().Reads, 1);
  EXPECT_EQ(io->GetAbortReason(), "the host's");
  EXPECT_EQ(io->GetProxyUser(), u"someone");
}

TEST_F(IOThreads, ExceptionInAQueuedLoadSetsAborting) {
  Open();
  Fake().ThrowRead = true;
  auto bytes = FakeBmpBytes(2, 2, 96, 0);
  auto io = AsyncIO();
  EXPECT_NO_THROW(io->LoadFromBuffer(bytes.data(), static_cast<int64_t>(bytes.size()), ioftBmp));
  io->WaitForIOThreads(false);
  EXPECT_TRUE(io->Aborting());
  EXPECT_EQ(finish_, 1);
  EXPECT_EQ(Fake().Reads, 1);
}

// The host's stream or buffer may be gone before the queued load reads it;
// a save into a stream has its bytes there when the call returns.
TEST_F(IOThreads, QueuedLoadsReadBytesOfTheirOwn) {
  auto io = AsyncIO();
  for (int form = 0; form < 3; ++form) {
    {
      auto bytes = std::make_unique<std::vector<uint8_t>>(FakeBmpBytes(5, 2, 96, static_cast<uint8_t>(0x40 + form)));
      auto stream = std::make_unique<TMemoryStream>();
      stream->WriteBuffer(bytes->data(), static_cast<int64_t>(bytes->size()));
      stream->SetPosition(0);
      if (form == 0) io->LoadFromStream(*stream);
      if (form == 1) io->LoadFromStreamAs(*stream, ioftBmp);
      if (form == 2) io->LoadFromBuffer(bytes->data(), static_cast<int64_t>(bytes->size()), ioftBmp);
      EXPECT_EQ(stream->Position(), 0);
      // Scribbled over and freed before the thread starts reading.
      std::fill(bytes->begin(), bytes->end(), 0xEE);
      bytes.reset();
      stream.reset();
    }
    if (form == 0) Open();
    io->WaitForIOThreads(false);
    EXPECT_FALSE(io->Aborting()) << form;
    ASSERT_EQ(bitmap_.Width(), 5) << form;
    EXPECT_EQ(bitmap_.Scanline(1)[0], 0x40 + form) << form;
  }
  TMemoryStream out;
  io->SaveToStreamAs(out, ioftBmp);
  EXPECT_GT(out.Size(), 0);
  EXPECT_EQ(Fake().Writes, 1);
}

TEST_F(IOThreads, DestructorWaitsAndCancelStopsTheFilter) {
  WriteFile("a.bmp", FakeBmpBytes(2, 2, 96, 0));
  auto io = AsyncIO();
  io->LoadFromFileFormat(ioftBmp, Path("a.bmp"));
  std::thread opener([this] {
    std::this_thread::sleep_for(100ms);
    Open();
  });
  io.reset();  // returns only after the queued load has ended
  EXPECT_EQ(Fake().Reads, 1);
  EXPECT_EQ(finish_, 1);
  opener.join();

  pollAbort_ = true;
  io = AsyncIO();
  io->LoadFromFileFormat(ioftBmp, Path("a.bmp"));
  io->WaitForIOThreads(true);  // the filter polls the flag and gives up
  EXPECT_TRUE(io->Aborting());
  EXPECT_EQ(finish_, 2);
}

// The host cancels once, while the filter works on its thread: the flag the
// filter polls is the component's own.
TEST_F(IOThreads, HostCancelReachesTheRunningFilter) {
  WriteFile("a.bmp", FakeBmpBytes(2, 2, 96, 0));
  pollAbort_ = true;
  auto io = AsyncIO();
  EXPECT_EQ(io->LoadFromFileFormat(ioftBmp, Path("a.bmp")), -1);
  Open();
  while (!polling_) std::this_thread::sleep_for(1ms);
  EXPECT_FALSE(io->Aborting());  // the load cleared it when it started
  io->SetAborting(true);
  io->WaitForIOThreads(false);
  EXPECT_TRUE(io->Aborting());
  EXPECT_EQ(finish_, 1);
  EXPECT_NE(readThread_, std::this_thread::get_id());
}

TEST_F(IOThreads, OwnContainerOrAsyncOffRunsOnTheCallersThread) {
  Open();
  WriteFile("a.bmp", FakeBmpBytes(2, 2, 96, 0));
  TDudarEzIO owning;
  owning.SetAsyncMode(true);
  owning.LoadFromFileFormat(ioftBmp, Path("a.bmp"));
  EXPECT_EQ(Fake().Reads, 1);
  EXPECT_EQ(readThread_, std::this_thread::get_id());

  auto io = AsyncIO();
  io->SetAsyncMode(false);
  EXPECT_EQ(io->LoadFromFileFormat(ioftBmp, Path("a.bmp")), 0);
  EXPECT_EQ(Fake().Reads, 2);
  EXPECT_EQ(readThread_, std::this_thread::get_id());
}

}  // namespace

namespace {

// Queued operations share the component's picture and parameters: the
// second waits for the first, and a call the host makes meanwhile waits for
// both, so none works on what another thread is writing.
// The registry's frames for a format added at run time queue as the built-in
// operations do: with asynchronous mode and a picture the component does not
// own, the read and the write run on a thread of their own, and the finish
// event follows there; a component that owns its picture reads on the caller's
// thread.
TEST_F(IOThreads, RegistryFramesOfARunTimeFormatAreQueued) {
  Open();
  std::thread::id reader, writer;
  auto info = std::make_unique<TIEFileFormatInfo>();
  info->FormatType = 100;
  info->Extensions = "FKX";
  info->ReadProc = [&](TStream&, TIEBitmap& b, TIOParamsVals&, bool, TIOProgressRecord&) {
    reader = std::this_thread::get_id();
    b.Allocate(5, 3, ie24RGB);
  };
  info->WriteProc = [&](TStream& s, TIEBitmap&, TIOParamsVals&, TIOProgressRecord&) {
    writer = std::this_thread::get_id();
    s.WriteBuffer("fk", 2);
  };
  RegisterFormatEntry(std::move(info));
  WriteFile("a.fkx", {'f', 'k'});
  struct Case {
    const char* name;
    std::function<void(TDudarEzIO&)> run;
    bool write;
  };
  const std::vector<Case> cases = {
      {"LoadFromFileByExtension", [&](TDudarEzIO& io) { io.LoadFromFileByExtension(Path("a.fkx")); }, false},
      {"LoadFromFileAs", [&](TDudarEzIO& io) { io.LoadFromFileAs(Path("a.fkx"), 100); }, false},
      {"SaveToFile", [&](TDudarEzIO& io) { io.SaveToFile(Path("b.fkx")); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bitmap_.Allocate(2, 2, ie24RGB);
    reader = writer = std::thread::id{};
    auto io = AsyncIO();
    const int finished = finish_;
    c.run(*io);
    io->WaitForIOThreads(false);
    EXPECT_FALSE(io->Aborting());
    EXPECT_EQ(finish_, finished + 1);
    const std::thread::id ran = c.write ? writer : reader;
    EXPECT_NE(ran, std::thread::id{});
    EXPECT_NE(ran, std::this_thread::get_id());
    EXPECT_EQ(finishThread_, ran);
    if (!c.write) {
      EXPECT_EQ(bitmap_.Width(), 5);
    }
  }
  TDudarEzIO owning;
  owning.SetAsyncMode(true);
  owning.LoadFromFileByExtension(Path("a.fkx"));
  EXPECT_EQ(reader, std::this_thread::get_id());
  EXPECT_EQ(owning.GetIEBitmap()->Width(), 5);
}

TEST_F(IOThreads, QueuedOperationsRunOneAtATimeInTheirOrder) {
  WriteFile("a.bmp", FakeBmpBytes(4, 3, 96, 0x33));
  auto io = AsyncIO();
  EXPECT_EQ(io->LoadFromFileFormat(ioftBmp, Path("a.bmp")), -1);
  io->SaveToFileFormat(ioftBmp, Path("b.bmp"));
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(FileExists(Path("b.bmp")));  // still behind the held load
  EXPECT_EQ(Fake().Writes, 0);
  std::thread opener([this] {
    std::this_thread::sleep_for(50ms);
    Open();
  });
  TMemoryStream saved;
  io->SaveToStreamAs(saved, ioftBmp);
  opener.join();
  // The host's save ran after both queued operations, on the loaded picture.
  EXPECT_EQ(Fake().Reads, 1);
  EXPECT_EQ(Fake().Writes, 2);
  EXPECT_TRUE(FileExists(Path("b.bmp")));
  EXPECT_GT(saved.Size(), 0);
  EXPECT_EQ(bitmap_.Width(), 4);
  io->WaitForIOThreads(false);
  EXPECT_FALSE(io->Aborting());
}

// An owner about to be freed unregisters while another thread runs its
// finish: the unregister returns only once that finish has, so the finish
// never works on a freed owner. A finish that unregisters its own owner is
// not waited for by itself.
TEST(PendingLoads, UnregisterWaitsForAFinishRunningElsewhere) {
  int owner = 0;
  std::promise<void> entered, leave;
  std::shared_future<void> leaving = leave.get_future().share();
  std::atomic<bool> finishDone{false};
  IEPendingLoads::Register(&owner, [&](const void*, const void*, bool) {
    entered.set_value();
    leaving.wait();
    finishDone = true;
  });
  std::thread finisher([&] { IEPendingLoads::FinishFor(&owner, nullptr); });
  entered.get_future().wait();
  auto unregistered = std::async(std::launch::async, [&] { IEPendingLoads::Unregister(&owner); });
  EXPECT_EQ(unregistered.wait_for(100ms), std::future_status::timeout);
  leave.set_value();
  unregistered.wait();
  EXPECT_TRUE(finishDone);
  finisher.join();

  int self = 0;
  int calls = 0;
  IEPendingLoads::Register(&self, [&](const void*, const void*, bool) {
    ++calls;
    IEPendingLoads::Unregister(&self);
  });
  auto run = std::async(std::launch::async, [&] { IEPendingLoads::FinishFor(&self, nullptr); });
  ASSERT_EQ(run.wait_for(10s), std::future_status::ready);
  IEPendingLoads::FinishFor(&self, nullptr);
  EXPECT_EQ(calls, 1);
}

// The host frees its class-library bitmap while a queued load or save works
// on a picture wrapping it: the free first waits for that operation, which
// ends whole, instead of the thread reading or writing freed pixels.
class WrappedHostBitmap : public IOTest {
protected:
  void SetUp() override {
    IOTest::SetUp();
    IERegisterFormatFilters();
  }
};

TEST_F(WrappedHostBitmap, FreeingItWaitsForTheQueuedOperation) {
  for (TIOFileType type : {ioftBmp, ioftPng})
    for (bool save : {false, true}) {
      SCOPED_TRACE(std::to_string(type) + (save ? ", save" : ", load"));
      const std::string file = Path(save ? "out" : "in") + (type == ioftBmp ? ".bmp" : ".png");
      if (!save) {
        TIEBitmap source(300, 200, ie24RGB);
        source.Fill(static_cast<double>(0x336699));
        TDudarEzIO writer;
        writer.AttachBitmap(&source);
        writer.SaveToFileFormat(type, file);
        ASSERT_FALSE(writer.Aborting());
      }
      auto host = std::make_unique<TBitmap>();
      host->SetPixelFormat(pf24bit);
      host->SetSize(300, 200);
      TIEBitmap wrap;
      wrap.WrapTBitmap(host.get(), true);
      TDudarEzIO io;
      io.AttachBitmap(&wrap);
      io.SetAsyncMode(true);
      std::promise<void> started;
      std::atomic<bool> told{false}, ended{false};
      io.SetOnProgress([&](TObject*, int32_t) {
        if (!told.exchange(true)) started.set_value();
        std::this_thread::sleep_for(200us);
      });
      io.SetOnFinishWork([&](TObject*) { ended = true; });
      if (save)
        io.SaveToFileFormat(type, file);
      else
        EXPECT_EQ(io.LoadFromFileFormat(type, file), -1);
      started.get_future().wait();
      host.reset();
      EXPECT_TRUE(ended);
      io.WaitForIOThreads(false);
      EXPECT_FALSE(io.Aborting()) << io.GetAbortReason();
      if (save) {
        TIEBitmap back;
        TDudarEzIO reader;
        reader.AttachBitmap(&back);
        reader.LoadFromFile(file);
        EXPECT_FALSE(reader.Aborting());
        EXPECT_EQ(back.Width(), 300);
        EXPECT_EQ(back.Height(), 200);
      }
    }
}

}  // namespace

namespace {

// Multi-page readers answer a page count and the metafile reader takes a
// size: each of those calls is queued with its own arguments, answers -1 at
// once and loads on the component's thread.
TEST_F(IOThreads, PageCountAndMetafileLoadsAreQueuedWithTheirArguments) {
  Open();
  IERegisterFormat(ioftGif);
  IERegisterFormat(ioftTiff);
  GifLzwHooksGuard gifLzw;
  {
    TDudarEzIO maker;
    maker.GetIEBitmap()->Allocate(6, 4, ie24RGB);
    maker.GetIEBitmap()->Fill(0x0000FF);
    maker.SaveToFileGif(Path("a.gif"));
    maker.SaveToFileTiff(Path("a.tif"));
    ASSERT_FALSE(maker.Aborting()) << maker.GetAbortReason();
  }
  metafile_builder::Wmf wmf(true, 20, 10, 96);
  wmf.Pen(5, 0, 0).Brush(0, 0x0000FF).Select(0).Select(1).Rectangle(5, 2, 15, 8);
  WriteFile("a.wmf", wmf.Build());
  auto fileBytes = [this](const std::string& name) {
    auto s = std::make_shared<TMemoryStream>();
    s->LoadFromFile(Path(name));
    return s;
  };
  struct Case {
    const char* name;
    std::function<int(TDudarEzIO&)> call;
    int32_t width, height;
  };
  const Case cases[] = {
      {"GIF file", [&](TDudarEzIO& io) { return io.LoadFromFileGif(Path("a.gif")); }, 6, 4},
      {"GIF stream", [&](TDudarEzIO& io) { return io.LoadFromStreamGif(*fileBytes("a.gif")); }, 6, 4},
      {"TIFF file", [&](TDudarEzIO& io) { return io.LoadFromFileTiff(Path("a.tif")); }, 6, 4},
      {"TIFF stream", [&](TDudarEzIO& io) { return io.LoadFromStreamTiff(*fileBytes("a.tif")); }, 6, 4},
      {"metafile at a size",
       [&](TDudarEzIO& io) {
         io.LoadFromFileMetafile(Path("a.wmf"), 40, 30, false);
         return -1;
       },
       40, 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bitmap_.Allocate(1, 1, ie24RGB);
    finishThread_ = std::this_thread::get_id();
    auto io = AsyncIO();
    EXPECT_EQ(c.call(*io), -1);
    io->WaitForIOThreads(false);
    EXPECT_FALSE(io->Aborting()) << io->GetAbortReason();
    EXPECT_NE(finishThread_, std::this_thread::get_id());
    EXPECT_EQ(bitmap_.Width(), c.width);
    EXPECT_EQ(bitmap_.Height(), c.height);
    EXPECT_EQ(bitmap_.ReadRGBAt(bitmap_.Width() / 2, bitmap_.Height() / 2), (TRGB{0, 0, 255}));
  }
}

}  // namespace
