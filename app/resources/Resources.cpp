// The interface resources (symbols, icon, acknowledgement texts and
// translations) are compiled into this library by Qt's resource compiler.
namespace veltrine {
int resourcesLibraryAnchor = 0;
} // namespace veltrine
