// The template engine behind Sprintf: one pass over the template; each verb
// takes the next argument, rendered by its type and padded to its width. A
// malformed verb leaves a %!v(...) mark in the text instead of failing.
#include "base/format.h"

#include <charconv>
#include <cstdio>
#include <string>

#include "base/quote.h"
#include "base/utf8.h"

namespace tarnhook {
namespace {

std::string FormatDouble(double d, int prec) {
  char buf[512];
  std::snprintf(buf, sizeof buf, "%.*f", prec, d);
  return buf;
}

std::string ShortestDouble(double d) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, d);
  return std::string(buf, r.ptr);
}

// The text of one argument for the verb `verb` (one of s v d q f w).
std::string Render(const FormatArg::Value& v, char verb, int prec) {
  if (const auto* s = std::get_if<std::string_view>(&v)) {
    if (verb == 'q') return Quote(*s);
    if (prec >= 0 && static_cast<size_t>(prec) < s->size()) return std::string(s->substr(0, prec));
    return std::string(*s);
  }
  if (const auto* b = std::get_if<bool>(&v)) return *b ? "true" : "false";
  if (const auto* i = std::get_if<int64_t>(&v)) {
    if (verb == 'f') return FormatDouble(static_cast<double>(*i), prec < 0 ? 6 : prec);
    return std::to_string(*i);
  }
  if (const auto* u = std::get_if<uint64_t>(&v)) {
    if (verb == 'f') return FormatDouble(static_cast<double>(*u), prec < 0 ? 6 : prec);
    return std::to_string(*u);
  }
  if (const auto* d = std::get_if<double>(&v)) {
    if (verb == 'f') return FormatDouble(*d, prec < 0 ? 6 : prec);
    return ShortestDouble(*d);
  }
  if (const auto* d = std::get_if<Duration>(&v)) {
    if (verb == 'd') return std::to_string(d->count());
    std::string text = FormatDuration(*d);
    return verb == 'q' ? Quote(text) : text;
  }
  if (const auto* e = std::get_if<const Error*>(&v)) {
    return verb == 'q' ? Quote((*e)->message()) : (*e)->message();
  }
  const Rune r = std::get<Rune>(v);
  if (verb == 'q') return QuoteRune(r.value);
  if (verb == 'd') return std::to_string(static_cast<uint32_t>(r.value));
  std::string out;
  AppendUtf8(out, r.value);
  return out;
}

// The flags between a '%' and its verb.
struct Spec {
  bool left = false;  // "-": the padding goes after the text
  int width = 0;      // in code points; no digit is read once it reaches 1000
  int prec = -1;      // after ".": text cut to so many bytes, or so many decimals
};

// Reads the flags that start at tmpl[j] into `*spec`; returns the index of the
// verb after them (tmpl.size() when the template ends first).
size_t ParseSpec(std::string_view tmpl, size_t j, Spec* spec) {
  while (j < tmpl.size() && tmpl[j] == '-') {
    spec->left = true;
    j++;
  }
  while (j < tmpl.size() && tmpl[j] >= '0' && tmpl[j] <= '9' && spec->width < 1000) {
    spec->width = spec->width * 10 + (tmpl[j++] - '0');
  }
  if (j < tmpl.size() && tmpl[j] == '.') {
    j++;
    spec->prec = 0;
    while (j < tmpl.size() && tmpl[j] >= '0' && tmpl[j] <= '9' && spec->prec < 1000) {
      spec->prec = spec->prec * 10 + (tmpl[j++] - '0');
    }
  }
  return j;
}

// `text` padded with spaces to the width, on the side the flags say.
void AppendPadded(std::string& out, const std::string& text, const Spec& spec) {
  const size_t len = Utf8Length(text);
  const std::string pad(static_cast<size_t>(spec.width) > len ? spec.width - len : 0, ' ');
  if (spec.left) {
    out += text;
    out += pad;
  } else {
    out += pad;
    out += text;
  }
}

// A verb that prints no argument: "%!v(WHAT)".
void AppendVerbError(std::string& out, char verb, const char* what) {
  out += "%!";
  out.push_back(verb);
  out += "(";
  out += what;
  out += ")";
}

}  // namespace

std::string Format(std::string_view tmpl, std::span<const FormatArg> args) {
  std::string out;
  out.reserve(tmpl.size() + 16 * args.size());
  size_t next = 0;
  for (size_t i = 0; i < tmpl.size(); i++) {
    char c = tmpl[i];
    if (c != '%') {
      out.push_back(c);
      continue;
    }
    Spec spec;
    const size_t j = ParseSpec(tmpl, i + 1, &spec);
    if (j >= tmpl.size()) {
      out += "%!(NOVERB)";
      break;
    }
    char verb = tmpl[j];
    i = j;
    if (verb == '%') {
      out.push_back('%');
      continue;
    }
    if (verb != 's' && verb != 'v' && verb != 'd' && verb != 'q' && verb != 'f' && verb != 'w') {
      AppendVerbError(out, verb, "BADVERB");
      continue;
    }
    if (next >= args.size()) {
      AppendVerbError(out, verb, "MISSING");
      continue;
    }
    AppendPadded(out, Render(args[next++].value(), verb, spec.prec), spec);
  }
  if (next < args.size()) out += "%!(EXTRA)";
  return out;
}

std::string Join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += separator;
    out += parts[i];
  }
  return out;
}

}  // namespace tarnhook
