#pragma once

#include <QByteArray>
#include <QList>
#include <QStringList>

// What the window program's command line asks for.
struct StartArguments {
    enum class Ask { Window, Help, Version, Unknown };
    Ask ask = Ask::Window;
    QByteArray unknown;  // the option nobody knows, for Ask::Unknown
    QStringList files;   // made absolute from the working folder, in the order given
    QStringList notText; // likewise, the names whose bytes their text form would change
};

// Whether Qt has taken its own options (QApplication removes them from argv) yet.
enum class QtOptions { NotYetTaken, Taken };

// Reads the arguments after the program's name. Before QApplication exists (NotYetTaken) Qt's
// standard options and their values are passed over, so that --help, --version and an option
// unknown to both are answered without a window system; once Qt has taken what it knows
// (Taken), every other argument that begins with a dash is unknown. "--" ends the options.
StartArguments ReadStartArguments(const QList<QByteArray>& arguments, QtOptions qt);
