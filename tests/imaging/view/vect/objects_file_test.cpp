// Objects files and what a load leaves of the view's own settings: the
// sharing switch, the template's picture, the undo list, the drawing flags.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "imaging/core/pixel_utils.h"
#include "imaging/view/vect/objects.h"
#include "platform/sysutils.h"
#include "tests/unicode/temp_dir.h"

namespace {

// Boxes differ only in x, so a test can tell from X1 alone which one came back.
void AddBox(TDudarEzVect& v, int32_t x) {
  TIEVObject o;
  o.Kind = ievkBox;
  o.X1 = x, o.Y1 = 1, o.X2 = x + 4, o.Y2 = 5;
  v.AddObjectRecord(o);
}

}  // namespace

TEST(VectObjectsFile, FilesAreReadByNameAndClosed) {
  TempDir dir;
  ASSERT_FALSE(dir.Path().empty());
  TDudarEzVect src;
  src.GetIEBitmap()->Allocate(20, 10, ie24RGB);
  src.GetIEBitmap()->Fill(clBlue);
  AddBox(src, 1);
  AddBox(src, 7);
  const std::string objects = dir.File("a.obj"), both = dir.File("b.lyo");
  {
    // The block ends the stream's life here, so the file is closed before a loader opens it again
    // by name.
    TFileStream f(objects, fmCreate);
    src.SaveObjectsToStream(f);
  }
  {
    TFileStream f(both, fmCreate);
    src.SaveLayersAndObjects(f, -1);
  }
  // The lambdas give both loaders one signature, so each kind of file goes through the same
  // checks.
  const struct {
    const char* what;
    std::function<bool(TDudarEzVect&, const std::string&)> load;
    std::string file;
  } cases[] = {
      {"objects file", [](TDudarEzVect& v, const std::string& n) { return v.LoadObjectsFromFile(n); }, objects},
      {"layers and objects file",
       [](TDudarEzVect& v, const std::string& n) { return v.LoadLayersAndObjectsFromFile(n); }, both},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TDudarEzVect v;
    // The two failures differ: an empty name returns false, a name with no file behind it throws.
    // Neither may spoil the view for the good load that follows.
    EXPECT_FALSE(c.load(v, ""));
    EXPECT_THROW(c.load(v, dir.File("missing")), EFOpenError);
    ASSERT_TRUE(c.load(v, c.file)) << v.GetObjectsReadError();
    // Handles count from 0 in the order the boxes were added, so handle 1 is the box at x = 7.
    EXPECT_EQ(v.ObjectCount(), 2);
    EXPECT_EQ(v.ObjectByHandle(1)->X1, 7);
    // The other kind of file is not one of these.
    EXPECT_FALSE(c.load(v, c.file == objects ? both : objects));
  }
}

TEST(VectObjectsFile, ALoadKeepsTheViewsSettingsAndRecordsNoUndo) {
  TDudarEzVect src;
  AddBox(src, 1);
  TMemoryStream m;
  src.SaveObjectsToStream(m);

  TDudarEzVect v;
  TIEBitmap mark(6, 3, ie24RGB);
  mark.Fill(0x00FF00);
  // A 6 x 3 picture set on this view only: src keeps its own template picture, so finding this one
  // after the load shows it did not come from the stream.
  v.SetObjBitmap(kTemplateObject, &mark);
  v.SetShareBitmaps(false);
  v.SetObjAutoUndo(true);
  // This box must go: after the load a single object is left, with X1 of 1, not 30.
  AddBox(v, 30);
  // Saving left the position at the end, and the load reads from the current position.
  m.SetPosition(0);
  ASSERT_TRUE(v.LoadObjectsFromStream(m)) << v.GetObjectsReadError();
  EXPECT_EQ(v.ObjectCount(), 1);
  EXPECT_EQ(v.ObjectByHandle(0)->X1, 1);
  EXPECT_FALSE(v.GetShareBitmaps());
  EXPECT_TRUE(v.GetObjAutoUndo());
  EXPECT_EQ(v.ObjectsUndoCount(), 0);
  // The index is read after the load, not remembered from before, so the check holds wherever the
  // picture now sits in the table.
  TIEBitmap* kept = v.GetSharedBitmap(v.TemplateObject().BitmapIndex);
  ASSERT_NE(kept, nullptr);
  EXPECT_TRUE(IEBitmapsEqual(kept, &mark));
  // One use means that the template alone holds the picture.
  EXPECT_EQ(v.GetSharedBitmaps()[size_t(v.TemplateObject().BitmapIndex)].UseCount, 1);

  // A stream that is not one changes nothing and says so.
  TMemoryStream no;
  no.Write("IEVR....", 8);
  no.SetPosition(0);
  EXPECT_FALSE(v.LoadObjectsFromStream(no));
  // Only the four signature bytes are consumed, and a refused load does not rewind them.
  EXPECT_EQ(no.Position(), 4);
  EXPECT_EQ(v.ObjectCount(), 1);
}

TEST(VectObjectsFile, RenderingIntoAPictureLeavesTheDrawingFlags) {
  TDudarEzVect v;
  AddBox(v, 1);
  for (const bool antialias : {false, true}) {
    SCOPED_TRACE(antialias);
    // A fresh target for each format and drawing path; the target must keep its format, and both
    // flags must be down after every render, not just the last.
    for (const auto format : {ie24RGB, ie8g, ie1g}) {
      TIEBitmap target(12, 8, format);
      target.Fill(0xFFFFFF);
      v.RenderObjectsToBitmap(target, antialias);
      EXPECT_EQ(target.PixelFormat(), format);
      EXPECT_FALSE(v.GetObjBitmapRendering());
      EXPECT_FALSE(v.GetFastDrawingActive());
    }
  }
}
