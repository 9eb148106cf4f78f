/*
 * Exercises picture loading by file extension, change notices from pictures and image controls,
 * and icon decoding. Small bitmap subclasses stand in for file formats, so the name of the loaded
 * graphic shows which registration was used. The format registry outlasts a single test, so the
 * tests that add formats take them out again. The icon tests build their files byte by byte in
 * memory, image part first and directory around it, then load them through a stream. That lets
 * them check exact pixels and damage chosen bytes.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/classes.h"
#include "platform/graphics.h"
#include "platform/image_control.h"

namespace {

// Graphics that only note which class loaded a file.
struct TMarkA : TBitmap {
  const char* ClassName() const override { return "TMarkA"; }
  void LoadFromStream(TStream&) override { SetSize(1, 1); SetPixelColor(0, 0, clRed); }
};
// Derives from TMarkA so that unregistering the base class has a descendant to take along.
struct TMarkB : TMarkA {
  const char* ClassName() const override { return "TMarkB"; }
  void LoadFromStream(TStream&) override { SetSize(2, 2); }
};
struct TFailing : TBitmap {
  const char* ClassName() const override { return "TFailing"; }
  void LoadFromStream(TStream&) override { throw EInvalidGraphic("broken"); }
};

// Owns a private directory with one file in it for the length of a test. The extension is given
// without a dot and keeps its case, since the case is part of what is tested.
class TempFile {
public:
  explicit TempFile(const std::string& ext) {
    // mkdtemp writes the final name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char dir[] = "/tmp/gfxpicXXXXXX";
    dir_ = mkdtemp(dir);
    path_ = dir_ + "/picture." + ext;
    FILE* f = std::fopen(path_.c_str(), "wb");
    // One byte is enough: the marker classes ignore the stream, and the bitmap test saves over it.
    std::fputs("x", f);
    std::fclose(f);
  }
  ~TempFile() {
    // The file goes first, because rmdir removes only an empty directory.
    std::remove(path_.c_str());
    rmdir(dir_.c_str());
  }
  const std::string& Path() const { return path_; }

private:
  std::string dir_, path_;
};

}  // namespace

// Before any registration the registry knows the platform's own four
// pictures, oldest first, and loads them by their extension.
TEST(GraphicsPicture, TheRegistryStartsWithThePlatformsPictures) {
  const std::string filter = TPicture::GraphicFilter();
  // Searching backwards from position 0 can match only at the start, so this is a prefix test. The
  // closing bracket is left out so that further extensions may follow.
  EXPECT_EQ(filter.rfind("All (*.wmf;*.emf;*.ico;*.bmp", 0), 0u) << filter;
  EXPECT_NE(filter.find("|Metafiles (*.wmf)|*.wmf|Enhanced Metafiles (*.emf)|*.emf|Icons (*.ico)|*.ico"
                        "|Bitmaps (*.bmp)|*.bmp"),
            std::string::npos)
      << filter;
  for (const char* ext : {"wmf", "EMF", "ico", ".bmp"}) EXPECT_TRUE(TPicture::IsRegisteredExtension(ext)) << ext;
  TBitmap b;
  b.SetSize(3, 2);
  b.SetPixelColor(2, 1, clRed);
  TempFile file("BMP");
  b.SaveToFile(file.Path());
  TPicture p;
  p.LoadFromFile(file.Path());
  ASSERT_NE(p.Graphic(), nullptr);
  EXPECT_STREQ(p.Graphic()->ClassName(), "TBitmap");
  EXPECT_EQ(p.Width(), 3);
}

TEST(GraphicsPicture, NewestRegistrationWinsAndExtensionsIgnoreCase) {
  TPicture::RegisterFileFormat("TstA", "First", "TMarkA", [] { return std::make_unique<TMarkA>(); });
  TPicture::RegisterFileFormat("tsta", "Second", "TMarkB", [] { return std::make_unique<TMarkB>(); });
  EXPECT_TRUE(TPicture::IsRegisteredExtension("TSTA"));
  TempFile file("TsTa");
  TPicture p;
  p.LoadFromFile(file.Path());
  ASSERT_NE(p.Graphic(), nullptr);
  EXPECT_STREQ(p.Graphic()->ClassName(), "TMarkB");
  EXPECT_NE(TPicture::GraphicFilter().find("Second (*.tsta)|*.tsta"), std::string::npos);

  // Removing a class also removes the classes derived from it.
  TPicture::UnregisterGraphicClassOf<TMarkA>();
  // Both classes were registered for this extension. Had only TMarkA gone, TMarkB would still
  // answer for it.
  EXPECT_FALSE(TPicture::IsRegisteredExtension("tsta"));
}

TEST(GraphicsPicture, UnknownExtensionAndFailedLoadKeepThePicture) {
  TPicture p;
  // The 3 x 3 bitmap is the witness: a width of 3 after each failed load shows that the picture
  // was not replaced.
  p.Bitmap().SetSize(3, 3);
  struct Case { const char* name; const char* message; };
  // Only a dot in the last path component starts an extension, so "dir.d" does not count. The
  // message keeps the case as written and shows a bare dot when there is no extension.
  const Case cases[] = {{"/tmp/x.Xyz", "Unknown picture file extension (.Xyz)"},
                        {"/tmp/no_dot", "Unknown picture file extension (.)"},
                        {"/tmp/dir.d/file", "Unknown picture file extension (.)"}};
  for (const auto& c : cases) {
    try {
      p.LoadFromFile(c.name);
      ADD_FAILURE() << c.name;
    } catch (const EInvalidGraphic& e) {
      EXPECT_EQ(e.Message, c.message);
    }
    EXPECT_EQ(p.Width(), 3);
  }
  TPicture::RegisterFileFormat("tstfail", "Failing", "TFailing", [] { return std::make_unique<TFailing>(); });
  TempFile file("tstfail");
  // Here the extension is known and the new graphic itself raises while reading, so the old one
  // may be given up only after a successful load.
  EXPECT_THROW(p.LoadFromFile(file.Path()), EInvalidGraphic);
  EXPECT_EQ(p.Width(), 3);
  TPicture::UnregisterGraphicClass("TFailing");
  EXPECT_FALSE(TPicture::IsRegisteredExtension("tstfail"));
}

TEST(GraphicsPicture, AssignCopiesTheGraphic) {
  TPicture a;
  a.Bitmap().SetSize(2, 1);
  a.Bitmap().SetPixelColor(1, 0, clAqua);
  TPicture b;
  b.Assign(&a);
  ASSERT_NE(b.Graphic(), a.Graphic());
  EXPECT_EQ(b.Bitmap().PixelColor(1, 0), clAqua);
  b.SetGraphic(std::make_unique<TIcon>());
  EXPECT_EQ(b.Width(), 0);
  EXPECT_EQ(b.Bitmap().Width(), 0);  // an icon gives way to an empty bitmap
}

// Whoever keeps a pointer into the graphic must hear of every replacement.
TEST(GraphicsPicture, TellsOfEveryReplacedGraphic) {
  TPicture p, other;
  other.Bitmap().SetSize(2, 2);
  int told = 0;
  p.OnChange = [&](TObject* sender) {
    EXPECT_EQ(sender, &p);
    ++told;
  };
  // Two calls but one notice: Bitmap() reports the bitmap it makes, while the resize that follows
  // is not a replacement.
  p.Bitmap().SetSize(3, 3);  // none gives way to a bitmap
  EXPECT_EQ(told, 1);
  p.Bitmap().SetSize(4, 4);  // the same bitmap: nothing replaced
  EXPECT_EQ(told, 1);
  // Four more replacements: the copy makes 2, the icon 3, the bitmap that Bitmap() puts in the
  // icon's place 4, and the assignment of null 5.
  p.Assign(&other);
  p.SetGraphic(std::make_unique<TIcon>());
  p.Bitmap();
  p.Assign(nullptr);
  EXPECT_EQ(told, 5);
}

// A control tells its linked components of a replaced picture before the
// host, and forgets the link of a component that ends.
TEST(ImageControl, LinkedComponentsHearFirstAndAreDroppedAtTheirEnd) {
  TImage image;
  std::vector<std::string> heard;
  image.OnPictureChange = [&](TObject*) { heard.push_back("host"); };
  auto component = std::make_unique<TComponent>();
  image.LinkPictureChange(component.get(), [&] { heard.push_back("component"); });
  image.Picture().SetGraphic(std::make_unique<TBitmap>());
  EXPECT_EQ(heard, (std::vector<std::string>{"component", "host"}));
  component.reset();
  heard.clear();
  image.PictureBitmap().SetSize(2, 2);  // the graphic's own change
  image.SetPicture(TPicture());
  EXPECT_EQ(heard, (std::vector<std::string>{"host", "host"}));
  // The three changes are SetGraphic, the resize of the bitmap and SetPicture. The count goes on
  // although the component's link is gone.
  EXPECT_EQ(image.PictureChangeCount(), 3);
}

namespace {
// Low byte first, as icon files store their numbers: 0x0102 becomes 02 01.
void Put16(std::vector<uint8_t>& v, uint32_t x) { v.push_back(uint8_t(x)); v.push_back(uint8_t(x >> 8)); }
void Put32(std::vector<uint8_t>& v, uint32_t x) { for (int i = 0; i < 4; ++i) v.push_back(uint8_t(x >> (8 * i))); }

// The image part of an icon entry: header, palette, XOR rows, AND rows.
std::vector<uint8_t> IconImage(int w, int h, int bpp, const std::vector<uint8_t>& palette,
                               const std::vector<uint8_t>& xorRows, const std::vector<uint8_t>& andRows) {
  std::vector<uint8_t> v;
  Put32(v, 40);
  Put32(v, uint32_t(w));
  // The stored height covers the XOR and AND rows together, so a 2-pixel icon says 4.
  Put32(v, uint32_t(h * 2));
  Put16(v, 1);
  Put16(v, uint32_t(bpp));
  // Six zero fields fill the header up to the 40 bytes it declares: 16 written so far and 24 here.
  for (int i = 0; i < 6; ++i) Put32(v, 0);
  v.insert(v.end(), palette.begin(), palette.end());
  v.insert(v.end(), xorRows.begin(), xorRows.end());
  v.insert(v.end(), andRows.begin(), andRows.end());
  return v;
}

// A badOffset other than 0 replaces the offset in each directory entry, while the images stay
// where they are.
std::vector<uint8_t> IconFile(const std::vector<std::vector<uint8_t>>& images, uint32_t badOffset = 0) {
  std::vector<uint8_t> f;
  Put16(f, 0);
  Put16(f, 1);
  Put16(f, uint32_t(images.size()));
  // Images start after the 6-byte head and 16 bytes an entry: with two images of 64 bytes, at 38
  // and 102.
  uint32_t offset = uint32_t(6 + 16 * images.size());
  for (const auto& im : images) {
    // Width, height and depth stay 0 in the entry, so they can be learned only from the image's
    // own header.
    f.insert(f.end(), {0, 0, 0, 0});
    Put16(f, 1);
    Put16(f, 0);
    Put32(f, uint32_t(im.size()));
    Put32(f, badOffset ? badOffset : offset);
    offset += uint32_t(im.size());
  }
  for (const auto& im : images) f.insert(f.end(), im.begin(), im.end());
  return f;
}

void LoadIcon(TIcon& icon, const std::vector<uint8_t>& bytes) {
  TMemoryStream s;
  s.WriteBuffer(bytes.data(), int64_t(bytes.size()));
  // Writing leaves the position at the end, so without the rewind the icon would find nothing to
  // read.
  s.SetPosition(0);
  icon.LoadFromStream(s);
}
}  // namespace

TEST(GraphicsIcon, PicksLargestDeepestImageAndKeepsAlpha) {
  // 2 x 2 at 1 bit (AND mask hides the top-right pixel) and 2 x 2 at 32 bits.
  std::vector<uint8_t> pal = {0, 0, 0, 0, 255, 255, 255, 0};
  // Rows are padded to 4 bytes and the bottom one comes first. The top XOR row 0x40 is thus black
  // then white, and the same bits in the AND row hide its right pixel.
  auto mono = IconImage(2, 2, 1, pal, {0xC0, 0, 0, 0, 0x40, 0, 0, 0}, {0, 0, 0, 0, 0x40, 0, 0, 0});
  std::vector<uint8_t> bgra = {1, 2, 3, 255, 4, 5, 6, 128, 7, 8, 9, 0, 10, 11, 12, 64};
  auto deep = IconImage(2, 2, 32, {}, bgra, {0, 0, 0, 0, 0, 0, 0, 0});

  TIcon icon;
  LoadIcon(icon, IconFile({mono, deep}));
  ASSERT_EQ(icon.Width(), 2);
  ASSERT_TRUE(icon.HasAlpha());
  const TBitmap* im = icon.Image();
  ASSERT_EQ(im->PixelFormat(), pf32bit);
  // Bottom-up in the file: the first stored row is the bottom one.
  EXPECT_EQ(std::memcmp(im->ScanLine(1), bgra.data(), 8), 0);
  EXPECT_EQ(std::memcmp(im->ScanLine(0), bgra.data() + 8, 8), 0);

  TIcon m;
  LoadIcon(m, IconFile({mono}));
  EXPECT_FALSE(m.HasAlpha());
  const TBitmap* mi = m.Image();
  EXPECT_EQ(mi->ScanLine(0)[3], 255);       // top-left: drawn
  EXPECT_EQ(mi->ScanLine(0)[4 + 3], 0);     // top-right: masked out
  EXPECT_EQ(mi->ScanLine(0)[0], 0);         // black
  EXPECT_EQ(mi->ScanLine(0)[4], 255);       // white in the XOR bits

  // Drawn onto a canvas, masked pixels leave the background alone.
  TBitmap canvas;
  canvas.SetSize(2, 2);
  canvas.Canvas().Brush().Color = clRed;
  canvas.Canvas().FillRect(Rect(0, 0, 2, 2));
  canvas.Canvas().Draw(0, 0, m);
  EXPECT_EQ(canvas.PixelColor(0, 0), clBlack);
  EXPECT_EQ(canvas.PixelColor(1, 0), clRed);
}

TEST(GraphicsIcon, DamagedFilesFail) {
  std::vector<uint8_t> pal = {0, 0, 0, 0, 255, 255, 255, 0};
  auto mono = IconImage(2, 2, 1, pal, {0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0});
  const auto valid = IconFile({mono});
  auto expectInvalid = [](const std::vector<uint8_t>& bytes, const char* what) {
    TIcon icon;
    try {
      LoadIcon(icon, bytes);
      ADD_FAILURE() << what;
    } catch (const EInvalidGraphic& e) {
      EXPECT_EQ(e.Message, "Icon image is not valid") << what;
    }
  };
  // The file has 86 bytes and its AND rows start at 78, so the longest cut, 77 bytes, still lacks
  // one byte of the XOR rows.
  for (size_t n = 0; n + 8 < valid.size(); ++n)  // the AND mask itself may be short
    expectInvalid(std::vector<uint8_t>(valid.begin(), valid.begin() + n), "truncated");
  // Added to the image's 64 bytes in 32 bits, this offset wraps round to 48, which lies inside the
  // file. A bounds check on the wrapped sum would let it pass.
  expectInvalid(IconFile({mono}, 0xFFFFFFF0u), "offset outside");
  auto huge = IconImage(2, 2, 1, pal, {}, {});
  // Bytes 4 to 7 hold the width, which becomes 0x7FFFFFFF, the largest signed 32-bit value.
  huge[4] = 0xFF, huge[5] = 0xFF, huge[6] = 0xFF, huge[7] = 0x7F;
  expectInvalid(IconFile({huge}), "huge width");

  // Random damage either loads or raises; the sanitizers watch the rest.
  std::vector<uint8_t> bgra(16, 7);
  const auto two = IconFile({mono, IconImage(2, 2, 32, {}, bgra, std::vector<uint8_t>(8, 0))});
  // The fixed seed makes each run damage the same bytes, so a failure can be repeated. The shift
  // drops the low bits, which repeat soonest in this kind of generator.
  uint32_t seed = 99;
  auto next = [&seed] { seed = seed * 0x08088405u + 1; return seed >> 8; };
  for (int round = 0; round < 2000; ++round) {
    auto f = two;
    // Makes one to four edits a round; n is drawn once, before the loop.
    for (int e = 0, n = 1 + next() % 4; e < n; ++e) f[next() % f.size()] = uint8_t(next());
    TIcon icon;
    try {
      LoadIcon(icon, f);
      TBitmap target;
      target.SetSize(3, 3);
      // Drawing makes the decoded pixels be read too, so damage that got through loading can still
      // show up here.
      target.Canvas().Draw(0, 0, icon);
    } catch (const EInvalidGraphic&) {
    }
  }
}
