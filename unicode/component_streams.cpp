/*
 * Keeps property definitions in one ordered list and scans it by name. DefineProperty accepts
 * repeated names: Read stops at the first match, while Written returns every entry with data and a
 * writer.
 */
#include "unicode/component_streams.h"

void TWdxFiler::DefineProperty(const std::string& name, TReadProc read, TWriteProc write, bool hasData) {
  properties_.push_back({name, std::move(read), std::move(write), hasData});
}

std::vector<std::pair<std::string, TWdxStreamValue>> TWdxFiler::Written() const {
  std::vector<std::pair<std::string, TWdxStreamValue>> out;
  for (const TProperty& p : properties_)
    if (p.HasData && p.Write) out.emplace_back(p.Name, p.Write());
  return out;
}

bool TWdxFiler::Read(const std::string& name, const TWdxStreamValue& value) const {
  for (const TProperty& p : properties_) {
    if (p.Name != name) continue;
    // A property without a reader still counts as found, and its value is dropped.
    if (p.Read) p.Read(value);
    return true;
  }
  return false;
}

bool TWdxFiler::Defines(const std::string& name) const {
  for (const TProperty& p : properties_)
    if (p.Name == name) return true;
  return false;
}
