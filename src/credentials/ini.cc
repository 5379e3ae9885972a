// Our reader of the INI dialect: sections and keys, quoted and continued
// values, inline comments, "%(name)s" substitution and dotted parent
// sections, each bounded so that a hostile file costs time and memory in
// proportion to its size.
#include "credentials/ini.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/format.h"

namespace tarnhook::credentials {
namespace {

constexpr std::string_view kWhiteSpace = " \t\n\v\f\r";
constexpr int kMaxReplacements = 99;
// Syntax messages name the offending line by its number and never quote it:
// a malformed line of this file may well hold a token, and the messages end
// up in win-acme's log.
// Substitution can double a value with every replacement, and dotted
// sections can copy one long value into thousands of sections. Replacement
// results and values read count against two allowances that grow with the
// file, so a hostile file costs time and memory in proportion to its size.
struct Allowance {
  size_t base;
  size_t per_input_byte;
};
constexpr Allowance kSubstitutionAllowance = {size_t{2} << 20, 16};
constexpr Allowance kValueAllowance = {size_t{64} << 20, 16};

std::string_view TrimLeft(std::string_view s) {
  size_t start = s.find_first_not_of(kWhiteSpace);
  return start == std::string_view::npos ? std::string_view() : s.substr(start);
}

std::string_view Trim(std::string_view s) {
  s = TrimLeft(s);
  return s.substr(0, s.find_last_not_of(kWhiteSpace) + 1);
}

bool HasSurroundingQuote(std::string_view s, char quote) {
  return s.size() >= 2 && s.front() == quote && s.back() == quote &&
         s.find(quote, 1) == s.size() - 1;
}

std::string AtLine(std::string_view message, size_t line) {
  return Sprintf("%s: line %d", message, line);
}

// A key name with its hash computed once, so that the walk over dotted
// parent sections probes each section's table without hashing again.
struct KeyName {
  std::string_view text;
  size_t hash;
  explicit KeyName(std::string_view t) : text(t), hash(std::hash<std::string_view>{}(t)) {}
};

struct KeyHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  size_t operator()(const std::string& s) const { return (*this)(std::string_view(s)); }
  size_t operator()(const KeyName& k) const { return k.hash; }
};

struct KeyEq {
  using is_transparent = void;
  static std::string_view View(std::string_view s) { return s; }
  static std::string_view View(const KeyName& k) { return k.text; }
  template <typename A, typename B>
  bool operator()(const A& a, const B& b) const {
    return View(a) == View(b);
  }
};

struct Section {
  std::string name;
  std::unordered_map<std::string, std::string, KeyHash, KeyEq> keys;
  // Nearest existing section named by a dotted prefix of `name`, or -1.
  long parent = -1;
};

// Polynomial hash modulo 2^61-1 of every prefix, to find the sections named
// by dotted prefixes of a long name in time linear in its length.
constexpr uint64_t kHashMod = (uint64_t{1} << 61) - 1;
constexpr uint64_t kHashBase = 0x1f3a5c7e9b2d4f61 % kHashMod;

uint64_t HashStep(uint64_t h, unsigned char c) {
  unsigned __int128 r = static_cast<unsigned __int128>(h) * kHashBase;
  uint64_t v = static_cast<uint64_t>(r & kHashMod) + static_cast<uint64_t>(r >> 61);
  v += c + 1u;
  while (v >= kHashMod) v -= kHashMod;
  return v;
}

uint64_t HashOf(std::string_view s) {
  uint64_t h = 0;
  for (char c : s) h = HashStep(h, static_cast<unsigned char>(c));
  return h;
}

// The leftmost "%(name)s" in `v`, or an empty view. The name runs to the
// first ")" after "%(" and must not be empty.
std::string_view FindReference(std::string_view v) {
  size_t close = 0;
  for (size_t i = v.find("%("); i != std::string_view::npos; i = v.find("%(", i + 1)) {
    if (close < i + 2) {
      close = v.find(')', i + 2);
      if (close == std::string_view::npos) break;
    }
    if (close >= i + 3 && close + 1 < v.size() && v[close + 1] == 's') {
      return v.substr(i, close + 2 - i);
    }
  }
  return {};
}

// Replaces every occurrence of the reference `ref` in `v`. An occurrence at p
// has its first ")" after p+2 exactly at the end of `ref`, so each ")" of
// `v` is compared against at most once and the cost stays linear.
std::string ReplaceReference(std::string_view v, std::string_view ref,
                             std::string_view replacement) {
  std::string out;
  size_t from = 0;
  size_t close = 0;
  for (size_t p = v.find("%("); p != std::string_view::npos && p + ref.size() <= v.size();) {
    if (close < p + 2) {
      close = v.find(')', p + 2);
      if (close == std::string_view::npos) break;
    }
    if (close == p + ref.size() - 2 && v.compare(p, ref.size(), ref) == 0) {
      out.append(v, from, p - from);
      out.append(replacement);
      from = p + ref.size();
      p = v.find("%(", from);
    } else {
      p = v.find("%(", p + 1);
    }
  }
  out.append(v, from);
  return out;
}

}  // namespace

class IniFile::Impl {
 public:
  explicit Impl(std::string_view data)
      : data_(data),
        substitution_left_(kSubstitutionAllowance.base +
                           kSubstitutionAllowance.per_input_byte * data.size()),
        values_left_(kValueAllowance.base + kValueAllowance.per_input_byte * data.size()) {}

  // Syntax; then the dotted parents are linked and the text is let go.
  Status ParseAll();

  size_t num_sections() const { return sections_.size(); }
  const std::string& section_name(size_t section) const { return sections_[section].name; }
  Result<std::string> ReadKey(size_t section, std::string_view key);
  void RemoveDefaultSection();
  Status Charge(size_t section, size_t bytes);

 private:
  // Syntax.
  std::string_view ReadLine();
  Status ParseLines();
  Status ParseKeyLine(std::string_view line);
  Result<std::string> ReadValue(std::string_view in);
  Result<std::string> ReadQuotedLines(std::string_view start, std::string_view quote);
  std::string ReadContinuedLines(std::string_view start);
  size_t SectionIndex(std::string_view name);

  // Reading values (substitution and dotted fallback).
  void LinkParents();
  struct Found {
    size_t section;
    const std::string* value;
  };
  std::optional<Found> Lookup(size_t section, const KeyName& key) const;
  Result<std::string> Substitute(size_t section, const std::string* self);
  static bool Spend(size_t bytes, size_t& left);
  Error TooLarge(size_t section) const;

  std::string_view data_;
  size_t pos_ = 0;
  bool eof_ = false;
  size_t line_ = 0;                // number of the line ReadLine returned last (1-based)
  std::vector<Section> sections_;  // in order of first appearance; [0] is DEFAULT
  std::unordered_map<std::string, size_t, KeyHash, KeyEq> index_;
  size_t current_ = 0;
  bool default_removed_ = false;
  size_t substitution_left_;
  size_t values_left_;
};

// Lines keep their line feed; the last line may have none. At the end the
// reader returns empty lines and marks the end, like a buffered reader.
std::string_view IniFile::Impl::ReadLine() {
  size_t end = data_.find('\n', pos_);
  if (end == std::string_view::npos) {
    eof_ = true;
    std::string_view line = data_.substr(pos_);
    pos_ = data_.size();
    if (!line.empty()) ++line_;  // the empty rest after a final line feed is no line
    return line;
  }
  std::string_view line = data_.substr(pos_, end + 1 - pos_);
  pos_ = end + 1;
  ++line_;
  return line;
}

size_t IniFile::Impl::SectionIndex(std::string_view name) {
  auto it = index_.find(name);
  if (it != index_.end()) return it->second;
  sections_.push_back(Section{std::string(name), {}, -1});
  index_.emplace(std::string(name), sections_.size() - 1);
  return sections_.size() - 1;
}

Status IniFile::Impl::ParseLines() {
  if (data_.starts_with("\xEF\xBB\xBF")) {
    pos_ = 3;
  } else if (data_.starts_with("\xFE\xFF") || data_.starts_with("\xFF\xFE")) {
    pos_ = 2;
  }
  current_ = SectionIndex(kIniDefaultSection);
  while (!eof_) {
    std::string_view line = TrimLeft(ReadLine());
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    if (line[0] == '[') {
      size_t close = line.rfind(']');
      if (close == std::string_view::npos) return Error(AtLine("unclosed section", line_));
      if (close == 1) return Error("empty section name");
      current_ = SectionIndex(line.substr(1, close - 1));
      continue;
    }
    if (Status s = ParseKeyLine(line); !s.ok()) return s;
  }
  return Status::Ok();
}

Status IniFile::Impl::ParseKeyLine(std::string_view line) {
  std::string_view quote;
  if (line.starts_with("\"\"\"")) {
    quote = "\"\"\"";
  } else if (line[0] == '"' || line[0] == '`') {
    quote = line.substr(0, 1);
  }
  std::string_view key;
  size_t delimiter;
  if (!quote.empty()) {
    size_t close = line.find(quote, quote.size());
    if (close == std::string_view::npos) {
      return Error(AtLine("missing closing key quote", line_));
    }
    delimiter = line.find_first_of("=:", close + quote.size());
    key = Trim(line.substr(quote.size(), close - quote.size()));
  } else {
    delimiter = line.find_first_of("=:");
    if (delimiter == 0) return Error(AtLine("empty key name", line_));
    key = Trim(line.substr(0, delimiter));
  }
  if (delimiter == std::string_view::npos) {
    return Error(AtLine("key-value delimiter not found", line_));
  }
  // The value is read first: a quoted value may span lines that belong to
  // this key even when the key itself turns out to be unusable.
  Result<std::string> value = ReadValue(line.substr(delimiter + 1));
  if (!value.ok()) return value.error();
  if (key.empty()) return Error("error creating new key: empty key name");
  sections_[current_].keys.insert_or_assign(std::string(key), std::move(value).value());
  return Status::Ok();
}

Result<std::string> IniFile::Impl::ReadValue(std::string_view in) {
  std::string_view line = TrimLeft(in);
  if (line.empty()) return std::string();
  std::string_view quote;
  if (line.size() > 3 && line.starts_with("\"\"\"")) {
    quote = "\"\"\"";
  } else if (line[0] == '`') {
    quote = "`";
  }
  if (!quote.empty()) {
    std::string_view rest = line.substr(quote.size());
    size_t close = rest.rfind(quote);
    if (close == std::string_view::npos) return ReadQuotedLines(rest, quote);
    return std::string(rest.substr(0, close));
  }
  line = Trim(line);
  if (line.back() == '\\') return ReadContinuedLines(line.substr(0, line.size() - 1));
  if (size_t comment = line.find_first_of("#;"); comment != std::string_view::npos) {
    line = Trim(line.substr(0, comment));
  }
  if (HasSurroundingQuote(line, '\'') || HasSurroundingQuote(line, '"')) {
    line = line.substr(1, line.size() - 2);
  }
  return std::string(line);
}

Result<std::string> IniFile::Impl::ReadQuotedLines(std::string_view start, std::string_view quote) {
  const size_t first = line_;
  std::string value(start);
  for (;;) {
    std::string_view next = ReadLine();
    size_t close = next.rfind(quote);
    if (close != std::string_view::npos) {
      value.append(next.substr(0, close));
      return value;
    }
    value.append(next);
    if (eof_) {
      return Error(Sprintf("missing closing key quote from line %d to line %d", first, line_));
    }
  }
}

std::string IniFile::Impl::ReadContinuedLines(std::string_view start) {
  std::string value(start);
  for (;;) {
    std::string_view next = Trim(ReadLine());
    if (next.empty()) return value;
    value.append(next);
    if (value.back() != '\\') return value;
    value.pop_back();
  }
}

// Links every section but DEFAULT to the nearest existing section other than
// DEFAULT named by the part of its name before one of its dots.
void IniFile::Impl::LinkParents() {
  std::unordered_multimap<uint64_t, size_t> by_hash;
  for (size_t i = 1; i < sections_.size(); ++i) by_hash.emplace(HashOf(sections_[i].name), i);
  std::vector<std::pair<size_t, uint64_t>> dots;  // prefix length, prefix hash
  for (size_t i = 1; i < sections_.size(); ++i) {
    const std::string& name = sections_[i].name;
    dots.clear();
    uint64_t h = 0;
    for (size_t k = 0; k < name.size(); ++k) {
      if (name[k] == '.') dots.emplace_back(k, h);
      h = HashStep(h, static_cast<unsigned char>(name[k]));
    }
    for (auto d = dots.rbegin(); d != dots.rend() && sections_[i].parent < 0; ++d) {
      auto [first, last] = by_hash.equal_range(d->second);
      for (auto it = first; it != last; ++it) {
        const std::string& other = sections_[it->second].name;
        if (other.size() == d->first && name.compare(0, d->first, other) == 0) {
          sections_[i].parent = static_cast<long>(it->second);
          break;
        }
      }
    }
  }
}

std::optional<IniFile::Impl::Found> IniFile::Impl::Lookup(size_t section,
                                                          const KeyName& key) const {
  for (long s = static_cast<long>(section); s >= 0; s = sections_[s].parent) {
    auto it = sections_[s].keys.find(key);
    if (it != sections_[s].keys.end()) return Found{static_cast<size_t>(s), &it->second};
  }
  return std::nullopt;
}

bool IniFile::Impl::Spend(size_t bytes, size_t& left) {
  if (bytes > left) return false;
  left -= bytes;
  return true;
}

Error IniFile::Impl::TooLarge(size_t section) const {
  return Error(Sprintf("values of section »%s« grow beyond the size limit of the credentials file",
                       sections_[section].name));
}

Result<std::string> IniFile::Impl::ReadKey(size_t section, std::string_view key) {
  std::optional<Found> found = Lookup(section, KeyName(key));
  if (!found) return std::string();
  if (!Spend(found->value->size(), values_left_)) return TooLarge(section);
  return Substitute(found->section, found->value);
}

// Resolves "%(name)s" references, leftmost first, in the key's own section
// and then in DEFAULT while that still exists.
Result<std::string> IniFile::Impl::Substitute(size_t section, const std::string* self) {
  std::string value = *self;
  if (value.find('%') == std::string::npos) return value;
  for (int i = 0; i < kMaxReplacements; ++i) {
    std::string_view ref = FindReference(value);
    if (ref.empty()) break;
    KeyName name(ref.substr(2, ref.size() - 4));
    std::optional<Found> found = Lookup(section, name);
    if (!found || found->value == self) {
      found = default_removed_ ? std::nullopt : Lookup(0, name);
      if (!found) break;
    }
    std::string next = ReplaceReference(value, ref, *found->value);
    if (!Spend(next.size(), substitution_left_)) return TooLarge(section);
    value = std::move(next);
  }
  return value;
}

Status IniFile::Impl::ParseAll() {
  Status parsed = ParseLines();
  data_ = {};
  if (!parsed.ok()) return parsed;
  LinkParents();
  return Status::Ok();
}

void IniFile::Impl::RemoveDefaultSection() {
  default_removed_ = true;
  sections_[0].keys.clear();
}

Status IniFile::Impl::Charge(size_t section, size_t bytes) {
  if (!Spend(bytes, values_left_)) return TooLarge(section);
  return Status::Ok();
}

Result<IniFile> IniFile::Parse(std::string_view data) {
  auto impl = std::make_unique<Impl>(data);
  if (Status s = impl->ParseAll(); !s.ok()) return s.error();
  return IniFile(std::move(impl));
}

IniFile::IniFile(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
IniFile::IniFile(IniFile&&) noexcept = default;
IniFile& IniFile::operator=(IniFile&&) noexcept = default;
IniFile::~IniFile() = default;

size_t IniFile::num_sections() const { return impl_->num_sections(); }

const std::string& IniFile::section_name(size_t section) const {
  return impl_->section_name(section);
}

Result<std::string> IniFile::Read(size_t section, std::string_view key) {
  return impl_->ReadKey(section, key);
}

void IniFile::RemoveDefaultSection() { impl_->RemoveDefaultSection(); }

Status IniFile::Charge(size_t section, size_t bytes) { return impl_->Charge(section, bytes); }

}  // namespace tarnhook::credentials
