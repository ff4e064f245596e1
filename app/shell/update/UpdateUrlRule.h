#pragma once

#include <QUrl>

namespace veltrine {

// Whether the update layer may fetch from an address: https anywhere, plain
// http only to this machine (127.0.0.1, ::1, localhost), so nothing that
// travels over a network can be altered on the way.
bool isAllowedUpdateUrl(const QUrl& url);

} // namespace veltrine
