// The call-sequence fuzz target reaches every event of the components that
// fire them and their public operations: an event or operation added to a
// component and left out of the grammar fails here.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz/view_calls.h"

namespace {

std::set<std::string> GrammarNames() {
  std::set<std::string> names;
  for (const char* n : fuzz::kGrammarNames) names.insert(n);
  return names;
}

// Members named On... in a header: the events its classes fire. Comments
// are not read; fields the header says are "kept only" are never fired.
std::set<std::string> EventsDeclaredIn(const std::string& header) {
  std::ifstream in(std::filesystem::path(TEST_DATA_DIR) / ".." / ".." / header);
  EXPECT_TRUE(in.good()) << header;
  std::set<std::string> events;
  const std::regex member(R"(\b(On[A-Z]\w*)\s*[;,])");
  std::string line;
  while (std::getline(in, line)) {
    if (line.find("kept only") != std::string::npos) continue;
    if (const size_t c = line.find("//"); c != std::string::npos) line.resize(c);
    for (std::sregex_iterator it(line.begin(), line.end(), member), end; it != end; ++it) events.insert((*it)[1]);
  }
  return events;
}

TEST(ViewCallsGrammar, EveryEventOfEveryComponentHasAHandler) {
  const std::set<std::string> grammar = GrammarNames();
  // Declared for hosts that read them; the library fires none of them.
  const std::set<std::string> neverFired = {"OnPreview"};
  for (const char* header :
       {"imaging/view/view/image_view.h", "imaging/view/view/view_base.h", "imaging/view/vect/objects.h",
        "imaging/view/text/text_control.h", "imaging/view/view/transition_effects.h", "imaging/io/image_io.h",
        "imaging/core/processing.h", "platform/image_control.h"}) {
    const std::set<std::string> events = EventsDeclaredIn(header);
    EXPECT_FALSE(events.empty()) << header;
    for (const std::string& e : events)
      if (!neverFired.contains(e)) {
        EXPECT_TRUE(grammar.contains(e)) << header << ": " << e << " has no handler";
      }
  }
}

// Names of the member functions a class declares public in a header
// (comments not read; a nested type's members count as the class's).
std::set<std::string> PublicFunctionsOf(const std::string& header, const std::string& cls) {
  std::ifstream in(std::filesystem::path(TEST_DATA_DIR) / ".." / ".." / header);
  EXPECT_TRUE(in.good()) << header;
  std::set<std::string> names;
  const std::regex function(R"(\b(~?\w+)\s*\()");
  std::string line;
  bool inClass = false, isPublic = false;
  while (std::getline(in, line)) {
    if (const size_t c = line.find("//"); c != std::string::npos) line.resize(c);
    if (!inClass) {
      inClass = line.starts_with("class " + cls + " ");
      continue;
    }
    if (line.starts_with("};")) break;
    if (line.find("public:") != std::string::npos) isPublic = true;
    if (line.find("protected:") != std::string::npos || line.find("private:") != std::string::npos) isPublic = false;
    if (!isPublic) continue;
    for (std::sregex_iterator it(line.begin(), line.end(), function), end; it != end; ++it) names.insert((*it)[1]);
  }
  return names;
}

TEST(ViewCallsGrammar, EveryPlayedObjectsViewOperationIsOneOfItsPublicCalls) {
  // A call renamed or made private leaves a stale name behind, and the
  // operations it stood for unplayed.
  const std::set<std::string> members = PublicFunctionsOf("imaging/view/vect/objects.h", "TDudarEzVect");
  ASSERT_TRUE(members.contains("MoveObject"));
  for (const char* name : fuzz::kVectGrammarNames)
    EXPECT_TRUE(members.contains(name)) << name << " is not a public call of the objects view";
}

TEST(ViewCallsGrammar, EveryComponentsOperationsArePlayed) {
  // The operations by which a host changes each component, and the calls
  // through which the library's own work reaches its events.
  const std::map<std::string, std::vector<std::string>> components = {
      {"view",
       {"MouseDown", "MouseMove", "MouseUp", "DblClick", "KeyDown", "KeyUp", "SetZoom", "ZoomAt", "ScrollTo",
        "SetBounds", "SetBorderStyle", "SetMouseInteract", "Paint", "Update", "SetExternalBitmap", "SetCenter",
        "SetZoomFilter", "SetBackgroundStyle", "SetScrollBars", "SetSelectionOptions", "SetLegacyBitmap",
        "DoMouseWheel", "ScrollMessage", "DrawViewToBitmap", "DispatchPostedMessages", "OutlineTimerTick",
        "DragTimerTick", "SmoothScrollStep", "Select", "AddSelectionPoint", "SelectEllipse", "MagicWand",
        "Deselect", "MoveSelectionBy", "FinishSelection", "SetSelectionAspectRatio", "SetOnProgress",
        "SetOnFinishWork", "SetOnSaveUndo", "RegisterBitmapChangeEvent", "RemoveBitmapChangeEvent"}},
      {"layers",
       {"AddLayer", "RemoveLayer", "RemoveAllLayers", "SetCurrentLayerIndex", "LayerAt", "ClearLayer",
        "SyncLayers", "RenderLayersTo", "MergeLayers", "ApplyLayerSizes", "ApplyLayerRotations",
        "CropLayerBorders", "WriteLayersStream", "ReadLayersStream", "SetRotation", "IsMask", "LayersSameSize"}},
      {"vector view",
       {"VectorInteraction", "AddObjectRecord", "SetObjBitmap", "SelectObject", "UnselectAll", "RemoveAllObjects",
        "LoadObjectsFromStream", "SaveObjectsToStream", "LoadLayersAndObjects", "SaveLayersAndObjects",
        "SetObjAntialias", "SetObjBitmapRendering", "CancelInteraction", "EndTextEdit", "BeginTextEdit",
        "SetTextEditObject", "TextEditorChanged", "TextEditorKeyDown", "MemoEditorKeyDown", "CopyObjectsTo",
        "CopyObjectTo", "MergeObjectsIntoImage"}},
      {"text control",
       {"KeyPress", "KeyDown", "Paint", "SetZoom", "SetMargins", "SetLineSpacing", "SetFixedLineHeight", "SetFont",
        "SetCaretPos", "SetSelStart", "SetSelEnd", "SetAnchor", "SetInsertMode", "SetAutoSize", "SetShownPart",
        "SetCurrentFormat", "SetSingleFormat"}},
      {"one-line edit", {"KeyPress", "SetSelStart", "TextEditorChanged", "TextEditorKeyDown"}},
      {"transitions",
       {"GetTransition", "SetFromPicture", "Start", "Tick", "Stop", "PanZoomSource", "SetOnTransitionStop",
        "SetOnTransitionStep"}},
      {"I/O",
       {"LoadFromStream", "LoadFromStreamAs", "LoadFromStreamPsd", "LoadFromStreamPng", "AsyncMode",
        "WaitForIOThreads", "SetAttachedTImage"}},
      {"processing", {"Resample", "Rotate", "Crop", "ConvertToBWOrdered", "AttachBitmap", "SaveUndo", "Undo"}},
      {"picture control", {"PictureChanged"}},
  };
  const std::set<std::string> grammar = GrammarNames();
  for (const auto& [component, operations] : components)
    for (const std::string& op : operations)
      EXPECT_TRUE(grammar.contains(op)) << component << ": " << op << " is not played";
}

}  // namespace
