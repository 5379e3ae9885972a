// Cost of the credentials file reader on hostile input, as ratios: each shape
// against an ordinary file of the same size parsed in the same run, and each
// shape at 4 MB against itself at 1 MB (about 4 for linear cost).
// Usage: parse_ini_bench [size_in_MB, default 1]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "credentials/parse_ini.h"

namespace {

using Generator = std::function<std::string(size_t size)>;

// Whole sections are added until the size is reached, so the text passes it by less than one
// section. `endpoint` names the first of them, s0.
std::string Ordinary(size_t size) {
  std::string s = "endpoint = s0\n";
  for (int i = 0; s.size() < size; ++i) {
    s += "[s" + std::to_string(i) + "]\nbase_url = host" + std::to_string(i) +
         ".example:8443\ntoken = 0123456789abcdef0123456789abcdef\n";
  }
  return s;
}

std::string OneLongLine(size_t size) {
  return "endpoint = a\n[a]\ntoken = " + std::string(size, 'k') + "\n";
}

// Each name is two bytes longer than the one before (a.b, a.b.b, ...), so n sections take about n²
// bytes: 1 MB holds about a thousand of them, and 4 MB only twice as many.
std::string DeepDots(size_t size) {
  std::string s = "endpoint = a\n[a]\ntoken = t\n", name = "a";
  while (s.size() + name.size() < size) {
    name += ".b";
    s += "[" + name + "]\n";
  }
  return s;
}

std::string OneDottedName(size_t size) {
  return "endpoint = a\n[a]\ntoken = t\n[" + std::string(size, '.') + "]\ntoken = d\n";
}

// In each section the token refers to a, b and c, while a leads to b and b to c, so the references
// form a chain as well as a list.
std::string ManySectionsWithReferences(size_t size) {
  std::string s = "endpoint = s0\n";
  for (int i = 0; s.size() < size; ++i) {
    s += "[s" + std::to_string(i) + "]\ntoken = %(a)s%(b)s%(c)s\na = %(b)s\nb = %(c)s\nc = x\n";
  }
  return s;
}

std::string InheritedToken(size_t size) {
  std::string s = "endpoint = p\n[p]\ntoken = " + std::string(64, 't') + "\n";
  for (int i = 0; s.size() < size; ++i) s += "[p." + std::to_string(i) + "]\n";
  return s;
}

std::string UnclosedQuote(size_t size) {
  std::string s = "endpoint = a\n[a]\ntoken = `";
  while (s.size() < size) s += "more text\n";
  return s;
}

// Only the last opener is followed by a close. Searching for it afresh from each "%(" would take
// quadratic time.
std::string Parentheses(size_t size) {
  std::string s = "endpoint = a\n[a]\ntoken = ";
  while (s.size() < size) s += "%(";
  return s + "x)s\n";
}

double Seconds(const std::string& input) {
  std::vector<double> runs;
  for (int i = 0; i < 3; ++i) {
    auto start = std::chrono::steady_clock::now();
    // A refused input is timed like an accepted one. The result is destroyed after `end` is read,
    // so freeing it is not counted.
    auto result = tarnhook::credentials::ParseHOLMACredentialsINI(input);
    auto end = std::chrono::steady_clock::now();
    // Each generator writes at least one section header, so a success without sections means the
    // parse did not do its work.
    if (result.ok() && result->sections.empty()) std::abort();
    runs.push_back(std::chrono::duration<double>(end - start).count());
  }
  std::sort(runs.begin(), runs.end());
  // The middle of three sorted runs, so one outlier does not decide the figure.
  return runs[1];
}

}  // namespace

int main(int argc, char** argv) {
  const size_t mb = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1;
  // Zero or unreadable text counts as 1 MB. An argument of 3 gives 3145728 bytes, and 12582912 for
  // the large input.
  const size_t small = std::max<size_t>(mb, 1) << 20, large = small * 4;
  struct Shape {
    const char* name;
    Generator make;
  } shapes[] = {
      {"ordinary sections", Ordinary},
      {"one long line", OneLongLine},
      {"deep dotted sections", DeepDots},
      {"one name of dots", OneDottedName},
      {"sections with references", ManySectionsWithReferences},
      {"token inherited by many", InheritedToken},
      {"unclosed quoted value", UnclosedQuote},
      {"runs of \"%(\"", Parentheses},
  };
  const double reference = Seconds(Ordinary(small));
  std::printf("reference: ordinary file of %zu bytes in %.1f ms\n", small, reference * 1e3);
  std::printf("%-26s %12s %14s %14s\n", "shape", "ms", "vs reference", "4x size ratio");
  for (const Shape& shape : shapes) {
    // The input is built before Seconds starts its clock. Over the two sizes, linear cost gives a
    // ratio near 4 and quadratic cost one near 16.
    const double t_small = Seconds(shape.make(small));
    const double t_large = Seconds(shape.make(large));
    std::printf("%-26s %12.1f %14.2f %14.2f\n", shape.name, t_small * 1e3, t_small / reference,
                t_large / t_small);
  }
  return 0;
}
