// The in-memory ini reader over a memory stream: the lines as the string list
// loads them, the section and key parse, and every typed read.
#include <string>

#include "fuzz/fuzz_common.h"
#include "unicode/mem_ini_file.h"
#include "unicode/wide_strings.h"

// Names found in the parsed input drive the reads, so each lookup asks for a section and key the
// reader itself listed; the removals come last, after the loops that need the entries.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TFuzzStream stream(data, size);
  fuzz::Run<EReadError, EConvertError>([&] {
    TWdxStringList lines;
    lines.LoadFromStream(stream);
    TWdxMemIniFile ini(u"");
    ini.ParseLines(lines);

    TWdxStringList sections;
    ini.ReadSections(sections);
    const int ns = sections.Count();
    // At most 32 sections of 32 keys are read, 1024 rounds of typed reads: with 40 sections,
    // indexes 0 to 31 are visited.
    for (int s = 0; s < ns && s < 32; ++s) {
      const std::u16string section = sections[s];
      TWdxStringList keys, values;
      ini.ReadSection(section, keys);
      ini.ReadSectionValues(section, values);
      const int nk = keys.Count();
      for (int k = 0; k < nk && k < 32; ++k) {
        const std::u16string key = keys[k];
        (void)ini.ReadString(section, key, u"");
        (void)ini.ReadInteger(section, key, 0);
        (void)ini.ReadBool(section, key, false);
        (void)ini.ReadFloat(section, key, 0.0);
        (void)ini.ReadDate(section, key, 0.0);
        (void)ini.ReadTime(section, key, 0.0);
        (void)ini.ReadDateTime(section, key, 0.0);
        TMemoryStream bin;
        (void)ini.ReadBinaryStream(section, key, bin);
      }
    }
    TWdxStringList prefixed;
    ini.ReadSections(u"a", prefixed);
    // Without sections there is no index 0 to take. The key goes before its section, since erasing
    // first would leave DeleteKey no section to search.
    if (ns > 0) {
      ini.DeleteKey(sections[0], u"x");
      ini.EraseSection(sections[0]);
    }
  });
  return 0;
}
