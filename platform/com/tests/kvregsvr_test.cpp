// kvregsvr as a user runs it: what it prints for help, a bad call, each kind of failure and a
// success, and its exit code.
#include <gtest/gtest.h>
#include <spawn.h>
#include <fcntl.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "testing/leak_check.h"

// POSIX leaves this declaration to the program; Call copies the list for the child.
extern char** environ;

namespace {

// The exit code stays -1 when the program could not be started or was ended by a signal, so it
// matches none of the codes the tests expect.
struct Outcome {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// A file that is missing or cannot be opened gives an empty string, the same as an empty file, so
// tests that care whether a file exists ask the filesystem instead.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Gives each test a folder of its own for the registry and the captured output. SetUp only names
// the registry file and does not make it, so a test can tell whether kvregsvr created it.
class Kvregsvr : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = kvtest::TempFolder() + "/kvregsvr";
    std::filesystem::create_directories(folder_);
    registry_ = folder_ + "/registry";
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  // Runs kvregsvr with `args` and the registry file `registry`.
  Outcome Call(const std::vector<std::string>& args, const std::string& registry) const {
    // The child's environment is built by hand: the wanted setting goes in first and an inherited
    // KVCOM_REGISTRY is left out, so the child sees exactly one. The 15 characters compared below
    // are the name and its equals sign.
    std::vector<std::string> env_texts = {"KVCOM_REGISTRY=" + registry};
    for (char** e = environ; *e; ++e)
      if (std::string_view(*e).substr(0, 15) != "KVCOM_REGISTRY=") env_texts.emplace_back(*e);
    std::vector<char*> env;
    // Pointers are taken only once env_texts is complete, since growing the vector can move the
    // strings and leave earlier pointers dangling. The same order holds for argv_texts, and both
    // vectors must outlive the spawn.
    for (auto& text : env_texts) env.push_back(text.data());
    env.push_back(nullptr);
    std::vector<std::string> argv_texts = {KVREGSVR_PATH};
    argv_texts.insert(argv_texts.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& text : argv_texts) argv.push_back(text.data());
    argv.push_back(nullptr);

    const std::string out = folder_ + "/out", err = folder_ + "/err";
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    // Files rather than pipes take the output, so the child cannot block on a full pipe while
    // waitpid waits for it. O_TRUNC drops the text of an earlier call in the same test.
    posix_spawn_file_actions_addopen(&files, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&files, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    Outcome run;
    pid_t pid = -1;
    // posix_spawn returns the error number itself, with 0 for success. The path is not searched
    // for in PATH, so argv[0] has to be the program's full or relative path.
    const int spawned = posix_spawn(&pid, argv[0], &files, nullptr, argv.data(), env.data());
    posix_spawn_file_actions_destroy(&files);
    if (spawned != 0) return run;
    int status = 0;
    if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
    // Read only after the wait, when the child has written all its output.
    run.out = ReadFile(out);
    run.err = ReadFile(err);
    return run;
  }
  Outcome Call(const std::vector<std::string>& args) const { return Call(args, registry_); }

  std::string folder_;
  std::string registry_;
};

TEST_F(Kvregsvr, HelpAndABareCallPrintTheUsage) {
  const std::string usage = "usage: kvregsvr [-u] module.so...\n";
  const Outcome help = Call({"--help"});
  EXPECT_EQ(help.exit_code, 0);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test;
  // more help text may follow the usage line.
  EXPECT_EQ(help.out.rfind(usage, 0), 0u) << help.out;
  EXPECT_NE(help.out.find("KVCOM_REGISTRY"), std::string::npos) << help.out;
  EXPECT_EQ(help.err, "");
  EXPECT_FALSE(std::filesystem::exists(registry_)) << "--help is no module name";

  // An option is no module name either, wherever it stands: the one refused is named before
  // the usage; a call without modules gets the usage alone.
  const struct {
    std::vector<std::string> args;
    std::string refusal;
  } calls[] = {
      {{}, ""},
      {{"-u"}, ""},
      {{"-x"}, "kvregsvr: unknown option -x\n"},
      {{"--bogus"}, "kvregsvr: unknown option --bogus\n"},
      {{"-u", "--bogus", "-x"}, "kvregsvr: unknown option --bogus\n"},
      {{KVTEST_SERVER_PATH, "-h"}, "kvregsvr: unknown option -h\n"},
      {{KVTEST_SERVER_PATH, "-u"}, "kvregsvr: -u goes once, before the modules\n"},
      {{"-u", "-u", KVTEST_SERVER_PATH}, "kvregsvr: -u goes once, before the modules\n"},
      {{"--help", KVTEST_SERVER_PATH}, "kvregsvr: --help goes alone\n"},
  };
  for (const auto& call : calls) {
    const Outcome bare = Call(call.args);
    // Code 2 marks a call that was refused as written; a module that fails to register gives 1.
    EXPECT_EQ(bare.exit_code, 2) << testing::PrintToString(call.args);
    EXPECT_EQ(bare.err.substr(0, call.refusal.size()), call.refusal) << bare.err;
    // What follows the refusal must begin with the usage. With an empty refusal this is the whole
    // of the error output, so the usage has to come first there.
    EXPECT_EQ(bare.err.substr(call.refusal.size()).rfind(usage, 0), 0u) << bare.err;
    EXPECT_EQ(bare.out, "");
    EXPECT_FALSE(std::filesystem::exists(registry_)) << testing::PrintToString(call.args);
  }
}

TEST_F(Kvregsvr, AFailureSaysWhatWentWrong) {
  const std::string missing = folder_ + "/missing.so";
  // A regular file used as a parent folder makes the write fail even for root, whom permission
  // bits would not stop.
  const std::string blocked = folder_ + "/a-file";
  std::ofstream(blocked) << "not a folder";
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string registry;
    std::string expected;
  };
  // The low half of the first codes is a Win32 error: 0x7E is 126, module not found, and 0x7F is
  // 127, procedure not found. These messages name the module as it was given on the command line.
  const Case cases[] = {
      {"a missing module: the loader's reason", {missing},  registry_,
       "kvregsvr: registration of " + missing + " failed: 0x8007007E: the module could not be loaded: " + missing +
           ": cannot open shared object file: No such file or directory\n"},
      {"not a server", {KVTEST_VERSION_ONLY_PATH}, registry_,
       std::string("kvregsvr: registration of ") + KVTEST_VERSION_ONLY_PATH +
           " failed: 0x8007007F: the module exports no DllRegisterServer: it is not an in-process server\n"},
      {"not a server, unregistering", {"-u", KVTEST_VERSION_ONLY_PATH}, registry_,
       std::string("kvregsvr: unregistration of ") + KVTEST_VERSION_ONLY_PATH +
           " failed: 0x8007007F: the module exports no DllUnregisterServer: it is not an in-process server\n"},
      {"a registry that cannot be written", {KVTEST_SERVER_PATH}, blocked + "/registry",
       std::string("kvregsvr: registration of ") + KVTEST_SERVER_PATH +
           " failed: 0x80040201: its classes could not be written to the registry file " + blocked + "/registry\n"},
  };
  for (const Case& c : cases) {
    const Outcome run = Call(c.args, c.registry);
    EXPECT_EQ(run.exit_code, 1) << c.what;
    EXPECT_EQ(run.err, c.expected) << c.what;
    EXPECT_EQ(run.out, "") << c.what;
  }
}

TEST_F(Kvregsvr, ASuccessNamesTheModuleAndTheRegistryFile) {
  // Success messages and the registry hold the resolved path, so the expected text is resolved
  // too, in case the configured path passes through a link.
  const std::string module = std::filesystem::canonical(KVTEST_SERVER_PATH).string();
  const Outcome registered = Call({KVTEST_SERVER_PATH});
  EXPECT_EQ(registered.exit_code, 0) << registered.err;
  EXPECT_EQ(registered.out, "kvregsvr: registered " + module + " in the registry file " + registry_ + "\n");
  EXPECT_EQ(registered.err, "");
  EXPECT_NE(ReadFile(registry_).find(module), std::string::npos);

  const Outcome unregistered = Call({"-u", KVTEST_SERVER_PATH});
  EXPECT_EQ(unregistered.exit_code, 0) << unregistered.err;
  EXPECT_EQ(unregistered.out, "kvregsvr: unregistered " + module + " from the registry file " + registry_ + "\n");
  EXPECT_EQ(ReadFile(registry_).find(module), std::string::npos);
}

// Unregistering what was never registered says so and makes nothing: no folder, no registry
// file, no lock file; a registry file that is there stays as it was.
TEST_F(Kvregsvr, UnregisteringWhatWasNeverRegisteredSaysSoAndMakesNothing) {
  const std::string module = std::filesystem::canonical(KVTEST_SERVER_PATH).string();
  // The parent folder is missing as well, so creating even that much would show.
  const std::string unmade = folder_ + "/unmade/registry";
  const Outcome nowhere = Call({"-u", KVTEST_SERVER_PATH}, unmade);
  EXPECT_EQ(nowhere.exit_code, 0) << nowhere.err;
  EXPECT_EQ(nowhere.out, "kvregsvr: nothing of " + module + " was registered in the registry file " + unmade + "\n");
  EXPECT_EQ(nowhere.err, "");
  EXPECT_FALSE(std::filesystem::exists(folder_ + "/unmade"));

  // Registering and then unregistering leaves a registry file without the module, the state the
  // last call has to keep.
  ASSERT_EQ(Call({KVTEST_SERVER_PATH}).exit_code, 0);
  ASSERT_EQ(Call({"-u", KVTEST_SERVER_PATH}).exit_code, 0);
  // With the old lock file gone, one found at the end can only have been made by the last call.
  std::filesystem::remove(registry_ + ".lock");
  const std::string before = ReadFile(registry_);
  const Outcome again = Call({"-u", KVTEST_SERVER_PATH});
  EXPECT_EQ(again.exit_code, 0) << again.err;
  EXPECT_EQ(again.out, "kvregsvr: nothing of " + module + " was registered in the registry file " + registry_ + "\n");
  EXPECT_EQ(ReadFile(registry_), before);
  EXPECT_FALSE(std::filesystem::exists(registry_ + ".lock"));
}

}  // namespace
