#pragma once

// The one string list of the system: strings with an optional tag (an integer, a
// pointer or any other value held in a QVariant), optionally kept sorted, compared
// with or without letter case by the user's locale, with a rule for duplicates.

#include "Common.Encoding.h"

#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <vector>

enum class TDuplicates { dupIgnore, dupAccept, dupError };

class TStringList
{
public:
    TStringList() = default;
    explicit TStringList(const QStringList &items);

    int Count() const { return static_cast<int>(FItems.size()); }
    bool IsEmpty() const { return FItems.empty(); }

    const QString &operator[](int index) const { return Strings(index); }
    const QString &Strings(int index) const;
    void SetStrings(int index, const QString &value);
    const QVariant &Objects(int index) const;
    void SetObjects(int index, const QVariant &value);
    // The tag as an integer (0 when it holds no number).
    qintptr IntObject(int index) const;

    // Adds a string; in a sorted list it goes to its place and the duplicates rule
    // applies (dupIgnore returns the index of the existing entry, dupError raises).
    int Add(const QString &s);
    int AddObject(const QString &s, const QVariant &object);
    void AddStrings(const QStringList &items);
    void AddStrings(const TStringList &other);
    // Adds "Name=Value" with the list's name-value separator.
    int AddNameValue(const QString &name, const QString &value);
    void Insert(int index, const QString &s);
    void InsertObject(int index, const QString &s, const QVariant &object);
    void Delete(int index);
    void Clear();
    void Exchange(int index1, int index2);
    void Move(int curIndex, int newIndex);

    // Index of the first entry equal to s under the list's comparison, -1 when none.
    int IndexOf(const QString &s) const;
    int IndexOfName(const QString &name) const;
    int IndexOfObject(const QVariant &object) const;
    // Binary search of a sorted list: true when found; index receives the position
    // of the match or where s would be inserted.
    bool Find(const QString &s, int &index) const;

    bool Sorted() const { return FSorted; }
    void SetSorted(bool value);
    bool CaseSensitive() const { return FCaseSensitive; }
    void SetCaseSensitive(bool value);
    TDuplicates Duplicates() const { return FDuplicates; }
    void SetDuplicates(TDuplicates value) { FDuplicates = value; }
    void Sort();
    void CustomSort(const std::function<int(const TStringList &, int, int)> &compare);

    // The list's comparison: locale-aware, letter case ignored unless CaseSensitive.
    int CompareStrings(const QString &s1, const QString &s2) const;

    // Name=value lines.
    QChar NameValueSeparator() const { return FNameValueSeparator; }
    void SetNameValueSeparator(QChar c) { FNameValueSeparator = c; }
    QString Names(int index) const;
    QString ValueFromIndex(int index) const;
    QString Values(const QString &name) const;
    void SetValues(const QString &name, const QString &value);

    // Delimited text: writing quotes items that need it; reading follows the loose
    // rules unless StrictDelimiter (blanks separate items outside quotes, a quoted
    // item loses its quotes with doubled quotes standing for one, a trailing
    // delimiter yields a last empty item).
    QChar Delimiter() const { return FDelimiter; }
    void SetDelimiter(QChar c) { FDelimiter = c; }
    QChar QuoteChar() const { return FQuoteChar; }
    void SetQuoteChar(QChar c) { FQuoteChar = c; }
    bool StrictDelimiter() const { return FStrictDelimiter; }
    void SetStrictDelimiter(bool value) { FStrictDelimiter = value; }
    QString DelimitedText() const;
    void SetDelimitedText(const QString &text);
    QString CommaText() const;
    void SetCommaText(const QString &text);

    // Lines joined with LineBreak after each one (CR LF by default).
    QString Text() const;
    // Splits at CR LF, CR or LF; a final line break adds no empty line.
    void SetText(const QString &text);
    QString LineBreak() const { return FLineBreak; }
    void SetLineBreak(const QString &lb) { FLineBreak = lb; }

    // Reads a text file: a byte-order mark selects UTF-8 or UTF-16, without one the
    // bytes are read as defaultEncoding (see DecodeText). Raises EFOpenError when the
    // file cannot be read.
    void LoadFromFile(const QString &fileName, TTextEncoding defaultEncoding = TTextEncoding::Ansi);
    void LoadFromBytes(const QByteArray &bytes,
                       TTextEncoding defaultEncoding = TTextEncoding::Ansi);
    // Writes the text in encoding (a byte-order mark for the Unicode encodings).
    void SaveToFile(const QString &fileName, TTextEncoding encoding = TTextEncoding::Ansi) const;

    QStringList ToStringList() const;

private:
    struct Item
    {
        QString str;
        QVariant obj;
    };
    void CheckIndex(int index) const;
    void InsertItem(int index, const QString &s, const QVariant &object);
    int AddSorted(const QString &s, const QVariant &object);

    std::vector<Item> FItems;
    bool FSorted = false;
    bool FCaseSensitive = false;
    TDuplicates FDuplicates = TDuplicates::dupIgnore;
    QChar FNameValueSeparator = u'=';
    QChar FDelimiter = u',';
    QChar FQuoteChar = u'"';
    bool FStrictDelimiter = false;
    QString FLineBreak = QStringLiteral("\r\n");
};
