#pragma once

#include <QMap>
#include <QString>

class QWidget;

// Our skin engine: a skin file is a Qt style sheet, applied to the whole window.
class SkinFramework {
public:
    // Reads the skin; throws Failure when the file cannot be read.
    void LoadSkin(const QString& path, const QString& ini);
    int Option(int option) const { return options_.value(option, 0); }
    // Options are kept so that callers can read them back; the style sheet engine has no use
    // for them.
    void SetOption(int option, int value) { options_[option] = value; }
    // Applies the loaded skin to `window`; throws Failure when no skin is loaded.
    void ApplyWindow(QWidget* window);

    bool Loaded() const { return loaded_; }

private:
    QString styleSheet_;
    bool loaded_ = false;
    QMap<int, int> options_;
};
