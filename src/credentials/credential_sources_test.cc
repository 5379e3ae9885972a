// The credential step in a private directory tree: a given token wins over
// every file, the built-in endpoints, the search list and its order, the
// lines printed for each candidate (never a token), the errors returned, and
// that every file opened is closed again.
#include "credentials/credential_sources.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "build_info.h"
#include "credentials/parse_ini.h"
#include "testing/capture_debug.h"
#include "testing/fake_env.h"

namespace tarnhook::credentials {
namespace {

using testing::CaptureDebugFunc;

namespace fs = std::filesystem;

// The two tokens differ so that a test can tell which file was read, and they are distinctive
// enough to search for in the printed lines.
constexpr char kHomeToken[] = "home-secret-1";
constexpr char kWorkToken[] = "work-secret-2";

// What the credential step reaches, with only `vars` in the environment.
CredentialDeps EnvDeps(std::map<std::string, std::string> vars) {
  return CredentialDeps{.env = testing::FakeEnv(std::move(vars))};
}

// The options of a run with a token given directly.
CredentialOptions WithToken(std::string token, std::string endpoint = "") {
  // The API version keeps its default, which is the "3.2" that TokenWinsOverConfig expects in the
  // client line.
  CredentialOptions options;
  options.api_token = std::move(token);
  options.endpoint = std::move(endpoint);
  return options;
}

// The options of a run that reads a credentials file: the one at
// `config_path`, or (nullopt) the default search list.
CredentialOptions WithFile(std::optional<std::string> config_path, std::string endpoint = "",
                           std::string api_version = "3.2") {
  // `api_token` stays nullopt, which is what sends BuildLocalClient to the file search.
  CredentialOptions options;
  options.config_path = std::move(config_path);
  options.endpoint = std::move(endpoint);
  options.api_version = std::move(api_version);
  return options;
}

// The default endpoint and the only section share one name, so the file is valid without an
// endpoint option. ("a", "t") gives the lines "endpoint = a", "[a]" and "token = t". There is no
// base_url, so tests expect the section's name as the base URI.
std::string ValidFile(const std::string& endpoint, const std::string& token) {
  return "endpoint = " + endpoint + "\n[" + endpoint + "]\ntoken = " + token + "\n";
}

// A private tree with home/ and work/; the working directory is work/.
class CredentialSourcesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device random;
    for (int i = 0; i < 100 && root_.empty(); ++i) {
      fs::path p = fs::temp_directory_path() / ("tarnhook-cred-" + std::to_string(random()));
      // create_directory returns false for a directory that already exists, so the loop draws
      // another number instead of sharing a tree with another run.
      if (fs::create_directory(p)) root_ = p;
    }
    ASSERT_FALSE(root_.empty());
    fs::create_directories(root_ / "home" / ".config");
    fs::create_directories(root_ / "work");
    saved_cwd_ = fs::current_path();
    // Relative candidates such as "marlo_client.ini" now resolve inside work/. The working
    // directory belongs to the whole process, so these tests must not run in parallel threads.
    fs::current_path(root_ / "work");
  }

  void TearDown() override {
    // Leave the tree before deleting it, so that the process is not left in a removed directory.
    // Errors of the removal itself go into `ignored` and do not fail the test.
    fs::current_path(saved_cwd_);
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  std::string Path(const std::string& relative) const { return (root_ / relative).string(); }

  // Replaces earlier content, which lets a test turn a valid file into an invalid one. The
  // temporary stream closes at the end of the statement, so the text is written before the next
  // line runs.
  void Write(const std::string& relative, const std::string& content) const {
    std::ofstream(root_ / relative, std::ios::binary) << content;
  }

  // Makes home/.config/marlo_client.ini the first candidate of the default search list.
  std::map<std::string, std::string> HomeEnv() const { return {{"HOME", Path("home")}}; }

  // Every printed line, checked to show no token of the tree's files.
  void ExpectNoToken() const {
    for (const std::string& line : lines_) {
      EXPECT_EQ(line.find(kHomeToken), std::string::npos) << line;
      EXPECT_EQ(line.find(kWorkToken), std::string::npos) << line;
    }
  }

  fs::path root_;
  fs::path saved_cwd_;
  // Lines pile up over all calls in a test; clear it where a check should cover only the latest
  // call.
  std::vector<std::string> lines_;
  // Declared after `lines_`, so it is built after and destroyed before the vector whose address it
  // is given.
  DebugPrintfFunc debug_ = CaptureDebugFunc(&lines_);
};

TEST_F(CredentialSourcesTest, TokenWinsOverConfig) {
  // A valid file with another token and base URI: had it been read, the checks on the client would
  // show its values.
  Write("work/marlo_client.ini", ValidFile("work.example", kWorkToken));
  CredentialOptions options = WithToken("direct-token");
  options.config_path = "marlo_client.ini";
  Result<holma::HOLMAClient> client = BuildLocalHolmaClient(options, debug_, EnvDeps(HomeEnv()));
  ASSERT_TRUE(client.ok()) << client.error().message();
  EXPECT_EQ(client->config().base_uri, build::kProdHost);
  EXPECT_EQ(client->config().api_version, "3.2");
  EXPECT_EQ(client->config().session_token(), "direct-token");
  EXPECT_EQ(lines_, (std::vector<std::string>{
                        "✨ Using HOLMA API token from environment variable or commandline flag",
                        std::string("🚀 HOLMA client created (baseURI: »") + build::kProdHost +
                            "«, apiVersion: »3.2«)"}));

  // An empty token given on the command line counts as given, and stays empty.
  Result<holma::HOLMAClient> client2 =
      BuildLocalHolmaClient(WithToken(""), debug_, EnvDeps(HomeEnv()));
  ASSERT_TRUE(client2.ok()) << client2.error().message();
  EXPECT_EQ(client2->config().session_token(), "");
  // Two lines for each client, the token line and the client line, and `lines_` was not cleared: 2
  // + 2 = 4.
  EXPECT_EQ(lines_.size(), 4u);
}

TEST_F(CredentialSourcesTest, BuiltinEndpoints) {
  struct Case {
    // The expected host when the name is accepted, otherwise the whole error text. A name that
    // lands in the wrong branch is compared with the wrong kind of text and fails.
    std::string endpoint, host_or_error;
  } cases[] = {
      {"", build::kProdHost},
      {"prod", build::kProdHost},
      {"test", build::kTestHost},
      {"devel", build::kDevelHost},
      {"Prod", "💀 Unknown endpoint Prod"},
      {"prod ", "💀 Unknown endpoint prod "},
      {"work.example", "💀 Unknown endpoint work.example"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.endpoint);
    lines_.clear();
    Result<holma::HOLMAConfig> config =
        CmdConfigFromAPIToken(WithToken("t", c.endpoint), "t", debug_);
    if (config.ok()) {
      EXPECT_EQ(config->base_uri, c.host_or_error);
      EXPECT_EQ(config->session_token(), "t");
      // Just the token line; the client line belongs to BuildLocalClient, which is not called
      // here.
      EXPECT_EQ(lines_.size(), 1u);
    } else {
      EXPECT_EQ(config.error().message(), c.host_or_error);
      EXPECT_TRUE(lines_.empty());
    }
  }
}

TEST_F(CredentialSourcesTest, UnknownEndpointEndsTheRun) {
  // The empty environment does no harm, since the token route never builds the candidate list. The
  // error of BuiltinEndpointHost must come through three callers unchanged.
  Result<holma::HOLMAClient> client =
      BuildLocalHolmaClient(WithToken("t", "PROD"), debug_, EnvDeps({}));
  ASSERT_FALSE(client.ok());
  EXPECT_EQ(client.error().message(), "💀 Unknown endpoint PROD");
  EXPECT_TRUE(lines_.empty());
}

TEST_F(CredentialSourcesTest, ConfigNamingAnUnparsableFile) {
  // Both default places hold valid files, so the failure below proves that a config path replaces
  // the default list and does not merely go in front of it.
  Write("home/.config/marlo_client.ini", ValidFile("home.example", kHomeToken));
  Write("work/marlo_client.ini", ValidFile("work.example", kWorkToken));
  // The third line has neither "=" nor ":", so parsing stops there, on the very line that holds
  // the token.
  Write("bad.ini", "endpoint = a\n[a]\ntoken " + std::string(kWorkToken) + "\n");
  const std::string bad = Path("bad.ini");
  const CredentialOptions options = WithFile(bad);

  // The path is tried twice: as a file it does not parse, and as a directory it cannot be opened,
  // because bad.ini is a regular file.
  Result<holma::HOLMAConfig> config = CmdParseAllHOLMAConfigs(options, debug_, EnvDeps(HomeEnv()));
  ASSERT_FALSE(config.ok());
  EXPECT_EQ(config.error().message(), "💀 Unable to find a suitable config file");
  // The syntax message names the offending line, which holds a token, by number.
  EXPECT_EQ(lines_,
            (std::vector<std::string>{
                "💀 Unable to parse config file " + bad + ": key-value delimiter not found: line 3",
                "👎 Unable to open config file " + bad + "/marlo_client.ini, skipping file: open " +
                    bad + "/marlo_client.ini: Not a directory"}));
  ExpectNoToken();

  Result<holma::HOLMAClient> client = BuildLocalHolmaClient(options, debug_, EnvDeps(HomeEnv()));
  ASSERT_FALSE(client.ok());
  EXPECT_EQ(client.error().message(), "💀 Unable to find a suitable config file");
  EXPECT_EQ(lines_.size(), 4u);  // the two candidates once more, no client line
}

TEST_F(CredentialSourcesTest, ConfigNamingADirectory) {
  Write("marlo_client.ini", ValidFile("dir.example", kHomeToken));
  const std::string dir = root_.string();
  // The odd ending shows where paths are cleaned up: the first candidate is printed with "/./",
  // while joining the file name for the second one removes it.
  const CredentialOptions options = WithFile(dir + "/./");
  Result<holma::HOLMAConfig> config = CmdParseAllHOLMAConfigs(options, debug_, EnvDeps(HomeEnv()));
  ASSERT_TRUE(config.ok()) << config.error().message();
  EXPECT_EQ(config->base_uri, "dir.example");
  EXPECT_EQ(config->session_token(), kHomeToken);
  // Fatal on a mismatch, because the checks below index into the vector.
  ASSERT_EQ(lines_.size(), 2u);
  // The first candidate as given; the error names the normalised path.
  EXPECT_EQ(lines_[0],
            "💀 Unable to parse config file " + dir + "/./: read " + dir + ": Is a directory");
  EXPECT_EQ(lines_[1], "✨ Using config file " + dir + "/marlo_client.ini");
  ExpectNoToken();
}

TEST_F(CredentialSourcesTest, HomeBeforeWorkingDirectory) {
  Write("home/.config/marlo_client.ini", ValidFile("home.example", kHomeToken));
  Write("work/marlo_client.ini", ValidFile("work.example", kWorkToken));
  const CredentialOptions options = WithFile(std::nullopt);
  Result<holma::HOLMAConfig> config = CmdParseAllHOLMAConfigs(options, debug_, EnvDeps(HomeEnv()));
  ASSERT_TRUE(config.ok());
  EXPECT_EQ(config->base_uri, "home.example");
  // A single line also shows that the search stopped: the valid file in work/ was not tried.
  EXPECT_EQ(lines_, (std::vector<std::string>{"✨ Using config file " +
                                              Path("home/.config/marlo_client.ini")}));

  // An invalid home file is reported; the working directory's file is used.
  Write("home/.config/marlo_client.ini", "endpoint = home.example\n");
  // Drops the line of the first search, so the check below sees only the search with the broken
  // home file.
  lines_.clear();
  config = CmdParseAllHOLMAConfigs(options, debug_, EnvDeps(HomeEnv()));
  ASSERT_TRUE(config.ok());
  EXPECT_EQ(config->base_uri, "work.example");
  EXPECT_EQ(config->session_token(), kWorkToken);
  EXPECT_EQ(lines_, (std::vector<std::string>{
                        "💀 Unable to parse config file " + Path("home/.config/marlo_client.ini") +
                            ": INI file specifies default endpoint »home.example« but there is "
                            "no such section",
                        "✨ Using config file marlo_client.ini"}));
  ExpectNoToken();
}

TEST_F(CredentialSourcesTest, HomeFromTheOtherVariables) {
  const std::string home = Path("home");
  // In order: an empty HOME counts as unset and USERPROFILE is used; HOMEDRIVE and HOMEPATH are
  // joined, so "/x" lands below `home`; HOMEDRIVE alone gives no home; an empty environment leaves
  // only the working directory.
  struct Case {
    std::map<std::string, std::string> env;
    std::vector<std::string> candidates;
  } cases[] = {
      {{{"HOME", ""}, {"USERPROFILE", home}},
       {home + "/.config/marlo_client.ini", "marlo_client.ini"}},
      {{{"HOMEDRIVE", home}, {"HOMEPATH", "/x"}},
       {home + "/x/.config/marlo_client.ini", "marlo_client.ini"}},
      {{{"HOMEDRIVE", home}}, {"marlo_client.ini"}},
      {{}, {"marlo_client.ini"}},
  };
  for (const Case& c : cases) {
    // Compares paths only. No file exists at any of them, as building the list does not touch the
    // file system.
    EXPECT_EQ(CredentialsFileCandidates(WithFile(std::nullopt), EnvDeps(c.env)), c.candidates);
  }
}

TEST_F(CredentialSourcesTest, NoHomeAtAll) {
  Result<holma::HOLMAConfig> config =
      CmdParseAllHOLMAConfigs(WithFile(std::nullopt), debug_, EnvDeps({}));
  ASSERT_FALSE(config.ok());
  // One line and not two: without a home the list has a single candidate.
  EXPECT_EQ(lines_, (std::vector<std::string>{
                        "👎 Unable to open config file marlo_client.ini, skipping file: "
                        "open marlo_client.ini: No such file or directory"}));

  // The same call now succeeds, because every search opens the files anew and remembers no earlier
  // failure.
  Write("work/marlo_client.ini", ValidFile("work.example", kWorkToken));
  lines_.clear();
  config = CmdParseAllHOLMAConfigs(WithFile(std::nullopt), debug_, EnvDeps({}));
  ASSERT_TRUE(config.ok());
  EXPECT_EQ(lines_, (std::vector<std::string>{"✨ Using config file marlo_client.ini"}));
}

TEST_F(CredentialSourcesTest, SectionChosenByEndpoint) {
  // Only [other] sets base_url, so the cases cover both sources of the base URI: "main" falls back
  // to its section name, "other" uses "o.example:8443".
  Write("work/marlo_client.ini",
        "endpoint = main\n[main]\ntoken = tm\n[other]\nbase_url = o.example:8443\ntoken = to\n");
  struct Case {
    std::string endpoint, base_uri, token;
  } cases[] = {
      {"", "main", "tm"},
      {"other", "o.example:8443", "to"},
      {"test", build::kProdHost, ""},  // no built-in meaning with a file
      {"missing", build::kProdHost, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.endpoint);
    // The path is passed directly, so the missing config path in the options plays no part; only
    // the endpoint and version "4.0" count.
    Result<holma::HOLMAConfig> config =
        CmdParseHOLMAConfig(WithFile(std::nullopt, c.endpoint, "4.0"), "./marlo_client.ini");
    // Holds for "test" and "missing" too: a section that does not exist is no error, but yields
    // the production host and an empty token.
    ASSERT_TRUE(config.ok()) << config.error().message();
    EXPECT_EQ(config->base_uri, c.base_uri);
    EXPECT_EQ(config->api_version, "4.0");
    EXPECT_EQ(config->session_token(), c.token);
  }
}

// Where the client's credentials came from: the file as the candidate list
// names it and the section used, or the token's built-in endpoint.
TEST_F(CredentialSourcesTest, TheClientKeepsWhereItsCredentialsCameFrom) {
  Write("home/.config/marlo_client.ini",
        "endpoint = main\n[main]\ntoken = tm\n[other]\ntoken = to\n");
  struct Case {
    // Each case runs with the same HOME, so the token cases also show that `file` stays empty
    // although a usable home file exists.
    CredentialOptions options;
    std::optional<std::string> file;
    std::string endpoint;
  } cases[] = {
      {WithFile(std::nullopt), Path("home/.config/marlo_client.ini"), "main"},
      {WithFile(std::nullopt, "other"), Path("home/.config/marlo_client.ini"), "other"},
      {WithFile(std::nullopt, "missing"), Path("home/.config/marlo_client.ini"), "missing"},
      {WithToken("t"), std::nullopt, "prod"},
      {WithToken("t", "devel"), std::nullopt, "devel"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.endpoint);
    Result<LocalClient> built = BuildLocalClient(c.options, debug_, EnvDeps(HomeEnv()));
    ASSERT_TRUE(built.ok()) << built.error().message();
    EXPECT_EQ(built->file, c.file);
    EXPECT_EQ(built->endpoint, c.endpoint);
  }
  ExpectNoToken();
}

TEST_F(CredentialSourcesTest, ClosesTheFileOnEveryWayOut) {
  // The count needs the Linux process file system; elsewhere the test is skipped.
  if (!fs::exists("/proc/self/fd")) GTEST_SKIP() << "no /proc/self/fd";
  auto open_files = [] {
    // The iterator holds a descriptor of its own while it counts. It does so in both counts, so
    // the comparison is unaffected.
    return std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator());
  };
  Write("good.ini", ValidFile("a", "t"));
  Write("bad.ini", "broken");
  const auto before = open_files();
  // One name for each outcome: parsed, opened but malformed, a directory that opens but cannot be
  // read, and a file that does not open.
  for (const char* name : {"good.ini", "bad.ini", "work", "missing.ini"}) {
    (void)CmdParseHOLMAConfig(WithFile(std::nullopt), Path(name));
  }
  // A descriptor left open by any of the four calls would make this count larger than `before`.
  EXPECT_EQ(open_files(), before);
}

}  // namespace
}  // namespace tarnhook::credentials
