#pragma once
// The values a class-library component stream holds for an object's extra
// properties, and the filer through which an object defines those
// properties: each with its reader, its writer and whether it is written.
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/classes.h"

// A value of a component stream, as the extra properties store it.
struct TWdxStreamValue {
  enum TKind : uint8_t { vaString, vaWString, vaInteger, vaList, vaFloat } Kind = vaString;
  std::string Ansi;                    // vaString
  std::u16string Wide;                 // vaWString
  int32_t Integer = 0;                 // vaInteger
  std::vector<TWdxStreamValue> Items;  // vaList
  double Float = 0;                    // vaFloat (date-times among them)
};

// The run-time switch of UTF persistence (off after start-up; nothing in
// the program sets it).
extern bool WdxRuntimeUTFStreaming;

// The reader's side of an extra property: whether a value read is applied
// (the run-time switch is on, and the reader has an owner that is not being
// designed) or read and dropped.
struct TWdxReaderState {
  bool HasOwner = true;
  bool Designing = false;
};

// Collects the extra properties one object defines. Writing keeps those
// that have data, in the order they were defined; reading hands a value to
// the property of its name.
class TWdxFiler {
public:
  using TReadProc = std::function<void(const TWdxStreamValue& value)>;
  using TWriteProc = std::function<TWdxStreamValue()>;

  // ancestor: the object of the ancestor form the stream is written against
  // (its values are not written again); nullptr when there is none.
  explicit TWdxFiler(const TPersistent* ancestor = nullptr) : ancestor_(ancestor) {}
  const TPersistent* Ancestor() const { return ancestor_; }

  void DefineProperty(const std::string& name, TReadProc read, TWriteProc write, bool hasData);

  // The name and value of every defined property that has data.
  std::vector<std::pair<std::string, TWdxStreamValue>> Written() const;
  // Reads the value into the property of that name; false when none of that
  // name is defined (the value is then another object's business).
  bool Read(const std::string& name, const TWdxStreamValue& value) const;
  bool Defines(const std::string& name) const;

private:
  struct TProperty {
    std::string Name;
    TReadProc Read;
    TWriteProc Write;
    bool HasData = false;
  };
  const TPersistent* ancestor_;
  std::vector<TProperty> properties_;
};
