#pragma once

// The viewer's widget renderers: the property-list tree, the SQLite browser and the imported
// table of a dump or CSV file.

namespace vostrel {

// Puts the three views behind their seams (see rendererSeams).
void connectRendererViews();

} // namespace vostrel
