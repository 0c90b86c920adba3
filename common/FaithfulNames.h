#pragma once

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QStringList>

// The program holds file names as text. Bytes that are not valid UTF-8 become U+FFFD on the
// way, and the text then names another file (one whose name really has U+FFFD there) or none.
// No adder takes such a name; each counts it for one message instead.

// True when `name` comes back byte for byte from its text form.
bool IsFaithfulName(const QByteArray& name);

// `name` for a message: valid UTF-8 as it is, every other byte as \xHH.
QString EscapedName(const QByteArray& name);

// True when the text `path` can only mean the file it names: always for text without U+FFFD;
// with it, only when those exact bytes exist and nothing beside any part holding U+FFFD reads
// as the same text.
bool PathIsFaithful(const QString& path);

// Names left out because they are not valid UTF-8, counted with the folders they were in.
class LeftOutNames {
public:
    void AddFile(const QString& folder) { Add(folder, files_); }
    void AddFolder(const QString& parent) { Add(parent, folders_); }
    void Merge(const LeftOutNames& other);

    bool IsEmpty() const { return files_ == 0 && folders_ == 0; }
    int Files() const { return files_; }
    int Folders() const { return folders_; }
    // Where they were, in the order met, each once, without a trailing "/".
    const QStringList& Places() const { return places_; }

private:
    void Add(const QString& folder, int& count);

    int files_ = 0;
    int folders_ = 0;
    QStringList places_;
    QSet<QString> known_;
};
