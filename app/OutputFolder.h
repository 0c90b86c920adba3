#pragma once

#include <QString>

// The output folder text with "joined.ogg" placed inside it.
QString JoinedOutputPath(const QString& outputFolderText);

// The text the output-folder box gets for a picked folder: the folder with a trailing slash
// ("/" stays "/").
QString OutputFolderText(const QString& pickedFolder);
