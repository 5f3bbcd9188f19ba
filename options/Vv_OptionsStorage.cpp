/*
 * Builds XML-backed options readers and writers for a file path; a writer in rewrite mode is
 * cleared before the caller gets it.
 */
#include "Vv_OptionsStorage.h"

#include "Common.OptionsStorage.XML.h"

IOptionsReaderPtr TOptionsStorageFactory::CreateReader(const QString &xmlFileName)
{
    return std::make_shared<TXmlOptionsReader>(xmlFileName);
}

IOptionsWriterPtr TOptionsStorageFactory::CreateWriter(const QString &xmlFileName, bool rewriteMode)
{
    auto writer = std::make_shared<TXmlOptionsWriter>(xmlFileName);
    // Clearing here, before returning, means only what the caller writes afterwards remains.
    if (rewriteMode)
        writer->Clear();
    return writer;
}
