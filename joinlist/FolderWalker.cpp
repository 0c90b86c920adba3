#include "joinlist/FolderWalker.h"

#include "common/FileHelpers.h"

#include <QCollator>
#include <QDir>

#include <algorithm>

void SortNaturally(QStringList& names) {
    // The C locale has no numeric collation; fall back to a real one.
    QLocale locale;
    if (locale.language() == QLocale::C) {
        locale = QLocale(QLocale::English, QLocale::UnitedStates);
    }
    QCollator collator(locale);
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::sort(names.begin(), names.end(), [&collator](const QString& a, const QString& b) {
        const int order = collator.compare(a, b);
        return order != 0 ? order < 0 : a < b; // names differing only in case keep a fixed order
    });
}

QStringList ListFiles(const QString& folder, const QString& pattern) {
    QString dir = folder;
    if (!dir.endsWith(QLatin1Char('/'))) {
        dir += QLatin1Char('/');
    }
    QDir listing(dir);
    listing.setFilter(QDir::Files | QDir::Hidden | QDir::System);
    listing.setSorting(QDir::Unsorted);
    if (pattern != QStringLiteral("*.*") && pattern != QStringLiteral("*")) {
        listing.setNameFilters({pattern}); // QDir matches name filters case-insensitively
    }
    QStringList names;
    const QStringList found = listing.entryList();
    names.reserve(found.size());
    for (const QString& name : found) {
        if (IsExistingFile(dir + name)) {
            names.append(name);
        }
    }
    SortNaturally(names);
    return names;
}
