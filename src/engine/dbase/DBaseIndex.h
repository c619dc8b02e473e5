// The index files of dBase tables, read only as far as the properties panel needs: how many
// tags (index orders) they hold. A file that cannot be read or makes no sense counts 0 tags; one
// that is not a regular file (a named pipe) throws engine::Error naming it.
#pragma once

#include <QString>

namespace engine::dbase {

// Tags of a dBase IV–7 production index (.MDX): the count in its header, at most 47.
int countMdxTags(const QString& path);
// Tags of a FoxPro structural compound index (.CDX): the keys in the leaves of its tag directory.
int countCdxTags(const QString& path);

}  // namespace engine::dbase
