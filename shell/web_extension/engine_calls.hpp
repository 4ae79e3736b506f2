#pragma once
// The web engine's calls the extension looks up by name in the engine's library, as WebKitGTK
// offers no public way to them: a full collection now, and the memory-pressure handler's release.
// Each is optional where it is used; a test checks that the installed engine still has them.

namespace molvek::shell::engine_calls {

/// `void (JSContextRef)`: a synchronous full collection, exported for the engine's own tests.
inline constexpr const char* kCollectNow = "JSSynchronousGarbageCollectForDebugging";
/// `WTF::MemoryPressureHandler& WTF::MemoryPressureHandler::singleton()`.
inline constexpr const char* kPressureHandler = "_ZN3WTF21MemoryPressureHandler9singletonEv";
/// `void WTF::MemoryPressureHandler::releaseMemory(Critical, Synchronous)`, each a bool-sized enum.
inline constexpr const char* kReleaseMemory = "_ZN3WTF21MemoryPressureHandler13releaseMemoryENS_8CriticalENS_11SynchronousE";

}  // namespace molvek::shell::engine_calls
