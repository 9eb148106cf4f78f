#pragma once
// Annotations of a TIFF file in the Imaging annotation format (tag 32932):
// marks with their attribute records, points, texts and embedded images.
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/io/io_params.h"
#include "platform/classes.h"

// Mark types of the attribute record's first int32.
enum : int32_t {
  ieaImageEmbedded = 1, ieaImageReference = 2, ieaStraightLine = 3, ieaFreehandLine = 4, ieaHollowRect = 5,
  ieaFilledRect = 6, ieaTypedText = 7, ieaTextFromFile = 8, ieaTextStamp = 9, ieaAttachANote = 10, ieaForm = 12
};

class TIEImagingObject : public TObject {
public:
  const char* ClassName() const override { return "TIEImagingObject"; }
  static constexpr size_t kAttributesSize = 164;
  // The mark attributes record; offset 0 holds the mark type, the font's
  // LOGFONT height sits at kFontHeightOffset.
  static constexpr size_t kFontHeightOffset = 48;
  // Points one line mark can hold; a reader takes no more (a larger count is
  // damage), so a mark never holds more than comes back.
  static constexpr size_t kMaxPoints = size_t(1) << 20;
  using TAttributes = std::array<uint8_t, kAttributesSize>;
  using TPoint = std::array<int32_t, 2>;

  const TAttributes& GetAttributes() const { return attributes_; }
  void SetAttributes(const TAttributes& attributes) { attributes_ = attributes; }
  const std::vector<TPoint>& GetPoints() const { return points_; }
  int32_t PointCount() const { return static_cast<int32_t>(points_.size()); }
  // Raises ERangeError for more than kMaxPoints points.
  void SetPoints(std::vector<TPoint> points);
  const std::string& GetText() const { return text_; }
  // The text is stored zero-terminated: it ends at its first zero byte.
  void SetText(const std::string& text);
  TIEBitmap* GetImage() const { return image_.get(); }
  // Takes the image; nullptr leaves the mark without one.
  void SetImage(std::unique_ptr<TIEBitmap> image) { image_ = std::move(image); }

  int32_t MarkType() const;
  int32_t FontHeight() const;
  void SetFontHeight(int32_t h);

private:
  TAttributes attributes_{};
  std::vector<TPoint> points_;
  std::string text_;
  std::unique_ptr<TIEBitmap> image_;
};

class TIEImagingAnnot : public TObject {
public:
  explicit TIEImagingAnnot(TIOParamsVals* parent = nullptr) : parent_(parent) {}
  const char* ClassName() const override { return "TIEImagingAnnot"; }

  void Clear() { objects_.clear(); }
  // Parses a block; damaged blocks keep the marks finished so far.
  void LoadFromTiffBlock(std::span<const uint8_t> block);
  // The block of the objects; empty when there are none.
  std::vector<uint8_t> SaveToTiffBlock() const;

  // The parameters that own this list.
  TIOParamsVals* GetParent() const { return parent_; }
  // Cleared by a parse.
  bool GetChanged() const { return changed_; }
  void SetChanged(bool changed) { changed_ = changed; }
  const std::vector<std::unique_ptr<TIEImagingObject>>& GetObjects() const { return objects_; }
  // Appends a mark (the list owns it) and answers it; nullptr adds nothing.
  TIEImagingObject* AddObject(std::unique_ptr<TIEImagingObject> object);

private:
  TIOParamsVals* parent_ = nullptr;
  bool changed_ = false;
  std::vector<std::unique_ptr<TIEImagingObject>> objects_;
};

// Installs IENewImagingAnnot so that parameter objects can create holders.
void IEInstallImagingAnnot();
