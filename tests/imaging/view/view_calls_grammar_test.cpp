// The call-sequence fuzz target reaches every event of the components that
// fire them and their public operations: an event or operation added to a
// component and left out of the grammar fails here.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "fuzz/view_calls.h"
#include "fuzz/view_calls_vect_ops.h"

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
    if (t != "(" || i == 0 || !std::regex_match(toks[i - 1], std::regex(R"([A-Za-z_~]\w*)"))) continue;
    // A declarator: name ( parameters ) qualifiers, then ; = { or an initializer list.
    const std::string& name = toks[i - 1];
    const std::string before = i >= 2 ? toks[i - 2] : "";
    size_t k = skipBalanced(i, "(", ")") + 1;
    bool isConst = false;
    while (k < toks.size() && toks[k] != "{" && toks[k] != ";" && toks[k] != "=" && toks[k] != ":") {
      if (toks[k] == "const") isConst = true;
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

std::filesystem::path Source(const std::string& header) {
  return std::filesystem::path(TEST_DATA_DIR) / ".." / ".." / header;
}

// What every component offers a host to call, by the headers that declare
// it: the view and its bases, the layers, the text controls, transitions,
// I/O, processing and the picture control.
const std::map<std::string, std::set<std::string>> kComponentHeaders = {
    {"imaging/view/view/image_view.h", {"TDudarEzView"}},
    {"imaging/view/view/view_base.h", {"TIEView"}},
    {"imaging/view/layers/layer.h", {"TIELayerHost", "TIELayer"}},
    {"imaging/view/text/text_control.h", {"TIETextControl", "TIEEdit"}},
    {"imaging/view/view/transition_effects.h", {"TIETransitionEffects"}},
    {"imaging/io/image_io.h", {"TDudarEzIO", "TIEIOViewLink"}},
    {"imaging/core/processing.h", {"TDudarEzProc"}},
    {"platform/image_control.h", {"TImage"}},
};

// Calls a run of the grammar cannot make, each for its reason.
const std::map<std::string, std::string> kNotPlayed = {};

std::set<std::string> PlayedNames() {
  std::set<std::string> names = GrammarNames();
  for (const char* n : fuzz::kViewOpsGrammarNames) names.insert(n);
  for (const char* n : fuzz::kVectGrammarNames) names.insert(n);
  return names;
}

TEST(ViewCallsGrammar, EveryComponentsOperationsArePlayed) {
  const std::set<std::string> played = PlayedNames();
  for (const auto& [header, classes] : kComponentHeaders) {
    const std::set<std::string> ops = OperationsDeclaredIn(Source(header), classes);
    EXPECT_FALSE(ops.empty()) << header;
    for (const std::string& op : ops)
      if (!kNotPlayed.contains(op)) {
        EXPECT_TRUE(played.contains(op)) << header << ": " << op << " is not played";
      }
  }
}

TEST(ViewCallsGrammar, EveryVectorViewOperationIsPlayed) {
  const std::set<std::string> played = PlayedNames();
  const std::set<std::string> ops = OperationsDeclaredIn(Source("imaging/view/vect/objects.h"), {"TDudarEzVect"});
  EXPECT_FALSE(ops.empty());
  for (const std::string& op : ops)
    if (!kNotPlayed.contains(op)) {
      EXPECT_TRUE(played.contains(op)) << "objects view: " << op << " is not played";
    }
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
           "private:\n"
           "  int a_ = 0;\n"
           "};\n";
  }
  const std::set<std::string> expected = {"Split", "Overridable", "Run", "Make", "Name", "Again"};
  EXPECT_EQ(OperationsDeclaredIn(file, {"TThing"}), expected);
  std::filesystem::remove(file);
}

}  // namespace
