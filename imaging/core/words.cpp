// The dialog word table. The batch run shows no dialog; the table is filled
// at start-up for the components that would.
#include <array>

#include "imaging/core/defs.h"

namespace {

// Being a function-local static, the table is built on the first call, so code that runs during
// start-up can use it whatever the initialisation order of the files. A cell is an empty string
// until something sets it.
std::array<std::array<std::u16string, IEMessageWordCount>, IEMsgLanguageCount>& Table() {
  static std::array<std::array<std::u16string, IEMessageWordCount>, IEMsgLanguageCount> table;
  return table;
}

// The position in this list is the word's index, so inserting an entry in the middle renumbers the
// ones after it. Texts may repeat ("Value" does), so a text does not identify an index. A list
// shorter than IEMessageWordCount still compiles, but leaves null pointers for FillEnglishWords to
// copy from.
const char16_t* const kEnglish[IEMessageWordCount] = {
    u"Preview", u"Original", u"Result", u"OK", u"Cancel", u"Lock preview", u"Copy Result to Original",
    u"Contrast", u"Brightness", u"Hue", u"Saturation", u"Value", u"Base color", u"New color", u"Luminosity",
    u"Red", u"Green", u"Blue", u"Filter values", u"Presets", u"Divisor", u"Load", u"Save", u"Equalization",
    u"Threshold", u"Equalize", u"Histogram", u"Gray", u"Light", u"Left", u"Top", u"Width", u"Height", u"Color",
    u"Original image quantity", u"Lens", u"Refraction", u"Parameters Preview", u"Quality", u"DCT method",
    u"Smoothing factor", u"Gray scale", u"Optimal Huffman", u"Original size", u"Compressed size", u"Advanced",
    u"Progressive", u"Compression", u"Image index", u"Photometric", u"Scanned document info", u"Name",
    u"Description", u"Page name", u"Page number", u"of", u"Horiz. Position (inch)", u"Vert. Position (inch)",
    u"Colors", u"Transparent", u"Transparent color", u"Interlaced", u"Background", u"Horiz. Position",
    u"Vert. Position", u"Delay time", u"Filter", u"Wave", u"Amplitude", u"Wave length", u"Phase",
    u"Reflective", u"User filter", u"Morphing filters", u"Window size", u"Maximum", u"Minimum", u"Opening",
    u"Closing", u"Rotate", u"Flip", u"Horizontal", u"Vertical", u"Frequency domain image",
    u"Select the region to clean", u"Clear", u"Reset", u"Animate", u"Load filter", u"Save filter",
    u"Bump map", u"Print", u"Margins", u"inches", u"Right", u"Bottom", u"Position", u"Size", u"Normal",
    u"Fit to page", u"Stretch to page", u"Specified size", u"Gamma correction", u"Value", u"Print Setup",
    u"Left Margin", u"Top Margin", u"Right Margin", u"Bottom Margin", u"Location/size", u"Top Left",
    u"Top Center", u"Top Right", u"Center Left", u"Center", u"Center Right", u"Bottom Left", u"Bottom Center",
    u"Bottom Right", u"Close", u"Apply", u"Measure Units", u"Units", u"Rate", u"All graphics",
    u"Video for Windows", u"File", u"Mem", u"Automatically updates your preview with the changes you have selected",
    u"Print All", u"Print Selected", u"Common Graphic Files", u"All Files", u"HSV", u"HSL", u"RGB", u"FFT",
    u"Sharpen", u"Channels", u"pixel", u"frames", u"bit", u"byte", u"dpi", u"KB", u"Fit",
};

const std::u16string kEmpty;

}  // namespace

// An index pair outside the table is ignored without notice.
void IESetMessageWord(uint8_t language, uint8_t index, const std::u16string& text) {
  if (language >= IEMsgLanguageCount || index >= IEMessageWordCount) return;
  Table()[language][index] = text;
}

// The result refers to the cell itself, so a later set or clear changes what the holder sees. An
// unset cell and an out-of-range index both read as empty text.
const std::u16string& IEGetMessageWord(uint8_t language, uint8_t index) {
  if (language >= IEMsgLanguageCount || index >= IEMessageWordCount) return kEmpty;
  return Table()[language][index];
}

// The cast to uint8_t relies on IEMessageWordCount being at most 256; index 256 would wrap to 0
// and overwrite "Preview".
void FillEnglishWords() {
  for (int i = 0; i < IEMessageWordCount; ++i) IESetMessageWord(msEnglish, static_cast<uint8_t>(i), kEnglish[i]);
}

// Calling this again puts back English words that were changed through IESetMessageWord.
void FillWordTable() {
  FillEnglishWords();
  // The library holds no further language.
}

// Empties the strings but keeps the cells, so references handed out earlier stay valid.
void ClearWordTable() {
  for (auto& row : Table())
    for (auto& cell : row) cell.clear();
}
