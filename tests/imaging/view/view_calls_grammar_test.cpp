// The call-sequence fuzz target reaches every event of the components that
// fire them and their public operations: an event or operation added to a
// component and left out of the grammar fails here.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
// The standard library's regex code trips GCC's maybe-uninitialized analysis
// when optimised; the warning is about its internals, not this file.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "fuzz/view_calls.h"
#include "fuzz/view_calls_vect_ops.h"

namespace {

std::filesystem::path Source(const std::string& header) {
  return std::filesystem::path(TEST_DATA_DIR) / ".." / ".." / header;
}

// The events the grammar sets handlers on (the names without a component).
std::set<std::string> GrammarEvents() {
  std::set<std::string> names;
  for (const std::string n : fuzz::kGrammarNames)
    if (n.find(':') == std::string::npos) names.insert(n);
  return names;
}

// Members named On... in a header: the events its classes fire, with or
// without an initializer. Comments are not read; fields the header says are
// "kept only" are never fired.
std::set<std::string> EventsDeclaredIn(const std::filesystem::path& header) {
  std::ifstream in(header);
  EXPECT_TRUE(in.good()) << header;
  std::set<std::string> events;
  // Bare, or after a type with an initializer (an assignment in a body is
  // no declaration).
  const std::regex member(R"(\b(On[A-Z]\w*)\s*[;,]|[\w>*&]\s+(On[A-Z]\w*)\s*(?:\{[^{};]*\}|=(?!=)[^;,]*)\s*[;,])");
  std::string line;
  while (std::getline(in, line)) {
    if (line.find("kept only") != std::string::npos) continue;
    if (const size_t c = line.find("//"); c != std::string::npos) line.resize(c);
    for (std::sregex_iterator it(line.begin(), line.end(), member), end; it != end; ++it)
      events.insert((*it)[1].matched ? (*it)[1] : (*it)[2]);
  }
  return events;
}

TEST(ViewCallsGrammar, EveryEventOfEveryComponentHasAHandler) {
  const std::set<std::string> grammar = GrammarEvents();
  // Declared for hosts that read them; the library fires none of them.
  const std::set<std::string> neverFired = {"OnPreview"};
  for (const char* header :
       {"imaging/view/view/image_view.h", "imaging/view/view/view_base.h", "imaging/view/vect/objects.h",
        "imaging/view/text/text_control.h", "imaging/view/view/transition_effects.h", "imaging/io/image_io.h",
        "imaging/core/processing.h", "platform/image_control.h"}) {
    const std::set<std::string> events = EventsDeclaredIn(Source(header));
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

// The public calls that change a component: the member functions declared
// in the public sections of `classes` in `header`, less constructors,
// destructors, operators and const members (queries). Comments are not read;
// a member's body is skipped.
std::set<std::string> OperationsDeclaredIn(const std::filesystem::path& header, const std::set<std::string>& classes) {
  std::ifstream in(header);
  EXPECT_TRUE(in.good()) << header;
  std::stringstream text;
  text << in.rdbuf();
  const std::string src = std::regex_replace(std::regex_replace(text.str(), std::regex(R"(/\*[\s\S]*?\*/)"), " "),
                                             std::regex(R"(//[^\n]*)"), " ");
  std::vector<std::string> toks;
  const std::regex token(R"([A-Za-z_~]\w*|::|\S)");
  for (std::sregex_iterator it(src.begin(), src.end(), token), end; it != end; ++it) toks.push_back(it->str());

  struct Scope {
    std::string Class;  // empty: a block that is no class
    bool Public;
  };
  std::vector<Scope> scopes;
  std::set<std::string> ops;
  auto skipBalanced = [&](size_t i, const std::string& open, const std::string& close) {
    for (int depth = 0; i < toks.size(); ++i) {
      if (toks[i] == open) ++depth;
      else if (toks[i] == close && --depth == 0) break;
    }
    return i;
  };
  for (size_t i = 0; i < toks.size(); ++i) {
    const std::string& t = toks[i];
    if ((t == "class" || t == "struct") && i + 1 < toks.size() && std::isalpha(static_cast<unsigned char>(toks[i + 1][0]))) {
      size_t j = i + 2;
      while (j < toks.size() && toks[j] != "{" && toks[j] != ";" && toks[j] != "(") ++j;
      if (j < toks.size() && toks[j] == "{") {
        scopes.push_back({toks[i + 1], t == "struct"});
        i = j;
        continue;
      }
    }
    if (t == "{") { scopes.push_back({"", false}); continue; }
    if (t == "}") { if (!scopes.empty()) scopes.pop_back(); continue; }
    if (scopes.empty() || scopes.back().Class.empty()) continue;
    Scope& scope = scopes.back();
    if ((t == "public" || t == "protected" || t == "private") && i + 1 < toks.size() && toks[i + 1] == ":") {
      scope.Public = t == "public";
      ++i;
      continue;
    }
    // A base's member made public here: `using TBase::Name;` (not an alias).
    if (t == "using") {
      size_t k = i + 1;
      while (k < toks.size() && toks[k] != ";" && toks[k] != "=") ++k;
      if (k < toks.size() && toks[k] == ";" && k >= i + 4 && toks[k - 2] == "::" && scope.Public &&
          classes.contains(scope.Class) && toks[k - 1] != toks[k - 3] && toks[k - 1] != "operator")
        ops.insert(toks[k - 1]);
      while (k < toks.size() && toks[k] != ";") ++k;
      i = k;
      continue;
    }
    if (t != "(" || i == 0 || !std::regex_match(toks[i - 1], std::regex(R"([A-Za-z_~]\w*)"))) continue;
    // A declarator: name ( parameters ) qualifiers, then ; = { or an initializer list.
    const std::string& name = toks[i - 1];
    const std::string before = i >= 2 ? toks[i - 2] : "";
    size_t k = skipBalanced(i, "(", ")") + 1;
    // Only a qualifier before a trailing return type makes the member const.
    bool isConst = false, returnType = false;
    while (k < toks.size() && toks[k] != "{" && toks[k] != ";" && toks[k] != "=" && toks[k] != ":") {
      if (toks[k] == "-" && k + 1 < toks.size() && toks[k + 1] == ">") returnType = true;
      if (toks[k] == "const" && !returnType) isConst = true;
      ++k;
    }
    const bool member = before != "=" && before != "(" && before != "," && before != "<" && before != "operator" &&
                        name != "operator" && name != scope.Class && name[0] != '~' && name != "decltype";
    if (scope.Public && member && !isConst && classes.contains(scope.Class)) ops.insert(name);
    if (k < toks.size() && toks[k] == "=") {
      while (k < toks.size() && toks[k] != ";") ++k;
    } else if (k < toks.size() && toks[k] == ":") {
      while (k < toks.size() && toks[k] != "{") ++k;
    }
    if (k < toks.size() && toks[k] == "{") k = skipBalanced(k, "{", "}");
    i = k;
  }
  return ops;
}

// What every component offers a host to call, by the headers that declare
// it, each class with the component a call on it is played on: the view and
// its bases (all called on the one objects view), the layers, the memo
// editor ("text"), the one-line edit, transitions, I/O, processing and the
// picture control.
const std::map<std::string, std::map<std::string, std::string>> kComponentHeaders = {
    {"imaging/view/view/image_view.h", {{"TDudarEzView", "view"}}},
    {"imaging/view/view/view_base.h", {{"TIEView", "view"}}},
    {"imaging/view/layers/layer.h", {{"TIELayerHost", "view"}, {"TIELayer", "layer"}}},
    {"imaging/view/text/text_control.h", {{"TIETextControl", "text"}, {"TIEEdit", "edit"}}},
    {"imaging/view/view/transition_effects.h", {{"TIETransitionEffects", "trans"}}},
    {"imaging/io/image_io.h", {{"TDudarEzIO", "io"}, {"TIEIOViewLink", "view"}}},
    {"imaging/core/processing.h", {{"TDudarEzProc", "proc"}}},
    {"platform/image_control.h", {{"TImage", "image"}}},
};

// Calls a run of the grammar cannot make, each for its reason, as
// component:name.
const std::map<std::string, std::string> kNotPlayed = {};

// The calls played, as component:name: a name counts only for the component
// it is played on.
std::set<std::string> PlayedCalls() {
  std::set<std::string> calls;
  for (const std::string n : fuzz::kGrammarNames)
    if (n.find(':') != std::string::npos) calls.insert(n);
  for (const char* n : fuzz::kViewOpsGrammarNames) calls.insert(n);
  for (const char* n : fuzz::kVectGrammarNames) calls.insert(std::string("view:") + n);
  return calls;
}

void ExpectEveryOperationPlayed(const std::string& header, const std::string& cls, const std::string& component) {
  static const std::set<std::string> played = PlayedCalls();
  const std::set<std::string> ops = OperationsDeclaredIn(Source(header), {cls});
  EXPECT_FALSE(ops.empty()) << header << ": " << cls;
  for (const std::string& op : ops) {
    const std::string call = component + ":" + op;
    if (!kNotPlayed.contains(call)) {
      EXPECT_TRUE(played.contains(call)) << header << ": " << cls << "::" << op << " is not played as " << call;
    }
  }
}

TEST(ViewCallsGrammar, EveryComponentsOperationsArePlayed) {
  for (const auto& [header, classes] : kComponentHeaders)
    for (const auto& [cls, component] : classes) ExpectEveryOperationPlayed(header, cls, component);
}

TEST(ViewCallsGrammar, EveryVectorViewOperationIsPlayed) {
  ExpectEveryOperationPlayed("imaging/view/vect/objects.h", "TDudarEzVect", "view");
}

TEST(ViewCallsGrammar, EveryPlayedCallNamesAKnownComponent) {
  std::set<std::string> components = {"view"};
  for (const auto& [header, classes] : kComponentHeaders)
    for (const auto& [cls, component] : classes) components.insert(component);
  for (const std::string& call : PlayedCalls())
    EXPECT_TRUE(components.contains(call.substr(0, call.find(':')))) << call;
}

// The scan itself: public non-const members of the named class, whatever
// their layout, and nothing else.
TEST(ViewCallsGrammar, TheOperationsScanReadsPublicChangingMembersOnly) {
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("view_calls_grammar_scan_" + std::to_string(::getpid()) + ".h");
  {
    std::ofstream out(file);
    out << "struct TOther { void Foreign(); };\n"
           "class TThing : public TBase {\n"
           "  void PrivateByDefault();\n"
           "public:\n"
           "  TThing(int a = 0) : a_(a) { Inline(); }\n"
           "  ~TThing();\n"
           "  TThing& operator=(const TThing&) = delete;\n"
           "  int Query() const { return a_; }\n"
           "  int\n  Split(int x,\n        int y) { if (x) { return y; } return 0; }\n"
           "  // void Commented();\n"
           "  /* void Blocked(); */\n"
           "  std::function<void(int)> OnEvent;\n"
           "  virtual void Overridable(bool v) = 0;\n"
           "  template <class F> void Run(F&& f);\n"
           "  struct TNested { void NestedCall(); };\n"
           "  static int Make(std::vector<int> v = {1, 2});\n"
           "  const char* Name() { return \"x\"; }\n"
           "protected:\n"
           "  void Hidden();\n"
           "public:\n"
           "  void Again();\n"
           "  using TBase::Inherited;\n"
           "  using TAlias = int;\n"
           "  using TBase::TBase;\n"
           "  auto Trailing() -> const int*;\n"
           "  auto TrailingQuery() const -> const int* { return nullptr; }\n"
           "private:\n"
           "  int a_ = 0;\n"
           "};\n";
  }
  const std::set<std::string> expected = {"Split", "Overridable", "Run", "Make", "Name", "Again", "Inherited",
                                          "Trailing"};
  EXPECT_EQ(OperationsDeclaredIn(file, {"TThing"}), expected);
  std::filesystem::remove(file);
}

// The events scan: handlers declared bare or with an initializer.
TEST(ViewCallsGrammar, TheEventsScanReadsInitialisedHandlers) {
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("view_calls_grammar_events_" + std::to_string(::getpid()) + ".h");
  {
    std::ofstream out(file);
    out << "class TThing {\n"
           "public:\n"
           "  TNotifyEvent OnBare;\n"
           "  TNotifyEvent OnBraced{};\n"
           "  TNotifyEvent OnNull = nullptr;\n"
           "  TNotifyEvent OnFirst, OnSecond;\n"
           "  TNotifyEvent OnKept;  // kept only\n"
           "  bool CropOnRotate = true;\n"
           "  void Fire() { if (OnBare == nullptr) return; }\n"
           "  void Set(TNotifyEvent e) { OnAssignedOnly = std::move(e); }\n"
           "};\n";
  }
  const std::set<std::string> expected = {"OnBare", "OnBraced", "OnNull", "OnFirst", "OnSecond"};
  EXPECT_EQ(EventsDeclaredIn(file), expected);
  std::filesystem::remove(file);
}

}  // namespace
