#include "imaging/core/library_startup.h"

#include <array>
#include <memory>
#include <string>

#include "imaging/core/defs.h"
#include "platform/startup.h"

namespace {

struct Slot {
  std::function<void()> Init;
  std::function<void()> Done;
};

struct State {
  std::string Marker;
  int UseCount = 0;
  TCriticalSection Lock;
  std::array<Slot, iesSlotCount> Slots;
  std::unique_ptr<TStartup> Steps;
  std::unique_ptr<TList> Objects;
  // At process exit other units' statics may be gone already: a start-up
  // that was never finalised is left as it is rather than run half-torn.
  ~State() {
    if (Steps) Steps->Abandon();
  }
};

State& S() {
  static State state;
  return state;
}

constexpr const char* kMarker = "STATICINIT";

void FreeObjects() {
  State& s = S();
  if (!s.Objects) return;
  for (void* p : s.Objects->Items()) delete static_cast<TObject*>(p);
  s.Objects.reset();
}

std::function<void()> SlotInit(TIEStartupSlot slot) {
  return [slot] {
    if (auto& f = S().Slots[slot].Init) f();
  };
}

std::function<void()> SlotDone(TIEStartupSlot slot) {
  return [slot] {
    if (auto& f = S().Slots[slot].Done) f();
  };
}

std::unique_ptr<TStartup> BuildSteps() {
  auto st = std::make_unique<TStartup>();
  // Shut-down runs in reverse order of these steps.
  st->Add("GdiPlus", SlotInit(iesGdiPlus), SlotDone(iesGdiPlus));
  st->Add("Definitions", [] { SetGrayWeights(); }, [] { ClearWordTable(); });
  st->Add("ContainerDefaults",
          [] {
            FillWordTable();
            IEFileThresholdOverride = -1;
            if (auto& f = S().Slots[iesColorManagement].Init) f();
            IEComputeCosineTable();
          },
          nullptr);
  st->Add("ColorManagement", nullptr, SlotDone(iesColorManagement));
  st->Add("Jpeg2000", SlotInit(iesJpeg2000), SlotDone(iesJpeg2000));
  st->Add("VectorObjects", SlotInit(iesVectorObjects), SlotDone(iesVectorObjects));
  st->Add("ImageIO", SlotInit(iesImageIO), SlotDone(iesImageIO));
  st->Add("Processing", SlotInit(iesProcessing), SlotDone(iesProcessing));
  st->Add("View",
          [] {
            if (auto& f = S().Slots[iesView].Init) {
              f();
            } else {
              // Without the view its start-up step's default resolution still applies.
              IEDefaultDpiX = 300;
              IEDefaultDpiY = 300;
            }
          },
          SlotDone(iesView));
  st->Add("Ccitt", SlotInit(iesCcitt), SlotDone(iesCcitt));
  st->Add("TextControl", SlotInit(iesTextControl), SlotDone(iesTextControl));
  st->Add("ObjectList", [] { S().Objects = std::make_unique<TList>(); }, [] { FreeObjects(); });
  return st;
}

}  // namespace

void IERegisterStartupStep(TIEStartupSlot slot, std::function<void()> init, std::function<void()> done) {
  if (slot < 0 || slot >= iesSlotCount) return;
  std::lock_guard<TCriticalSection> g(S().Lock);
  S().Slots[slot] = Slot{std::move(init), std::move(done)};
}

// The lock exists before any call, so the marker is read and written under
// it too: a start-up that waited for a shut-down in another thread sees the
// marker that shut-down cleared, and marks its own start-up.
void StaticInitialize() {
  State& s = S();
  std::lock_guard<TCriticalSection> g(s.Lock);
  if (s.Marker != kMarker) {
    s.Marker = kMarker;
    s.UseCount = 0;
  }
  if (s.UseCount == 0) {
    s.Steps = BuildSteps();
    try {
      s.Steps->Initialize();
    } catch (...) {
      s.Steps.reset();  // finalises the steps that did run
      s.Marker.clear();
      throw;
    }
  }
  ++s.UseCount;
}

void StaticFinalize() {
  State& s = S();
  std::lock_guard<TCriticalSection> g(s.Lock);
  if (s.Marker != kMarker) return;
  const int before = s.UseCount;
  if (before > 0) --s.UseCount;
  if (before == 1) {
    if (s.Steps) s.Steps->Finalize();
    s.Steps.reset();
    s.Marker.clear();
  }
}

int IEStaticUseCount() {
  std::lock_guard<TCriticalSection> g(S().Lock);
  return S().UseCount;
}
bool IEStaticInitialized() {
  std::lock_guard<TCriticalSection> g(S().Lock);
  return S().Marker == kMarker && S().UseCount > 0;
}

TList* IELibraryObjects() { return S().Objects.get(); }
