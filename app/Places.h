#pragma once

#include <QString>

class SystemPaths;

// Where the program keeps the files it ships beside itself (Samples/, HAND-M.CUR, drag.ico and
// the optional x/o.cjs skin): the program folder when it holds any of them, as in the build
// folder; else <prefix>/share/quorvane for a program installed as <prefix>/bin/quorvane, when
// that folder exists; else the program folder. No trailing slash.
QString DataFolder(const QString& programFolder);

// The first of the desktop, the Music and the home folder that exists, with a trailing slash;
// empty when none does. Many Linux homes have no desktop folder.
QString DefaultOutputFolder(SystemPaths& paths);
