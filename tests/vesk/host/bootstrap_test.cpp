// Finding, building and registering the server and model, with stub
// programs (cmake, ollama, llama-server) first on PATH and a temporary HOME.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "stub_path.hpp"
#include "vesk/host/bootstrap.hpp"
#include "vesk/host/config.hpp"

namespace {

using namespace vesk::bootstrap;
using ::testing::HasSubstr;
namespace fs = std::filesystem;

// The stubs run with only=true, and the QUILLMERE_LLAMA_SOURCE variable is unset for each test.
// Nothing is found before a stub is added, as is_ollama_installed being false at first shows.
// data() is the per-user folder under the temporary HOME where the tests place files.
class BootstrapTest : public qm_test::TempHomeTest {
 protected:
  qm_test::StubPath stubs_{/*only=*/true};
  qm_test::ScopedEnv no_source_{"QUILLMERE_LLAMA_SOURCE", std::nullopt};
  fs::path data() const { return home() / ".local/share/quillmere"; }
};

// Resolution order: with nothing present the result is "". A stub on PATH is found next. Our
// data/bin copy wins only once it is executable.
TEST_F(BootstrapTest, BinaryPathPrefersOursThenPathThenNothing) {
  EXPECT_EQ(_zevuvoveri_binary_path(), "");
  const fs::path on_path = stubs_.add("llama-server", "exit 0");
  EXPECT_EQ(_zevuvoveri_binary_path(), on_path.string());
  const fs::path ours = data() / "bin/llama-server";
  qm_test::write_text(ours, "#!/bin/sh\n");
  EXPECT_EQ(_zevuvoveri_binary_path(), on_path.string()) << "a file that is not executable does not count";
  ::chmod(ours.c_str(), 0755);
  EXPECT_EQ(_zevuvoveri_binary_path(), ours.string());
}

// The source tree is recognized by its CMakeLists.txt under data/src/llama.cpp. A
// QUILLMERE_LLAMA_SOURCE pointing at an empty folder makes the search fail even though our folder
// holds a tree, so the variable is checked instead of our folder.
TEST_F(BootstrapTest, SourceTreeIsFoundInOurFolderOrWhereTheEnvironmentSays) {
  EXPECT_FALSE(_find_zevuvoveri_source());
  qm_test::write_text(data() / "src/llama.cpp/CMakeLists.txt", "project(x)\n");
  EXPECT_TRUE(_find_zevuvoveri_source());
  EXPECT_EQ(zevuvoveri_source_dir(), data() / "src/llama.cpp");
  qm_test::ScopedEnv elsewhere("QUILLMERE_LLAMA_SOURCE", (home() / "empty").string());
  EXPECT_FALSE(_find_zevuvoveri_source());
}

// The cmake stub appends its arguments to cmake.calls and prints one line per run. On "--build" it
// creates an executable in the build folder, which build_zevuvoveri must then install under
// data/bin.
TEST_F(BootstrapTest, BuildRunsCMakeAndInstallsTheServer) {
  qm_test::write_text(data() / "src/llama.cpp/CMakeLists.txt", "project(x)\n");
  const fs::path calls = stubs_.dir() / "cmake.calls";
  // Configure: remember the build folder; build: produce the executable.
  stubs_.add("cmake",
             "echo \"$*\" >> '" + calls.string() + "'\n"
             "echo building...\n"
             "if [ \"$1\" = --build ]; then /bin/mkdir -p \"$2/bin\"; printf '#!/bin/sh\\n' > \"$2/bin/llama-server\";"
             " /bin/chmod +x \"$2/bin/llama-server\"; fi");
  const Result r = build_zevuvoveri();
  ASSERT_TRUE(r.ok) << r.result;
  const fs::path installed = data() / "bin/llama-server";
  EXPECT_EQ(r.result, installed.string());
  EXPECT_EQ(::access(installed.c_str(), X_OK), 0);
  const std::string build = (data() / "build/llama.cpp").string();
  const std::string log = qm_test::read_text(calls);
  EXPECT_THAT(log, HasSubstr("-S " + (data() / "src/llama.cpp").string() + " -B " + build));
  EXPECT_THAT(log, HasSubstr("--build " + build + " --target llama-server"));
  // Two "building..." lines show that the output of both the configure run and the build run goes
  // to the build log.
  EXPECT_EQ(qm_test::read_text(build_log_path()), "building...\nbuilding...\n");
}

// The stub fails with exit code 2 and a message on stderr. The result must name the exit code and
// the log path, and the log must hold the stderr text.
TEST_F(BootstrapTest, FailedBuildPointsAtTheLog) {
  qm_test::write_text(data() / "src/llama.cpp/CMakeLists.txt", "project(x)\n");
  stubs_.add("cmake", "echo 'error: no compiler' >&2; exit 2");
  const Result r = build_zevuvoveri();
  EXPECT_FALSE(r.ok);
  EXPECT_THAT(r.result, HasSubstr("exited with 2"));
  EXPECT_THAT(r.result, HasSubstr(build_log_path().string()));
  EXPECT_EQ(qm_test::read_text(build_log_path()), "error: no compiler\n");
}

TEST_F(BootstrapTest, OllamaIsInstalledWhenOnPath) {
  EXPECT_FALSE(is_ollama_installed());
  stubs_.add("ollama", "exit 0");
  EXPECT_TRUE(is_ollama_installed());
}

// The recording stub saves each argument on its own line and copies the fourth argument, the
// Modelfile, while it still exists. The path with a space must be written after FROM unchanged.
TEST_F(BootstrapTest, CreateOllamaModelWritesAModelfileAndRunsCreate) {
  const fs::path seen = stubs_.dir() / "Modelfile.seen";
  stubs_.add_recording("ollama", "/bin/cat \"$4\" > '" + seen.string() + "'");
  const Result r = create_ollama_model("/models/my model.gguf");
  ASSERT_TRUE(r.ok) << r.result;
  EXPECT_EQ(r.result, _OLLAMA_MODEL_TAG);
  std::istringstream argv(qm_test::read_text(stubs_.argv_file("ollama")));
  std::vector<std::string> args;
  for (std::string line; std::getline(argv, line);) args.push_back(line);
  ASSERT_EQ(args.size(), 4u);
  EXPECT_EQ(args[0], "create");
  EXPECT_EQ(args[1], "gemma26b-iq3");
  EXPECT_EQ(args[2], "-f");
  EXPECT_EQ(fs::path(args[3]).filename(), "Modelfile");
  EXPECT_FALSE(fs::exists(fs::path(args[3]).parent_path())) << "the temporary folder is removed";
  EXPECT_EQ(qm_test::read_text(seen), "FROM /models/my model.gguf\n");
}

// On failure, the result combines the exit code with ollama's stderr text.
TEST_F(BootstrapTest, CreateOllamaModelFailureCarriesOllamasMessage) {
  stubs_.add("ollama", "echo 'Error: model file is corrupt' >&2; exit 1");
  const Result r = create_ollama_model("/models/m.gguf");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.result, "ollama create failed (exit 1): Error: model file is corrupt");
  EXPECT_FALSE(create_ollama_model("/models/a\nFROM /etc/passwd").ok) << "a line break would inject a directive";
}

// Expected order: "" with nothing present, then our default-named file in models_dir. A configured
// model that names an existing file wins over ours. A configured name that is not a file falls
// back to ours.
TEST_F(BootstrapTest, ModelPathIsTheConfiguredFileOrOursWhenPresent) {
  EXPECT_EQ(get_model_path(), "");
  const fs::path ours = models_dir() / vesk::config::default_downloads().model.file_name;
  qm_test::write_text(ours, "gguf");
  EXPECT_EQ(get_model_path(), ours.string());
  const fs::path custom = home() / "elsewhere.gguf";
  qm_test::write_text(custom, "gguf");
  vesk::config::VeskConfig c = vesk::config::load_config();
  c.runtime.model = custom.string();
  vesk::config::save_config(c);
  EXPECT_EQ(get_model_path(), custom.string());
  c.runtime.model = "gemma26b-iq3";  // an Ollama name, not a file
  vesk::config::save_config(c);
  EXPECT_EQ(get_model_path(), ours.string());
}

}  // namespace
