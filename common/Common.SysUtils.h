#pragma once

// The bottom layer of the common library: ownership tools (the auto-destroy guard and
// the shared owning pointer), file version information, special folders, string
// routines, an ISO 8601 reader, unique identifiers and the system-information
// routines (write probe of a folder, registry reads, installation mode).
// CheckOSResult and the exception classes live in Common.Exceptions.h.

#include "Common.Exceptions.h"
#include "Common.StringList.h"
#include "Registry.h" // ERegistryException, the registry's data-type error
#include "Folders.h" // the CSIDL numbers

#include <QByteArray>
#include <QDateTime>
#include <QFlags>
#include <QString>
#include <QStringList>

#include <compare>
#include <memory>
#include <type_traits>
#include <typeinfo>

// ---------------------------------------------------------------------------------------
// Auto-destroy guard: the guarded object dies with the last reference to its guard.

class IObjectDestroyer
{
public:
    virtual ~IObjectDestroyer();
    // The guarded object (null once it has been given up).
    virtual void *GetObject() const = 0;
    // Forgets the object without freeing it and returns it.
    virtual void *ReleaseObject() = 0;
};

using IObjectDestroyerPtr = std::shared_ptr<IObjectDestroyer>;

template<typename T> class TObjectDestroyer final : public IObjectDestroyer
{
public:
    explicit TObjectDestroyer(T *object) : FObject(object) { }
    ~TObjectDestroyer() override { delete FObject; }
    TObjectDestroyer(const TObjectDestroyer &) = delete;
    TObjectDestroyer &operator=(const TObjectDestroyer &) = delete;

    void *GetObject() const override { return FObject; }
    void *ReleaseObject() override { return Release(); }

    T *Object() const { return FObject; }
    T *Release()
    {
        T *object = FObject;
        FObject = nullptr;
        return object;
    }

private:
    T *FObject;
};

// A new guard over object: keep the result in a scoped variable to free the object at
// the end of the scope. Classes that offer AutoDestroy() return AutoDestroy(this).
template<typename T> IObjectDestroyerPtr AutoDestroy(T *object)
{
    return std::make_shared<TObjectDestroyer<T>>(object);
}

namespace SysUtilsDetail {
QString DemangledTypeName(const std::type_info &type);
}

// ---------------------------------------------------------------------------------------
// Shared owning pointer: copies share one guard; the object is freed when the last copy
// goes, unless someone has taken it back with Unwrap.

template<typename T> class TSharedPtr
{
public:
    TSharedPtr() = default;
    // Same as Create: a null value gives an empty pointer.
    TSharedPtr(T *value) { *this = Create(value); }

    static TSharedPtr Create(T *value)
    {
        TSharedPtr result;
        if (value) {
            auto destroyer = std::make_shared<TObjectDestroyer<T>>(value);
            result.FDestroyerObj = destroyer.get();
            result.FDestroyer = std::move(destroyer);
        }
        return result;
    }
    static TSharedPtr Null() { return TSharedPtr(); }

    // The object, or null when empty (or when a copy has unwrapped it).
    T *Value() const { return FDestroyerObj ? FDestroyerObj->Object() : nullptr; }
    T *operator->() const { return Value(); }
    T &operator*() const { return *Value(); }
    explicit operator bool() const { return Value() != nullptr; }
    bool IsNull() const { return Value() == nullptr; }

    // Gives up ownership: the guard forgets the object (no copy frees it any more) and
    // this copy becomes empty. The caller now owns the result.
    T *Unwrap()
    {
        T *object = FDestroyerObj ? FDestroyerObj->Release() : nullptr;
        FDestroyerObj = nullptr;
        FDestroyer.reset();
        return object;
    }

    // "null" when empty, otherwise the object's ToString() when it has one, else the
    // name of its class.
    QString ToString() const
    {
        T *object = Value();
        if (!object)
            return QStringLiteral("null");
        if constexpr (requires { QString(object->ToString()); })
            return object->ToString();
        else
            return SysUtilsDetail::DemangledTypeName(typeid(*object));
    }

    // How many copies share the guard (0 when empty).
    long UseCount() const { return FDestroyer.use_count(); }

private:
    TObjectDestroyer<T> *FDestroyerObj = nullptr;
    IObjectDestroyerPtr FDestroyer;
};

// ---------------------------------------------------------------------------------------
// Scoped object guard: kept on the stack beside the pointer that owns an object; leaving
// the scope frees the object and clears the pointer. A stack object has no count that
// could keep it alive, so it lends itself out once at a time and answers for no other
// interface: both are programming errors (EAssertionFailed).

namespace SysUtilsDetail {
[[noreturn]] void ScopedGuardQueried();
[[noreturn]] void ScopedGuardReferencedTwice();
} // namespace SysUtilsDetail

template<typename T> class TScopedObjectGuard final : public IObjectDestroyer
{
public:
    explicit TScopedObjectGuard(T *&slot) : FSlot(slot) { }
    ~TScopedObjectGuard() override
    {
        T *object = FSlot;
        FSlot = nullptr;
        delete object;
    }
    TScopedObjectGuard(const TScopedObjectGuard &) = delete;
    TScopedObjectGuard &operator=(const TScopedObjectGuard &) = delete;

    void *GetObject() const override { return FSlot; }
    // The slot keeps the object; the guard no longer frees it.
    void *ReleaseObject() override
    {
        void *object = FSlot;
        FSlot = nullptr;
        return object;
    }

    // The guard as an IObjectDestroyer reference that does not own it (the scope does). A
    // second reference while the first lives is refused: it would outlive the stack.
    IObjectDestroyerPtr Reference()
    {
        if (FReferences > 0)
            SysUtilsDetail::ScopedGuardReferencedTwice();
        ++FReferences;
        return IObjectDestroyerPtr(this, [this](IObjectDestroyer *) { --FReferences; });
    }
    int ReferenceCount() const { return FReferences; }

    // The guard is an IObjectDestroyer and nothing else; asking it for any other
    // interface is refused.
    template<typename I> I *QueryInterface()
    {
        if constexpr (std::is_same_v<I, IObjectDestroyer>)
            return this;
        else
            SysUtilsDetail::ScopedGuardQueried();
    }

private:
    T *&FSlot;
    int FReferences = 0;
};

// ---------------------------------------------------------------------------------------
// File version information

struct TDigitalFileVersionInfo
{
    int Major = 0;
    int Minor = 0;
    int Release = 0;
    int Build = 0;

    // The four numbers of the file's version resource; 0.0.0.0 without one.
    void ReadFromFile(const QString &fileName);
    static TDigitalFileVersionInfo FromFile(const QString &fileName);

    // "Major.Minor.Release"
    QString ShortVerAsString() const;
    // "Major.Minor.Release.Build"
    QString FullVerAsString() const;

    // Lexicographic over (Major, Minor, Release, Build).
    friend auto operator<=>(const TDigitalFileVersionInfo &,
                            const TDigitalFileVersionInfo &) = default;
};

struct TFileVersionInfo
{
    QString CompanyName;
    QString FileDescription;
    QString FileVersion;
    QString InternalName;
    QString LegalCopyRight;
    QString LegalTradeMark;
    QString OriginalFileName;
    QString ProductName;
    QString ProductVersion;
    TDigitalFileVersionInfo DigitalFileVersion;
    QString Comments;
    QDateTime ModifiedDate;
    int FileSize = 0;
    QString LanguageInfo;
    int CRC = 0; // never computed

    // Clears every field, then fills them from the file's version resource; a missing
    // file or one without version information leaves them all empty.
    void ReadFromFile(const QString &fileName);
};

// ---------------------------------------------------------------------------------------
// Free routines

// A new unique identifier in upper-case hexadecimal: "{8-4-4-4-12}" with braces, else the
// 32 digits alone.
QString NewGUIDString(bool withBraces = true);

// S is empty; with trimFirst after dropping leading and trailing U+0000..U+0020.
bool IsEmptyString(const QString &s, bool trimFirst = true);
// Equal when the texts differ at most in the letter case of A to Z (other letters, the
// Cyrillic ones included, must match exactly), as identifiers and stored paths compare.
bool SameText(const QString &a, const QString &b);

// Text shown as exactly one line in a log, a message or a tool's output, whatever a
// name from a package, a server or a file holds: control characters (C0, DEL, C1) and
// the characters that break or reorder lines (U+2028, U+2029, the bidirectional
// overrides and isolates) are written escaped: "\n", "\r", "\t", "\xNN" below U+0100,
// "\uNNNN" above. Every other character, the backslash included, stays as it is.
QString EscapeControlChars(const QString &text);
// The same, cut to at most maxChars characters of the escaped text ("…" ends a text that
// was cut), so a name of megabytes cannot flood a log.
QString EscapeControlChars(const QString &text, qsizetype maxChars);

// Adds a trailing "/" to a non-empty path or turns an empty one into "/".
QString IncludeTrailingPathDelimiter(const QString &path);

// Index of the first element equal to s (locale-aware, with or without letter case), -1
// when none.
int IndexOfStr(const QString &s, const QStringList &values, bool caseSensitive = false);

// 1-based position of subStr in s, both upper-cased first; 0 when absent or subStr is empty.
int PosText(const QString &subStr, const QString &s);

enum class TReplaceFlag { rfReplaceAll = 0x1, rfIgnoreCase = 0x2 };
Q_DECLARE_FLAGS(TReplaceFlags, TReplaceFlag)
Q_DECLARE_OPERATORS_FOR_FLAGS(TReplaceFlags)

// s with oldPattern replaced by newPattern (the first match, or all with rfReplaceAll;
// letter case ignored with rfIgnoreCase). An empty oldPattern never matches.
QString StringReplaceFast(const QString &s, const QString &oldPattern, const QString &newPattern,
                          TReplaceFlags flags);

// The parts joined with exactly one separator at each seam: a seam where both sides
// have one loses one, empty parts after the first are skipped, and nothing is added
// after an empty first part.
QString JoinPath(const QStringList &parts, QChar separator = u'/');
QString JoinPath(const QString &part1, const QString &part2, QChar separator = u'/');

// The ISO 8601 reader: date, optional time, optional fraction and "+hh:mm"/"-hh:mm" zone
// (fraction and zone are read but not applied). False for unreadable text; a text with
// "P" (a duration) raises Exception; components out of range raise EConvertError.
bool TryISO8601ToDateTime(const QString &s, QDateTime &value);
QDateTime ISO8601ToDateTimeDef(const QString &s, const QDateTime &defaultValue);

// The folder for temporary files with a trailing "/".
QString GetTempFolder();
// A special folder by its CSIDL number (see Folders.h), no trailing separator,
// not created. wanted, a folder path relative to the special folder, picks among the
// places the data of all users may lie (see PlatformTryGetSpecialFolder).
bool TryGetSpecialFolder(int csidl, QString &path, const QString &wanted = QString());
// The same; raises EOSError when the folder cannot be determined.
QString GetSpecialFolder(int csidl, const QString &wanted = QString());
QString GetMyDocumentsFolder(); // CSIDL 5
QString GetCommonAppDataFolder(const QString &wanted = QString()); // CSIDL 35
QString GetAppDataFolder(); // CSIDL 26

// Full paths of the files in path whose names match mask ("*" and "?", letter case
// ignored), with every subfolder when recursive; listing errors give fewer (or no)
// entries, never an exception.
std::unique_ptr<TStringList> GetFileList(const QString &path, const QString &mask, bool recursive);

// ---------------------------------------------------------------------------------------
// A growable UTF-16 buffer that doubles its capacity (at least 10 characters, at least
// what is needed) and is cut to length at the end.

class TFastStringBuffer
{
public:
    TFastStringBuffer() = default;

    void Append(QStringView text);
    void Append(QChar c);
    // Appends raw UTF-16 code units; an odd byte count raises Exception
    // "Добавить можно только кратное 2 число байт".
    void AppendBytes(const void *data, qsizetype byteCount);

    qsizetype Length() const { return FLength; }
    qsizetype Capacity() const { return FData.size(); }
    QString ToString() const { return FData.left(FLength); }

private:
    void Reserve(qsizetype needed);

    QString FData;
    qsizetype FLength = 0;
};

// ---------------------------------------------------------------------------------------

class TStringUtils
{
public:
    // The non-empty items joined with delimiter (empty items are skipped with their
    // delimiter).
    static QString Join(const QStringList &strings, const QString &delimiter);
    // The same over the items max(index, 0) .. min(index + count - 1, last).
    static QString Join(const QStringList &strings, int index, int count, const QString &delimiter);

    // Windows-1251 text to OEM code page 866 and back, byte for byte.
    static QByteArray CharToOemA(const QByteArray &win);
    static QByteArray OemToCharA(const QByteArray &oem);

    // "0".."9", or "-" when includeMinus.
    static bool CharIsNumeric(char c, bool includeMinus);
    static bool CharIsNumeric(QChar c, bool includeMinus);

    // s padded on the left with charForAdd to resLength characters.
    static QString AddLeadingChars(const QString &s, int resLength, QChar charForAdd);
    static QByteArray AddLeadingChars(const QByteArray &s, int resLength, char charForAdd);

    static QString DropLastChar(const QString &s, QChar lastChar);
    static QString DropFirstChar(const QString &s, QChar firstChar);
    static QString DropFirstStr(const QString &s, const QString &firstStr);
    static QString AddFirstStr(const QString &s, const QString &firstStr);
    // s followed by lastChar unless it already ends with it; an empty s stays empty.
    static QString AddLastChar(const QString &s, QChar lastChar);

    IObjectDestroyerPtr AutoDestroy() { return ::AutoDestroy(this); }
};

// ---------------------------------------------------------------------------------------
// System information

// Creates (or truncates) "CheckFolderWritePrivilege.bin" in folder, closes and deletes
// it; true when it could be created. Never raises.
bool CheckFolderWritePrivilege(const QString &folder);

// The value name of key under the local-machine root; empty / 0 when the key or the value
// is missing. A value of the other type raises ERegistryException.
QString ReadRegistryString(const QString &key, const QString &name);
int ReadRegistryInteger(const QString &key, const QString &name);

enum class TInstallationMode { Registered, Portable };

// True for the portable switch: "-portable" or "/portable" (any letter case).
bool IsPortableSwitch(const QString &argument);
// Portable when the command line holds the portable switch.
TInstallationMode GetInstallationMode();
