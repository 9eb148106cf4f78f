#pragma once
// What the system knows of each picture format, written once. The registry's
// entries, the dispatch of the I/O component, the writers chosen by extension
// and the extension the batch gives an output format all derive from it.
#include <cstdint>
#include <span>
#include <string>

#include "imaging/io/format_registry.h"
#include "imaging/io/image_io.h"

struct TIEFormatRow {
  TIOFileType type = ioftUnknown;
  const char* name = "";             // the registry's display name
  const char* extensions = "";       // upper case, ";" separated; the first names new files
  const char* writeExtensions = "";  // further extensions SaveToFile writes in this format
  uint16_t previewPages = 0;
  TIEDetectSlot slot = idsNone;      // where DetectStreamFormat runs the content test
  bool listed = true;                // has a registry entry
  // The filter; null where it is not built yet (the format then can be
  // neither read nor written).
  TIOFilterRead read = nullptr;
  TIOFilterWrite write = nullptr;
  bool (*test)(TStream& stream) = nullptr;  // leaves the position where it found it
  TIOFrameTraits frame{};
  // A file loader of its own, for a format read without the common frame.
  int (*loadFile)(TDudarEzIO& io, const std::string& fileName) = nullptr;
};

// Every format, in registry order.
std::span<const TIEFormatRow> IEFormatTable();
// nullptr for a type the table does not know.
const TIEFormatRow* IEFormatRowOf(TIOFileType type);
// The extension a new file of the type gets: ".jpg" for ioftJpeg; "" when unknown.
std::string IEFormatDefaultExtension(TIOFileType type);

// Installs a format's filter (its operations and content test) into the I/O
// component; a row without a filter installs nothing.
void IERegisterFormat(TIOFileType type);
// Installs every filter of the table (the I/O component's start-up does this).
void IERegisterFormatFilters();
