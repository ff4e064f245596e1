#pragma once

// The application's identity, used for its settings file, its former
// per-application (sandboxed) settings and its desktop entry.
namespace veltrine::identity {

inline constexpr char organizationName[] = "Veltrine";
inline constexpr char applicationName[] = "Veltrine";
// Reverse-DNS identifier of the application.
inline constexpr char applicationId[] = "io.veltrine.Veltrine";

} // namespace veltrine::identity
