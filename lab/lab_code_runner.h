// The code runner: runs the repair script of the resource folder for the lab
// page ("prepare" with a saved report, "apply", "restore") and keeps the lab
// page informed of its state, read from the script's "status.json".
//
// Threads: the flags and every status delivery belong to the main thread.
// The leftover request files are removed by the first work on the lab queue,
// queued at construction, before the lab can be switched on and so before any
// run is accepted. The status file is read on the lab queue; a run (request
// file, process, failure status) occupies a detached thread of its own, so
// that quitting, which drains the lab queue, never waits for a script.
// Results come back by MainThread::post (a run's through
// DetachedWork::runDetached), checked against the lifetime token.
// Lifetime: owned by PerformanceLab; the lab queue must outlive it. Work
// already handed out finishes after its destruction and is then dropped.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/weak_guard.h"
#include "platform/main_thread.h"
#include "platform/process_runner.h"
#include "platform/roles.h"
#include "platform/serial_queue.h"

namespace talvo {

inline constexpr std::size_t kMaxLabCodeStatusBytes = 512000;
inline constexpr const char* kLabCodeScript = "lab_code_repair.py";
inline constexpr const char* kLabCodeConfigFile = "lab-development.json";
inline constexpr const char* kLabCodeStatusFile = "status.json";

inline constexpr const char* kLabCodeNoConfigRefresh =
    "La IA sobre código está disponible en la app local de desarrollo con el repositorio.";
inline constexpr const char* kLabCodeNoConfigRun =
    "Este instalador no contiene la configuración del repositorio de desarrollo.";
inline constexpr const char* kLabCodeIdle =
    "Integración con Codex configurada. El acceso al servicio se comprobará al solicitar el análisis de una prueba "
    "real.";
inline constexpr const char* kLabCodeNoReport = "Primero guarda una prueba con muestras reales de la conexión.";
inline constexpr const char* kLabCodePreparing =
    "Preparando la operación de ingeniería. La sesión remota continúa normalmente.";
inline constexpr const char* kLabCodeInterrupted =
    "La operación se interrumpió. Consulta el estado guardado y restaura la copia si se habían aplicado cambios.";

// Where a code run happens: the interpreter and the state folder it shares
// with the script.
struct LabCodeConfig {
  std::string python;
  std::string state;
};

// The status file's object: a regular file (never reached through a link, a
// FIFO or a device) of at most 512,000 bytes, parsed as JSON, an object.
// Empty otherwise. Never waits for a writer.
std::optional<Json> readLabCodeStatusFile(const std::string& stateFolder);

// "request-<UUID>.json", the UUID in canonical upper-case text: the name a run
// gives its request file.
bool leftoverRequestName(std::string_view name);

// Removes the request files that a run cut short by the end of the process
// left in the state folder: entries named exactly like ours that are regular
// files owned by this user. Links are never followed, the state folder's own
// included; nothing else is touched, and an absent folder is not created.
void removeLeftoverRequestFiles(const std::string& stateFolder);

class LabCodeRunner {
 public:
  // Delivers a status object to the lab page (labCodeStatus).
  using StatusSink = std::function<void(const Json& status)>;

  // config: none in a build without the code runner. resourceDir holds the
  // script and its configuration file.
  LabCodeRunner(platform::MainThread& main, platform::DetachedWork& detached, platform::ProcessRunner& processes,
                platform::SerialQueue& labQueue, std::optional<LabCodeConfig> config, std::string resourceDir,
                StatusSink sink);
  LabCodeRunner(const LabCodeRunner&) = delete;
  LabCodeRunner& operator=(const LabCodeRunner&) = delete;

  const std::optional<LabCodeConfig>& labCodeConfig() const { return config_; }
  // Refreshes the lab page's status from the status file; while a run is
  // going, only an "analyzing" status is shown.
  void pollLabCode();
  // Starts action ("prepare", "apply", "restore") with the validated report
  // data, or none; dropped while a run is going.
  void runLabCode(const std::string& action, std::optional<std::string> report);

  bool busy() const { return busy_; }
  bool reading() const { return reading_; }

 private:
  platform::MainThread& main_;
  platform::DetachedWork& detached_;
  platform::ProcessRunner& processes_;
  platform::SerialQueue& labQueue_;
  const std::optional<LabCodeConfig> config_;
  const std::string resourceDir_;
  StatusSink sink_;
  bool busy_ = false;     // labCodeBusy: from a run's acceptance to its end
  bool reading_ = false;  // labCodeReading: a status file read is under way
  WeakGuard guard_;
};

}  // namespace talvo
