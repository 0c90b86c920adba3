/*
 * FakeDialogs answers each dialog from the front of a per-kind queue and records what was asked.
 * When the queue is empty it falls back to Ok or No for messages, and otherwise to cancelling.
 */
#include "Fakes.h"

// Records the box and runs onMessage before answering, so the hook sees it while it is "open". An
// empty queue answers Ok only for an Ok-only box.
Dialogs::Answer FakeDialogs::message(QWidget*, const QString& title, const QString& text, Icon icon,
                                     Buttons buttons) {
    Shown shown{title, text, icon, buttons};
    messages.append(shown);
    if (onMessage) {
        onMessage(shown);
    }
    if (!messageAnswers.empty()) {
        Answer a = messageAnswers.front();
        messageAnswers.pop_front();
        return a;
    }
    return buttons == Buttons::Ok ? Answer::Ok : Answer::No;
}

// A queued nullopt cancels just like an empty queue, but it is used up.
std::optional<QString> FakeDialogs::input(QWidget*, const QString& title, const QString& prompt,
                                          const QString& initial) {
    inputsAsked.append({title, prompt, initial});
    if (inputAnswers.empty()) {
        return std::nullopt;
    }
    const bool cancelled = !inputAnswers.front().has_value();
    const QString answer = inputAnswers.front().value_or(QString());
    inputAnswers.pop_front();
    if (cancelled) {
        return std::nullopt;
    }
    return answer;
}

// Unlike the other dialogs, file picks are not recorded.
QStringList FakeDialogs::openFiles(QWidget*, const QString&, const QString&) {
    if (fileAnswers.empty()) {
        return {};
    }
    QStringList a = fileAnswers.front();
    fileAnswers.pop_front();
    return a;
}

QString FakeDialogs::pickFolder(QWidget*, const QString& prompt, const QString& initial) {
    foldersAsked.append({prompt, initial});
    if (folderAnswers.empty()) {
        return QString();
    }
    QString a = folderAnswers.front();
    folderAnswers.pop_front();
    return a;
}

QStringList FakeDialogs::texts() const {
    QStringList out;
    for (const Shown& s : messages) {
        out.append(s.text);
    }
    return out;
}
