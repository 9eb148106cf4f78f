#pragma once
// The imaging library's one-time start-up and shut-down with a use count.
// Higher subsystems register their steps before the first StaticInitialize.
#include <functional>
#include <string>

#include "platform/classes.h"

// Slots of the start-up order that other subsystems fill.
enum TIEStartupSlot {
  iesGdiPlus = 0,      // drawing facade
  iesJpeg2000 = 1,
  iesVectorObjects = 2,
  iesImageIO = 3,      // codec hooks, format registry, temporary folder
  iesProcessing = 4,
  iesView = 5,         // screen metrics, default resolution
  iesCcitt = 6,
  iesTextControl = 7,
  iesColorManagement = 8,  // done step runs after the JPEG 2000 one
  iesSlotCount = 9,
};

// Installs the start-up and shut-down steps of one slot (replacing earlier
// ones). Takes effect at the next start-up.
void IERegisterStartupStep(TIEStartupSlot slot, std::function<void()> init, std::function<void()> done);

void StaticInitialize();
void StaticFinalize();
int IEStaticUseCount();
bool IEStaticInitialized();

// The library's object list: freed with its objects at shut-down.
TList* IELibraryObjects();
