#pragma once
// Vector objects drawn over a view's picture: the object record, and the
// view that holds a table of them with the pictures they share.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "imaging/view/view/image_view.h"

enum TIEVObjectKind : uint8_t {
  ievkNone, ievkLine, ievkBox, ievkEllipse, ievkArc, ievkBitmap, ievkText,
  ievkRuler, ievkPolyline, ievkAngle, ievkMemo, ievkLineLabel, ievkExtended,
};
inline constexpr uint8_t kLastObjectKind = ievkExtended;

enum TIEUnits : uint8_t {
  ieuPIXELS, ieuINCHES, ieuKM, ieuMETERS, ieuCENTIMETERS, ieuMILLIMETERS, ieuMICRONS, ieuNANOMETERS,
};
extern const char* const ObjectUnitNames[8];

// Handles that name no record of the table.
inline constexpr int32_t kTemplateObject = -1, kLastObject = -2, kNoObject = -3, kAllObjects = -3;

struct TIEVSoftShadow {
  bool Enabled = false;
  double Radius = 3.0;
  int32_t OffsetX = 0, OffsetY = 0;
  int32_t Intensity = 100;
  std::array<uint8_t, 3> Color{0, 0, 0};  // blue, green, red
};

// A 60-byte font description: height, width, escapement, orientation,
// weight (int32 each), italic, underline, strike-out, charset, four
// precision and pitch bytes, then a 32-byte face name.
using TIELogFont = std::array<uint8_t, 60>;
inline constexpr size_t kLogFontFaceAt = 28;
int32_t LogFontHeight(const TIELogFont& f);
void SetLogFontHeight(TIELogFont& f, int32_t height);
std::string LogFontFace(const TIELogFont& f);
void SetLogFontFace(TIELogFont& f, const std::string& face);

// One character-format record of a memo, kept as its bytes.
using TIETextFormatBytes = std::array<uint8_t, 280>;

struct TIEDPointD {
  double X = 0, Y = 0;
  friend bool operator==(const TIEDPointD&, const TIEDPointD&) = default;
};

struct TIEVObject {
  int32_t X1 = 0, Y1 = 0, X2 = 63, Y2 = 63;
  TIEVObjectKind Kind = ievkNone;
  int32_t Transparency = 255;
  std::vector<uint8_t> UserData;
  bool KeepAspectRatio = false;
  uint8_t StartShape = 0, EndShape = 0;
  int32_t ShapeWidth = 10, ShapeHeight = 20;
  TColor LabelBrushColor = 0xFFFFFF;
  TBrushStyle LabelBrushStyle = bsSolid;
  uint8_t LabelPosition = 1, LabelBorder = 1;
  TRect LabelRect{};
  TColor PenColor = 0;
  TPenStyle PenStyle = psSolid;
  int32_t PenWidth = 1;
  TColor BrushColor = 0xFFFFFF;
  TBrushStyle BrushStyle = bsClear;
  bool Highlight = false;
  double StartAngle = 0, EndAngle = 6.283185307179586;
  int32_t BitmapIndex = -1;
  bool BitmapBorder = false;
  std::optional<std::string> Text;
  std::optional<TIELogFont> Font;
  uint8_t FontQuality = 0;
  uint8_t TextAlign = 0;
  bool TextAutoSize = false;
  bool MemoSingleFormat = true;
  std::vector<TIEDPointD> TextCurve;
  int32_t TextCurveCharRotation = -10;
  bool TextEditable = true;
  std::optional<std::vector<int32_t>> MemoCharFormats;
  std::vector<TIETextFormatBytes> MemoFormats;
  int32_t MemoLineSpacing = 0;
  TColor MemoBorderColor = 0xFFFFFF;
  TPenStyle MemoBorderStyle = psSolid;
  int32_t MemoLineHeight = 0;
  bool MemoHasBitmap = false;
  std::array<double, 4> MemoMargins{};
  TBrushStyle MemoTextBrushStyle = bsSolid;
  std::string Name;
  int32_t ID = 0;
  uint8_t Style = 15;  // 1 selectable, 2 movable, 4 resizable, 8 visible
  uint8_t RulerUnit = ieuPIXELS;
  uint8_t RulerType = 2;
  std::vector<TPoint> PolylinePoints;
  TRect PolylineBounds{};
  bool PolylineClosed = false;
  std::array<TPoint, 3> AnglePoints{TPoint{0, 0}, TPoint{50, 0}, TPoint{50, 50}};
  TIEVSoftShadow SoftShadow;
};

struct TIESharedBitmap {
  std::unique_ptr<TIEBitmap> Bitmap;  // none: the entry is free
  int32_t UseCount = 0;
};

class TDudarEzVect : public TDudarEzView {
public:
  explicit TDudarEzVect(TComponent* owner = nullptr);
  ~TDudarEzVect() override;

  // -1 the template, -2 the last record, else the record of the handle;
  // nullptr for a handle of no record.
  TIEVObject* ObjectByHandle(int32_t h);
  int32_t AddObjectRecord(const TIEVObject& source);
  int32_t ObjectCount() const { return static_cast<int32_t>(order_.size()); }
  int32_t ObjectRecordCount() const { return static_cast<int32_t>(records_.size()); }
  // Handle of the object drawn at position i.
  int32_t ObjectAt(int32_t i) const { return order_.at(static_cast<size_t>(i)); }
  TIEVObject& TemplateObject() { return template_; }

  void SetObjUserData(int32_t h, std::vector<uint8_t> data);
  void SetObjFont(int32_t h, const TIELogFont& font, TColor color);
  void SetObjBitmapIndex(int32_t h, int32_t index);
  void SetObjBitmap(int32_t h, TIEBitmap* picture);
  void AddPolylinePoint(int32_t h, int32_t x, int32_t y);

  // The shared pictures.
  std::vector<TIESharedBitmap> SharedBitmaps;
  bool ShareBitmaps = true;
  void ReleaseSharedBitmap(int32_t index);
  int32_t AllocSharedBitmapSlot();
  // The entry holding a picture equal to `picture`, or -1.
  int32_t FindSharedBitmap(TIEBitmap& picture);
  // The picture of an entry, nullptr for a free or missing one.
  TIEBitmap* GetSharedBitmap(int32_t index);
  // Drops free entries and renumbers the objects' and the template's indexes.
  void CompactSharedBitmaps();

  // Selection.
  std::vector<int32_t> SelectedObjects;
  void AddToSelection(int32_t h);
  bool IsSelected(int32_t h) const;
  void UnselectObject(int32_t h);
  void ClearSelection() { SelectedObjects.clear(); }

  void RemoveAllObjects();

  // Measurement units.
  double ScaleFactor = 1.0;
  double UnitsPerPixelX = 1.0, UnitsPerPixelY = 1.0;
  TIEUnits MUnit = ieuPIXELS;
  void SetMUnit(TIEUnits unit);
  void SetScaleFactor(double value);
  void ComputeUnitsPerPixel(TIEUnits unit, double& x, double& y);

  // (0, 0, right, bottom) covering every object's corners.
  TRect ObjectsExtent();

  // The objects stream; the reader replaces every object. False (with
  // ObjectsReadError) when the stream is not one or is damaged.
  void SaveObjectsToStream(TStream& stream);
  bool LoadObjectsFromStream(TStream& stream);
  bool LoadObjectsFromFile(const std::string& fileName);
  // A layers stream followed by the objects stream, at position 0.
  void SaveLayersAndObjects(TStream& stream, int32_t imageFormat);
  bool LoadLayersAndObjects(TStream& stream);
  bool LoadLayersAndObjectsFromFile(const std::string& fileName);
  std::string ObjectsReadError;

  // Draws the objects (handle -1: all) into a picture, scaled 1:1.
  void RenderObjectsToBitmap(TIEBitmap& bitmap, bool antialias, int32_t handle = -1);
  void MergeObjectsIntoImage(bool antialias);

private:
  friend class TObjectsStreamReader;
  void dropAll();
  TIEVObject template_;
  std::vector<std::unique_ptr<TIEVObject>> records_;  // by handle; a removed one stays
  std::vector<int32_t> order_;
};

bool IsObjectsStream(TStream& stream);
bool IsLayersAndObjectsStream(TStream& stream);

class TIECanvas;
// Draws one object through the facade, in bitmap coordinates.
void RenderObject(TDudarEzVect& view, TIECanvas& canvas, const TIEVObject& object);
