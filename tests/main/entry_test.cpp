#include "main/entry.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "support/test_support.hpp"

extern char** environ;

namespace launcher::entry {
namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;

// This build's values, as the build passes them.
constexpr BuildValues kBrimvale{
    .version = "1.0.3",
    .game_slug = "eldmar-brimvale",
    .config_url = CONFIG_URL,
    .product_name_base64 = "RWxkbWFyIEJyaW12YWxl",
    .display_name_base64 = "RWxkbWFyOiBCcmltdmFsZQ",
    .executable_name = "BrimvaleLauncher",
    .storage_namespace_base64 = "RWxkbWFyIEJyaW12YWxlIExhdW5jaGVy",
};

const char* kExpectedIdentity =
    "{\n"
    "  \"gameSlug\": \"eldmar-brimvale\",\n"
    "  \"configUrl\": \"" CONFIG_URL "\",\n"
    "  \"productName\": \"Eldmar Brimvale\",\n"
    "  \"displayName\": \"Eldmar: Brimvale\",\n"
    "  \"executableName\": \"BrimvaleLauncher\",\n"
    "  \"storageNamespace\": \"Eldmar Brimvale Launcher\",\n"
    "  \"installDirectoryName\": \"Eldmar Brimvale (eldmar-brimvale)\",\n"
    "  \"launcherShortcutName\": \"Eldmar Brimvale Launcher (eldmar-brimvale)\",\n"
    "  \"gameShortcutName\": \"Eldmar Brimvale (eldmar-brimvale)\",\n"
    "  \"iconNamespace\": \"Eldmar Brimvale Launcher\"\n"
    "}\n";

TEST(Entry, ArgumentParsing) {
  struct Case {
    std::vector<std::string> args;
    Mode mode;
    const char* path;
  } cases[] = {
      {{"--apply-launcher-update", "plan.json"}, Mode::ApplyLauncherUpdate, "plan.json"},
      {{"--write-launcher-identity", "out.json"}, Mode::WriteLauncherIdentity, "out.json"},
      {{"--write-launcher-identity"}, Mode::Window, ""},
      {{"--write-launcher-identity", "out.json", "extra"}, Mode::Window, ""},
      {{"--apply-launcher-update"}, Mode::Window, ""},
      {{"out.json", "--write-launcher-identity"}, Mode::Window, ""},
      {{}, Mode::Window, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    Command cmd = parseArguments(c.args);
    EXPECT_EQ(cmd.mode, c.mode);
    EXPECT_EQ(cmd.path, c.path);
  }
}

TEST(Entry, DecodeBuildValue) {
  struct Case {
    const char* value;
    const char* want;  // decoded text or error text
    bool ok;
  } cases[] = {
      {"", "", true},
      {"RWxkbWFyIEJyaW12YWxl", "Eldmar Brimvale", true},
      {"RWxkbWFyOiBCcmltdmFsZQ", "Eldmar: Brimvale", true},
      {"YQ", "a", true},
      {"YWI", "ab", true},
      {"RWxkbWFyOiBCcmltdmFsZQ==", "decode display name: illegal base64 data at input byte 22", false},
      {"YQ=", "decode display name: illegal base64 data at input byte 2", false},
      {"a-b_", "decode display name: illegal base64 data at input byte 1", false},
      {"YWJjZ", "decode display name: illegal base64 data at input byte 4", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    auto got = decodeBuildValue("display name", c.value);
    ASSERT_EQ(got.has_value(), c.ok);
    EXPECT_EQ(got ? *got : got.error().text(), c.want);
  }
}

TEST(Entry, CompiledIdentity) {
  auto id = compiledIdentity(kBrimvale);
  ASSERT_TRUE(id) << id.error().text();
  EXPECT_EQ(buildidentity::ToJSON(id->metadata()).dump(2) + "\n", kExpectedIdentity);

  // The first failing value wins, in the order product name, display name, storage namespace.
  BuildValues bad = kBrimvale;
  bad.display_name_base64 = "!";
  bad.storage_namespace_base64 = "!";
  EXPECT_EQ(compiledIdentity(bad).error().text(), "decode display name: illegal base64 data at input byte 0");

  // An empty encoded value is derived instead.
  BuildValues empty = kBrimvale;
  empty.storage_namespace_base64 = "";
  ASSERT_TRUE(compiledIdentity(empty));
  EXPECT_EQ(compiledIdentity(empty)->metadata().StorageNamespace, "Eldmar Brimvale Launcher");

  BuildValues bad_slug = kBrimvale;
  bad_slug.game_slug = "Eldmar";
  EXPECT_EQ(compiledIdentity(bad_slug).error().text(), "game slug \"Eldmar\" is invalid");
}

TEST(Entry, IdentityFileIsPrivateEvenWhenItExisted) {
  TempDir tmp;
  const fs::path out = tmp / "identity.json";
  testsupport::write_file(out, std::string(4096, 'x'));
  ::chmod(out.c_str(), 0644);
  auto id = compiledIdentity(kBrimvale);
  ASSERT_TRUE(id);
  ASSERT_TRUE(writeLauncherIdentity(out.string(), id->metadata()));
  EXPECT_EQ(testsupport::read_file(out), kExpectedIdentity);
  struct stat st {};
  ASSERT_EQ(::stat(out.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A decoded name with bytes that are not UTF-8 is still written, with U+FFFD in their place.
  BuildValues odd = kBrimvale;
  odd.product_name_base64 = "/0VsZG1hcg";  // "\xff" "Eldmar"
  auto odd_id = compiledIdentity(odd);
  ASSERT_TRUE(odd_id) << odd_id.error().text();
  ASSERT_TRUE(writeLauncherIdentity(out.string(), odd_id->metadata()));
  auto written = nlohmann::json::parse(testsupport::read_file(out));
  EXPECT_EQ(written["productName"], "\xEF\xBF\xBD" "Eldmar");
}

struct Outcome {
  int status = -1;
  std::string out, err;
};

// Runs the program with its output captured in files of `dir`.
Outcome RunProgram(const std::string& exe, const std::vector<std::string>& args, const fs::path& dir) {
  const std::string out_path = (dir / "stdout").string(), err_path = (dir / "stderr").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char*> argv{const_cast<char*>(exe.c_str())};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  Outcome run;
  pid_t pid = 0;
  int rc = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return run;
  int status = 0;
  waitpid(pid, &status, 0);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.out = testsupport::read_file(out_path);
  run.err = testsupport::read_file(err_path);
  return run;
}

TEST(LauncherProgram, WritesTheIdentityOfThisBuild) {
  TempDir tmp;
  const fs::path out = tmp / "out.json";
  Outcome run = RunProgram(LAUNCHER_EXE, {"--write-launcher-identity", out.string()}, tmp.path());
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(testsupport::read_file(out), kExpectedIdentity);
  struct stat st {};
  ASSERT_EQ(::stat(out.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(LauncherProgram, FailedIdentityWriteExitsOneSilently) {
  TempDir tmp;
  Outcome run = RunProgram(LAUNCHER_EXE, {"--write-launcher-identity", (tmp / "missing/out.json").string()}, tmp.path());
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "");
}

TEST(LauncherProgram, InvalidIdentityExitsOneAndWritesNothing) {
  TempDir tmp;
  const fs::path out = tmp / "out.json";
  Outcome run = RunProgram(BAD_IDENTITY_EXE, {"--write-launcher-identity", out.string()}, tmp.path());
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "launcher identity is invalid: decode display name: illegal base64 data at input byte 22\n");
  EXPECT_FALSE(fs::exists(out));

  // Normal mode refuses to start as well.
  EXPECT_EQ(RunProgram(BAD_IDENTITY_EXE, {}, tmp.path()).status, 1);
}

TEST(LauncherProgram, ApplyModeRunsBeforeTheIdentityIsBuilt) {
  TempDir tmp;
  // Even a build with a broken identity reaches the apply helper, which is all that runs.
  Outcome run = RunProgram(BAD_IDENTITY_EXE, {"--apply-launcher-update", (tmp / "plan.json").string()}, tmp.path());
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err.find("launcher identity is invalid"), std::string::npos) << run.err;
}

TEST(LauncherProgram, AnyOtherCommandLineOpensTheWindow) {
  TempDir tmp;
  const std::vector<std::vector<std::string>> cases = {
      {}, {"--write-launcher-identity"}, {"--write-launcher-identity", (tmp / "out.json").string(), "extra"}};
  for (const auto& args : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    Outcome run = RunProgram(WINDOW_STUB_EXE, args, tmp.path());
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "launcher failed: window shell is not built\n");
  }
  EXPECT_FALSE(fs::exists(tmp / "out.json"));
}

}  // namespace
}  // namespace launcher::entry
