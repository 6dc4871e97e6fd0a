#pragma once

// The choice of the two files that compareFiles opens side by side.

#include "engine/files/FileItem.h"

#include <optional>
#include <utility>

namespace vostrel {

class PaneModel;

// Exactly two marked files of the active pane (in list order; marked folders ignored), else
// the files under the cursors of the active and the other pane; nothing when neither holds.
std::optional<std::pair<FileItem, FileItem>> filesToCompare(PaneModel &active, PaneModel &other);

} // namespace vostrel
