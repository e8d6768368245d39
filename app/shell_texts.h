// The shell's fixed texts and values. The user-facing texts are the product's
// own and are kept exactly, including the offline page's "⌘R" and
// "-apple-system", which the product fixes as they stand.
#pragma once

#include <cstddef>

#include "base/geometry.h"
#include "protocol/page_bridge.h"

namespace talvo {

inline constexpr const char* kWindowTitle = "TALVO Control";
inline constexpr Size kHomeFrameSize{385, 506};
inline constexpr Size kWorkspaceMinSize{480, 440};
inline constexpr Color kWorkspaceColor{0.02, 0.03, 0.04, 1.0};
inline constexpr const char* kMainHandler = protocol::page_bridge::kMainHandler;
inline constexpr const char* kGlobalsScript =
    "window.talvoNativeFiles=true;window.talvoFileBridgeVersion=2;window.talvoAppVersion='1.1';"
    "window.talvoReleaseLabel='TALVO OFICIAL 1.1';window.talvoPerformanceLabRequiresOwner=true;";
inline constexpr const char* kLabAvailabilityScript =
    "window.talvoPerformanceLabAvailable=true;window.talvoPerformanceLabInitialEnabled=false;";
inline constexpr const char* kInitializeCall = "\n;window.talvoInitializeNativeUI?.();";
inline constexpr const char* kInitializeFailedLog = "TALVO: no se pudo inicializar la interfaz nativa (%ld).";
inline constexpr const char* kOfflinePage =
    "<html><meta charset='utf-8'><body style='background:#121923;color:#f4f7fa;font:16px "
    "-apple-system;text-align:center;padding:15vh 20px'><h1>TALVO</h1><p>No se pudo conectar con el "
    "servidor.</p><p>Comprueba Internet y pulsa \xE2\x8C\x98R para reintentar.</p></body></html>";
inline constexpr int kHomeLoadTimeoutSeconds = 15;
// The accepting button of the file chooser that a page's file input opens.
inline constexpr const char* kFileChooserAcceptLabel = "Enviar";
// The largest page message body accepted, far above the largest valid one (a
// "fileChunk" of about 44 KB); longer ones are dropped unparsed.
inline constexpr std::size_t kMaxPageMessageLength = protocol::page_bridge::kMaxPageMessageLength;

}  // namespace talvo
