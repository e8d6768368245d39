// The code runner through the lab, with the fake process runner standing in
// for the script: the statuses the lab page sees, the busy and reading
// guards, the command line, the request file and the status file's bound.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <regex>
#include <thread>

#include "base/json_value.h"
#include "lab/tests/lab_fixture.h"

namespace talvo::labtest {
namespace {

using platform::ProcessOutcome;

constexpr const char* kStatusPrefix = "window.talvoLabCodeStatus?.(";
const Json kPreparing = {{"status", "preparing"},
                         {"message", "Preparando la operación de ingeniería. La sesión remota continúa normalmente."}};
const Json kIdle = {{"status", "idle"},
                    {"message",
                     "Integración con Codex configurada. El acceso al servicio se comprobará al solicitar el análisis "
                     "de una prueba real."}};
const std::string kInterrupted =
    "La operación se interrumpió. Consulta el estado guardado y restaura la copia si se habían aplicado cambios.";

class CodeRunner : public Lab {
 protected:
  void SetUp() override {
    Lab::SetUp();
    makeLab("/usr/bin/python3");
    switchOn();
  }
  fs::path state() { return root / "data/TALVO-Trial-1.1.1/Control/PerformanceLab/code"; }
  // The state folder may not exist yet, so it is made first; truncating makes the new text replace
  // a longer earlier one completely.
  void writeStatus(const std::string& text) {
    fs::create_directories(state());
    std::ofstream(state() / "status.json", std::ios::trunc) << text;
  }
  // Sends the action the way the page would: from the main frame, with the start file's URL,
  // through the delegate of the view made last. Commands from elsewhere are refused, so these
  // frame facts matter.
  void post(const std::string& action) {
    FrameFacts frame;
    frame.isMainFrame = true;
    frame.url = "file://" + (root / "resources/performance_lab_web/index.html").string();
    p.delegates.back()->pageMessage(labView(), "talvoLab", frame,
                                    platform::SharedText::of(Json{{"action", action}}.dump()));
  }
  // The statuses the lab page was shown since the last call.
  std::vector<Json> shown() {
    // What is left after the prefix still ends with the call's closing parenthesis, which the
    // second substr drops: a script ending in ?.({"a":1}) yields {"a":1}. Text that does not parse
    // becomes the string "unreadable", which makes a comparison fail instead of hiding the script.
    std::vector<Json> found;
    for (const std::string& script : labCalls(kStatusPrefix)) {
      const std::string argument = script.substr(std::string(kStatusPrefix).size());
      found.push_back(parseJson(argument.substr(0, argument.size() - 1)).value_or(Json("unreadable")));
    }
    // Clearing here is what makes the next call return only newer statuses. It removes the other
    // scripts recorded for the lab page as well.
    labView().evaluations.clear();
    return found;
  }
  // One tick that passes its guards, answered by the hosted page with nothing.
  void tick() {
    // The hosted page's answer ends the pending tick, so that the next one is not held back;
    // settling then lets the status read finish and its result reach the page.
    lab->pollLab();
    owner.main.answer(true, "null");
    p.settle();
  }
  // A prepare with a kept report; the run waits in p.detached.
  void prepare() {
    // The report is kept and its write settled first. The command then asks the hosted page to
    // stop; as that answer is null, the run falls back on the kept report. The run's own work is
    // left for the test to start.
    lab->acceptReport({{"completedReport", report("r1")}, {"reportId", "r1"}});
    p.settle();
    post("ai-prepare");
    owner.main.answer(true, "null");  // the stop answer carries no report
  }
};

// The tick's refresh and the three commands have different messages, though both carry the status
// "unavailable". Prepare needs the hosted page's answer before it reports, hence the answer before
// the statuses are compared.
TEST_F(CodeRunner, WithoutAConfigurationOnlyTheUnavailableStatusesAppear) {
  makeLab(std::nullopt);
  switchOn();
  lab->acceptReport({{"completedReport", report("r1")}, {"reportId", "r1"}});
  p.settle();
  tick();
  for (const char* action : {"ai-prepare", "ai-apply", "ai-restore"}) post(action);
  owner.main.answer(true, "null");
  p.settle();
  const Json refresh = {{"status", "unavailable"},
                        {"message",
                         "La IA sobre código está disponible en la app local de desarrollo con el repositorio."}};
  const Json run = {{"status", "unavailable"},
                    {"message", "Este instalador no contiene la configuración del repositorio de desarrollo."}};
  EXPECT_EQ(shown(), (std::vector<Json>{refresh, run, run, run}));
  EXPECT_TRUE(p.detached.empty());
}

TEST_F(CodeRunner, PrepareWithoutAnyReportAsksForOneAndStartsNothing) {
  post("ai-prepare");
  // The answer has an id but no completedReport, and no report was kept earlier, so there is
  // nothing to prepare from.
  owner.main.answer(true, R"({"reportId":"x"})");
  EXPECT_EQ(shown(), (std::vector<Json>{{{"status", "error"},
                                         {"message", "Primero guarda una prueba con muestras reales de la conexión."}}}));
  EXPECT_TRUE(p.detached.empty());
}

TEST_F(CodeRunner, APrepareRunsTheScriptWithARequestFileThatIsRemovedAfterwards) {
  std::optional<std::string> requestSeen;
  // Stands in for the script while the run is going on, the only time the request file can be
  // read. Its path is the last argument, so the content is copied out here and compared after the
  // file is gone.
  p.processes.behaviour = [&](const std::vector<std::string>& argv) {
    std::ifstream request(argv.back());
    requestSeen = std::string(std::istreambuf_iterator<char>(request), {});
    writeStatus(R"({"status":"ready","message":"Plan listo","plan":[1]})");
    return ProcessOutcome{ProcessOutcome::End::Exited, 0};
  };
  prepare();
  EXPECT_EQ(shown(), std::vector<Json>{kPreparing});
  // Until this call the run has only been queued: the page already shows "preparing" although no
  // process has been started.
  ASSERT_TRUE(p.runDetachedWork());
  ASSERT_EQ(p.processes.runs.size(), 1u);
  const std::vector<std::string>& argv = p.processes.runs[0];
  const std::string resources = (root / "resources").string();
  ASSERT_EQ(argv.size(), 9u);
  // The first eight arguments are fixed and compared as they stand. The ninth, the request file,
  // has a new name for the run, so only its folder and the form of its name are checked.
  EXPECT_EQ(std::vector<std::string>(argv.begin(), argv.begin() + 8),
            (std::vector<std::string>{"/usr/bin/python3", "-I", resources + "/lab_code_repair.py", "--config",
                                      resources + "/lab-development.json", "--action", "prepare", "--report"}));
  EXPECT_EQ(fs::path(argv[8]).parent_path(), state());
  EXPECT_TRUE(
      std::regex_match(fs::path(argv[8]).filename().string(),
                       std::regex("request-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\.json")))
      << argv[8];
  EXPECT_EQ(requestSeen, report("r1").dump()) << "the validated report data";
  EXPECT_FALSE(fs::exists(argv[8]));
  struct stat info {};
  ASSERT_EQ(stat(state().c_str(), &info), 0);
  // Only the owner may enter the state folder, which for a time holds the report.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  p.settle();
  // The page gets the status file's own content, including the "plan" field, which the lab passes
  // on without having to know it.
  EXPECT_EQ(shown(), (std::vector<Json>{{{"status", "ready"}, {"message", "Plan listo"}, {"plan", {1}}}}))
      << "a successful run is followed by a refresh";
  EXPECT_FALSE(lab->codeRunner().busy());
}

TEST_F(CodeRunner, WhileBusyRunsAreDroppedAndOnlyAnalyzingIsShown) {
  prepare();
  shown();
  // The first run is still waiting in p.detached, so the runner counts as busy. The count staying
  // at one shows that the second command was dropped and not queued behind it.
  post("ai-apply");
  EXPECT_EQ(p.detached.size(), 1u);
  EXPECT_TRUE(shown().empty()) << "a dropped run gets no status";

  // During a run the status file may still hold an earlier state. An "idle" shown now would
  // replace "preparing" on the page, so it is held back, while "analyzing" gets through.
  writeStatus(R"({"status":"idle","message":"nada"})");
  tick();
  EXPECT_TRUE(shown().empty());
  writeStatus(R"({"status":"analyzing","message":"Analizando"})");
  tick();
  EXPECT_EQ(shown(), (std::vector<Json>{{{"status", "analyzing"}, {"message", "Analizando"}}}));

  // Both ticks are answered, so the second is not stopped by a pending tick. The first status read
  // has not settled by then, and the runner starts no second one: two polls, one status.
  lab->pollLab();  // a read under way holds the next one
  owner.main.answer(true, "null");
  lab->pollLab();
  owner.main.answer(true, "null");
  p.settle();
  EXPECT_EQ(shown().size(), 1u);
}

// After a failed run the message is always the interruption text, while other fields come from the
// status file if it holds an object: "applying" and step 3 survive in the first case. Without a
// usable object the status becomes "error". Exit codes, signals and a failed start are treated
// alike.
TEST_F(CodeRunner, AFailedRunShowsTheInterruptionWithWhatTheStatusFileSays) {
  struct Case {
    const char* why;
    std::optional<std::string> statusFile;  // written by the script
    ProcessOutcome outcome;
    Json expected;
  };
  const Case cases[] = {
      {"exit 1 after writing a status", R"({"status":"applying","message":"a medias","step":3})",
       {ProcessOutcome::End::Exited, 1},
       {{"status", "applying"}, {"message", kInterrupted}, {"step", 3}}},
      {"exit 1 without a status file", std::nullopt, {ProcessOutcome::End::Exited, 1},
       {{"status", "error"}, {"message", kInterrupted}}},
      {"a status file that is no object", "[1]", {ProcessOutcome::End::Exited, 2},
       {{"status", "error"}, {"message", kInterrupted}}},
      {"ended by a signal", std::nullopt, {ProcessOutcome::End::Signaled, 9},
       {{"status", "error"}, {"message", kInterrupted}}},
      {"not started", std::nullopt, {ProcessOutcome::End::NotStarted, 0},
       {{"status", "error"}, {"message", kInterrupted}}},
  };
  for (const Case& c : cases) {
    // Removes the status file of the case before, which would otherwise supply fields to this one.
    fs::remove_all(state());
    p.processes.behaviour = [&](const std::vector<std::string>&) {
      if (c.statusFile) writeStatus(*c.statusFile);
      return c.outcome;
    };
    prepare();
    ASSERT_TRUE(p.runDetachedWork()) << c.why;
    p.settle();
    EXPECT_EQ(shown(), (std::vector<Json>{kPreparing, c.expected})) << c.why;
    // With the request file removed, a case that wrote a status leaves one entry, status.json, and
    // the others leave none.
    EXPECT_EQ(std::distance(fs::directory_iterator(state()), fs::directory_iterator()), c.statusFile ? 1 : 0)
        << c.why << ": the request file is gone";
  }
}

// A matching name makes a file a candidate for deletion at start, so the whole name must fit:
// upper-case hex digits in groups of 8, 4, 4, 4 and 12 between "request-" and ".json". Near misses
// have to be left alone.
TEST(LeftoverRequestName, Table) {
  const struct {
    const char* name;
    bool ours;
  } rows[] = {
      {"request-0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0.json", true},
      {"request-0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0.json", false},  // lower case: not how ours are written
      {"request-0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F.json", false},   // a digit short
      {"request-0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0.json.tmp", false},
      {".request-0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0.json", false},
      {"request-0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0.JSON", false},
      {"request-.json", false},
      {"request-informe.json", false},
      {"status.json", false},
  };
  for (const auto& row : rows) EXPECT_EQ(leftoverRequestName(row.name), row.ours) << row.name;
}

// A run cut short by the end of the process leaves its request file, which
// holds the report: the next start removes it, and nothing else.
TEST_F(CodeRunner, LeftoverRequestFilesOfOurNamingAloneAreRemovedAtStart) {
  const std::string stale = "request-0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0.json";
  const std::string lower = "request-0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0.json";
  const std::string linked = "request-1F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0.json";
  const std::string folderNamed = "request-2F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0.json";
  // Another user's file; only root can make one, so elsewhere the row is a
  // file of ours with a non-matching name.
  const std::string foreign =
      ::geteuid() == 0 ? "request-3F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0.json" : "request-3F1E2D3C.json";
  const fs::path outside = root / "outside.json";
  // The lab from SetUp goes first, so that the files are in place before the next one starts and
  // cleans up.
  lab.reset();
  fs::create_directories(state());
  for (const fs::path& path : {state() / stale, state() / lower, state() / foreign, state() / "status.json", outside}) {
    std::ofstream(path) << "{}";
  }
  if (::geteuid() == 0) {
    // A group of -1 leaves the group unchanged; only the owner differs from the process's user.
    ASSERT_EQ(::chown((state() / foreign).c_str(), 4242, static_cast<gid_t>(-1)), 0);
  }
  // The link and the folder have matching names, so their names cannot be what saves them: only
  // their file type tells them apart from a leftover.
  fs::create_symlink(outside, state() / linked);
  fs::create_directory(state() / folderNamed);

  makeLab("/usr/bin/python3");
  // The cleanup is queued work, so the folder is listed only after it has settled.
  p.settle();
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(state())) left.push_back(entry.path().filename().string());
  std::sort(left.begin(), left.end());
  // Only the stale file is missing from this list. Both lists are sorted because a directory
  // iterator gives no fixed order.
  std::vector<std::string> expected = {lower, linked, folderNamed, foreign, "status.json"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(left, expected);
  EXPECT_TRUE(fs::exists(outside)) << "a link is never followed";

  // The state folder itself is not reached through a link.
  lab.reset();
  const fs::path real = root / "real-state";
  fs::rename(state(), real);
  fs::create_symlink(real, state());
  // The first half removed this file, so it is made again in the real folder. With the state path
  // now a link to that folder, a cleanup that followed it would delete the file.
  std::ofstream(real / stale) << "{}";
  makeLab("/usr/bin/python3");
  p.settle();
  EXPECT_TRUE(fs::exists(real / stale));
}

// A regular file in the folder's place makes creating the folder fail for root as well, which
// permissions would not do. "Preparing" is shown before the write is tried; the failure then
// follows as an error, with no process run.
TEST_F(CodeRunner, ARequestThatCannotBeWrittenFailsWithoutStartingTheScript) {
  fs::create_directories(state().parent_path());
  std::ofstream(state()) << "a file where the folder belongs";
  prepare();
  ASSERT_TRUE(p.runDetachedWork());
  p.settle();
  EXPECT_TRUE(p.processes.runs.empty());
  EXPECT_EQ(shown(), (std::vector<Json>{kPreparing, {{"status", "error"}, {"message", kInterrupted}}}));
}

TEST_F(CodeRunner, TheStatusFileIsReadUpTo512000Bytes) {
  // {"status":"s","pad":"xxx…"}: padded to the size wanted.
  const std::string head = R"({"status":"s","pad":")";
  for (const std::size_t size : {std::size_t{512000}, std::size_t{512001}}) {
    // The head is 21 bytes and the closing quote and brace are 2, so 511977 letters make exactly
    // 512000. One letter more puts the file over the bound.
    writeStatus(head + std::string(size - head.size() - 2, 'x') + "\"}");
    ASSERT_EQ(fs::file_size(state() / "status.json"), size);
    tick();
    const std::vector<Json> statuses = shown();
    ASSERT_EQ(statuses.size(), 1u);
    // A file one byte too large is not cut short but ignored as a whole, and the page gets the
    // idle status, as if no status were there.
    EXPECT_EQ(statuses[0]["status"], size == 512000 ? "s" : "idle") << size;
  }
  // Empty text, broken JSON and valid JSON that is not an object end the same way, in the idle
  // status.
  for (const char* text : {"", "not json", "\"text\"", "[]"}) {
    writeStatus(text);
    tick();
    EXPECT_EQ(shown(), std::vector<Json>{kIdle}) << text;
  }
}

// Only a regular file is read. A FIFO must not hold the lab queue: should the
// read wait for a writer, the watchdog gives it one, which writes a status
// that must then never be shown.
TEST_F(CodeRunner, TheStatusFileIsReadOnlyWhenItIsARegularFile) {
  const std::string valid = R"({"status":"s","message":"fuera"})";
  const fs::path outside = root / "outside.json";
  std::ofstream(outside) << valid;
  const fs::path status = state() / "status.json";
  struct Row {
    const char* why;
    std::function<void()> make;
  } rows[] = {
      {"a link to a regular file", [&] { fs::create_symlink(outside, status); }},
      {"a FIFO", [&] { ASSERT_EQ(mkfifo(status.c_str(), 0600), 0); }},
      {"a folder", [&] { fs::create_directory(status); }},
  };
  for (const Row& row : rows) {
    fs::remove_all(state());
    fs::create_directories(state());
    row.make();
    std::mutex lock;
    std::condition_variable changed;
    bool read = false;
    std::thread watchdog([&] {
      std::unique_lock<std::mutex> held(lock);
      // Returns as soon as the tick is over. Only a read that hangs for 20 seconds lets the thread
      // go on to open the file.
      if (changed.wait_for(held, std::chrono::seconds(20), [&] { return read; })) return;
      // Opening a FIFO for writing without blocking fails when nobody has it open for reading, so
      // the watchdog cannot hang itself.
      const int writer = ::open(status.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (writer < 0) return;
      EXPECT_EQ(::write(writer, valid.data(), valid.size()), static_cast<ssize_t>(valid.size()));
      ::close(writer);
    });
    tick();
    {
      // The flag changes under the lock, so the watchdog cannot miss it between testing it and
      // going to sleep.
      std::lock_guard<std::mutex> held(lock);
      read = true;
    }
    changed.notify_one();
    // The thread uses the lock, the flag and the path by reference, so it must end before this
    // round's locals do.
    watchdog.join();
    EXPECT_EQ(shown(), std::vector<Json>{kIdle}) << row.why;
  }
}

TEST_F(CodeRunner, AStatusLargerThanTheBoundIsNotShown) {
  // The file is within its bound, but the JSON the page would get is not:
  // each 1e9 is written out as 1000000000.0.
  std::string numbers = "1e9";
  for (int i = 0; i < 100000; ++i) numbers += ",1e9";
  // The file has 400024 bytes: 100001 numbers of 3 bytes, 100000 commas and 21 bytes around them.
  // Written out at 12 bytes a number, the same object takes 1300033, so the bound on the text sent
  // to the page has to stop it.
  writeStatus(R"({"status":"s","n":[)" + numbers + "]}");
  ASSERT_LE(fs::file_size(state() / "status.json"), 512000u);
  tick();
  EXPECT_TRUE(shown().empty());
}

}  // namespace
}  // namespace talvo::labtest
