// The file commands' filter text ("Description|pattern|Description|pattern|") as the name filters
// a Qt file dialog understands.
#pragma once

#include <QString>
#include <QStringList>

namespace files {

// One "description (patterns)" entry per description and pattern pair, in order. Qt reads the
// patterns from the last parentheses, so the description keeps its own "(*.mob)" for the user while
// the added group drives the matching. Several patterns may be split by ";". "*.*" becomes "*", so
// that "All Files" also shows names without a dot. A pair with an empty pattern, or an item left
// without one, is dropped; a pair without a description is described by its patterns.
[[nodiscard]] QStringList nameFilters(const QString &filterText);

} // namespace files
