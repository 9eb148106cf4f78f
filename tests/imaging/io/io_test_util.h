#pragma once
// Fake format filters and scratch folders for the I/O component's tests.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "imaging/core/defs.h"
#include "imaging/io/image_io.h"
#include "platform/codepage.h"
#include "platform/files.h"

// A tiny picture format that content detection takes for BMP (it starts with
// "BM" and is longer than 14 bytes): "BM", width, height, dpi, 11 zero bytes,
// then width x height blue-green-red pixels.
inline std::vector<uint8_t> FakeBmpBytes(int w, int h, int dpi, uint8_t value) {
  std::vector<uint8_t> b(16, 0);
  b[0] = 'B';
  b[1] = 'M';
  b[2] = static_cast<uint8_t>(w);
  b[3] = static_cast<uint8_t>(h);
  b[4] = static_cast<uint8_t>(dpi);
  b.resize(16 + static_cast<size_t>(w) * h * 3, value);
  return b;
}

struct FakeFilterState {
  int Reads = 0, Previews = 0, Writes = 0;
  bool AbortRead = false, ThrowRead = false, AbortWrite = false, ThrowWrite = false;
  bool GiveMask = false;
};

inline FakeFilterState& Fake() {
  static FakeFilterState s;
  return s;
}

inline TIOFormatOps FakeBmpOps() {
  TIOFormatOps ops;
  ops.Read = [](TDudarEzIO& io, TStream& s, TIOProgressRecord& p, bool preview, std::unique_ptr<TIEMask>& mask) {
    uint8_t h[16] = {};
    if (s.Read(h, 16) != 16 || h[0] != 'B' || h[1] != 'M') {
      p.Abort();
      return;
    }
    io.Params().Width = h[2];
    io.Params().Height = h[3];
    io.Params().SetDpiX(h[4]);
    io.Params().SetDpiY(h[4]);
    if (preview) {
      ++Fake().Previews;
      return;
    }
    ++Fake().Reads;
    if (Fake().ThrowRead) throw EInvalidGraphic("fake read failure");
    if (Fake().AbortRead) {
      p.Abort();
      return;
    }
    io.GetIEBitmap()->Allocate(h[2], h[3], ie24RGB);
    p.Step = h[3] ? 100.0 / h[3] : 0;
    for (int y = 0; y < h[3]; ++y) {
      s.ReadBuffer(io.GetIEBitmap()->Scanline(y), int64_t(h[2]) * 3);
      p.Counter = y + 1;
      p.ReportCounter();
      if (p.Aborted()) return;  // a handler may have taken the picture away
    }
    if (Fake().GiveMask) {
      mask = std::make_unique<TIEMask>();
      mask->Prepare(h[2], h[3], 8);
      mask->FillAll(128);
    }
  };
  ops.Write = [](TDudarEzIO& io, TStream& s, TIOProgressRecord& p) {
    ++Fake().Writes;
    TIEBitmap& b = *io.GetIEBitmap();
    auto bytes = FakeBmpBytes(b.Width(), b.Height(), io.Params().DpiX, 0);
    s.WriteBuffer(bytes.data(), 16);
    if (Fake().ThrowWrite) throw EWriteError("fake write failure");
    for (int y = 0; y < b.Height(); ++y) s.WriteBuffer(b.Scanline(y), int64_t(b.Width()) * 3);
    if (Fake().AbortWrite) p.Abort();
  };
  return ops;
}

// Registry and operation table for one test; restores the empty state after.
class IOTest : public ::testing::Test {
protected:
  void SetUp() override {
    Fake() = FakeFilterState{};
    IEDefaultDpiX = IEDefaultDpiY = 300;
    // Each test starts from the built-in registry with its own content tests,
    // whatever a test outside this fixture left registered before it.
    ClearRegistrations();
    ASSERT_FALSE(FileFormatRegistry().empty());
    dir_ = TempDirectory() + "io_test_" + std::to_string(::getpid()) + "_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name() + "/";
    ForceDirectories(dir_);
  }
  void TearDown() override {
    ClearRegistrations();
    std::vector<TDirEntry> entries;
    if (ListDirectory(dir_, entries))
      for (auto& e : entries) DeleteFile(dir_ + e.Name);
    ::rmdir(dir_.c_str());
  }
  static void ClearRegistrations() {
    for (TIOFileType t = 1; t < ioftBuiltInCount; ++t) IEUnregisterFormatOps(t);
    for (int s = 0; s < idsCount; ++s) IESetDetectTest(static_cast<TIEDetectSlot>(s), nullptr);
    FreeFormatRegistry();
  }
  std::string Path(const std::string& name) const { return dir_ + name; }
  void WriteFile(const std::string& name, const std::vector<uint8_t>& bytes) {
    TFileStream f(Path(name), fmCreate);
    if (!bytes.empty()) f.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  }
  std::vector<std::string> Files() {
    std::vector<TDirEntry> entries;
    ListDirectory(dir_, entries);
    std::vector<std::string> names;
    for (auto& e : entries) names.push_back(e.Name);
    std::sort(names.begin(), names.end());
    return names;
  }
  std::string dir_;
};

// Counts the events of a component.
struct EventLog {
  int Finish = 0;
  std::vector<int> Progress;
  void Attach(TDudarEzIO& io) {
    io.SetOnFinishWork([this](TObject*) { ++Finish; });
    io.SetOnProgress([this](TObject*, int32_t per) { Progress.push_back(per); });
  }
};
