#pragma once

#include <QString>

// Where things are on this machine.
class SystemPaths {
public:
    virtual ~SystemPaths() = default;
    // The folder that holds the program, without a trailing slash (except "/").
    virtual QString programFolder() = 0;
    // The user's desktop folder, empty when the system cannot tell. It may not exist.
    virtual QString desktopFolder() = 0;
    // The user's Music folder, empty when the system cannot tell. It may not exist.
    virtual QString musicFolder() = 0;
    // The user's home folder.
    virtual QString homeFolder() = 0;
    // TEMP when set and not empty, else the system temporary folder; read at each call.
    virtual QString tempFolder() = 0;
};
