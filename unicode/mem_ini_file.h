#pragma once
// In-memory ini file over wide string lists: case-insensitive hashed section
// and key lookup, typed reads and writes.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "unicode/wide_strings.h"

// Chained hash of wide keys to line indexes. New items go to the head of
// their chain, so the last of equal keys added is found first.
class TWdxStringHash {
public:
  explicit TWdxStringHash(size_t size = 256);
  virtual ~TWdxStringHash() = default;
  virtual uint32_t HashOf(std::u16string_view key) const;
  void Add(std::u16string_view key, int32_t value);
  void Clear();
  // The value of the first item with exactly this key, or -1.
  int32_t ValueOf(std::u16string_view key) const;

private:
  struct TWdxHashItem {
    int32_t Next;  // index into items_, -1 ends the chain
    std::u16string Key;
    int32_t Value;
  };
  std::vector<int32_t> buckets_;
  std::vector<TWdxHashItem> items_;
};

class TWdxHashedStringList : public TWdxStringList {
public:
  TWdxHashedStringList() = default;
  const char* ClassName() const override { return "TWdxHashedStringList"; }
  int IndexOf(std::u16string_view s) const override;
  int IndexOfName(std::u16string_view name) const override;
  void Changed() override;

private:
  std::u16string key(std::u16string_view s) const;
  mutable TWdxStringHash valueHash_{256};
  mutable TWdxStringHash nameHash_{256};
  mutable bool valueHashValid_ = false;
  mutable bool nameHashValid_ = false;
  // What each index was built under: a list switched to or from letter case,
  // or given another separator, builds it again.
  mutable bool valueHashCase_ = false, nameHashCase_ = false;
  mutable char16_t nameHashSep_ = 0;
};

class TWdxCustomIniFile : public TObject {
public:
  explicit TWdxCustomIniFile(std::u16string fileName) : fileName_(std::move(fileName)) {}
  const char* ClassName() const override { return "TWdxCustomIniFile"; }

  virtual std::u16string ReadString(std::u16string_view section, std::u16string_view ident,
                                    std::u16string_view def) const = 0;
  virtual void WriteString(std::u16string_view section, std::u16string_view ident, std::u16string_view value) = 0;
  // The value as an integer ("$", "x", "0x" hexadecimal); def when missing or
  // not an integer.
  virtual int32_t ReadInteger(std::u16string_view section, std::u16string_view ident, int32_t def) const;
  virtual void WriteInteger(std::u16string_view section, std::u16string_view ident, int32_t value);
  virtual bool ReadBool(std::u16string_view section, std::u16string_view ident, bool def) const;
  virtual void WriteBool(std::u16string_view section, std::u16string_view ident, bool value);
  // Bytes from hexadecimal text, written at the stream's position; the count.
  virtual int ReadBinaryStream(std::u16string_view section, std::u16string_view ident, TStream& value) const;
  virtual TDateTime ReadDate(std::u16string_view section, std::u16string_view ident, TDateTime def) const;
  virtual TDateTime ReadDateTime(std::u16string_view section, std::u16string_view ident, TDateTime def) const;
  virtual double ReadFloat(std::u16string_view section, std::u16string_view ident, double def) const;
  virtual TDateTime ReadTime(std::u16string_view section, std::u16string_view ident, TDateTime def) const;
  virtual void WriteBinaryStream(std::u16string_view section, std::u16string_view ident, TStream& value);
  virtual void WriteDate(std::u16string_view section, std::u16string_view ident, TDateTime value);
  virtual void WriteDateTime(std::u16string_view section, std::u16string_view ident, TDateTime value);
  virtual void WriteFloat(std::u16string_view section, std::u16string_view ident, double value);
  virtual void WriteTime(std::u16string_view section, std::u16string_view ident, TDateTime value);
  virtual void ReadSection(std::u16string_view section, TWideStrings& strings) const = 0;
  virtual void ReadSections(TWideStrings& strings) const = 0;
  // The section names that start with prefix (letter case ignored).
  virtual void ReadSections(std::u16string_view prefix, TWideStrings& strings) const;
  virtual void ReadSectionValues(std::u16string_view section, TWideStrings& strings) const = 0;
  virtual void EraseSection(std::u16string_view section) = 0;
  virtual void DeleteKey(std::u16string_view section, std::u16string_view ident) = 0;
  virtual void UpdateFile() = 0;

  // The file the object was made for; it stays that file.
  const std::u16string& FileName() const { return fileName_; }

private:
  std::u16string fileName_;
};

class TWdxMemIniFile : public TWdxCustomIniFile {
public:
  // Loads the file when the name is not empty and the file exists; a
  // missing file gives an empty object.
  explicit TWdxMemIniFile(std::u16string fileName);
  ~TWdxMemIniFile() override;
  const char* ClassName() const override { return "TWdxMemIniFile"; }

  std::u16string ReadString(std::u16string_view section, std::u16string_view ident,
                            std::u16string_view def) const override;
  // Raises EConvertError and changes nothing when the file could not give the
  // entry back: the section, key or value holds a CR, LF, U+2028 or NUL, the
  // key holds "=", or the line would read as a comment or a section header.
  void WriteString(std::u16string_view section, std::u16string_view ident, std::u16string_view value) override;
  void ReadSection(std::u16string_view section, TWideStrings& strings) const override;
  void ReadSections(TWideStrings& strings) const override;
  using TWdxCustomIniFile::ReadSections;
  void ReadSectionValues(std::u16string_view section, TWideStrings& strings) const override;
  void EraseSection(std::u16string_view section) override;
  void DeleteKey(std::u16string_view section, std::u16string_view ident) override;
  void UpdateFile() override;

  void Clear();
  void ParseLines(const TWideStrings& lines);
  void LoadValues();

private:
  TWdxHashedStringList* AddSection(std::u16string_view section);
  TWdxHashedStringList* sectionAt(int index) const;
  TWdxHashedStringList sections_;
  std::vector<std::unique_ptr<TWdxHashedStringList>> owned_;
};

// The runtime's integer conversion as the ini reads use it: leading blanks,
// optional sign, decimal digits or hexadecimal after "$", "x", "X", "0x" or
// "0X"; up to 32 bits of hexadecimal pattern; false for anything else.
bool IniTryStrToInt(std::string_view s, int32_t& out);
