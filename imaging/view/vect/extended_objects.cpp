// The classes of extended objects, found by name when a stream names one,
// and the vector unit's start-up and shut-down.
#include <memory>
#include <typeindex>
#include <vector>

#include "imaging/view/vect/objects.h"
#include "platform/clipboard.h"

uint32_t IEVectClipboardFormat = 0;

namespace {

struct TExtendedClassEntry {
  std::string Name;
  std::type_index Class;
  TIEVExtendedFactory Factory;
};

// Absent before the start-up and after the shut-down.
std::unique_ptr<std::vector<TExtendedClassEntry>>& ExtendedObjectClasses() {
  static std::unique_ptr<std::vector<TExtendedClassEntry>> list;
  return list;
}

}  // namespace

void RegisterExtendedObjectClass(const std::string& name, const std::type_info& cls, TIEVExtendedFactory factory) {
  auto& list = ExtendedObjectClasses();
  // A host may register before the library starts; the list then exists early.
  if (!list) list = std::make_unique<std::vector<TExtendedClassEntry>>();
  list->push_back({name, std::type_index(cls), std::move(factory)});
}

std::unique_ptr<TIEVExtendedObject> CreateExtendedObject(const std::string& name) {
  const auto& list = ExtendedObjectClasses();
  if (!list) return nullptr;
  for (const auto& e : *list)
    if (e.Name == name) return e.Factory ? e.Factory() : nullptr;
  return nullptr;
}

std::string ExtendedObjectClassName(const TIEVExtendedObject& object) {
  const auto& list = ExtendedObjectClasses();
  if (!list) return {};
  const std::type_index cls(typeid(object));
  for (const auto& e : *list)
    if (e.Class == cls) return e.Name;
  return {};
}

int32_t ExtendedObjectClassCount() {
  const auto& list = ExtendedObjectClasses();
  return list ? static_cast<int32_t>(list->size()) : 0;
}

void InitVectorObjects() {
  IEVectClipboardFormat = RegisterClipboardFormat("DUDAREZ VECT");
  // Classes a host registered before the start-up stay registered.
  if (!ExtendedObjectClasses()) ExtendedObjectClasses() = std::make_unique<std::vector<TExtendedClassEntry>>();
}

void DoneVectorObjects() { ExtendedObjectClasses().reset(); }
