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
  std::array<uint8_t, kAttributesSize> Attributes{};
  std::vector<std::array<int32_t, 2>> Points;
  std::string Text;
  std::unique_ptr<TIEBitmap> Image;

  int32_t MarkType() const;
  int32_t FontHeight() const;
  void SetFontHeight(int32_t h);
};

class TIEImagingAnnot : public TObject {
public:
  explicit TIEImagingAnnot(TIOParamsVals* parent = nullptr) : Parent(parent) {}
  const char* ClassName() const override { return "TIEImagingAnnot"; }

  void Clear() { Objects.clear(); }
  // Parses a block; damaged blocks keep the marks finished so far.
  void LoadFromTiffBlock(std::span<const uint8_t> block);
  // The block of the objects; empty when there are none.
  std::vector<uint8_t> SaveToTiffBlock() const;

  TIOParamsVals* Parent = nullptr;
  bool Changed = false;
  std::vector<std::unique_ptr<TIEImagingObject>> Objects;
};

// Installs IENewImagingAnnot so that parameter objects can create holders.
void IEInstallImagingAnnot();
