/*
 * Sorts the command line into file paths and one answer in a single left-to-right pass. Anything
 * longer than one byte that starts with a dash is an option until "--". QtOptionLength uses fixed
 * name tables to count how many arguments a Qt option spans, so they can be skipped.
 */
#include "app/StartArguments.h"

#include "common/FaithfulNames.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <array>
#include <string_view>

namespace {

// The options QGuiApplication, QApplication and the X11 plugin take (with one dash or two);
// the first ones are followed by a value.
constexpr std::array<std::string_view, 16> kQtOptionsWithValue{"platform",
                                                               "platformpluginpath",
                                                               "platformtheme",
                                                               "plugin",
                                                               "qwindowgeometry",
                                                               "geometry",
                                                               "qwindowtitle",
                                                               "title",
                                                               "qwindowicon",
                                                               "icon",
                                                               "session",
                                                               "style",
                                                               "stylesheet",
                                                               "display",
                                                               "name",
                                                               "visual"};
constexpr std::array<std::string_view, 8> kQtOptionsAlone{
    "reverse", "widgetcount", "sync", "nograb", "dograb", "testability", "qdevel", "qdebug"};
// Given with their value after an "=".
constexpr std::array<std::string_view, 3> kQtOptionsWithEquals{
    "style=", "stylesheet=", "qmljsdebugger="};

// How many arguments a Qt option takes up, counting itself; 0 when it is none of Qt's.
int QtOptionLength(const QByteArray& argument) {
    std::string_view name(argument.constData(), size_t(argument.size()));
    // Callers pass "-x" or "--x" here, never "-" or "--", so at least one byte of name remains.
    name.remove_prefix(name.starts_with("--") ? 2 : 1);
    const auto is = [name](std::string_view known) { return name == known; };
    if (std::ranges::any_of(kQtOptionsWithValue, is)) {
        return 2;
    }
    // Prefix matching takes "-style=fusion" as one argument. "stylesheet=" needs its own entry
    // because "stylesheet=a.qss" does not start with "style=".
    if (std::ranges::any_of(kQtOptionsAlone, is) ||
        std::ranges::any_of(kQtOptionsWithEquals,
                            [name](std::string_view known) { return name.starts_with(known); })) {
        return 1;
    }
    return 0;
}

} // namespace

StartArguments ReadStartArguments(const QList<QByteArray>& arguments, QtOptions qt) {
    StartArguments read;
    bool optionsEnd = false;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QByteArray& argument = arguments.at(i);
        // A lone "-" counts as a file name, and after "--" so does every argument, "--help"
        // included.
        const bool option = !optionsEnd && argument.startsWith('-') && argument.size() > 1;
        if (!option) {
            // Relative names resolve against the folder that is current at this call. Names whose
            // bytes a text form would change go to notText.
            const QString path = QDir::current().absoluteFilePath(QFile::decodeName(argument));
            (IsFaithfulName(argument) ? read.files : read.notText).append(path);
        } else if (argument == "--") {
            optionsEnd = true;
        } else if (argument == "--help" || argument == "-h") {
            read.ask = StartArguments::Ask::Help;
            // An answer stops the scan: later arguments are not read, though files already
            // collected stay in the result.
            return read;
        } else if (argument == "--version") {
            read.ask = StartArguments::Ask::Version;
            return read;
        } else if (const int length = QtOptionLength(argument);
                   qt == QtOptions::NotYetTaken && length > 0) {
            // Skips the option's value: "-platform offscreen" has length 2, so i advances one
            // extra. A value option given last moves i past the end and stops the loop.
            i += length - 1;
        } else {
            read.ask = StartArguments::Ask::Unknown;
            read.unknown = argument;
            return read;
        }
    }
    return read;
}
