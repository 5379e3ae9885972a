// Tests of the help layout: option lines and the command column.
#include "cli/help.h"

#include <gtest/gtest.h>

#include <chrono>

#include "cli/command.h"
#include "cli/flags.h"

namespace tarnhook::cli {
namespace {

// The options are added in a different order from the expected lines, so the sorting by long name
// shows. The usage column is set by the longest listed entry, "--wait duration".
TEST(HelpTest, FlagLinesAlignAndRenderDefaults) {
  FlagSet set;
  set.AddText("name", 'n', "dflt", "A text");
  set.AddText("zz", '\0', "", "No default");
  set.AddSwitch("on", '\0', true, "Starts on");
  set.AddDuration("wait", 'w', std::chrono::milliseconds(1500), "Wait");
  // Add hands back the stored option, so it can be hidden after it was added.
  set.AddText("secret", 's', "x", "never shown").hidden = true;
  EXPECT_EQ(FlagUsages(set.All()),
            "  -n, --name string     A text (default \"dflt\")\n"
            "      --on              Starts on (default true)\n"
            "  -w, --wait duration   Wait (default 1.5s)\n"
            "      --zz string       No default\n");
}

TEST(HelpTest, CommandColumnWidensForLongNames) {
  Command root("top"), a("a-very-long-name"), b("b"), idle("idle");
  a.short_description = "A";
  b.short_description = "B";
  // The run step is what gets a and b listed; idle is left without one.
  for (Command* c : {&root, &a, &b}) c->run = [](Invocation&) { return 0; };
  // Added before the longer name but expected after it: the list does not follow the order of
  // adding.
  root.AddCommand(&b);
  root.AddCommand(&a);
  root.AddCommand(&idle);  // neither runnable nor with sub-commands: not listed
  EXPECT_EQ(UsageText(root),
            "Usage:\n  top\n  top [command]\n\nAvailable Commands:\n"
            "  a-very-long-name A\n"
            "  b                B\n"
            "\nUse \"top [command] --help\" for more information about a command.\n");
}

}  // namespace
}  // namespace tarnhook::cli
