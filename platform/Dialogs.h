#pragma once

#include <QString>
#include <QStringList>
#include <optional>

class QWidget;

// Modal dialogs and message boxes. The program talks to them only through this
// interface, so that tests can answer them and read what was shown.
class Dialogs {
public:
    enum class Icon { None, Warning };
    enum class Buttons { Ok, YesNo };
    enum class Answer { Ok, Yes, No };

    virtual ~Dialogs() = default;

    virtual Answer message(QWidget* owner, const QString& title, const QString& text, Icon icon,
                           Buttons buttons) = 0;

    // A one-line input box; nullopt when the user cancels.
    virtual std::optional<QString> input(QWidget* owner, const QString& title,
                                         const QString& prompt, const QString& initial) = 0;

    // Multi-selection open-file dialog: the chosen paths, empty when cancelled.
    virtual QStringList openFiles(QWidget* owner, const QString& title, const QString& filter) = 0;

    // Folder picker opened on `initial`; the chosen folder or empty when cancelled.
    virtual QString pickFolder(QWidget* owner, const QString& prompt, const QString& initial) = 0;
};
