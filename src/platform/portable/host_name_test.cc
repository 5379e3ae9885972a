// The host-name rules of NS answers, case by case: lengths, hyphens, bytes.
#include "platform/portable/host_name.h"

#include <gtest/gtest.h>

#include <string>

namespace tarnhook::platform {
namespace {

// Runs IsValidHostName over a table of names paired with the expected verdict.
TEST(HostNameTest, ValidAndInvalidNames) {
  const std::string label63(63, 'a');
  // Three labels of 63, three dots and 61 more bytes make 189 + 3 + 61 = 253. The short last label
  // matters: with one "b" added it has 62 bytes, still a valid label, so that case fails on total
  // length alone.
  const std::string name253 = label63 + "." + label63 + "." + label63 + "." + std::string(61, 'b');
  struct Case {
    std::string name;
    bool valid;
  } cases[] = {
      {".", true},
      {"ns1.example.test", true},
      {"NS1.Example-Test", true},
      {"_dmarc.x-1.example", true},
      {"a", true},
      {label63 + ".example", true},
      {std::string(64, 'a') + ".example", false},
      {name253, true},
      {name253 + "b", false},
      {"", false},
      {"..", false},
      {"a..b", false},
      {".example", false},
      {"example.", false},  // the final dot comes off before the check
      {"-ns.example", false},
      {"ns-.example", false},
      {"ns1.example-", false},
      {"ns 1.example", false},
      {"ns1.exam\xC3\xA9ple", false},
      {std::string("ns1\0.example", 12), false},
      {"ns1.example\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsValidHostName(c.name), c.valid);
  }
}

}  // namespace
}  // namespace tarnhook::platform
