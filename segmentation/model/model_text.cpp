/*
 * Parses the text form of a same-side model, a forest of split and leaf nodes over named features,
 * into flat arrays and lends those arrays out as a forest of raw pointers. ParseSameSideModel
 * drives a Reader, which first cuts the whole text into lines and then hands them out one by one
 * as tokens. Read takes them in fixed order: first line, features, base, trees with their nodes,
 * checksum. The first fault stops everything: it is kept in the Reader with its line, and false
 * travels up through every caller. ForestOf copies no nodes, so its result depends on the model it
 * was made from.
 */
#include "model_text.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace vistrel {

namespace {

constexpr std::string_view kMagic = "vistrel-same-side-model";
// Compared as text with the first line's second token, so "01" is refused although it is the same
// number.
constexpr int kVersion = 1;
// bounds far above any model worth shipping, that keep every index in an int
constexpr long kMostFeatures = 4096;
constexpr long kMostTrees = 1L << 20;
// Bounds the whole forest, not one tree: Read lowers the limit for each tree by the nodes already
// stored.
constexpr long kMostNodes = 1L << 24;
constexpr std::size_t kLongestName = 128;

// The text's lines, each with the offset of its first byte.
struct Lines {
  // Views into the caller's text, without the newline. Entry i here and entry i of offset describe
  // the same line, so both vectors must grow together.
  std::vector<std::string_view> text;
  std::vector<std::size_t> offset;
};

// A fault found while reading: where and what.
struct Fault {
  // Counted from 1; 0 only while nothing has failed.
  int line;
  std::string what;
};

// A cursor over the lines. Split must have succeeded before Next or Expect is called, because they
// see only the lines it stored. Tokens are views too, so the text must outlive the Reader and
// every token taken from it.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  // Splits the text into lines; false with fault set when a byte or the ending is wrong.
  bool Split() {
    std::size_t start = 0;
    for (std::size_t i = 0; i < text_.size(); ++i) {
      // Plain char may be signed; without the cast a byte such as 0xe9 would be negative and index
      // kHex out of bounds below.
      const unsigned char c = static_cast<unsigned char>(text_[i]);
      if (c == '\n') {
        lines_.text.push_back(text_.substr(start, i - start));
        lines_.offset.push_back(start);
        start = i + 1;
      } else if (c < 0x20 || c > 0x7e) {
        // Tabs and carriage returns end up here as well, so a file with CRLF line endings is
        // refused at its first line, with "byte 0x0d".
        static const char kHex[] = "0123456789abcdef";
        return Fail(static_cast<int>(lines_.text.size()) + 1,
                    std::string("byte 0x") + kHex[c >> 4] + kHex[c & 15] +
                        " where only printable ASCII may stand");
      }
    }
    if (start != text_.size()) {
      return Fail(static_cast<int>(lines_.text.size()) + 1,
                  "the last line does not end in a newline (file truncated?)");
    }
    return true;
  }

  // The next line's tokens; false (fault set) at the end of the text, saying what was expected.
  bool Next(const char* expected, std::vector<std::string_view>& tokens) {
    if (next_ >= lines_.text.size()) {
      return Fail(static_cast<int>(next_) + 1,
                  std::string("the file ends where ") + expected + " should follow (truncated?)");
    }
    const std::string_view line = lines_.text[next_++];
    tokens.clear();
    std::size_t start = 0;
    for (;;) {
      const std::size_t space = line.find(' ', start);
      // For the last token space is npos, and substr cuts the oversized length down to the line's
      // end. An empty token means a leading, trailing or doubled space or a blank line; since all
      // of these fail, callers may read tokens[0] without checking the size.
      const std::string_view token = line.substr(start, space - start);
      if (token.empty()) return Fail(LineNumber(), "empty field (tokens are parted by one space)");
      tokens.push_back(token);
      if (space == std::string_view::npos) break;
      start = space + 1;
    }
    return true;
  }

  // The tokens of the next line, which must start with keyword and hold count tokens in all.
  bool Expect(const char* keyword, std::size_t count, std::vector<std::string_view>& tokens) {
    if (!Next(keyword, tokens)) return false;
    if (tokens[0] != keyword) {
      return Fail(LineNumber(), std::string("expected '") + keyword + "', found '" +
                                    std::string(tokens[0]) + "'");
    }
    // The count includes the keyword itself, hence the - 1 in the message; 0 lets any number of
    // tokens through, for lines whose length the caller checks.
    if (count != 0 && tokens.size() != count) {
      return Fail(LineNumber(), std::string("'") + keyword + "' takes " +
                                    std::to_string(count - 1) + " field(s), found " +
                                    std::to_string(tokens.size() - 1));
    }
    return true;
  }

  // Accepts digits with an optional leading minus, within lowest..highest, both included. The
  // characters are checked first because strtol would also take leading blanks and a plus sign,
  // and would stop quietly at trailing text. On failure value may already have been overwritten.
  bool Integer(std::string_view token, long lowest, long highest, const char* what, long& value) {
    bool digits = !token.empty();
    for (std::size_t i = 0; i < token.size(); ++i) {
      const char c = token[i];
      if (!((c >= '0' && c <= '9') || (c == '-' && i == 0 && token.size() > 1))) digits = false;
    }
    if (digits) {
      // strtol needs a terminated string, which a view into the text is not. It sets errno only on
      // overflow, so errno has to be cleared beforehand.
      const std::string copy(token);
      errno = 0;
      value = std::strtol(copy.c_str(), nullptr, 10);
      if (errno == 0 && value >= lowest && value <= highest) return true;
      return Fail(LineNumber(), std::string(what) + " " + copy + " is out of range " +
                                    std::to_string(lowest) + ".." + std::to_string(highest));
    }
    return Fail(LineNumber(),
                std::string(what) + " '" + std::string(token) + "' is not a whole number");
  }

  // The character filter keeps out what strtod would otherwise take: "inf", "nan", hexadecimal and
  // leading blanks. Text such as "1-2" passes the filter but leaves strtod short of the end, and
  // "1e999" overflows to infinity; both are refused.
  bool Real(std::string_view token, const char* what, double& value) {
    bool decimal = !token.empty();
    for (const char c : token) {
      if (!((c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E')) {
        decimal = false;
      }
    }
    if (decimal) {
      const std::string copy(token);
      char* end = nullptr;
      value = std::strtod(copy.c_str(), &end);
      if (end == copy.c_str() + copy.size() && std::isfinite(value)) return true;
    }
    return Fail(LineNumber(),
                std::string(what) + " '" + std::string(token) + "' is not a finite decimal number");
  }

  // Returns false so that a caller can record the fault and give up in one return statement.
  bool Fail(int line, std::string what) {
    fault_ = {line, std::move(what)};
    return false;
  }

  // next_ is the index of the line after the one just read, which equals that read line's number
  // counted from 1.
  int LineNumber() const { return static_cast<int>(next_); }
  std::size_t LinesRead() const { return next_; }
  std::size_t LineCount() const { return lines_.text.size(); }
  std::size_t OffsetOfLine(std::size_t index) const { return lines_.offset[index]; }
  const Fault& fault() const { return fault_; }

 private:
  std::string_view text_;
  Lines lines_;
  std::size_t next_ = 0;
  Fault fault_{0, ""};
};

bool NameIsWellFormed(std::string_view name) {
  if (name.empty() || name.size() > kLongestName) return false;
  for (const char c : name) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!letter && !(c >= '0' && c <= '9') && c != '_') return false;
  }
  return true;
}

// Reads one tree's nodes after its 'tree' line and appends them to model.nodes in breadth-first
// order, so that a split's right child follows its left one; children as forest indices.
bool ReadTree(Reader& reader, long nodeCount, int featureCount, SameSideModelText& model) {
  // Needed in full before anything is appended, since a split names children whose lines come
  // later.
  std::vector<SameSideNode> tree;  // in the file's order, children as node numbers of the file
  std::vector<int> rightChild;
  // each node but the root must be the child of exactly one split
  std::vector<int> parentLine(static_cast<std::size_t>(nodeCount), 0);
  std::vector<std::string_view> tokens;
  for (long n = 0; n < nodeCount; ++n) {
    if (!reader.Next("a node line", tokens)) return false;
    // A negative feature is what marks a leaf, so a leaf keeps this -1, and its left stays -1 too.
    SameSideNode node{-1, -1, 0.0, 0.0};
    int right = -1;
    if (tokens[0] == "leaf") {
      if (tokens.size() != 2) {
        return reader.Fail(reader.LineNumber(),
                           "'leaf' takes 1 field, found " + std::to_string(tokens.size() - 1));
      }
      if (!reader.Real(tokens[1], "leaf value", node.value)) return false;
    } else if (tokens[0] == "split") {
      if (tokens.size() != 5) {
        return reader.Fail(reader.LineNumber(),
                           "'split' takes 4 fields, found " + std::to_string(tokens.size() - 1));
      }
      long feature = 0, left = 0, rightNumber = 0;
      // Children must have higher numbers than their split, which rules out cycles and makes the
      // root nobody's child. For the last node the range n + 1..nodeCount - 1 is empty, so it can
      // only be a leaf.
      if (!reader.Integer(tokens[1], 0, featureCount - 1, "feature index", feature) ||
          !reader.Real(tokens[2], "threshold", node.threshold) ||
          !reader.Integer(tokens[3], n + 1, nodeCount - 1, "left child", left) ||
          !reader.Integer(tokens[4], n + 1, nodeCount - 1, "right child", rightNumber)) {
        return false;
      }
      // Stores the line of the split that claimed each child; 0 means unclaimed, as line numbers
      // start at 1. A split naming the same node twice fails too, because the first pass has
      // already claimed it.
      for (const long child : {left, rightNumber}) {
        int& parent = parentLine[static_cast<std::size_t>(child)];
        if (parent != 0) {
          return reader.Fail(reader.LineNumber(), "node " + std::to_string(child) +
                                                      " is already a child on line " +
                                                      std::to_string(parent));
        }
        parent = reader.LineNumber();
      }
      node.feature = static_cast<int>(feature);
      node.left = static_cast<int>(left);
      right = static_cast<int>(rightNumber);
    } else {
      return reader.Fail(reader.LineNumber(),
                         "expected 'split' or 'leaf', found '" + std::string(tokens[0]) + "'");
    }
    // Parents come before their children, so a node still unclaimed on its own line can never be
    // claimed later. With the check above, this makes every node reachable from the root exactly
    // once, and the walk below visits them all.
    if (n > 0 && parentLine[static_cast<std::size_t>(n)] == 0) {
      return reader.Fail(
          reader.LineNumber(),
          "node " + std::to_string(n) + " is no split's child (nodes follow their " + "parent)");
    }
    tree.push_back(node);
    rightChild.push_back(right);
  }
  // breadth first: every split's two children are placed side by side, left first
  std::vector<int> order{0};
  std::vector<int> place(tree.size(), 0);
  // order grows inside the loop, so it is walked by index and n is a copy; push_back may move the
  // elements.
  for (std::size_t i = 0; i < order.size(); ++i) {
    const int n = order[i];
    place[static_cast<std::size_t>(n)] = static_cast<int>(i);
    if (tree[static_cast<std::size_t>(n)].feature < 0) continue;
    order.push_back(tree[static_cast<std::size_t>(n)].left);
    order.push_back(rightChild[static_cast<std::size_t>(n)]);
  }
  const int first = static_cast<int>(model.nodes.size());
  for (const int n : order) {
    SameSideNode node = tree[static_cast<std::size_t>(n)];
    if (node.feature >= 0) node.left = first + place[static_cast<std::size_t>(node.left)];
    model.nodes.push_back(node);
  }
  return true;
}

// Expects an empty model, since names, roots and nodes are appended to it. On failure the model is
// left partly filled, and the caller has to discard it.
bool Read(Reader& reader, std::string_view text, SameSideModelText& model) {
  if (!reader.Split()) return false;
  std::vector<std::string_view> tokens;
  if (!reader.Next("the first line", tokens)) return false;
  if (tokens[0] != kMagic) {
    return reader.Fail(1, "not a same-side model (the first line must be '" + std::string(kMagic) +
                              " " + std::to_string(kVersion) + "')");
  }
  if (tokens.size() != 2 || tokens[1] != std::to_string(kVersion)) {
    return reader.Fail(1, "format version '" + std::string(tokens.size() > 1 ? tokens[1] : "") +
                              "' not understood (this build reads version " +
                              std::to_string(kVersion) + ")");
  }

  // The count of 0 leaves the length open, because it depends on the number in the line itself:
  // "features 3 a b c" has 3 + 2 tokens.
  if (!reader.Expect("features", 0, tokens)) return false;
  long featureCount = 0;
  if (tokens.size() < 2) return reader.Fail(reader.LineNumber(), "'features' needs a count");
  if (!reader.Integer(tokens[1], 1, kMostFeatures, "feature count", featureCount)) return false;
  if (tokens.size() != static_cast<std::size_t>(featureCount) + 2) {
    return reader.Fail(reader.LineNumber(), "'features " + std::to_string(featureCount) +
                                                "' is followed by " +
                                                std::to_string(tokens.size() - 2) + " name(s)");
  }
  for (std::size_t i = 2; i < tokens.size(); ++i) {
    const std::string name(tokens[i]);
    if (!NameIsWellFormed(name)) {
      return reader.Fail(reader.LineNumber(),
                         "feature name '" + name + "' is not made of letters, digits and '_'");
    }
    for (const std::string& earlier : model.featureNames) {
      if (earlier == name) {
        return reader.Fail(reader.LineNumber(), "feature name '" + name + "' stands twice");
      }
    }
    model.featureNames.push_back(name);
  }

  if (!reader.Expect("base", 2, tokens) || !reader.Real(tokens[1], "base", model.base)) {
    return false;
  }
  long treeCount = 0;
  if (!reader.Expect("trees", 2, tokens) ||
      !reader.Integer(tokens[1], 1, kMostTrees, "tree count", treeCount)) {
    return false;
  }
  for (long t = 0; t < treeCount; ++t) {
    long nodeCount = 0;
    if (!reader.Expect("tree", 2, tokens) ||
        !reader.Integer(tokens[1], 1, kMostNodes - static_cast<long>(model.nodes.size()),
                        "node count", nodeCount)) {
      return false;
    }
    // Taken before ReadTree appends, so it is the index at which the tree's root will be stored.
    model.treeRoots.push_back(static_cast<int>(model.nodes.size()));
    if (!ReadTree(reader, nodeCount, static_cast<int>(featureCount), model)) return false;
  }

  // Must be taken before Expect moves on: at this point the number of lines read is the index of
  // the checksum line.
  const std::size_t checksumLine = reader.LinesRead();
  if (!reader.Expect("checksum", 2, tokens)) return false;
  const std::string_view hex = tokens[1];
  std::uint64_t stated = 0;
  bool wellFormed = hex.size() == 16;
  for (const char c : hex) {
    // Upper-case digits give -1 and are refused, so a checksum has one spelling only.
    const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (digit < 0) wellFormed = false;
    stated = stated << 4 | static_cast<std::uint64_t>(digit < 0 ? 0 : digit);
  }
  if (!wellFormed) {
    return reader.Fail(reader.LineNumber(),
                       "checksum '" + std::string(hex) + "' is not 16 lower-case hex digits");
  }
  // Covers every byte before the checksum line, including the newline that ends the line above it.
  model.checksum = ModelChecksum(text.substr(0, reader.OffsetOfLine(checksumLine)));
  if (stated != model.checksum) {
    static const char kHex[] = "0123456789abcdef";
    std::string actual(16, '0');
    // Fills from the right: the lowest four bits go to the last character, and leading zeros stay.
    for (int i = 0; i < 16; ++i) actual[15 - i] = kHex[(model.checksum >> (4 * i)) & 15];
    return reader.Fail(reader.LineNumber(), "checksum " + std::string(hex) +
                                                " does not match the content's " + actual +
                                                " (file damaged or edited by hand?)");
  }
  // Even a blank line after the checksum is refused, as it is not covered by the sum.
  if (reader.LinesRead() != reader.LineCount()) {
    return reader.Fail(reader.LineNumber() + 1, "text after the checksum line");
  }
  return true;
}

}  // namespace

// 64-bit FNV-1a: each byte is xored in before the multiplication, which wraps modulo 2^64. The
// cast stops a negative char from being sign-extended into the upper bits. Any change here makes
// existing model files fail their check.
std::uint64_t ModelChecksum(std::string_view bytes) {
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (const char c : bytes) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ull;
  }
  return hash;
}

SameSideModelParse ParseSameSideModel(std::string_view text) {
  SameSideModelParse parse;
  Reader reader(text);
  parse.ok = Read(reader, text, parse.model);
  if (!parse.ok) {
    parse.line = reader.fault().line;
    parse.error = reader.fault().what;
    // Drops whatever was read before the fault, so a failed parse never hands out half a model.
    parse.model = SameSideModelText();
  }
  return parse;
}

// The forest points into model and names, so both must outlive it and stay unchanged while it is
// used. The caller owns names, and its previous content is dropped.
SameSideForest ForestOf(const SameSideModelText& model, std::vector<const char*>& names) {
  names.clear();
  for (const std::string& name : model.featureNames) names.push_back(name.c_str());
  SameSideForest forest;
  forest.nodes = model.nodes.data();
  forest.treeRoots = model.treeRoots.data();
  forest.treeCount = static_cast<int>(model.treeRoots.size());
  forest.featureCount = static_cast<int>(model.featureNames.size());
  // Taken only after the loop has filled names, because push_back may move the array.
  forest.featureNames = names.data();
  forest.base = model.base;
  return forest;
}

}  // namespace vistrel
