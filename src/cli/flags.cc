// The option values and the command-line parser: a word that starts with "-"
// (other than "-" itself) is one long option or a run of short ones, "--"
// ends the options, and the error texts name the option as it was written.
#include "cli/flags.h"

#include "base/format.h"
#include "base/utf8.h"

namespace tarnhook::cli {

Result<bool> ParseSwitch(std::string_view text) {
  for (std::string_view t : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (text == t) return true;
  }
  for (std::string_view f : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (text == f) return false;
  }
  return Error(Sprintf("strconv.ParseBool: parsing %q: invalid syntax", text));
}

// Switches and durations are stored in one normal spelling, so "T" is kept as "true". A parse
// error returns before value and changed are touched, which leaves the earlier setting in place.
Status Flag::Set(std::string_view text) {
  switch (kind) {
    case ValueKind::kText:
      value = std::string(text);
      break;
    case ValueKind::kSwitch: {
      Result<bool> b = ParseSwitch(text);
      if (!b) return b.error();
      value = *b ? "true" : "false";
      break;
    }
    case ValueKind::kDuration: {
      Result<Duration> d = ParseDuration(text);
      if (!d) return d.error();
      value = FormatDuration(*d);
      break;
    }
  }
  changed = true;
  return Status::Ok();
}

// Parses the stored text again on each call; text that is no duration reads as zero.
Duration Flag::DurationValue() const {
  Result<Duration> d = ParseDuration(value);
  return d ? *d : Duration::zero();
}

bool Flag::DefaultIsZero() const {
  switch (kind) {
    case ValueKind::kText:
      return default_text.empty();
    case ValueKind::kSwitch:
      return default_text == "false";
    case ValueKind::kDuration:
      return default_text == "0s" || default_text == "0";
  }
  return false;
}

std::string_view Flag::KindName() const {
  switch (kind) {
    case ValueKind::kText:
      return "string";
    case ValueKind::kSwitch:
      return "";
    case ValueKind::kDuration:
      return "duration";
  }
  return "";
}

Flag& FlagSet::Add(Flag flag) {
  // The first option of a name wins: a second one is dropped with its default and usage, and the
  // caller gets the existing option back. Letters are not compared here.
  if (Flag* existing = Find(flag.name)) return *existing;
  flag.value = flag.default_text;
  flag.changed = false;
  // Each option has its own allocation, so the pointers handed out by Find and All stay valid when
  // the vector grows.
  flags_.push_back(std::make_unique<Flag>(std::move(flag)));
  return *flags_.back();
}

Flag& FlagSet::AddText(std::string name, char shorthand, std::string default_value,
                       std::string usage) {
  Flag f;
  f.name = std::move(name);
  f.shorthand = shorthand;
  f.kind = ValueKind::kText;
  f.default_text = std::move(default_value);
  f.usage = std::move(usage);
  return Add(std::move(f));
}

Flag& FlagSet::AddSwitch(std::string name, char shorthand, bool default_value, std::string usage) {
  Flag f;
  f.name = std::move(name);
  f.shorthand = shorthand;
  f.kind = ValueKind::kSwitch;
  f.default_text = default_value ? "true" : "false";
  f.usage = std::move(usage);
  return Add(std::move(f));
}

Flag& FlagSet::AddDuration(std::string name, char shorthand, Duration default_value,
                           std::string usage) {
  Flag f;
  f.name = std::move(name);
  f.shorthand = shorthand;
  f.kind = ValueKind::kDuration;
  f.default_text = FormatDuration(default_value);
  f.usage = std::move(usage);
  return Add(std::move(f));
}

Flag* FlagSet::Find(std::string_view name) const {
  for (const auto& f : flags_) {
    if (f->name == name) return f.get();
  }
  return nullptr;
}

Flag* FlagSet::FindShort(char shorthand) const {
  // '\0' marks an option without a letter; without this test a search for it would return the
  // first such option.
  if (shorthand == '\0') return nullptr;
  for (const auto& f : flags_) {
    if (f->shorthand == shorthand) return f.get();
  }
  return nullptr;
}

std::vector<Flag*> FlagSet::All() const {
  std::vector<Flag*> all;
  all.reserve(flags_.size());
  for (const auto& f : flags_) all.push_back(f.get());
  return all;
}

// Include the nearest set first: a name already present hides a later one, together with that
// one's letter. Different names sharing a letter both stay, and FindShort returns the earlier.
void FlagScope::Include(const FlagSet& set) {
  for (Flag* f : set.All()) {
    if (Find(f->name) == nullptr) flags_.push_back(f);
  }
}

Flag* FlagScope::Find(std::string_view name) const {
  for (Flag* f : flags_) {
    if (f->name == name) return f;
  }
  return nullptr;
}

Flag* FlagScope::FindShort(char shorthand) const {
  if (shorthand == '\0') return nullptr;
  for (Flag* f : flags_) {
    if (f->shorthand == shorthand) return f;
  }
  return nullptr;
}

namespace {

// The option as named in "invalid argument" errors.
std::string DisplayName(const Flag& f) {
  if (f.shorthand != '\0') return Sprintf("-%s, --%s", std::string(1, f.shorthand), f.name);
  return "--" + f.name;
}

Status SetValue(Flag& f, std::string_view value) {
  Status s = f.Set(value);
  if (s) return s;
  return Error(
      Sprintf("invalid argument %q for %q flag: %s", value, DisplayName(f), s.error().message()));
}

// The letter at the start of `s` as a code point, for error texts; an invalid
// byte shows as the replacement character.
Rune LeadingRune(std::string_view s) {
  // Options are looked up by single byte, but the error should show the whole character, so the
  // letter is decoded again here.
  char32_t c = 0;
  if (DecodeUtf8(s, &c) == 0) c = 0xFFFD;
  return Rune{c};
}

// Good for one Run, since the positional words are moved out at the end. Options are set as they
// are met, so those before a faulty word keep their new values.
class Parser {
 public:
  Parser(const FlagScope& scope, const std::vector<std::string>& args, bool stop)
      : scope_(scope), args_(args), stop_(stop) {}

  Result<std::vector<std::string>> Run() {
    while (next_ < args_.size()) {
      // next_ moves past the word before it is handled, so TakeNext and Rest start at the one
      // after it.
      const std::string& word = args_[next_++];
      if (word.size() < 2 || word[0] != '-') {
        positional_.push_back(word);
        // With stop_ set, "a -q b" yields all three words as positional and -q is not parsed.
        if (stop_) return Rest();
        continue;
      }
      if (word == "--") return Rest();
      Status s = word[1] == '-' ? Long(word) : Shorts(word);
      if (!s) return s.error();
    }
    return std::move(positional_);
  }

 private:
  std::vector<std::string> Rest() {
    positional_.insert(positional_.end(), args_.begin() + static_cast<std::ptrdiff_t>(next_),
                       args_.end());
    next_ = args_.size();
    return std::move(positional_);
  }

  // Takes the next word whatever it looks like: after an option that needs a value, "-q" or even
  // "--" becomes that value.
  bool TakeNext(std::string* value) {
    if (next_ >= args_.size()) return false;
    *value = args_[next_++];
    return true;
  }

  Status Long(const std::string& word) {
    std::string_view name = std::string_view(word).substr(2);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return Error(Sprintf("bad flag syntax: %s", word));
    }
    const size_t eq = name.find('=');
    // Only the first "=" splits, so "--name=a=b" gives "a=b". Without one, eq is npos and key is
    // the whole name.
    std::string_view key = name.substr(0, eq);
    Flag* f = scope_.Find(key);
    if (f == nullptr) return Error(Sprintf("unknown flag: --%s", key));
    // Tested before the kind, so a switch can be turned off with "=false" and "--name=" sets an
    // empty text.
    if (eq != std::string_view::npos) return SetValue(*f, name.substr(eq + 1));
    // A switch leaves the next word alone: in "--quiet false" the word "false" is positional.
    if (f->kind == ValueKind::kSwitch) return SetValue(*f, "true");
    std::string value;
    if (!TakeNext(&value)) return Error(Sprintf("flag needs an argument: %s", word));
    return SetValue(*f, value);
  }

  // "-q", "-qx" (joined switches), "-avalue", "-a value", "-a=value".
  Status Shorts(const std::string& word) {
    std::string_view rest = std::string_view(word).substr(1);
    // Each pass handles one letter. With q a switch and a a text option, "-qavalue" sets q, then
    // gives a the remaining "value".
    while (!rest.empty()) {
      Flag* f = scope_.FindShort(rest[0]);
      if (f == nullptr) {
        return Error(Sprintf("unknown shorthand flag: %q in -%s", LeadingRune(rest), rest));
      }
      // Must come before the switch case, or the "=" in "-q=false" would be looked up as a letter.
      // It also keeps the "=" out of a text value.
      if (rest.size() >= 2 && rest[1] == '=') return SetValue(*f, rest.substr(2));
      if (f->kind == ValueKind::kSwitch) {
        Status s = SetValue(*f, "true");
        if (!s) return s;
        rest.remove_prefix(1);
        continue;
      }
      if (rest.size() > 1) return SetValue(*f, rest.substr(1));
      std::string value;
      if (!TakeNext(&value)) {
        return Error(Sprintf("flag needs an argument: %q in -%s", Rune{char32_t(rest[0])}, rest));
      }
      return SetValue(*f, value);
    }
    return Status::Ok();
  }

  // Both references must outlive the parser; ParseArgs uses it as a temporary within one call.
  const FlagScope& scope_;
  const std::vector<std::string>& args_;
  const bool stop_;
  // Index of the first word not yet consumed.
  size_t next_ = 0;
  std::vector<std::string> positional_;
};

}  // namespace

Result<std::vector<std::string>> ParseArgs(const FlagScope& scope,
                                           const std::vector<std::string>& args,
                                           bool stop_at_positional) {
  return Parser(scope, args, stop_at_positional).Run();
}

}  // namespace tarnhook::cli
