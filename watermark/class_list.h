#pragma once
// Classes known by name and the explicit tables of published properties that
// let kernels, resamplers and samplers copy their settings onto one another
// (what the original design did through run-time type information).
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "platform/classes.h"

// An ordered list of classes of one family, found by exact class name.
// Duplicates are allowed; Find returns the first.
template <class Base, class... Args>
class TClassList {
public:
  using Factory = std::function<std::unique_ptr<Base>(Args...)>;
  struct Entry {
    std::string Name;
    Factory Create;
  };
  int Add(std::string name, Factory create) {
    entries_.push_back({std::move(name), std::move(create)});
    return static_cast<int>(entries_.size()) - 1;
  }
  template <class T>
  int Add() {
    return Add(T(Args{}...).ClassName(), [](Args... args) { return std::make_unique<T>(args...); });
  }
  // Case-sensitive; null when no class of that name is listed.
  const Entry* Find(const std::string& name) const {
    for (const auto& e : entries_)
      if (e.Name == name) return &e;
    return nullptr;
  }
  int Count() const { return static_cast<int>(entries_.size()); }
  const Entry& operator[](int i) const { return entries_.at(static_cast<size_t>(i)); }
  void Clear() { entries_.clear(); }

private:
  std::vector<Entry> entries_;
};

// One published property: a plain value read and written by name, or an
// object whose settings are copied with Assign.
using TPropertyValue = std::variant<int64_t, double, std::string>;
struct TPublishedProperty {
  std::string Name;
  std::function<TPropertyValue()> Get;
  std::function<void(const TPropertyValue&)> Set;
  std::function<TPersistent*()> Object;  // set for object-valued properties only
};

// Implemented by every class whose settings CopyPublishedProperties copies.
class IPublishedProperties {
public:
  virtual ~IPublishedProperties() = default;
  // In declaration order, the parent's properties first.
  virtual std::vector<TPublishedProperty> PublishedProperties() const = 0;
};

// Copies every published property of source onto the property of the same
// name of target: plain values through their setters, objects through the
// target object's Assign (only when both objects exist). Raises EConvertError
// when target lacks a property of source; events are never listed.
void CopyPublishedProperties(const TPersistent& source, TPersistent& target);

// Helpers for building property tables.
template <class T, class Getter, class Setter>
TPublishedProperty IntProperty(std::string name, const T* self, Getter get, Setter set) {
  auto* s = const_cast<T*>(self);
  return {std::move(name), [s, get] { return TPropertyValue(static_cast<int64_t>((s->*get)())); },
          [s, set](const TPropertyValue& v) { (s->*set)(static_cast<decltype((s->*get)())>(std::get<int64_t>(v))); },
          nullptr};
}
template <class T, class Getter, class Setter>
TPublishedProperty FloatProperty(std::string name, const T* self, Getter get, Setter set) {
  auto* s = const_cast<T*>(self);
  return {std::move(name), [s, get] { return TPropertyValue(static_cast<double>((s->*get)())); },
          [s, set](const TPropertyValue& v) { (s->*set)(static_cast<float>(std::get<double>(v))); }, nullptr};
}
