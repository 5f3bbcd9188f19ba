#pragma once

// Where options readers and writers come from: the path of an options file.

#include "Common.OptionsStorage.h"

class TOptionsStorageFactory
{
public:
    TOptionsStorageFactory() = delete;

    // A reader on the root key of the file (see TXmlOptionsReader).
    static IOptionsReaderPtr CreateReader(const QString &xmlFileName);
    // A writer on the root key of the file; rewriteMode clears the root key at once, so
    // the file will hold only what is written afterwards.
    static IOptionsWriterPtr CreateWriter(const QString &xmlFileName, bool rewriteMode);
};
