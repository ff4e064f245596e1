#pragma once

#include <QList>
#include <QUrl>

#include <optional>

namespace veltrine {

class AppState;

// Items dropped on the drop well while idle. Each item is a file URL, or none
// when its data could not be read or is not a local file (a link dragged from
// a browser is never fetched). Refused (false, nothing changes) unless the
// model is in Idle. Otherwise accepted at once: each item's step is posted to
// the main thread in item order, then the final step:
// - a disc image or BDMV folder starts a scan while the state is still Idle
//   and is dropped silently otherwise; it is never added as a file;
// - a file already in the list is skipped; any other is appended and entry 0
//   is selected (which loads it and leaves Idle);
// - last, the output-folder check runs once with the first file added.
bool handleFileDrop(AppState& model, const QList<std::optional<QUrl>>& items);

} // namespace veltrine
