/*
 * Implements the class references, the connection base, document locations and the class registry.
 * Class-level answers come from each class's meta-object: display name and login flag are read as
 * class information, and inheritance is checked through QMetaObject. The internal-location list
 * and the registry are function-local statics created on first use and shared by the whole
 * process, so a lookup sees only classes registered before it. Locations round-trip through a
 * delimited text of name=value items.
 */
#include "Vv_Storage.Types.h"

#include "Common.StringList.h"
#include "Common.SysUtils.h"

#include <QMetaClassInfo>

namespace {

const QString UnitPath = QStringLiteral("Modules\\VornoVelta\\Common\\Vv_Storage.Types");
// The line of the display-name check in the unit the stored texts refer to.
constexpr int DisplayNameCheckLine = 259;

// Built on first call; case-insensitive with duplicates ignored, so a second Add of the same
// identifier in any letter case keeps one entry.
TStringList &InternalLocationClasses()
{
    static TStringList list = [] {
        TStringList l;
        l.SetSorted(true);
        l.SetCaseSensitive(false);
        l.SetDuplicates(TDuplicates::dupIgnore);
        return l;
    }();
    return list;
}

QHash<QString, const TConnectionClass *> &Registry()
{
    static QHash<QString, const TConnectionClass *> registry;
    return registry;
}

// Field names of the text form; ToString writes them as spelled here, FromString matches them
// ignoring case.
const QString LocationFieldClassId = QStringLiteral("ConnectionClassId");
const QString LocationFieldBaseAddress = QStringLiteral("BaseAddress");
const QString LocationFieldLocalPath = QStringLiteral("LocalPath");

} // namespace

void VvStorageDetail::RaiseAbstractError()
{
    throw EAbstractError(QStringLiteral("Abstract Error"));
}

// --- TConnectionClass -------------------------------------------------------------------

QString TConnectionClass::ClassName() const
{
    return QString::fromLatin1(MetaObject()->className());
}

QString TConnectionClass::DisplayName() const
{
    const QString result = TDisplayName::GetValue(*MetaObject(), QString());
    // A name of only blanks counts as missing too and is reported against the stored unit path and
    // line.
    if (result.trimmed().isEmpty())
        AssertionFailure(QString(), UnitPath, DisplayNameCheckLine);
    return result;
}

bool TConnectionClass::LoginDlgRequired() const
{
    return TLoginDlgRequiredAttribute::GetValue(*MetaObject(), false);
}

bool TConnectionClass::SupportsVelta() const
{
    return SupportedKinds().testFlag(TStorageKind::Velta);
}

bool TConnectionClass::SupportsNormBases() const
{
    return SupportedKinds().testFlag(TStorageKind::NormBase);
}

bool TConnectionClass::InheritsFrom(const TConnectionClass &cls) const
{
    // QMetaObject::inherits is also true for the class itself, so every class inherits from
    // itself.
    return MetaObject()->inherits(cls.MetaObject());
}

// --- TConnection ------------------------------------------------------------------------

TConnection::TConnection() : FInstanceUID(NewGUIDString(false))
{
    // Goes through SetUsages rather than the field, so the recycle-bin rule applies from the
    // start.
    SetUsages(TStorageKind::Velta);
}

TConnection::~TConnection() = default;

const TConnectionClass &TConnection::StaticClass()
{
    // TConnection is abstract and declares neither StaticClassID nor StaticSupportedKinds, so this
    // descriptor's Create, ClassID and SupportedKinds raise EAbstractError.
    static const TConnectionClassOf<TConnection> descriptor;
    return descriptor;
}

const TConnectionClass &TConnection::ClassType() const
{
    return StaticClass();
}

bool TConnection::CanUseRecycleBin() const
{
    return false;
}

TStorageKinds TConnection::GetUsages() const
{
    // For example, stored Velta|NormBase on a class supporting only Velta gives Velta; RawUsages
    // still returns both.
    return FUsages & SupportedKinds();
}

void TConnection::SetUsages(TStorageKinds value)
{
    FUsages = value;
    // Only removing Velta clears the flag; adding Velta back does not set it again.
    if (!value.testFlag(TStorageKind::Velta))
        FUseRecycleBin = false;
}

// --- TServerConnection ------------------------------------------------------------------

VV_IMPLEMENT_CONNECTION_CLASS(TServerConnection)

bool TConnection::StaticSameAddress(const QString &a, const QString &b)
{
    // Repeated separators are not merged, so "a//b" and "a/b" differ, while "a/b" and "A/B/"
    // match.
    return IncludeTrailingPathDelimiter(a).compare(IncludeTrailingPathDelimiter(b),
                                                   Qt::CaseInsensitive)
        == 0;
}

bool TServerConnection::IsValidServer(const QString &)
{
    return false;
}

// --- TDocumentLocation ------------------------------------------------------------------

TDocumentLocation TDocumentLocation::Make(const QString &connectionClassId,
                                          const QString &baseAddress, const QString &localPath)
{
    return TDocumentLocation {connectionClassId, baseAddress, localPath};
}

QString TDocumentLocation::FullPath() const
{
    return JoinPath(BaseAddress, LocalPath, u'/');
}

bool TDocumentLocation::IsEmpty() const
{
    // An empty BaseAddress alone does not make a location empty.
    return ConnectionClassId.isEmpty() || LocalPath.isEmpty();
}

bool TDocumentLocation::IsEqual(const TDocumentLocation &other, bool asInternal) const
{
    // Class identifiers compare exactly: "VV.Files" and "vv.files" are never equal, although the
    // paths ignore case.
    if (ConnectionClassId != other.ConnectionClassId)
        return false;
    if (asInternal)
        return SameText(LocalPath, other.LocalPath);
    if (!SameText(IncludeTrailingPathDelimiter(BaseAddress),
                  IncludeTrailingPathDelimiter(other.BaseAddress)))
        return false;
    return SameText(LocalPath, other.LocalPath);
}

QString TDocumentLocation::ToString() const
{
    TStringList items;
    items.SetDelimiter(u';');
    items.SetQuoteChar(u'"');
    // The pairs refer to the name constants and this object's fields, so nothing is copied before
    // the loop.
    const std::pair<const QString &, const QString &> fields[] = {
        {LocationFieldClassId, ConnectionClassId},
        {LocationFieldBaseAddress, BaseAddress},
        {LocationFieldLocalPath, LocalPath},
    };
    // Example: class "VV.Files", empty base and local "a/b" give
    // "ConnectionClassId=VV.Files;LocalPath=a/b".
    for (const auto &[name, value] : fields) {
        if (!value.isEmpty())
            items.Add(name + u'=' + value);
    }
    return items.DelimitedText();
}

TDocumentLocation TDocumentLocation::FromString(const QString &s)
{
    TStringList items;
    items.SetDelimiter(u';');
    items.SetQuoteChar(u'"');
    items.SetDelimitedText(s);
    // A missing item yields an empty field, so an empty string gives an empty location; for a
    // repeated name the first item wins.
    auto field = [&items](const QString &name) {
        for (int i = 0; i < items.Count(); ++i) {
            const QString &item = items[i];
            // An item without "=" names no field, so it cannot hide a later one.
            const qsizetype eq = item.indexOf(u'=');
            if (eq < 0)
                continue;
            // Only the text before the first '=' is the name, so a value may itself contain '='.
            if (item.left(eq).compare(name, Qt::CaseInsensitive) == 0)
                return item.mid(eq + 1);
        }
        return QString();
    };
    return Make(field(LocationFieldClassId), field(LocationFieldBaseAddress),
                field(LocationFieldLocalPath));
}

bool operator==(const TDocumentLocation &a, const TDocumentLocation &b)
{
    // IsEqual first demands identical class identifiers, so checking only the left side applies
    // the same rule to both sides.
    return a.IsEqual(b, IsInternalLocationClass(a.ConnectionClassId));
}

void AddInternalLocationClass(const QString &classId)
{
    InternalLocationClasses().Add(classId);
}

void RemoveInternalLocationClass(const QString &classId)
{
    TStringList &list = InternalLocationClasses();
    int index = -1;
    if (list.Find(classId, index))
        list.Delete(index);
}

bool IsInternalLocationClass(const QString &classId)
{
    int index = -1;
    return InternalLocationClasses().Find(classId, index);
}

// --- TConnectionsFactory ----------------------------------------------------------------

TConnectionsFactory::Exception
TConnectionsFactory::Exception::ClassIDNotFound(const QString &classId)
{
    return Exception(
        QStringLiteral("Класс источника данных с идентификатором \"%1\" не зарегистрирован")
            .arg(classId));
}

void TConnectionsFactory::RegisterConnectionClass(const TConnectionClass &item)
{
    // insert replaces an entry with the same identifier; the registry keeps only the descriptor's
    // address and never frees it.
    Registry().insert(item.ClassID(), &item);
}

const TConnectionClass *TConnectionsFactory::FindByClassID(const QString &classId,
                                                           bool raiseIfNotFound)
{
    // Exact-case lookup: "vv.files" does not find "VV.Files".
    const TConnectionClass *result = Registry().value(classId, nullptr);
    if (!result && raiseIfNotFound)
        throw Exception::ClassIDNotFound(classId);
    return result;
}

QList<const TConnectionClass *> TConnectionsFactory::ConnectionClasses()
{
    // QHash gives no defined order, so this need not match the order of registration.
    return Registry().values();
}

void TConnectionsFactory::UnregisterAll()
{
    // Only the mapping is dropped; the descriptors stay alive, and classes must be registered
    // again before loading.
    Registry().clear();
}
