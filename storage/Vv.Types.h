#pragma once

// The kinds of documents the client keeps in its storages. The enumerator names are
// also the text form of a kind (DocTypeToStr), so they must not change.

#include <QObject>

namespace VvTypes {
Q_NAMESPACE

enum TVeltaDocumentType {
    sdtVelta = 0, // an estimate, the client's main document
    sdtObjVelta = 1, // an object estimate
    sdtConsCalc = 2, // a consolidated calculation
    sdtCennik = 3, // a price list
    sdtIndexes = 4, // a table of indexes
    sdtNBDoc = 5, // a document of a normative base
    sdtResSummary = 6, // a resource summary
    sdtUserNBDoc = 7, // a user's document of a normative base
    sdtNBDocArticle = 8, // an article of a normative-base document
    sdtProjectVelta = 9, // a project estimate
};
Q_ENUM_NS(TVeltaDocumentType)

} // namespace VvTypes

using VvTypes::TVeltaDocumentType;
using enum VvTypes::TVeltaDocumentType;

// The price level (base year) of a normative base.
enum TVeltaPriceLevel : quint8 { splNone = 0, spl1984 = 1, spl2001 = 2, spl1991 = 3 };
