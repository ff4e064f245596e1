#pragma once

#include <QStringList>

// The extraction half of makemkvcon-standin:
//   -r --progress=-same [--noscan] mkv <disc:N|iso:path|file:path> <title> <folder>
// Returns the exit status, or -1 when the command line is not an extraction.
int runExtraction(const QStringList& arguments, const QString& listingFolder);
