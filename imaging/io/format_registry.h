#pragma once
// The table of picture formats the I/O component knows, and content detection.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/classes.h"

class TIEBitmap;
class TIOParamsVals;
struct TIOProgressRecord;

// Picture-format numbers. Formats registered at run time use other numbers.
using TIOFileType = int32_t;
inline constexpr TIOFileType ioftUnknown = 0;
inline constexpr TIOFileType ioftTiff = 1;
inline constexpr TIOFileType ioftGif = 2;
inline constexpr TIOFileType ioftJpeg = 3;
inline constexpr TIOFileType ioftPcx = 4;
inline constexpr TIOFileType ioftBmp = 5;
inline constexpr TIOFileType ioftIco = 6;
inline constexpr TIOFileType ioftCur = 7;
inline constexpr TIOFileType ioftPng = 8;
inline constexpr TIOFileType ioftWmf = 9;
inline constexpr TIOFileType ioftEmf = 10;
inline constexpr TIOFileType ioftTga = 11;
inline constexpr TIOFileType ioftPnm = 12;
inline constexpr TIOFileType ioftJp2 = 13;
inline constexpr TIOFileType ioftJ2k = 14;
inline constexpr TIOFileType ioftAvi = 15;
inline constexpr TIOFileType ioftWbmp = 16;
inline constexpr TIOFileType ioftPs = 17;
inline constexpr TIOFileType ioftPdf = 18;
inline constexpr TIOFileType ioftDcx = 19;
inline constexpr TIOFileType ioftCameraRaw = 20;
inline constexpr TIOFileType ioftRawPixels = 21;
inline constexpr TIOFileType ioftPsd = 24;
inline constexpr TIOFileType ioftVectObjects = 25;
inline constexpr TIOFileType ioftLayers = 26;
inline constexpr TIOFileType ioftLayersObjects = 27;
// Built-in types are below this; the per-format operation table has this many slots.
inline constexpr TIOFileType ioftBuiltInCount = 28;

// Procedure shapes a registry entry can carry. Preview asks for the header
// fields of the parameters only. A stream test leaves the position where it
// found it.
using TIOReadProc = std::function<void(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, bool preview,
                                       TIOProgressRecord& progress)>;
using TIOWriteProc =
    std::function<void(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TIOProgressRecord& progress)>;
using TIOTryProc = std::function<bool(TStream& stream, TIOFileType fileType)>;

class TIEFileFormatInfo : public TObject {
public:
  const char* ClassName() const override { return "TIEFileFormatInfo"; }
  TIOFileType FormatType = ioftUnknown;
  std::string DisplayName;
  std::string Extensions;  // upper case, without dots, ";" separated
  bool IsInternal = false;
  uint16_t PreviewPages = 0;
  // A run-time format's procedures (empty: cannot be read or written). A
  // built-in format is read and written by the operations registered for its
  // type (image_io.h), so these stay empty in built-in entries.
  TIOReadProc ReadProc;
  TIOWriteProc WriteProc;
  TIOTryProc TryProc;
};

using TIEFormatRegistryList = std::vector<std::unique_ptr<TIEFileFormatInfo>>;
// The registry, in registration order; it owns its entries. The library
// builds it from the format table (format_table.h) on first use; entries
// change only through RegisterFormatEntry and UnregisterFormatEntry.
const TIEFormatRegistryList& FileFormatRegistry();

// The I/O unit's start-up and shut-down: the built-in entries afresh, and the
// registry emptied (built again on its next use).
void BuildFormatRegistry();
void FreeFormatRegistry();
void RegisterFormatEntry(std::unique_ptr<TIEFileFormatInfo> info);
void UnregisterFormatEntry(TIOFileType fileType);
TIEFileFormatInfo* FindFormatByType(TIOFileType fileType);
std::string FormatExtensionAt(TIOFileType fileType, int n);
int FormatExtensionCount(TIOFileType fileType);
// Whether the ";" separated list names the extension (no dot), ignoring case.
bool IEListsExtension(std::string_view list, std::string_view ext);
// Case-insensitive; one leading "." is ignored.
TIEFileFormatInfo* FindFormatByExtension(const std::string& ext);
TIOFileType ExtensionToFileType(const std::string& ext);
// True when the file name's extension names a format that can be read: a
// built-in format whose filter is registered, or a run-time format with a
// read procedure.
bool IsReadableExtension(const std::string& fileName);
bool IsReadableExtension(const std::u16string& fileName);

// ---------------------------------------------------------------------------
// Content detection
// ---------------------------------------------------------------------------
// The signature tests of the format filters, run by DetectStreamFormat in this
// fixed order after its own header tests. A filter installs its test in its
// slot at start-up; an empty slot is skipped. Each test must leave the stream
// position where it found it.
enum TIEDetectSlot : int {
  idsNone = -1,         // the format has no content test
  idsTiff = 0,          // TIFF and not a TIFF-based camera RAW file -> ioftTiff
  idsPng,               // -> ioftPng (run only on streams longer than 8 bytes)
  idsIco,               // -> ioftIco
  idsCur,               // -> ioftCur
  idsTga,               // -> ioftTga
  idsPnm,               // -> ioftPnm
  idsJpeg,              // a JPEG start of image is found -> ioftJpeg
  idsJp2,               // -> ioftJp2
  idsJ2k,               // -> ioftJ2k
  idsAvi,               // -> ioftAvi (installed by BuildFormatRegistry)
  idsDcx,               // -> ioftDcx
  idsWmf,               // -> ioftWmf
  idsEmf,               // -> ioftEmf
  idsPsd,               // -> ioftPsd
  idsObjects,           // vector objects stream -> ioftVectObjects
  idsLayers,            // layers stream -> ioftLayers
  idsLayersObjects,     // layers and objects stream -> ioftLayersObjects
  idsCameraRaw,         // tried last, after the registry's own tests -> ioftCameraRaw
  idsCount
};
using TIEStreamTest = std::function<bool(TStream& stream)>;
void IESetDetectTest(TIEDetectSlot slot, TIEStreamTest test);
// The camera RAW test that answers whether a file is known by its size
// alone; such a file goes to the format its extension names, if any.
void IESetRawSizeOnlyTest(TIEStreamTest test);
TIOFileType IEDetectSlotType(TIEDetectSlot slot);

bool IsAviStream(TStream& stream);
// The format of the stream's content at its position, or ioftUnknown.
// Never raises.
TIOFileType DetectStreamFormat(TStream& stream);
// Content reconciled with the extension; strict: they must agree. Never raises.
TIOFileType DetectFileFormat(const std::string& fileName, bool strict);
TIOFileType DetectFileFormat(const std::u16string& fileName, bool strict);
