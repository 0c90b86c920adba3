#pragma once

class Clock;
class Dialogs;
class ProcessRunner;
class Random;
class SettingsFacility;
class SystemPaths;
class UrlOpener;

// The machine as the program sees it. The program receives one of these; the real one is
// made by makeQtPlatform(), tests assemble their own from fakes and real parts.
struct Platform {
    Dialogs& dialogs;
    SettingsFacility& settings;
    Random& random;
    UrlOpener& urls;
    SystemPaths& paths;
    Clock& clock;
    ProcessRunner& processes;
};
