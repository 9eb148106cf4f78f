#pragma once
// The objects of a PDF file and the document that lists them: enough of the
// format to write pages of pictures (catalog, page tree, pages, image
// XObjects, content streams, information dictionary, cross-reference table).
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/classes.h"

// Lines of a PDF end with a line feed alone.
void IEWriteLineLF(TStream& stream, const std::string& text);
void IEWriteText(TStream& stream, const std::string& text);

class TIEPDFObject : public TObject {
public:
  const char* ClassName() const override { return "TIEPDFObject"; }
  int32_t ObjectNumber = 0;  // 0 for a direct object
  // Offset of the last serialisation; for a listed object the offset of
  // the line that opens it.
  int64_t Position = 0;
  bool IsIndirect = false;

  // Records the position and writes the object.
  virtual void Write(TStream& stream);

protected:
  virtual void WriteBody(TStream& stream) = 0;
};

using TIEPDFObjectPtr = std::unique_ptr<TIEPDFObject>;

class TIEPDFRefObject : public TIEPDFObject {
public:
  TIEPDFRefObject(int32_t number, int32_t generation) : Number(number), Generation(generation) {}
  const char* ClassName() const override { return "TIEPDFRefObject"; }
  int32_t Number, Generation;

protected:
  void WriteBody(TStream& stream) override;
};

class TIEPDFBooleanObject : public TIEPDFObject {
public:
  explicit TIEPDFBooleanObject(bool value) : Value(value) {}
  const char* ClassName() const override { return "TIEPDFBooleanObject"; }
  bool Value;

protected:
  void WriteBody(TStream& stream) override;
};

class TIEPDFNumericObject : public TIEPDFObject {
public:
  explicit TIEPDFNumericObject(double value) : Value(value) {}
  const char* ClassName() const override { return "TIEPDFNumericObject"; }
  double Value;

protected:
  void WriteBody(TStream& stream) override;
};

// A literal string of 8-bit characters.
class TIEPDFStringObject : public TIEPDFObject {
public:
  explicit TIEPDFStringObject(std::string value) : Value(std::move(value)) {}
  const char* ClassName() const override { return "TIEPDFStringObject"; }
  std::string Value;

protected:
  void WriteBody(TStream& stream) override;
};

class TIEPDFNameObject : public TIEPDFObject {
public:
  explicit TIEPDFNameObject(std::string value) : Value(std::move(value)) {}
  const char* ClassName() const override { return "TIEPDFNameObject"; }
  std::string Value;

protected:
  void WriteBody(TStream& stream) override;
};

// Containers own their members. A listed object enters a container only
// through a reference, so no member is ever an indirect object.
class TIEPDFArrayObject : public TIEPDFObject {
public:
  const char* ClassName() const override { return "TIEPDFArrayObject"; }
  std::vector<TIEPDFObjectPtr> Items;
  TIEPDFArrayObject& Add(TIEPDFObjectPtr item);

protected:
  void WriteBody(TStream& stream) override;
};

class TIEPDFDictionaryObject : public TIEPDFObject {
public:
  const char* ClassName() const override { return "TIEPDFDictionaryObject"; }
  std::vector<std::pair<std::string, TIEPDFObjectPtr>> Items;  // in the order written

  // Replaces the value of an existing key, else appends the entry.
  TIEPDFDictionaryObject& Set(const std::string& key, TIEPDFObjectPtr value);
  void Insert(size_t index, const std::string& key, TIEPDFObjectPtr value);
  TIEPDFObject* Get(const std::string& key) const;  // nullptr when absent

protected:
  void WriteBody(TStream& stream) override;
};

class TIEPDFStreamObject : public TIEPDFObject {
public:
  TIEPDFStreamObject();  // the dictionary starts with "Length" 0
  const char* ClassName() const override { return "TIEPDFStreamObject"; }
  TIEPDFDictionaryObject Dictionary;
  std::vector<uint8_t> Data;

protected:
  void WriteBody(TStream& stream) override;
};

// Short constructors for building dictionaries.
TIEPDFObjectPtr PdfName(const std::string& name);
TIEPDFObjectPtr PdfNumber(double value);
TIEPDFObjectPtr PdfBool(bool value);
TIEPDFObjectPtr PdfString(const std::string& text);
TIEPDFObjectPtr PdfRef(const TIEPDFObject& listed);

// ---------------------------------------------------------------------------
// The document
// ---------------------------------------------------------------------------
struct TIEPDFDocument {
  std::vector<std::unique_ptr<TIEPDFObject>> Objects;  // every listed object, in file order
  std::vector<TIEPDFDictionaryObject*> Pages;
  std::vector<TIEPDFStreamObject*> Images;
  std::vector<TIEPDFStreamObject*> Contents;
  TIEPDFDictionaryObject* Resources = nullptr;
  TIEPDFDictionaryObject* Catalog = nullptr;
};

// Lists the object: it gets the list's new count as its number. Returns it.
template <typename T> T* AddPdfObject(TIEPDFDocument& document, std::unique_ptr<T> object) {
  T* raw = object.get();
  raw->IsIndirect = true;
  document.Objects.push_back(std::move(object));
  raw->ObjectNumber = static_cast<int32_t>(document.Objects.size());
  return raw;
}

// The catalog (object 1) and the shared resources dictionary (object 2).
std::unique_ptr<TIEPDFDocument> CreatePdfDocument();
// A page showing `contents` with the shared resources on a media box of the
// paper size.
TIEPDFDictionaryObject* AddPdfPage(TIEPDFDocument& document, TIEPDFStreamObject& contents, int32_t paperWidth,
                                   int32_t paperHeight);
// The page tree over every page, linked from the catalog and the pages.
TIEPDFDictionaryObject* CreatePdfPages(TIEPDFDocument& document);
// Header, objects, cross-reference table and trailer. Offsets count from the
// stream position where the header starts.
void WritePdfHeader(TStream& stream);
void WritePdfObjects(TIEPDFDocument& document, TStream& stream, int64_t origin);
void WritePdfXrefAndTrailer(TIEPDFDocument& document, TStream& stream, int64_t origin, int32_t infoNumber);
