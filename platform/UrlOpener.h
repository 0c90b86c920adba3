#pragma once

#include <QUrl>

// Hands an address to the desktop (browser, file manager) without waiting for it.
class UrlOpener {
public:
    virtual ~UrlOpener() = default;
    // False when the desktop could not be asked.
    virtual bool open(const QUrl& url) = 0;
};
