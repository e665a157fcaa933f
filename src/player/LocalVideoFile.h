#pragma once
#include <QString>

namespace zentara {

// What a file named from outside (the command line, a remote control's
// OpenUri, a drop) comes to: a path or a file:// URI, as file managers pass
// them, checked to be an existing, readable, local file that is not a
// directory. `path` is its absolute path when `error` is empty; `error` is
// the one-line reason it is refused otherwise ("'/tmp' is a directory, not a
// video file").
struct LocalVideoFile {
    QString path;
    QString error;
};
LocalVideoFile localVideoFile(const QString &pathOrUri);

} // namespace zentara
