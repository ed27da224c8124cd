/*
 * Turns REGEDIT4 text into keys with their values in one forward pass. Run takes a trimmed line at
 * a time and tells by its first character whether it is a comment, a key or a value; a value joins
 * the key added last, so the order of lines matters. ParseValue picks the value form, and
 * ParseBytes may pull further lines itself, sharing the read position and line number with Run.
 * The first error is written to the caller's string and ends the parse without a result.
 */
#include "regtext/reg_text.h"

#include <cstdio>

namespace qorn::regtext {
namespace {

constexpr const char* kRoots[] = {"HKEY_CLASSES_ROOT", "HKEY_CURRENT_USER",   "HKEY_LOCAL_MACHINE",
                                  "HKEY_USERS",        "HKEY_CURRENT_CONFIG", "HKEY_DYN_DATA"};

// Strips '\r' at the back only, which is enough for CRLF text to parse like LF text.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

bool StartsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Keeps a view of the text and a pointer for the error, so both must outlive the parser. The
// position is not rewound, so an instance serves one Run.
class Parser {
 public:
  Parser(std::string_view text, std::string* error) : text_(text), error_(error) {}

  std::optional<RegText> Run() {
    RegText result;
    bool header = false;
    std::string_view line;
    while (NextLine(&line)) {
      line = Trim(line);
      if (!header) {
        if (line.empty()) continue;
        if (line != "REGEDIT4") return Fail("expected the header REGEDIT4");
        header = true;
        continue;
      }
      if (line.empty()) continue;
      if (line.front() == ';') {
        // The match is exact after trimming; any other spelling passes as an ordinary comment.
        if (line == ";@access=read") {
          if (result.keys.empty() || result.keys.back().remove) return Fail("access annotation outside a key");
          result.keys.back().read_only = true;
        }
        continue;
      }
      if (line.front() == '[') {
        // A lone "[" fails here too, so the line has at least two characters when size() - 2 is
        // taken below.
        if (line.back() != ']') return Fail("key name without a closing ']'");
        std::string_view name = line.substr(1, line.size() - 2);
        RegTextKey key;
        if (!name.empty() && name.front() == '-') {
          key.remove = true;
          name.remove_prefix(1);
        }
        const size_t slash = name.find('\\');
        // Without a backslash `slash` is npos, and substr then takes the whole name as the root;
        // the path stays empty.
        key.root = std::string(name.substr(0, slash));
        bool known = false;
        for (const char* root : kRoots) known = known || key.root == root;
        if (!known) return Fail("unknown root key '" + key.root + "'");
        if (slash != std::string_view::npos) {
          std::string_view path = name.substr(slash + 1);
          while (!path.empty() && path.back() == '\\') path.remove_suffix(1);
          key.path = std::string(path);
        }
        result.keys.push_back(std::move(key));
        continue;
      }
      if (result.keys.empty()) return Fail("value outside a key");
      if (result.keys.back().remove) return Fail("value in a key that is being deleted");
      RegTextValue value;
      if (!ParseValue(line, &value)) return std::nullopt;
      result.keys.back().values.push_back(std::move(value));
    }
    if (!header) return Fail("expected the header REGEDIT4");
    return result;
  }

 private:
  bool NextLine(std::string_view* line) {
    if (pos_ >= text_.size()) return false;
    size_t end = text_.find('\n', pos_);
    if (end == std::string_view::npos) end = text_.size();
    *line = text_.substr(pos_, end - pos_);
    // This may end one past the text's size, hence the >= test above. A final newline yields no
    // extra empty line.
    pos_ = end + 1;
    ++line_number_;
    return true;
  }

  // Lets Run report and leave in one statement, as Error does for the functions that return bool.
  std::nullopt_t Fail(const std::string& message) {
    Error(message);
    return std::nullopt;
  }

  bool Error(const std::string& message) {
    *error_ = "line " + std::to_string(line_number_) + ": " + message;
    return false;
  }

  // Reads a quoted string at the start of `s`; `s` is left after it.
  bool ReadQuoted(std::string_view* s, std::string* out) {
    if (s->empty() || s->front() != '"') return Error("expected a quoted text");
    size_t i = 1;
    while (i < s->size() && (*s)[i] != '"') {
      if ((*s)[i] == '\\') {
        if (i + 1 >= s->size()) break;
        ++i;
        // Backslashes in paths must be doubled: "C:\\x" gives C:\x, while "C:\x" is refused for
        // the escape '\x'.
        if ((*s)[i] != '\\' && (*s)[i] != '"') return Error(std::string("unknown escape '\\") + (*s)[i] + "'");
      }
      *out += (*s)[i];
      ++i;
    }
    if (i >= s->size()) return Error("text without a closing quote");
    s->remove_prefix(i + 1);
    return true;
  }

  bool ParseValue(std::string_view line, RegTextValue* value) {
    std::string_view rest = line;
    // Run skips empty lines, so front() is valid. After '@' the name stays empty, which marks the
    // unnamed value.
    if (rest.front() == '@') {
      rest.remove_prefix(1);
    } else if (!ReadQuoted(&rest, &value->name)) {
      return false;
    }
    rest = Trim(rest);
    if (rest.empty() || rest.front() != '=') return Error("expected '=' after the value name");
    rest = Trim(rest.substr(1));
    if (rest == "-") {
      value->remove = true;
      return true;
    }
    if (!rest.empty() && rest.front() == '"') {
      std::string text;
      if (!ReadQuoted(&rest, &text)) return false;
      if (!Trim(rest).empty()) return Error("unexpected text after the value");
      value->type = kRegSz;
      value->data.assign(text.begin(), text.end());
      // The closing zero counts as data: "ab" gives three bytes and "" gives one.
      value->data.push_back(0);
      return true;
    }
    if (StartsWith(rest, "dword:")) {
      const std::string_view digits = rest.substr(6);
      if (digits.size() != 8) return Error("a dword needs exactly 8 hexadecimal digits");
      uint32_t number = 0;
      for (char c : digits) {
        const int d = HexDigit(c);
        if (d < 0) return Error("a dword needs exactly 8 hexadecimal digits");
        number = (number << 4) | static_cast<uint32_t>(d);
      }
      value->type = kRegDword;
      // Least significant byte first: 0000002a is stored as 2a 00 00 00.
      for (int i = 0; i < 4; ++i) value->data.push_back(static_cast<uint8_t>(number >> (8 * i)));
      return true;
    }
    if (StartsWith(rest, "hex:") || StartsWith(rest, "hex(")) {
      if (StartsWith(rest, "hex:")) {
        value->type = kRegBinary;
        rest.remove_prefix(4);
      } else {
        const size_t close = rest.find("):");
        // The type's digits start at index 4, so a `close` of 4 means an empty type, as in
        // "hex():".
        if (close == std::string_view::npos || close < 5) return Error("expected hex(type): before the bytes");
        uint32_t type = 0;
        for (char c : rest.substr(4, close - 4)) {
          const int d = HexDigit(c);
          // One more shift above 0x0FFFFFFF would push out the top digit. ffffffff still passes,
          // since the check before its eighth digit sees exactly 0x0FFFFFFF.
          if (d < 0 || type > 0x0FFFFFFF) return Error("bad value type in hex(...)");
          type = (type << 4) | static_cast<uint32_t>(d);
        }
        value->type = type;
        rest.remove_prefix(close + 2);
      }
      return ParseBytes(rest, &value->data);
    }
    return Error("unknown value form");
  }

  // Comma-separated hexadecimal bytes, continued on the next line after a
  // trailing backslash.
  bool ParseBytes(std::string_view rest, std::vector<uint8_t>* out) {
    // Each round handles one physical line. An empty list is accepted and leaves the data empty.
    while (true) {
      rest = Trim(rest);
      bool more = false;
      if (!rest.empty() && rest.back() == '\\') {
        more = true;
        rest.remove_suffix(1);
      }
      size_t i = 0;
      while (i < rest.size()) {
        while (i < rest.size() && (rest[i] == ' ' || rest[i] == '\t')) ++i;
        if (i >= rest.size()) break;
        if (i + 1 >= rest.size() || HexDigit(rest[i]) < 0 || HexDigit(rest[i + 1]) < 0) {
          return Error("expected two hexadecimal digits per byte");
        }
        out->push_back(static_cast<uint8_t>(HexDigit(rest[i]) * 16 + HexDigit(rest[i + 1])));
        i += 2;
        while (i < rest.size() && (rest[i] == ' ' || rest[i] == '\t')) ++i;
        if (i < rest.size()) {
          if (rest[i] != ',') return Error("expected ',' between bytes");
          // Stepping over the comma may reach the end of the line, so "01,02," is valid; this is
          // what lets a list break after a comma.
          ++i;
        }
      }
      if (!more) return true;
      // The next line bypasses Run: an empty one ends the list, and a comment or key there fails
      // as bad bytes.
      if (!NextLine(&rest)) return Error("byte list continues past the end of the text");
    }
  }

  std::string_view text_;
  std::string* error_;
  size_t pos_ = 0;
  // Counts blank and continuation lines too, so an error names the line as an editor shows it,
  // starting from 1.
  int line_number_ = 0;
};

}  // namespace

std::optional<RegText> ParseRegText(std::string_view text, std::string* error) { return Parser(text, error).Run(); }

}  // namespace qorn::regtext
