#pragma once

// The descriptive properties of a document that a storage can show without opening
// it, and their text form: one "Name=Value" line per property, CR LF, Windows-1251.

#include "Vv.Types.h"

#include <QString>

#include <cstdint>

class TStream;

struct TVvDocCommonPropertiesAttribs
{
    QString LocNum; // local number
    QString RegNum; // registration number
    QString ObjName; // object name
    QString ConName; // construction name
    QString StgName;
    QString Description;
    QString Comment;
};

// The total split into cost components.
struct TVvDocCommonPropertiesTotalDetails
{
    QString Pz; // direct costs
    QString Oz; // base wages
    QString Em; // operation of machines
    QString Zm; // wages of machine operators
    QString Mt; // materials
    QString Tz; // labour hours
    QString Tm; // labour hours of machine operators
    QString Nr; // overheads
    QString Sp; // estimated profit
};

// The total by kind of work.
struct TVvDocCommonPropertiesOsDetails
{
    QString Sr; // construction work
    QString Mr; // installation work
    QString Ob; // equipment
    QString Pr; // other costs
};

// Region and price zone of the normative base the document uses.
struct TVvDocCommonPropertiesRegionInfo
{
    QString RegionName;
    QString ZoneName;
};

struct TVVFXData
{
    int32_t Revision = 0;
    bool Crypted = false;
    uint8_t SignType = 0;
    bool LicencePresent = false;
};

// Amounts are kept as the text they were given in; nothing computes with them.
struct TVvDocCommonProperties
{
    TVeltaDocumentType DocType = sdtVelta;
    TVvDocCommonPropertiesAttribs Attribs;
    QString Total;
    TVvDocCommonPropertiesTotalDetails TotalDetails;
    TVvDocCommonPropertiesOsDetails OsDetails;
    TVvDocCommonPropertiesRegionInfo RegionInfo;
    TVVFXData VVFXData;

    // A cleared record of the given kind.
    static TVvDocCommonProperties Create(TVeltaDocumentType docType);

    // Every string empty, every number 0, every flag false, the kind sdtVelta.
    void Clear();
    // Writes the text form; empty values get no line. The last line names the version
    // of this program ("VVeltaVersion").
    void SaveToStream(TStream &stream) const;
    // Replaces every field by what the text from the stream's position to its end
    // says. A byte-order mark selects UTF-8 or UTF-16, otherwise Windows-1251.
    void LoadFromStream(TStream &stream);
};

QString DocTypeToStr(TVeltaDocumentType docType);
// The kind whose name equals name ignoring letter case; sdtVelta when none does.
TVeltaDocumentType DocTypeFromStr(const QString &name);

// CR becomes "#13", then LF becomes "#10" (and back). Text that holds "#13" or "#10"
// itself does not survive the round trip; the stored form cannot tell them apart.
QString EscapeLineBreaks(const QString &text);
QString UnescapeLineBreaks(const QString &text);

// The version of this program as "major.minor.release.build", which the text form
// records as "VVeltaVersion".
QString ProgramVersionString();
