/*
 * Defines the global settings and fills them from an ini text file. LoadSettings first reads the
 * lines, checks that they are text and looks for the "Setup" section, and only then writes the
 * first global, so a rejected file leaves the earlier values whole. The globals are plain shared
 * state: PlanScale and ScalePicture, for example, read Swap and FillColorChecked directly instead
 * of taking them as arguments. A new setting needs a definition, a line in ResetSettings and a
 * line in LoadSettings here, besides its declaration in the header.
 */
#include "batch/settings.h"

#include <exception>

#include "unicode/mem_ini_file.h"
#include "unicode/wide_runtime.h"
#include "unicode/wide_strings.h"

// The empty braces give 0, false or empty text, which are not the defaults of LoadSettings: Filter
// starts as 0 here but becomes 7 when a loaded file lacks the key.
int32_t Filter{};
bool KeepDateTime{};
bool RemoveExif{};
bool KeepQuality{};
int32_t OutputFormat{};
int32_t JPEGQuality{};
int32_t PNGComp{};
int32_t TIFFComp{};
int32_t BmpColor{};
int32_t GIFColor{};
int32_t PCXColor{};
int32_t TGAColor{};
int32_t ChangeCase{};
bool OverwriteOutput{};
bool RenameChecked{};
std::string RnMask{};
int32_t StartNo{};
bool WatermarkChecked{};
int32_t WmType{};
std::u16string WmText{};
std::string WmImage{};
bool RemoveBgChecked{};
int32_t WmBgColor{};
int32_t WmPosit{};
int32_t WmAngle{};
int32_t WmTrans{};
std::string FontName{};
int32_t FontColor{};
int32_t FontSize{};
int32_t FontCharSet{};
int32_t FontStyle{};
int32_t FontPitch{};
bool ResizeChecked{};
bool Swap{};
int32_t RsAlign{};
int32_t RsMode{};
int32_t RsType{};
bool FillColorChecked{};
int32_t FillColor{};
int32_t RsValign{};
int32_t RsHeight{};
int32_t RsWidth{};
bool ChangeDPI{};
int32_t NewDPI{};

// Restores the start-up values, not the defaults for missing keys: RsWidth goes to 0, not 640. The
// list is kept by hand, so a global left out of it would carry its value over from an earlier
// load.
void ResetSettings() {
  Filter = int32_t{};
  KeepDateTime = bool{};
  RemoveExif = bool{};
  KeepQuality = bool{};
  OutputFormat = int32_t{};
  JPEGQuality = int32_t{};
  PNGComp = int32_t{};
  TIFFComp = int32_t{};
  BmpColor = int32_t{};
  GIFColor = int32_t{};
  PCXColor = int32_t{};
  TGAColor = int32_t{};
  ChangeCase = int32_t{};
  OverwriteOutput = bool{};
  RenameChecked = bool{};
  RnMask = std::string{};
  StartNo = int32_t{};
  WatermarkChecked = bool{};
  WmType = int32_t{};
  WmText = std::u16string{};
  WmImage = std::string{};
  RemoveBgChecked = bool{};
  WmBgColor = int32_t{};
  WmPosit = int32_t{};
  WmAngle = int32_t{};
  WmTrans = int32_t{};
  FontName = std::string{};
  FontColor = int32_t{};
  FontSize = int32_t{};
  FontCharSet = int32_t{};
  FontStyle = int32_t{};
  FontPitch = int32_t{};
  ResizeChecked = bool{};
  Swap = bool{};
  RsAlign = int32_t{};
  RsMode = int32_t{};
  RsType = int32_t{};
  FillColorChecked = bool{};
  FillColor = int32_t{};
  RsValign = int32_t{};
  RsHeight = int32_t{};
  RsWidth = int32_t{};
  ChangeDPI = bool{};
  NewDPI = int32_t{};
}

namespace {

// Text a person could have written: no control characters but the line and
// page breaks, tab and the old end-of-file mark, and no broken surrogates.
// Binary data and UTF-16 read without its byte-order mark fail here.
bool isText(std::u16string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c < 0x20 && c != u'\t' && c != u'\n' && c != u'\r' && c != u'\f' && c != u'\v' && c != 0x1A) return false;
    if (c == 0x7F || c == 0xFFFE || c == 0xFFFF) return false;
    // A low surrogate met here has no partner before it, because a valid pair is stepped over as a
    // whole below.
    if (c >= 0xDC00 && c <= 0xDFFF) return false;
    if (c >= 0xD800 && c <= 0xDBFF) {
      // The length is tested first, so a high surrogate at the very end is refused without reading
      // past the text. D83D DE00 passes as one pair, D83D 0041 fails.
      if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return false;
      ++i;
    }
  }
  return true;
}

// Both sides are upper-cased before comparing, so a section written "setup" or "SETUP" is found as
// well.
bool hasSection(const TWdxMemIniFile& ini, std::u16string_view section) {
  TWdxStringList names;
  ini.ReadSections(names);
  const std::u16string wanted = WideUpper(section);
  for (int i = 0; i < names.GetCount(); ++i)
    if (WideUpper(names.Get(i)) == wanted) return true;
  return false;
}

// An empty folder stays empty, so joining "Data/" to it gives a relative path and not one from the
// root.
std::string withSlash(std::string folder) {
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder;
}
}  // namespace

// One "/" anywhere in the name decides. With programDir "/opt/x", "a.ini" gives
// "/opt/x/Data/a.ini", while "./a.ini" comes back as it is and so means the current folder.
std::string SettingsFilePath(const std::string& programDir, const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  return withSlash(programDir) + "Data/" + name;
}

bool LoadSettings(const std::string& programDir, const std::string& fileName) {
  const std::string folder = withSlash(programDir);
  // The name's bytes reach open() unchanged, whatever their encoding.
  const std::u16string path = FileNameToWide(SettingsFilePath(programDir, fileName));
  TWdxMemIniFile ini(u"");
  // An absent file is not an error: the checks are skipped, the ini stays without keys, each
  // lookup below gives its default and the result is true.
  if (WideFilePresent(path)) {
    // Anything but a readable text file with the section would run the
    // batch on every default, replacing the user's photos at 640 x 480.
    TWdxStringList lines;
    // Failures thrown as std::exception become a false result; anything else thrown passes on to
    // the caller.
    try {
      lines.LoadFromFile(path);
    } catch (const std::exception&) {
      return false;
    }
    if (!isText(lines.GetTextStr())) return false;
    // Parses the very lines that were just checked, so the text accepted and the text used cannot
    // differ.
    ini.ParseLines(lines);
    // This test belongs inside the branch for a present file; outside it, an absent file would be
    // refused instead of taking the defaults.
    if (!hasSection(ini, u"Setup")) return false;
  }
  const std::u16string_view S = u"Setup";
  auto I = [&](std::u16string_view key, int32_t def) { return ini.ReadInteger(S, key, def); };
  auto B = [&](std::u16string_view key, bool def) { return ini.ReadBool(S, key, def); };
  auto W = [&](std::u16string_view key, std::u16string_view def) { return ini.ReadString(S, key, def); };
  // For texts kept as bytes in the CP_ACP code page, such as the font name; WmText uses W instead
  // and stays UTF-16.
  auto A = [&](std::u16string_view key, std::u16string_view def) { return WideToBytes(W(key, def), CP_ACP); };

  // From here on there is no early return, so a load that gets this far sets the whole group.
  // Apart from FontSize, integers are stored unchecked and their users must cope: PlanScale, for
  // instance, refuses a box side below 2.
  Filter = I(u"Filter", 7);
  KeepDateTime = B(u"KeepDateTime", true);
  RemoveExif = B(u"RemoveExif", false);
  KeepQuality = B(u"KeepQuality", false);
  OutputFormat = I(u"OutputFormat", 0);
  JPEGQuality = I(u"JPEGQuality", 80);
  PNGComp = I(u"PNGComp", 9);
  TIFFComp = I(u"TIFFComp", 0);
  BmpColor = I(u"BmpColor", 0);
  GIFColor = I(u"GIFColor", 0);
  PCXColor = I(u"PCXColor", 0);
  TGAColor = I(u"TGAColor", 0);
  ChangeCase = I(u"ChangeCase", 2);
  OverwriteOutput = B(u"OverwriteOutput", false);
  RenameChecked = B(u"RenameChecked", false);
  RnMask = A(u"RnMask", u"newname_####");
  StartNo = I(u"StartNo", 1);
  WatermarkChecked = B(u"WatermarkChecked", false);
  WmType = I(u"WmType", 0);
  WmText = W(u"WmText", u"Your Watermarking");
  // A path is converted with WideToFileName, the counterpart of FileNameToWide, and not through
  // CP_ACP like the other byte texts. The folder already ends in "/", so "/opt/x" gives the
  // default "/opt/x/Data/dontcopy.png".
  WmImage = WideToFileName(W(u"WmImage", FileNameToWide(folder + "Data/dontcopy.png")));
  RemoveBgChecked = B(u"RemoveBgChecked", false);
  WmBgColor = I(u"WmBgColor", 0xFFFFFF);
  WmPosit = I(u"WmPosit", 9);
  WmAngle = I(u"WmAngle", 0);
  WmTrans = I(u"WmTrans", 60);
  FontName = A(u"FontName", u"Arial");
  FontColor = I(u"FontColor", 0xFFFFFF);
  // Points, either sign: past kMaxFontSize no text fits a picture, and the
  // renderer's supersampled heights would leave the integer range.
  FontSize = std::clamp(I(u"FontSize", 28), -kMaxFontSize, kMaxFontSize);
  FontCharSet = I(u"FontCharSet", 1);
  FontStyle = I(u"FontStyle", 1);
  FontPitch = I(u"FontPitch", 1);
  ResizeChecked = B(u"ResizeChecked", true);
  Swap = B(u"Swap", false);
  RsAlign = I(u"RsAlign", 0);
  RsMode = I(u"RsMode", 1);
  // With type 3 and the default 640 x 480 box, ComputeScaleSize takes a 1600 x 1000 picture to 640
  // x 400: the width ratio 2.5 exceeds the height ratio 2.08, so the width decides.
  RsType = I(u"RsType", 3);
  FillColorChecked = B(u"FillColorChecked", false);
  FillColor = I(u"FillColor", 0xFFFFFF);
  RsValign = I(u"RsValign", 0);
  RsHeight = I(u"RsHeight", 480);
  RsWidth = I(u"RsWidth", 640);
  ChangeDPI = B(u"ChangeDPI", false);
  NewDPI = I(u"NewDPI", 72);
  return true;
}
