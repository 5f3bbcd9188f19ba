/*
 * Converts a document's common properties to and from lines of "Name=Value" text. StringProperties
 * binds each string field's stored name to a pointer into a given record, so saving and loading
 * walk the same names in the same order. The document kind and the VVFX fields are handled one by
 * one around that table. Saving skips empty values and adds the program version, which loading
 * does not read back.
 */
#include "Vv.Doc.Properties.h"

#include "Common.Encoding.h"
#include "Common.Streams.h"
#include "Common.StringList.h"
#include "Common.SysUtils.h"
#include "Common.XMLUtils.h"

#include <QMetaEnum>

#ifndef QX_PROGRAM_VERSION
#error "QX_PROGRAM_VERSION must name the project's version (set by CMake)"
#endif

namespace {

// The string properties under their names in the text form, in writing order. The
// three free-text attributes are stored with their line breaks escaped.
struct TStringProperty
{
    const char *Name;
    // Points into the record handed to StringProperties, so the list is only usable while that
    // record lives.
    QString *Value;
    // When set, the value passes through EscapeLineBreaks on save and UnescapeLineBreaks on load,
    // so it stays on one line of the text form.
    bool Escaped;
};

QList<TStringProperty> StringProperties(TVvDocCommonProperties &p)
{
    return {
        {"Attribs.LocNum", &p.Attribs.LocNum, false},
        {"Attribs.RegNum", &p.Attribs.RegNum, false},
        {"Attribs.ObjName", &p.Attribs.ObjName, false},
        {"Attribs.ConName", &p.Attribs.ConName, false},
        {"Attribs.StgName", &p.Attribs.StgName, true},
        {"Attribs.Comment", &p.Attribs.Comment, true},
        {"Attribs.Description", &p.Attribs.Description, true},
        {"Total", &p.Total, false},
        {"TotalDetails.Pz", &p.TotalDetails.Pz, false},
        {"TotalDetails.Oz", &p.TotalDetails.Oz, false},
        {"TotalDetails.Em", &p.TotalDetails.Em, false},
        {"TotalDetails.Zm", &p.TotalDetails.Zm, false},
        {"TotalDetails.Mt", &p.TotalDetails.Mt, false},
        {"TotalDetails.Tz", &p.TotalDetails.Tz, false},
        {"TotalDetails.Tm", &p.TotalDetails.Tm, false},
        {"TotalDetails.Nr", &p.TotalDetails.Nr, false},
        {"TotalDetails.Sp", &p.TotalDetails.Sp, false},
        {"OsDetails.Sr", &p.OsDetails.Sr, false},
        {"OsDetails.Mr", &p.OsDetails.Mr, false},
        {"OsDetails.Ob", &p.OsDetails.Ob, false},
        {"OsDetails.Pr", &p.OsDetails.Pr, false},
        {"RegionInfo.RegionName", &p.RegionInfo.RegionName, false},
        {"RegionInfo.ZoneName", &p.RegionInfo.ZoneName, false},
    };
}

QString BoolToText(bool value)
{
    return value ? QStringLiteral("True") : QStringLiteral("False");
}

// A number (0 is false) or "True"/"False" in any letter case; anything else is false.
bool TextToBool(const QString &text)
{
    int number = 0;
    // Example: "1" and "-1" are true, "0" is false, "TRUE" is true and "yes" is false.
    if (TryStrToInt(text, number))
        return number != 0;
    return text.compare(u"true", Qt::CaseInsensitive) == 0;
}

int TextToIntDef(const QString &text, int defaultValue)
{
    int number = 0;
    return TryStrToInt(text, number) ? number : defaultValue;
}

// The value of the first line called name (letter case ignored); empty when none.
QString ValueOf(const TStringList &lines, const QString &name)
{
    const int index = lines.IndexOfName(name);
    return index < 0 ? QString() : lines.ValueFromIndex(index);
}

} // namespace

TVvDocCommonProperties TVvDocCommonProperties::Create(TVeltaDocumentType docType)
{
    TVvDocCommonProperties result;
    result.DocType = docType;
    return result;
}

void TVvDocCommonProperties::Clear()
{
    *this = TVvDocCommonProperties();
}

void TVvDocCommonProperties::SaveToStream(TStream &stream) const
{
    TStringList lines;
    auto add = [&lines](const QString &name, const QString &value) {
        if (!value.isEmpty())
            lines.AddNameValue(name, value);
    };
    add(QStringLiteral("DocType"), DocTypeToStr(DocType));
    // StringProperties takes a non-const record, so this const method walks a copy.
    TVvDocCommonProperties copy = *this;
    for (const TStringProperty &property : StringProperties(copy)) {
        const QString &value = *property.Value;
        add(QLatin1String(property.Name), property.Escaped ? EscapeLineBreaks(value) : value);
    }
    // Numbers and flags are always written, since their text is never empty; a Revision of 0 still
    // gives the line "Revision=0".
    add(QStringLiteral("Revision"), QString::number(VVFXData.Revision));
    add(QStringLiteral("Crypted"), BoolToText(VVFXData.Crypted));
    add(QStringLiteral("SignType"), QString::number(VVFXData.SignType));
    add(QStringLiteral("LicencePresent"), BoolToText(VVFXData.LicencePresent));
    add(QStringLiteral("VVeltaVersion"), ProgramVersionString());
    // The whole text is encoded as Windows-1251, whatever characters it holds.
    stream.WriteBytes(Win1251::Encode(lines.Text()));
}

void TVvDocCommonProperties::LoadFromStream(TStream &stream)
{
    // After Clear, any name absent from the text leaves its string empty.
    Clear();
    TStringList lines;
    lines.LoadFromBytes(stream.ReadAll());

    DocType = DocTypeFromStr(ValueOf(lines, QStringLiteral("DocType")));
    for (const TStringProperty &property : StringProperties(*this)) {
        const QString value = ValueOf(lines, QLatin1String(property.Name));
        *property.Value = property.Escaped ? UnescapeLineBreaks(value) : value;
    }
    // An absent or non-numeric Revision becomes 1, not the 0 that Clear leaves; an absent SignType
    // becomes 0.
    VVFXData.Revision = TextToIntDef(ValueOf(lines, QStringLiteral("Revision")), 1);
    VVFXData.Crypted = TextToBool(ValueOf(lines, QStringLiteral("Crypted")));
    VVFXData.SignType =
        static_cast<uint8_t>(TextToIntDef(ValueOf(lines, QStringLiteral("SignType")), 0));
    VVFXData.LicencePresent = TextToBool(ValueOf(lines, QStringLiteral("LicencePresent")));
}

QString DocTypeToStr(TVeltaDocumentType docType)
{
    // The name comes from the enumeration's Q_ENUM metadata. A value without a key gives an empty
    // string, which SaveToStream then skips.
    return QString::fromLatin1(QMetaEnum::fromType<TVeltaDocumentType>().valueToKey(docType));
}

TVeltaDocumentType DocTypeFromStr(const QString &name)
{
    const QMetaEnum meta = QMetaEnum::fromType<TVeltaDocumentType>();
    for (int i = 0; i < meta.keyCount(); ++i) {
        if (SameText(name, QString::fromLatin1(meta.key(i))))
            return static_cast<TVeltaDocumentType>(meta.value(i));
    }
    return sdtVelta;
}

QString EscapeLineBreaks(const QString &text)
{
    QString result = text;
    // Example: "a\r\nb" becomes "a#13#10b".
    result.replace(u'\r', QStringLiteral("#13"));
    result.replace(u'\n', QStringLiteral("#10"));
    return result;
}

QString UnescapeLineBreaks(const QString &text)
{
    QString result = text;
    result.replace(QStringLiteral("#13"), QStringLiteral("\r"));
    result.replace(QStringLiteral("#10"), QStringLiteral("\n"));
    return result;
}

QString ProgramVersionString()
{
    // The program file carries no version resource on this platform; the version is
    // the project's own, set once in the build.
    const QStringList parts = QStringLiteral(QX_PROGRAM_VERSION).split(u'.');
    TDigitalFileVersionInfo version;
    int *fields[] = {&version.Major, &version.Minor, &version.Release, &version.Build};
    // Parts beyond the fourth are ignored, and missing parts keep what TDigitalFileVersionInfo
    // starts with. A non-numeric part becomes 0 through QString::toInt, so "3.2" sets only Major
    // to 3 and Minor to 2.
    for (int i = 0; i < 4 && i < parts.size(); ++i)
        *fields[i] = parts[i].toInt();
    return version.FullVerAsString();
}
