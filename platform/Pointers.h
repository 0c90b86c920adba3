#pragma once

#include <QCursor>
#include <QString>

// Reads a pointer image from a .cur or .ico file. For .cur files the hot spot comes from
// the file; for icons it is the top left corner. Throws Failure when the file cannot be read.
QCursor LoadPointerFile(const QString& path);
