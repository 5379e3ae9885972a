// Our reader of an INI dialect: sections and keys, quoted and continued
// values, inline comments, "%(name)s" substitution and dotted parent
// sections, each bounded so that a hostile file costs time and memory in
// proportion to its size. It knows no key of its own; what a file must hold
// is up to its reader (the credentials file: parse_ini.h). Prints nothing;
// one IniFile belongs to one thread, several may be read at once.
#ifndef TARNHOOK_CREDENTIALS_INI_H_
#define TARNHOOK_CREDENTIALS_INI_H_

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tarnhook::credentials {

// The section of the keys before the first header; a "[DEFAULT]" header
// continues it.
inline constexpr std::string_view kIniDefaultSection = "DEFAULT";

// A parsed file: its sections by index, DEFAULT first (index 0), then the
// others in order of first appearance (a repeated header merges into the
// first). Values are read on demand, which resolves their references.
class IniFile {
 public:
  // The syntax of `data`. Fails with the syntax messages, which name the line
  // by its number and never quote it (a line of a credentials file may hold a
  // token).
  static Result<IniFile> Parse(std::string_view data);

  IniFile(IniFile&&) noexcept;
  IniFile& operator=(IniFile&&) noexcept;
  ~IniFile();

  size_t num_sections() const;
  const std::string& section_name(size_t section) const;

  // The value of `key` (compared exactly) in `section`, else in the nearest
  // section named by a dotted prefix of its name; empty when there is none.
  // Its "%(name)s" references resolve, leftmost first and at most 99 times,
  // as keys read from the section where the key was found, else from DEFAULT
  // while that is there (a key that refers to itself looks only there); the
  // first one that resolves nowhere stops the resolving. Fails when the
  // values read grow beyond the allowance of the file.
  Result<std::string> Read(size_t section, std::string_view key);

  // Empties DEFAULT: later reads find nothing there, and references no longer
  // fall back to it. DEFAULT is never a dotted parent.
  void RemoveDefaultSection();

  // Counts `bytes` that the caller makes out of `section` beside what Read
  // returned against the same allowance; fails as Read does past it.
  Status Charge(size_t section, size_t bytes);

 private:
  class Impl;
  explicit IniFile(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tarnhook::credentials

#endif  // TARNHOOK_CREDENTIALS_INI_H_
