#include <gtest/gtest.h>

#include "tests/imaging/io/io_test_util.h"

namespace {

class MetafileLoad : public IOTest {
protected:
  void SetUp() override {
    IOTest::SetUp();
    log_.Attach(io_);
    io_.IEBitmap->Allocate(5, 4, ie24RGB);
    io_.IEBitmap->Fill(0x112233);
  }
  TDudarEzIO io_;
  EventLog log_;
};

// A placeable metafile header: key, handle, bounds 0,0-2000,1000, 1440 units an inch.
std::vector<uint8_t> PlaceableWmf() {
  std::vector<uint8_t> b = {0xD7, 0xCD, 0xC6, 0x9A, 0, 0, 0, 0, 0, 0, 0xD0, 0x07, 0xE8, 0x03, 0xA0, 0x05, 0, 0, 0, 0, 0, 0};
  b.insert(b.end(), {1, 0, 9, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0});
  return b;
}

// Nothing here can draw a metafile: every road that loads one fails visibly
// and leaves the picture as it was.
TEST_F(MetafileLoad, LoadsThatCannotDrawAbort) {
  WriteFile("a.wmf", PlaceableWmf());
  WriteFile("b.emf", std::vector<uint8_t>(100, 0));
  int finish = 0;
  for (const auto& load : std::vector<std::function<void()>>{
           [&] { io_.LoadFromFileMetafile(Path("a.wmf")); },
           [&] { io_.LoadFromFileMetafile(Path("b.emf"), 300, -1, false); },
           [&] { io_.LoadFromFile(Path("a.wmf")); },
           [&] { io_.LoadFromFileByExtension(Path("a.wmf")); },
       }) {
    io_.Aborting = false;
    load();
    EXPECT_TRUE(io_.Aborting);
    EXPECT_EQ(log_.Finish, ++finish);
    EXPECT_EQ(io_.IEBitmap->Width(), 5);
    EXPECT_EQ(io_.IEBitmap->Scanline(0)[0], 0x11);
  }

  // A size of 0 asks for nothing.
  io_.LoadFromFileMetafile(Path("a.wmf"), 0, 100, true);
  EXPECT_FALSE(io_.Aborting);
  EXPECT_EQ(log_.Finish, finish);
}

}  // namespace
